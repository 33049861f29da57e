// The transport on Boost.Asio with Beast's request parser: one thread runs every socket, timer and
// parse step without ever blocking; a fixed pool of workers runs the handlers and the pieces of
// streamed answers. A connection therefore costs a socket, a timer and a small buffer, whatever its
// client does, and only handlers hold threads.
//
// A connection goes through these phases, each with its own clock:
//   idle keep-alive  waits for the next request's first byte, at most `idleKeepAlive`;
//   head             the whole request line and header fields within `headerDeadline` (one deadline
//                    for the whole head, not per read), at most `maxHeaderBytes`;
//   body             read only once admit has accepted the head; no deadline while bytes flow, closed
//                    after `stallTimeout` without a byte;
//   handling         on a worker; no clock (a handler cannot be interrupted);
//   answer           written asynchronously; no deadline while the client reads, closed after
//                    `stallTimeout` without progress;
//   closing          the send side is shut and the rest of the request is read and dropped for a
//                    moment, so the client sees the answer rather than a reset.
// Only the I/O thread touches a connection's socket, buffer and parser; a worker gets the request and
// the answer while the I/O thread waits for it, and hands them back by posting to the I/O thread.
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "http/multipart.h"
#include "http/server.h"
#include "http/wire.h"
#include "logging/logger.h"

namespace hw::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr size_t kHeadRead = 4 << 10;       // bytes asked for per read while a head arrives
constexpr size_t kBodyRead = 64 << 10;      // … while a body arrives
constexpr size_t kUploadPiece = 256 << 10;  // upload bytes handed to a worker at once
// Closing: the rest of a request is read and dropped for at most this long, this much, and until
// nothing came for kLingerQuiet.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
constexpr auto kLingerQuiet = std::chrono::milliseconds(100);

// ---- workers ----

class WorkerPool {
public:
    explicit WorkerPool(size_t n) {
        for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) threads_.emplace_back([this] { run(); });
    }
    ~WorkerPool() {
        stop(Clock::now());
        join();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Takes no more jobs and drops the queued ones; true when no job was running any more by `until`.
    bool stop(Clock::time_point until) {
        std::deque<std::function<void()>> dropped;
        std::unique_lock lock(mu_);
        stopping_ = true;
        dropped.swap(queue_);
        wake_.notify_all();
        bool idle = idle_.wait_until(lock, until, [this] { return running_ == 0; });
        lock.unlock();
        dropped.clear();  // a job's connection may close its socket here: never under the lock
        return idle;
    }
    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    void detach() {
        for (auto& t : threads_)
            if (t.joinable()) t.detach();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                ++running_;
            }
            job();
            job = nullptr;
            std::lock_guard lock(mu_);
            if (--running_ == 0) idle_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// ---- request bodies ----

// Where the parser puts body bytes; taking fewer than offered pauses the parse.
struct BodySink {
    virtual size_t take(const char* p, size_t n) = 0;

protected:
    ~BodySink() = default;
};

// A Beast body type that hands every byte to a BodySink instead of storing it.
struct SinkBody {
    using value_type = BodySink*;
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& sink) : sink_(sink) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class Buffers>
        size_t put(const Buffers& buffers, error_code& ec) {
            ec = {};
            size_t total = 0;
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                asio::const_buffer b = *it;
                size_t took = sink_ ? sink_->take(static_cast<const char*>(b.data()), b.size()) : 0;
                total += took;
                if (took < b.size()) {
                    ec = bhttp::error::need_buffer;
                    break;
                }
            }
            return total;
        }
        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& sink_;
    };
};

// A body read into Request::body, refused beyond its limit.
struct MemorySink final : BodySink {
    std::string* body = nullptr;
    size_t limit = 0;
    bool over = false;
    size_t take(const char* p, size_t n) override {
        if (n > limit - std::min(limit, body->size())) {
            over = true;
            return 0;
        }
        body->append(p, n);
        return n;
    }
};

// Upload bytes gathered into pieces that a worker feeds to the multipart reader.
struct PieceSink final : BodySink {
    std::string piece;
    uint64_t total = 0;
    uint64_t limit = 0;
    bool over = false;
    bool full() const { return piece.size() >= kUploadPiece; }
    size_t take(const char* p, size_t n) override {
        if (n > limit - std::min(limit, total)) {
            over = true;
            return 0;
        }
        n = std::min(n, kUploadPiece - std::min(kUploadPiece, piece.size()));
        piece.append(p, n);
        total += n;
        return n;
    }
};

void plainFailure(int status, const Request*, Response& res) {
    res.status = status;
    res.setContent(std::string(wire::reason(status)), "text/plain; charset=utf-8");
}

class BeastServer;

// ---- one connection ----

class Conn : public std::enable_shared_from_this<Conn> {
public:
    Conn(BeastServer& srv, tcp::socket sock);
    ~Conn();
    void start();
    // Ends the connection at once (server closing).
    void closeNow();

private:
    enum class Timing { None, Fixed, Stall };

    void arm(Timing kind, Clock::time_point at);
    void onTimer(uint64_t gen);
    void waitIdle();
    void startHead(Clock::time_point deadline);
    void parseHead();
    void readMore(size_t n, void (Conn::*next)());
    void headDone();
    void parseBody();
    void flushUpload();
    void dispatch();
    void runHandler();
    void sendAnswer();
    void write(std::string_view a, std::string_view b, void (Conn::*next)());
    void pumpStream();
    void onPiece(std::string piece, bool more, bool broken);
    void endExchange();
    void refuse(int status);
    void closeGracefully();
    void drain();
    void removeSpooled();

    BeastServer& srv_;
    tcp::socket sock_;
    asio::steady_timer timer_;
    uint64_t timerGen_ = 0;
    Timing clock_ = Timing::None;
    Clock::time_point lastProgress_;
    bool closed_ = false;
    bool closeAfter_ = false;  // the exchange's answer ends the connection
    bool keepAliveField_ = false;
    bool http11_ = true;

    beast::flat_buffer in_;
    std::optional<bhttp::request_parser<SinkBody>> parser_;
    size_t headBytes_ = 0;  // of the current head, taken by the parser
    BodyPolicy policy_;
    MemorySink memory_;
    PieceSink upload_;
    std::unique_ptr<MultipartReader> multipart_;
    Request req_;
    Response res_;
    std::string head_;   // answer head being written
    std::string piece_;  // streamed piece being written
    std::vector<std::string> spooled_;
    std::unique_ptr<char[]> drainBuf_;
    size_t drained_ = 0;
    Clock::time_point lingerEnd_;
    std::string remote_;
};

// ---- the server ----

class BeastServer final : public Server {
public:
    BeastServer(const Options& opts, Admit admit, Handle handle)
        : opts_(opts), admit_(std::move(admit)), handle_(std::move(handle)), pool_(opts.workers) {
        if (!opts_.failure) opts_.failure = plainFailure;
    }
    ~BeastServer() override {
        if (!close(std::chrono::seconds(10))) pool_.join();
        retry_.reset();
        acceptor_.reset();
        ioc_.reset();  // destroys the pending handlers and with them the connections
    }

    void listen();
    int port() const override { return port_; }
    bool close(std::chrono::milliseconds grace) override;

    asio::io_context& ioc() { return *ioc_; }
    const Limits& limits() const { return opts_.limits; }
    const Options& options() const { return opts_; }
    WorkerPool& pool() { return pool_; }
    bool closing() const { return closing_; }

    BodyPolicy admit(const Request& head, Response& res) { return admit_(head, res); }
    void handle(Request& req, Response& res) { handle_(req, res); }

    void enter(Conn* c, const std::shared_ptr<Conn>& sp) {
        std::lock_guard lock(connsMu_);
        conns_[c] = sp;
    }
    void leave(Conn* c) {
        std::lock_guard lock(connsMu_);
        conns_.erase(c);
    }
    size_t connections() {
        std::lock_guard lock(connsMu_);
        return conns_.size();
    }

private:
    void accept();

    Options opts_;
    Admit admit_;
    Handle handle_;
    // Declared before the I/O objects: a connection leaves this map when the io_context's pending
    // handlers holding it are destroyed.
    std::mutex connsMu_;
    std::unordered_map<Conn*, std::weak_ptr<Conn>> conns_;
    std::unique_ptr<asio::io_context> ioc_ = std::make_unique<asio::io_context>(1);
    std::unique_ptr<tcp::acceptor> acceptor_ = std::make_unique<tcp::acceptor>(*ioc_);
    std::unique_ptr<asio::steady_timer> retry_ = std::make_unique<asio::steady_timer>(*ioc_);
    // After the I/O objects: queued jobs hold connections, whose sockets belong to the io_context.
    WorkerPool pool_;
    std::thread io_;
    int port_ = 0;
    bool closing_ = false;  // I/O thread
    std::atomic<bool> closed_{false};
    bool abandoned_ = false;
};

void BeastServer::listen() {
    error_code ec;
    auto addr = asio::ip::make_address(opts_.host, ec);
    if (ec) throw std::runtime_error("监听地址不合法: " + opts_.host);
    tcp::endpoint ep(addr, static_cast<unsigned short>(opts_.port));
    acceptor_->open(ep.protocol(), ec);
    // SO_REUSEADDR only: a restart may bind again at once while old connections linger in TIME_WAIT,
    // but a second program can never share a port that is taken (that would be SO_REUSEPORT).
    if (!ec) acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_->bind(ep, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("listen tcp " + opts_.host + ":" + std::to_string(opts_.port) + ": " + ec.message());
    port_ = acceptor_->local_endpoint().port();

    // Idle connections are cheap here; the process's descriptor limit should not be what refuses them.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rlim_t want = static_cast<rlim_t>(opts_.limits.maxConnections) + 1024;
        rl.rlim_cur = std::min(rl.rlim_max, std::max(rl.rlim_cur, want));
        setrlimit(RLIMIT_NOFILE, &rl);
    }

    accept();
    io_ = std::thread([this] {
        for (;;) {
            try {
                ioc_->run();
                return;
            } catch (const std::exception& e) {
                // Nothing on this thread should throw; if something does, serving goes on.
                logging::Diag("本地接口服务异常: {}", e.what());
            }
        }
    });
}

void BeastServer::accept() {
    acceptor_->async_accept([this](error_code ec, tcp::socket sock) {
        if (closing_) return;
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors or memory: try again shortly rather than spin.
            retry_->expires_after(std::chrono::milliseconds(50));
            retry_->async_wait([this](error_code e) {
                if (!e && !closing_) accept();
            });
            return;
        }
        if (connections() >= opts_.limits.maxConnections) {
            sock.close(ec);
        } else {
            auto c = std::make_shared<Conn>(*this, std::move(sock));
            c->start();
        }
        accept();
    });
}

bool BeastServer::close(std::chrono::milliseconds grace) {
    if (closed_.exchange(true)) return !abandoned_;
    auto until = Clock::now() + grace;
    if (io_.joinable()) {
        std::promise<void> done;
        auto closed = done.get_future();
        asio::post(*ioc_, [this, &done] {
            closing_ = true;
            error_code ec;
            acceptor_->close(ec);
            retry_->cancel();
            std::vector<std::shared_ptr<Conn>> all;
            {
                std::lock_guard lock(connsMu_);
                for (auto& [p, w] : conns_)
                    if (auto c = w.lock()) all.push_back(std::move(c));
            }
            for (auto& c : all) c->closeNow();
            done.set_value();
        });
        // Nothing on the I/O thread blocks, so this takes moments.
        closed.wait();
    }
    bool idle = pool_.stop(until);
    if (io_.joinable()) {
        ioc_->stop();
        io_.join();
    }
    if (!idle) {
        abandoned_ = true;
        pool_.detach();
        return false;
    }
    pool_.join();
    return true;
}

// ---- connection ----

Conn::Conn(BeastServer& srv, tcp::socket sock) : srv_(srv), sock_(std::move(sock)), timer_(srv.ioc()) {
    error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    auto ep = sock_.remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string();
}

Conn::~Conn() {
    removeSpooled();
    srv_.leave(this);
}

void Conn::start() {
    srv_.enter(this, shared_from_this());
    startHead(Clock::now() + srv_.limits().headerDeadline);
}

void Conn::closeNow() {
    if (closed_) return;
    closed_ = true;
    ++timerGen_;
    timer_.cancel();
    error_code ec;
    sock_.close(ec);
}

void Conn::arm(Timing kind, Clock::time_point at) {
    if (kind == Timing::Stall && srv_.limits().stallTimeout.count() <= 0) kind = Timing::None;
    clock_ = kind;
    uint64_t gen = ++timerGen_;
    if (kind == Timing::None) {
        timer_.cancel();
        return;
    }
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
        if (!ec) self->onTimer(gen);
    });
}

void Conn::onTimer(uint64_t gen) {
    if (gen != timerGen_ || closed_) return;
    if (clock_ == Timing::Stall) {
        // Progress moved the point of no progress on: wait for the rest of the time.
        auto stall = srv_.limits().stallTimeout;
        if (Clock::now() - lastProgress_ < stall) {
            arm(Timing::Stall, lastProgress_ + stall);
            return;
        }
    }
    closeNow();
}

void Conn::waitIdle() {
    arm(Timing::Fixed, Clock::now() + srv_.limits().idleKeepAlive);
    // Waiting for readability needs no buffer: an idle connection holds no memory but the socket's.
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
        if (ec || self->closed_) return self->closeNow();
        self->startHead(Clock::now() + self->srv_.limits().headerDeadline);
    });
}

void Conn::startHead(Clock::time_point deadline) {
    req_ = Request{};
    res_ = Response{};
    policy_ = BodyPolicy{};
    closeAfter_ = false;
    keepAliveField_ = false;
    memory_ = MemorySink{};
    upload_ = PieceSink{};
    headBytes_ = 0;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(srv_.limits().maxHeaderBytes, UINT32_MAX)));
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // judged after admit, by its limit
    arm(Timing::Fixed, deadline);
    parseHead();
}

void Conn::readMore(size_t n, void (Conn::*next)()) {
    sock_.async_read_some(in_.prepare(n), [self = shared_from_this(), next](error_code ec, size_t got) {
        if (self->closed_) return;
        self->in_.commit(got);
        if (ec) return self->closeNow();  // the client left (or half-closed before finishing a request)
        self->lastProgress_ = Clock::now();
        ((*self).*next)();
    });
}

void Conn::parseHead() {
    if (in_.size() > 0) {
        error_code ec;
        size_t used = parser_->put(in_.data(), ec);
        in_.consume(used);
        headBytes_ += used;
        if (!ec && parser_->is_header_done()) return headDone();
        if (ec == bhttp::error::header_limit) return refuse(431);
        if (ec && ec != bhttp::error::need_more) return refuse(400);
    }
    // The parser's own limit counts only the bytes of one call (it takes complete field lines as they
    // come), so the head is counted here: what it took plus what waits in the buffer.
    size_t limit = srv_.limits().maxHeaderBytes;
    if (headBytes_ + in_.size() >= limit) return refuse(431);
    readMore(std::min(kHeadRead, limit - headBytes_ - in_.size()), &Conn::parseHead);
}

void Conn::headDone() {
    auto& msg = parser_->get();
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    req_.remoteAddr = remote_;
    for (const auto& f : msg) req_.headers.add(std::string(f.name_string()), std::string(f.value()));
    http11_ = msg.version() >= 11;
    keepAliveField_ = !http11_ && parser_->keep_alive();
    closeAfter_ = !parser_->keep_alive();
    if (!wire::splitTarget(req_)) return refuse(400);

    try {
        policy_ = srv_.admit(req_, res_);
    } catch (const std::exception& e) {
        logging::Diag("接口异常: {}", e.what());
        return refuse(500);
    } catch (...) {
        return refuse(500);
    }
    if (policy_.kind == BodyPolicy::Refuse) {
        closeAfter_ = true;
        return sendAnswer();
    }
    // The time for the head is over; a body may take as long as it keeps flowing.
    arm(Timing::Stall, Clock::now() + srv_.limits().stallTimeout);
    if (parser_->is_done()) return dispatch();

    if (auto len = parser_->content_length(); len && *len > policy_.limit) return refuse(413);
    if (policy_.kind == BodyPolicy::Upload) {
        auto boundary = multipartBoundary(req_.headers.value("Content-Type"));
        if (!boundary) return refuse(400);
        multipart_ =
            std::make_unique<MultipartReader>(std::move(*boundary), policy_.spoolDir, MultipartReader::Limits{});
        upload_.limit = policy_.limit;
        upload_.piece.reserve(kUploadPiece);
        parser_->get().body() = &upload_;
    } else {
        memory_.body = &req_.body;
        memory_.limit = policy_.limit;
        parser_->get().body() = &memory_;
    }
    parser_->eager(true);
    if (http11_ && beast::iequals(req_.headers.value("Expect"), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        return write(kContinue, {}, &Conn::parseBody);
    }
    parseBody();
}

void Conn::parseBody() {
    for (;;) {
        if (memory_.over || upload_.over) return refuse(413);
        if (parser_->is_done()) return dispatch();
        if (multipart_ && upload_.full()) return flushUpload();
        if (in_.size() == 0) return readMore(kBodyRead, &Conn::parseBody);
        error_code ec;
        size_t used = parser_->put(in_.data(), ec);
        in_.consume(used);
        if (ec == bhttp::error::need_buffer) continue;
        if (ec == bhttp::error::need_more || (!ec && used == 0 && !parser_->is_done()))
            return readMore(kBodyRead, &Conn::parseBody);
        if (ec) return refuse(400);
    }
}

void Conn::flushUpload() {
    // Disk writes happen on a worker; reading pauses meanwhile, so the client is slowed to the disk.
    arm(Timing::None, {});
    srv_.pool().post([self = shared_from_this()] {
        int status = self->multipart_->feed(self->upload_.piece);
        asio::post(self->srv_.ioc(), [self, status] {
            if (self->closed_) return;
            if (status) return self->refuse(status);
            self->upload_.piece.clear();
            self->lastProgress_ = Clock::now();
            self->arm(Timing::Stall, Clock::now() + self->srv_.limits().stallTimeout);
            self->parseBody();
        });
    });
}

void Conn::dispatch() {
    arm(Timing::None, {});
    parser_.reset();  // the body's bytes are in req_ or the upload reader by now
    srv_.pool().post([self = shared_from_this()] { self->runHandler(); });
}

void Conn::runHandler() {
    if (multipart_) {
        int status = multipart_->feed(upload_.piece);
        if (!status) status = multipart_->finish();
        upload_.piece = std::string();
        if (!status) {
            multipart_->handOver(req_);
            for (const auto& f : req_.files) spooled_.push_back(f.path);
        }
        multipart_.reset();
        if (status) {
            asio::post(srv_.ioc(), [self = shared_from_this(), status] {
                if (!self->closed_) self->refuse(status);
            });
            return;
        }
    }
    try {
        srv_.handle(req_, res_);
    } catch (const std::exception& e) {
        logging::Diag("接口异常: {}", e.what());
        res_ = Response{};
        srv_.options().failure(500, &req_, res_);
    } catch (...) {
        logging::Diag("接口异常: unknown");
        res_ = Response{};
        srv_.options().failure(500, &req_, res_);
    }
    // The request's memory goes back on this thread, not on the I/O thread.
    req_.body = std::string();
    asio::post(srv_.ioc(), [self = shared_from_this()] {
        if (!self->closed_) self->sendAnswer();
    });
}

void Conn::sendAnswer() {
    if (res_.status < 200 || res_.status > 599) res_.status = 500;
    bool head = req_.method == "HEAD";
    bool noBody = res_.status == 204 || res_.status == 304;
    closeAfter_ = closeAfter_ || res_.closeConnection || srv_.closing();
    if (res_.stream && !noBody) {
        auto framing = head ? wire::Framing::None : http11_ ? wire::Framing::Chunked : wire::Framing::UntilClose;
        if (framing == wire::Framing::UntilClose) closeAfter_ = true;
        head_ = wire::answerHead(res_, framing, 0, closeAfter_, keepAliveField_);
        if (head) {
            res_.stream = nullptr;
            return write(head_, {}, &Conn::endExchange);
        }
        return write(head_, {}, &Conn::pumpStream);
    }
    res_.stream = nullptr;
    head_ = wire::answerHead(res_, noBody ? wire::Framing::None : wire::Framing::Length, res_.body.size(), closeAfter_,
                             keepAliveField_);
    write(head_, head || noBody ? std::string_view() : std::string_view(res_.body), &Conn::endExchange);
}

void Conn::write(std::string_view a, std::string_view b, void (Conn::*next)()) {
    arm(Timing::Stall, Clock::now() + srv_.limits().stallTimeout);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    auto self = shared_from_this();
    asio::async_write(
        sock_, bufs,
        [self](const error_code& ec, size_t) -> size_t {
            self->lastProgress_ = Clock::now();
            return ec ? 0 : 1 << 20;
        },
        [self, next](error_code ec, size_t) {
            if (self->closed_) return;
            if (ec) return self->closeNow();
            ((*self).*next)();
        });
}

void Conn::pumpStream() {
    // The source runs on a worker; while the client reads a piece no worker is held.
    arm(Timing::None, {});
    srv_.pool().post([self = shared_from_this()] {
        std::string piece;
        bool more = false, broken = false;
        try {
            more = self->res_.stream(piece);
        } catch (const std::exception& e) {
            logging::Diag("下载中断: {} {}: {}", self->req_.method, self->req_.path, e.what());
            broken = true;
        } catch (...) {
            broken = true;
        }
        asio::post(self->srv_.ioc(), [self, piece = std::move(piece), more, broken]() mutable {
            if (!self->closed_) self->onPiece(std::move(piece), more, broken);
        });
    });
}

void Conn::onPiece(std::string piece, bool more, bool broken) {
    // A broken source ends the connection without the last chunk: the client sees a broken download,
    // never a short one that looks complete.
    if (broken) return closeNow();
    if (!http11_) {
        piece_ = std::move(piece);
    } else {
        piece_.clear();
        wire::appendChunk(piece_, piece);
        if (!more) piece_ += wire::kLastChunk;
    }
    if (piece_.empty() && more) return pumpStream();
    write(piece_, {}, more ? &Conn::pumpStream : &Conn::endExchange);
}

void Conn::endExchange() {
    removeSpooled();
    res_ = Response{};
    req_ = Request{};
    piece_ = std::string();
    if (closeAfter_ || srv_.closing()) return closeGracefully();
    if (in_.size() > 0) return startHead(Clock::now() + srv_.limits().headerDeadline);  // pipelined
    in_.shrink_to_fit();
    waitIdle();
}

void Conn::refuse(int status) {
    arm(Timing::None, {});
    multipart_.reset();
    res_ = Response{};
    srv_.options().failure(status, req_.method.empty() ? nullptr : &req_, res_);
    closeAfter_ = true;
    sendAnswer();
}

void Conn::closeGracefully() {
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    // Closing on unread bytes would reset the connection and could destroy the answer before the
    // client reads it; so whatever of the request is still coming is read and dropped for a moment.
    bool unread = (parser_ && !parser_->is_done()) || in_.size() > 0 || sock_.available(ec) > 0;
    if (ec || !unread) return closeNow();
    parser_.reset();
    in_.clear();
    in_.shrink_to_fit();
    lingerEnd_ = Clock::now() + kLinger;
    drainBuf_ = std::make_unique<char[]>(kHeadRead);
    drained_ = 0;
    drain();
}

void Conn::drain() {
    arm(Timing::Fixed, std::min(lingerEnd_, Clock::now() + kLingerQuiet));
    sock_.async_read_some(asio::buffer(drainBuf_.get(), kHeadRead),
                          [self = shared_from_this()](error_code ec, size_t n) {
                              if (self->closed_) return;
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) return self->closeNow();
                              self->drain();
                          });
}

void Conn::removeSpooled() {
    for (const auto& p : spooled_) {
        std::error_code ec;
        std::filesystem::remove(p, ec);
    }
    spooled_.clear();
}

}  // namespace

std::unique_ptr<Server> Server::start(const Options& opts, Admit admit, Handle handle) {
    auto s = std::make_unique<BeastServer>(opts, std::move(admit), std::move(handle));
    s->listen();
    return s;
}

}  // namespace hw::http
