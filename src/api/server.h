#pragma once
// The local HTTP API: the route table, the chain every request passes and the server's lifetime.
//
// A domain file registers each endpoint in one line (see routes.h):
//     s.get("/elders/:id", session(), getElder);
//     s.post("/elders", gate("elders"), createElder);
// Every request passes, in this order: the Host check (403, against DNS rebinding), the cross-origin
// headers, OPTIONS → 204, the body rules (judged on the head, before the body is read), then for
// "/api" routes the route's check (session, role gate or reading gate, access.h) and the handler.
// A Failure thrown by the handler is answered as the failure envelope; any other exception as
// 500 "INTERNAL"; the server goes on.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/access.h"
#include "api/context.h"
#include "api/session.h"
#include "database/db.h"

namespace hw::http {
class Server;
struct BodyPolicy;
}  // namespace hw::http

namespace hw::api {

using Handler = std::function<void(Ctx&)>;

struct StartOptions {
    std::string address = "127.0.0.1:0";
    std::string dataDir;
    bool serveFrontend = true;  // the embedded front end on the API's own origin
};

class Server {
public:
    // Registers every route, binds and starts serving in the background; throws std::runtime_error
    // when the address cannot be bound.
    static std::unique_ptr<Server> start(db::Database& db, const StartOptions& opts);
    ~Server();

    void get(const std::string& path, Check check, Handler h);
    void post(const std::string& path, Check check, Handler h);
    void put(const std::string& path, Check check, Handler h);
    void del(const std::string& path, Check check, Handler h);

    // host:port actually listened on.
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    // Stops listening and closes connections; idempotent. False when handlers were still busy after
    // `grace`: the server then must not be destroyed (the process is about to end).
    bool close(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

    db::Database& db() { return db_; }
    SessionStore& sessions() { return sessions_; }
    const std::string& dataDir() const { return dataDir_; }
    const std::string& startedAt() const { return startedAt_; }
    // The value of a sys_config row, "" when missing or unreadable.
    std::string configValue(const std::string& key);

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // ":name" marks a parameter
        Check check;
        Handler handler;
    };

    Server(db::Database& db, const StartOptions& opts);
    void registerRoutes();
    void listen(const std::string& address);
    void add(std::string method, const std::string& path, Check check, Handler h);

    http::BodyPolicy admit(const http::Request& req, http::Response& res) const;
    void handle(http::Request& req, http::Response& res);
    void dispatch(const Route& route, std::vector<std::pair<std::string, std::string>> params, const http::Request& req,
                  http::Response& res);
    bool hostAllowed(const http::Request& req) const;
    void serveStatic(const http::Request& req, http::Response& res) const;

    db::Database& db_;
    std::string dataDir_;
    std::string startedAt_;
    bool serveFrontend_;
    SessionStore sessions_;
    std::vector<Route> routes_;
    std::unique_ptr<http::Server> http_;
    std::string address_;
    std::string host_;
    int port_ = 0;
    std::atomic<bool> closed_{false};
    bool cleanClose_ = true;
};

}  // namespace hw::api
