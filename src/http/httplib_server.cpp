// The transport on cpp-httplib: one worker thread per connection from a fixed pool.
#include <httplib.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "http/server.h"

namespace hw::http {

namespace {

Request headOf(const httplib::Request& in) {
    Request r;
    r.method = in.method;
    r.target = in.target;
    r.path = in.path;
    // Only the target's own query: the library would also mix in form-encoded body fields.
    size_t q = in.target.find('?');
    if (q != std::string::npos) {
        httplib::Params params;
        httplib::detail::parse_query_text(in.target.substr(q + 1), params);
        for (const auto& [k, v] : params) r.query.emplace_back(k, v);
    }
    for (const auto& [k, v] : in.headers) r.headers.add(k, v);
    r.remoteAddr = in.remote_addr;
    return r;
}

void send(const Response& from, httplib::Response& to) {
    to.status = from.status;
    std::string type = "text/plain; charset=utf-8";
    for (const auto& f : from.headers.fields()) {
        if (strcasecmp(f.name.c_str(), "Content-Type") == 0)
            type = f.value;
        else
            to.set_header(f.name, f.value);
    }
    if (from.closeConnection) to.set_header("Connection", "close");
    if (from.stream) {
        auto source = from.stream;
        to.set_chunked_content_provider(type, [source](size_t, httplib::DataSink& sink) {
            try {
                std::string chunk;
                if (!source(chunk)) {
                    sink.done();
                    return true;
                }
                return chunk.empty() || sink.write(chunk.data(), chunk.size());
            } catch (...) {
                // Ends the connection without the final chunk: the client sees a broken download.
                return false;
            }
        });
    } else if (!from.body.empty() || from.headers.has("Content-Type")) {
        to.set_content(from.body, type);
    }
}

// The multipart parts the library read: files go to disk, text fields stay in the request.
void takeParts(const httplib::Request& in, Request& r, const std::string& spoolDir) {
    static std::atomic<unsigned> counter{0};
    for (const auto& [name, part] : in.files) {
        if (part.filename.empty()) {
            r.formFields.emplace_back(name, part.content);
            continue;
        }
        UploadedFile f;
        f.field = name;
        f.fileName = part.filename;
        f.contentType = part.content_type;
        f.path = spoolDir + "/.upload-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        std::ofstream out(f.path, std::ios::binary | std::ios::trunc);
        out.write(part.content.data(), static_cast<std::streamsize>(part.content.size()));
        if (!out) throw std::runtime_error("上传文件无法写入");
        f.size = part.content.size();
        r.files.push_back(std::move(f));
    }
}

class HttplibServer final : public Server {
public:
    HttplibServer(const Options& opts, Admit admit, Handle handle)
        : admit_(std::move(admit)), handle_(std::move(handle)) {
        auto& h = http_;
        h.set_tcp_nodelay(true);
        // The library's default also sets SO_REUSEPORT, which lets a second program bind a port that
        // is already taken (and take half of its connections) instead of failing to start.
        h.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        h.set_keep_alive_max_count(100000);
        h.set_keep_alive_timeout(1);
        h.set_read_timeout(static_cast<time_t>(opts.limits.headerDeadline.count() / 1000), 0);
        h.set_payload_max_length(500u << 20);
        // Each keep-alive connection holds a worker.
        h.new_task_queue = [] { return new httplib::ThreadPool(16); };

        h.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            Request head = headOf(req);
            Response out;
            BodyPolicy p = admit_(head, out);
            // Answers go over loopback: compressing them only costs time, and byte ranges would let
            // one request multiply an answer in memory.
            auto& mreq = const_cast<httplib::Request&>(req);
            mreq.headers.erase("Accept-Encoding");
            mreq.headers.erase("Range");
            mreq.ranges.clear();
            if (p.kind == BodyPolicy::Refuse) {
                if (out.status >= 400) out.closeConnection = true;
                send(out, res);
                return httplib::Server::HandlerResponse::Handled;
            }
            std::lock_guard lock(mu_);
            policies_[std::this_thread::get_id()] = {p, std::move(out.headers)};
            return httplib::Server::HandlerResponse::Unhandled;
        });
        auto route = [this](const httplib::Request& req, httplib::Response& res) {
            Request r = headOf(req);
            Response out;
            Pending pending;
            {
                std::lock_guard lock(mu_);
                auto it = policies_.find(std::this_thread::get_id());
                if (it != policies_.end()) {
                    pending = std::move(it->second);
                    policies_.erase(it);
                }
            }
            out.headers = std::move(pending.headers);
            if (pending.policy.kind == BodyPolicy::Upload) {
                takeParts(req, r, pending.policy.spoolDir);
            } else {
                r.body = req.body;
            }
            try {
                handle_(r, out);
            } catch (...) {
                for (const auto& f : r.files) std::remove(f.path.c_str());
                throw;
            }
            for (const auto& f : r.files) std::remove(f.path.c_str());
            send(out, res);
        };
        h.Get(".*", route);
        h.Post(".*", route);
        h.Put(".*", route);
        h.Delete(".*", route);
        h.Patch(".*", route);
        h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content(R"({"code":"INTERNAL","message":"服务器内部异常，请稍后重试"})",
                            "application/json; charset=utf-8");
        });
        h.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                    httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            bool api = req.path.rfind("/api/", 0) == 0;
            if (res.status == 413 || api) {
                const char* code = res.status == 404 ? "NOT_FOUND" : "BAD_REQUEST";
                const char* msg = res.status == 413 ? "请求内容过大" : res.status == 404 ? "接口不存在" : "请求不合法";
                res.set_content(std::string(R"({"code":")") + code + R"(","message":")" + msg + "\"}",
                                "application/json; charset=utf-8");
            } else {
                res.set_content(res.status == 404 ? "not found" : "bad request", "text/plain; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));

        int bound = opts.port == 0 ? h.bind_to_any_port(opts.host.c_str())
                                   : (h.bind_to_port(opts.host.c_str(), opts.port) ? opts.port : -1);
        if (bound <= 0)
            throw std::runtime_error("listen tcp " + opts.host + ":" + std::to_string(opts.port) +
                                     ": 端口无法监听（可能已被占用）");
        port_ = bound;
        thread_ = std::thread([this] {
            http_.listen_after_bind();
            loopEnded_ = true;
        });
        // stop() does nothing until the loop runs, so a close right after start would leave the loop
        // serving forever: return only once it is serving.
        while (!http_.is_running() && !loopEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~HttplibServer() override { close(std::chrono::milliseconds(1500)); }

    int port() const override { return port_; }

    bool close(std::chrono::milliseconds grace) override {
        if (closed_.exchange(true)) return !abandoned_;
        http_.stop();
        if (!thread_.joinable()) return true;
        // The loop ends once every worker has finished its connection; a client that trickles its
        // request must not hold the shutdown, so wait only a little.
        auto until = std::chrono::steady_clock::now() + grace;
        while (!loopEnded_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!loopEnded_) {
            abandoned_ = true;
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

private:
    struct Pending {
        BodyPolicy policy;
        Headers headers;  // what admit already wrote (the cross-origin headers)
    };

    Admit admit_;
    Handle handle_;
    httplib::Server http_;
    std::mutex mu_;
    // The admitted request's policy, from the pre-routing step to the handler on the same worker.
    std::unordered_map<std::thread::id, Pending> policies_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> loopEnded_{false};
    std::atomic<bool> abandoned_{false};
};

}  // namespace

std::unique_ptr<Server> Server::start(const Options& opts, Admit admit, Handle handle) {
    return std::make_unique<HttplibServer>(opts, std::move(admit), std::move(handle));
}

}  // namespace hw::http
