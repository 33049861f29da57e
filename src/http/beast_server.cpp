// The transport on Boost.Asio with Beast's request parser. A fixed set of threads runs the event loop;
// every connection has a strand, so its steps never run at the same time, and a handler runs right
// where its request was read, with no hand-over to another thread. At most `workers` handlers (and
// pieces of streamed answers) run at once; the event loop has one thread more than that, so sockets,
// timers and new connections are served even while every handler blocks on the database. A request
// that finds every handler place taken waits in a queue and holds no thread. A connection therefore
// costs a socket, a timer and a small buffer, whatever its client does.
//
// A connection goes through these phases, each with its own clock:
//   idle keep-alive  waits for the next request's first byte, at most `idleKeepAlive`;
//   head             the whole request line and header fields within `headerDeadline` (one deadline
//                    for the whole head, not per read), at most `maxHeaderBytes`;
//   body             read only once admit has accepted the head; no deadline while bytes flow, closed
//                    after `stallTimeout` without a byte;
//   handling         in a handler place; no clock (a handler cannot be interrupted);
//   answer           written asynchronously; no deadline while the client reads, closed after
//                    `stallTimeout` without progress;
//   closing          the send side is shut and the rest of the request is read and dropped for a
//                    moment, so the client sees the answer rather than a reset.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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
// A connection's strand, as its socket carries it.
using Executor = asio::any_io_executor;
using boost::system::error_code;

constexpr size_t kHeadRead = 4 << 10;     // bytes asked for per read while a head arrives
constexpr size_t kBodyRead = 64 << 10;    // … while a body arrives
constexpr size_t kTrimAfter = 256 << 10;  // a body this large returns its memory to the system after
constexpr size_t kLoopThreads = 3;        // threads taking turns at the event loop while handlers are quick
// Closing: the rest of a request is read and dropped for at most this long, this much, and until
// nothing came for kLingerQuiet.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
constexpr auto kLingerQuiet = std::chrono::milliseconds(100);

void trimMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// ---- the threads of the event loop ----

// Runs the io_context on as few threads as serve it: `base` of them take turns at it (every thread
// more in the loop costs wake-ups on each event); a handler blocks the thread it runs on, so when
// handlers leave no thread free, a parked one joins, and leaves again once it is not needed.
class LoopThreads {
public:
    LoopThreads(asio::io_context& ioc, size_t base) : ioc_(ioc), base_(std::max<size_t>(base, 1)) {}
    void start(size_t total) {
        for (size_t i = 0; i < total; ++i) threads_.emplace_back([this] { run(); });
    }
    // The calling loop thread is about to run a handler that may block.
    void enterHandler() {
        int busy = ++inHandler_;
        if (inLoop_.load() - busy < 1) {
            std::lock_guard lock(mu_);
            if (parked_ > wanted_) {
                ++wanted_;
                wake_.notify_one();
            }
        }
    }
    void leaveHandler() { --inHandler_; }
    // After the io_context was stopped.
    void stop() {
        std::lock_guard lock(mu_);
        stopping_ = true;
        wake_.notify_all();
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
        park();
        while (!ioc_.stopped()) {
            try {
                if (ioc_.run_one() == 0) break;
            } catch (const std::exception& e) {
                // Handlers catch their own exceptions; if something else throws, serving goes on.
                logging::diag("本地接口服务异常: {}", e.what());
            }
            // More threads free than the loop needs: this one steps out, one at a time. (Keeping it a
            // while longer looks cheaper but is not: every idle thread in the loop costs wake-ups.)
            int in = inLoop_.load();
            if (in - inHandler_.load() > static_cast<int>(base_) && inLoop_.compare_exchange_strong(in, in - 1)) park();
        }
    }

    // Waits until the loop wants this thread: at start for the first `base`, later when handlers
    // hold every thread in the loop. A thread that comes late (started or stepped out just as the
    // last free one went into a handler) joins at once.
    void park() {
        std::unique_lock lock(mu_);
        auto wanted = [this] {
            int in = inLoop_.load();
            return stopping_ || wanted_ > 0 || in < static_cast<int>(base_) || in - inHandler_.load() < 1;
        };
        ++parked_;
        wake_.wait(lock, wanted);
        --parked_;
        if (wanted_ > 0) --wanted_;
        ++inLoop_;
    }

    asio::io_context& ioc_;
    const size_t base_;
    std::atomic<int> inLoop_{0};     // threads in the loop (between parkings)
    std::atomic<int> inHandler_{0};  // of them, in a handler
    std::mutex mu_;
    std::condition_variable wake_;
    size_t parked_ = 0;
    size_t wanted_ = 0;  // parked threads asked to join
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// ---- handler places ----

// Runs jobs that may block (handlers, pieces of streamed answers) in at most `limit` places at once.
// A job runs at once on the calling thread when a place is free, else it waits in a queue and runs in
// its strand when a place frees up; requests are taken before pieces, so that a page's requests are
// not queued behind a dozen downloads.
class Places {
public:
    enum Kind { Request, Bulk };
    using Job = std::function<void()>;

    explicit Places(size_t limit) : limit_(std::max<size_t>(limit, 1)) {}
    void setLoop(LoopThreads* loop) { loop_ = loop; }

    // Call from within `strand`.
    void run(const Executor& strand, Job job, Kind kind) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            if (busy_ >= limit_) {
                (kind == Request ? requests_ : bulk_).push_back({strand, std::move(job)});
                return;
            }
            ++busy_;
        }
        runHere(job);
    }

    // Takes no more jobs and drops the waiting ones; true when no job was running any more by `until`.
    bool stop(Clock::time_point until) {
        std::deque<Waiting> dropped, droppedBulk;
        std::unique_lock lock(mu_);
        stopping_ = true;
        dropped.swap(requests_);
        droppedBulk.swap(bulk_);
        bool idle = idle_.wait_until(lock, until, [this] { return busy_ == 0; });
        lock.unlock();
        dropped.clear();  // a job's connection may close its socket here: never under the lock
        droppedBulk.clear();
        return idle;
    }
    void waitIdle() {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return busy_ == 0; });
    }

private:
    struct Waiting {
        Executor strand;
        Job job;
    };

    void runHere(Job& job) {
        if (loop_) loop_->enterHandler();
        job();
        job = nullptr;
        if (loop_) loop_->leaveHandler();
        // The place goes to the next waiting job, in that job's strand.
        std::unique_lock lock(mu_);
        auto& q = requests_.empty() ? bulk_ : requests_;
        if (q.empty() || stopping_) {
            if (--busy_ == 0) idle_.notify_all();
            return;
        }
        Waiting next = std::move(q.front());
        q.pop_front();
        lock.unlock();
        asio::post(next.strand, [this, job = std::move(next.job)]() mutable { runHere(job); });
    }

    const size_t limit_;
    LoopThreads* loop_ = nullptr;
    std::mutex mu_;
    std::condition_variable idle_;
    std::deque<Waiting> requests_, bulk_;
    size_t busy_ = 0;
    bool stopping_ = false;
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
    int failure = 0;  // the status the request deserves once the sink took no more
    size_t take(const char* p, size_t n) override {
        if (n > limit - std::min(limit, body->size())) {
            failure = 413;
            return 0;
        }
        body->append(p, n);
        return n;
    }
};

// A multipart body fed to its reader as it arrives: files go to disk a read at a time.
struct UploadSink final : BodySink {
    MultipartReader* reader = nullptr;
    uint64_t total = 0;
    uint64_t limit = 0;
    int failure = 0;
    size_t take(const char* p, size_t n) override {
        if (n > limit - std::min(limit, total)) {
            failure = 413;
            return 0;
        }
        failure = reader->feed(std::string_view(p, n));
        if (failure) return 0;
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
    // Ends the connection at once; in the connection's strand.
    void closeNow();
    // From any thread: the peer sees the connection end at once, even while a handler of it runs.
    void shutdownNow();
    const Executor& strand() const { return strand_; }

private:
    enum class Timing { None, Fixed, Stall };

    void arm(Timing kind, Clock::time_point at);
    void waitUntil(Clock::time_point at);
    void onTimer();
    void waitIdle();
    void idleEnded();
    void startHead(Clock::time_point deadline);
    void parseHead();
    void readMore(size_t n, void (Conn::*next)());
    void headDone();
    void parseBody();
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
    Executor strand_;
    tcp::socket sock_;
    asio::steady_timer timer_;
    std::mutex closeMu_;  // between closeNow and shutdownNow, the one call from outside the strand
    uint64_t timerGen_ = 0;
    bool waiting_ = false;  // the timer has a wait running, until waitUntil_
    Clock::time_point waitUntil_;
    Timing clock_ = Timing::None;
    Clock::time_point deadline_;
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
    UploadSink upload_;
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
        : opts_(opts), admit_(std::move(admit)), handle_(std::move(handle)), places_(opts.workers) {
        if (!opts_.failure) opts_.failure = plainFailure;
    }
    ~BeastServer() override {
        // close() said false when a handler outlived its grace: the handler still uses this object.
        if (!close(std::chrono::seconds(10))) places_.waitIdle();
        retry_.reset();
        acceptor_.reset();
        acceptStrand_.reset();
        ioc_.reset();  // destroys the pending handlers and with them the connections
    }

    void listen();
    int port() const override { return port_; }
    bool close(std::chrono::milliseconds grace) override;

    asio::io_context& ioc() { return *ioc_; }
    const Limits& limits() const { return opts_.limits; }
    const Options& options() const { return opts_; }
    Places& places() { return places_; }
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
    Places places_;
    // Declared before the I/O objects: a connection leaves this map when the io_context's pending
    // handlers holding it are destroyed.
    std::mutex connsMu_;
    std::unordered_map<Conn*, std::weak_ptr<Conn>> conns_;
    std::unique_ptr<asio::io_context> ioc_;
    std::optional<asio::strand<asio::io_context::executor_type>> acceptStrand_;
    std::unique_ptr<tcp::acceptor> acceptor_;
    std::unique_ptr<asio::steady_timer> retry_;
    std::unique_ptr<LoopThreads> loop_;
    int port_ = 0;
    std::atomic<bool> closing_{false};
    std::atomic<bool> closed_{false};
    bool abandoned_ = false;
};

void BeastServer::listen() {
    // Every handler place may hold a thread, and one more serves the sockets meanwhile.
    size_t threads = std::max<size_t>(opts_.workers, 1) + 1;
    ioc_ = std::make_unique<asio::io_context>(static_cast<int>(threads));
    acceptStrand_.emplace(asio::make_strand(*ioc_));
    acceptor_ = std::make_unique<tcp::acceptor>(*acceptStrand_);
    retry_ = std::make_unique<asio::steady_timer>(*acceptStrand_);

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

    asio::post(*acceptStrand_, [this] { accept(); });
    loop_ = std::make_unique<LoopThreads>(*ioc_, kLoopThreads);
    places_.setLoop(loop_.get());
    loop_->start(threads);
}

void BeastServer::accept() {
    // Every connection gets a strand of its own for its socket and timer.
    acceptor_->async_accept(asio::make_strand(*ioc_), [this](error_code ec, tcp::socket sock) {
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
            asio::post(c->strand(), [c] { c->start(); });
        }
        accept();
    });
}

bool BeastServer::close(std::chrono::milliseconds grace) {
    if (closed_.exchange(true)) return !abandoned_;
    auto until = Clock::now() + grace;
    if (loop_) {
        closing_ = true;
        std::promise<void> done;
        auto stopped = done.get_future();
        asio::post(*acceptStrand_, [this, &done] {
            error_code ec;
            acceptor_->close(ec);
            retry_->cancel();
            done.set_value();
        });
        // The event loop has a thread more than there are handler places, so this runs at once.
        stopped.wait();
        std::vector<std::shared_ptr<Conn>> all;
        {
            std::lock_guard lock(connsMu_);
            for (auto& [p, w] : conns_)
                if (auto c = w.lock()) all.push_back(std::move(c));
        }
        for (auto& c : all) {
            c->shutdownNow();
            asio::post(c->strand(), [c] { c->closeNow(); });
        }
    }
    bool idle = places_.stop(until);
    if (loop_) {
        ioc_->stop();
        loop_->stop();
        if (idle)
            loop_->join();
        else
            loop_->detach();  // one of them is still in a handler
    }
    abandoned_ = !idle;
    return idle;
}

// ---- connection ----

Conn::Conn(BeastServer& srv, tcp::socket sock)
    : srv_(srv), strand_(sock.get_executor()), sock_(std::move(sock)), timer_(strand_) {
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
    waiting_ = false;
    timer_.cancel();
    std::lock_guard lock(closeMu_);
    error_code ec;
    sock_.close(ec);
}

void Conn::shutdownNow() {
    std::lock_guard lock(closeMu_);
    // Only the system call: the socket object itself belongs to the strand.
    if (sock_.is_open()) ::shutdown(sock_.native_handle(), SHUT_RDWR);
}

// The connection has one clock. A phase sets when it ends the connection (`deadline_`; for the stall
// clock, the last progress plus the stall time). The timer's wait is moved only when the end comes
// sooner than the wait: a later end is found when the wait runs out, so a busy connection touches its
// timer about once per idle period instead of several times per request.
void Conn::arm(Timing kind, Clock::time_point at) {
    if (kind == Timing::Stall && srv_.limits().stallTimeout.count() <= 0) kind = Timing::None;
    if (kind == Timing::Stall) lastProgress_ = Clock::now();
    clock_ = kind;
    deadline_ = at;
    if (kind != Timing::None && (!waiting_ || at < waitUntil_)) waitUntil(at);
}

void Conn::waitUntil(Clock::time_point at) {
    waiting_ = true;
    waitUntil_ = at;
    uint64_t gen = ++timerGen_;
    timer_.expires_at(at);  // a wait already running ends with an error and is ignored by its gen
    timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
        if (gen != self->timerGen_) return;
        self->waiting_ = false;
        if (!ec) self->onTimer();
    });
}

void Conn::onTimer() {
    if (closed_ || clock_ == Timing::None) return;
    auto end = clock_ == Timing::Stall ? lastProgress_ + srv_.limits().stallTimeout : deadline_;
    if (Clock::now() < end) return waitUntil(end);
    closeNow();
}

void Conn::waitIdle() {
    arm(Timing::Fixed, Clock::now() + srv_.limits().idleKeepAlive);
    readMore(kHeadRead, &Conn::idleEnded);
}

void Conn::idleEnded() {
    // The next request's head has its own deadline from its first byte on.
    startHead(Clock::now() + srv_.limits().headerDeadline);
}

void Conn::startHead(Clock::time_point deadline) {
    req_ = Request{};
    res_ = Response{};
    policy_ = BodyPolicy{};
    closeAfter_ = false;
    keepAliveField_ = false;
    memory_ = MemorySink{};
    upload_ = UploadSink{};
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
        logging::diag("接口异常: {}", e.what());
        return refuse(500);
    } catch (...) {
        return refuse(500);
    }
    if (policy_.kind == BodyPolicy::Refuse) {
        // The refused body is never read, so the connection cannot go on after one; an answer that
        // leaves nothing unread and is no failure (OPTIONS → 204) may keep it.
        closeAfter_ = closeAfter_ || !parser_->is_done() || res_.status >= 400;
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
        upload_.reader = multipart_.get();
        upload_.limit = policy_.limit;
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
        if (int failure = memory_.failure ? memory_.failure : upload_.failure) return refuse(failure);
        if (parser_->is_done()) return dispatch();
        if (in_.size() == 0) return readMore(kBodyRead, &Conn::parseBody);
        error_code ec;
        size_t used = parser_->put(in_.data(), ec);
        in_.consume(used);
        if (ec == bhttp::error::need_buffer) continue;  // the sink refused: its failure says why
        if (ec == bhttp::error::need_more || (!ec && used == 0 && !parser_->is_done()))
            return readMore(kBodyRead, &Conn::parseBody);
        if (ec) return refuse(400);
    }
}

void Conn::dispatch() {
    arm(Timing::None, {});
    parser_.reset();  // the body's bytes are in req_ or the upload's files by now
    srv_.places().run(
        strand_, [self = shared_from_this()] { self->runHandler(); }, Places::Request);
}

void Conn::runHandler() {
    if (closed_) return;
    if (multipart_) {
        int status = multipart_->finish();
        if (!status) {
            multipart_->handOver(req_);
            for (const auto& f : req_.files) spooled_.push_back(f.path);
        }
        multipart_.reset();
        if (status) return refuse(status);
    }
    try {
        srv_.handle(req_, res_);
    } catch (const std::exception& e) {
        logging::diag("接口异常: {}", e.what());
        res_ = Response{};
        srv_.options().failure(500, &req_, res_);
    } catch (...) {
        logging::diag("接口异常: unknown");
        res_ = Response{};
        srv_.options().failure(500, &req_, res_);
    }
    bool large = req_.body.size() >= kTrimAfter;
    req_.body = std::string();
    // The memory of a large body (and of what the handler built from it) lies in freed chunks all
    // over the allocator's arenas; give it back rather than keep the peak for the process's life.
    if (large) trimMemory();
    if (!closed_) sendAnswer();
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
    // The source may read the database: it takes a handler place, piece by piece, and while the
    // client reads a piece no place is held.
    arm(Timing::None, {});
    srv_.places().run(
        strand_,
        [self = shared_from_this()] {
            if (self->closed_) return;
            std::string piece;
            bool more = false, broken = false;
            try {
                more = self->res_.stream(piece);
            } catch (const std::exception& e) {
                logging::diag("下载中断: {} {}: {}", self->req_.method, self->req_.path, e.what());
                broken = true;
            } catch (...) {
                broken = true;
            }
            self->onPiece(std::move(piece), more, broken);
        },
        Places::Bulk);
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
    if (piece_.empty() && more) {
        // Nothing to send yet: come back through the queue rather than loop inside the place.
        return asio::post(strand_, [self = shared_from_this()] {
            if (!self->closed_) self->pumpStream();
        });
    }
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
