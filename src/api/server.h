#pragma once
// The local HTTP API: router, request context, envelope and the query helpers every domain file uses.
//
// A domain file registers each endpoint in one line:
//     s.get("/elders/:id", session(), getElder);
//     s.post("/elders", gate("elders"), createElder);
// and a handler decodes → checks → runs one transaction → audits → answers:
//     void createElder(Ctx& c) {
//         json b = c.body("参数不合法");
//         if (b.value("name", "").empty()) fail(400, "VALIDATION", "请填写姓名");
//         c.onDbError("SAVE_FAILED", "保存长者失败");
//         int64_t id = c.db().transaction([&](Conn& tx) { return insertRow(tx, "elder", b, cols); });
//         c.audit("长者档案", "新增", name, "", "…");
//         c.ok({{"id", id}});
//     }
// `fail` throws; the router answers it as the failure envelope. A database error that escapes a handler
// is answered with the code and message given by `onDbError` (or a generic one).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "database/db.h"

namespace hw::api {

using json = nlohmann::json;
using db::Args;
using db::Conn;

inline constexpr size_t kMaxJsonBody = 1 << 20;       // 1 MiB
inline constexpr size_t kMaxUploadBody = 500u << 20;  // the restore upload
inline constexpr const char* kUploadPath = "/api/restore";

// A failure answer; thrown by `fail`, answered by the router.
struct Failure : std::exception {
    int status;
    std::string code;
    std::string message;
    Failure(int s, std::string c, std::string m) : status(s), code(std::move(c)), message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// Answers the failure envelope and stops the handler.
[[noreturn]] void fail(int status, std::string code, std::string message);

struct Session {
    std::string Token;
    int64_t UserID = 0;
    std::string Username;
    std::string Name;
    std::string Role;
    std::string Floor;
    int64_t ElderID = 0;
};

struct Page {
    int64_t page = 1;
    int64_t size = 20;
    int64_t offset = 0;
};

// Who may reach a route.
struct Check {
    enum Kind { Public, Session, Gate, ReadOnly } kind = Session;
    std::string module;              // Gate
    std::vector<std::string> roles;  // ReadOnly
};
inline Check publicRoute() {
    return {Check::Public, {}, {}};
}
inline Check session() {
    return {Check::Session, {}, {}};
}
inline Check gate(std::string module) {
    return {Check::Gate, std::move(module), {}};
}
inline Check readOnly(std::vector<std::string> roles) {
    return {Check::ReadOnly, {}, std::move(roles)};
}

class Server;

// One request as a handler sees it.
class Ctx {
public:
    Ctx(Server& s, const httplib::Request& rq, httplib::Response& rs, const std::vector<std::string>& names)
        : srv(s), req(rq), res(rs), paramNames_(names) {}

    Server& srv;
    const httplib::Request& req;
    httplib::Response& res;

    db::Database& db() const;
    const Session& session() const { return session_; }
    void setSession(Session s) { session_ = std::move(s); }

    // Path parameter by name (":id" → "id").
    std::string param(std::string_view name) const;
    // The path id: a decimal integer > 0, else 400 "BAD_REQUEST" "参数不合法".
    int64_t pathID() const;
    // Raw query-string value, "" when absent.
    std::string query(const std::string& name) const;
    // A list filter: trimmed; nullopt when empty or "全部".
    std::optional<std::string> filter(const std::string& name) const;
    Page page() const;
    // The JSON body as an object; anything else is 400 with the given code and message.
    json body(std::string_view badRequestMessage = "参数不合法", std::string_view code = "BAD_REQUEST") const;
    // The JSON body when it is an object, else null (for endpoints whose body is optional).
    json bodyOrNull() const;
    std::string ip() const;

    void ok(const json& data = nullptr);
    // How a database error escaping the handler is answered from here on.
    void onDbError(std::string code, std::string message) {
        dbCode_ = std::move(code);
        dbMessage_ = std::move(message);
    }
    const std::string& dbCode() const { return dbCode_; }
    const std::string& dbMessage() const { return dbMessage_; }

    // One operation-log row for the current session.
    void audit(std::string_view module, std::string_view action, std::string_view target, std::string_view before,
               std::string_view after);

private:
    const std::vector<std::string>& paramNames_;
    Session session_;
    std::string dbCode_;
    std::string dbMessage_;
};

using Handler = std::function<void(Ctx&)>;

class SessionStore {
public:
    void put(const Session& s);
    std::optional<Session> find(const std::string& token) const;
    std::optional<Session> remove(const std::string& token);
    // Ends every session of an account (disabled, role/floor/resident changed, password reset).
    size_t endForUser(int64_t userId);
    size_t size() const;

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, Session> map_;
};

struct StartOptions {
    std::string address = "127.0.0.1:0";
    std::string dataDir;
    bool serveFrontend = true;  // the embedded front end on the API's own origin
};

class Server {
public:
    // Registers every route, binds and starts serving in the background; throws std::runtime_error
    // when the address cannot be bound.
    static std::unique_ptr<Server> Start(db::Database& db, const StartOptions& opts);
    ~Server();

    void get(const std::string& path, Check check, Handler h);
    void post(const std::string& path, Check check, Handler h);
    void put(const std::string& path, Check check, Handler h);
    void del(const std::string& path, Check check, Handler h);

    // host:port actually listened on.
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    // Stops listening and closes connections; idempotent. False when workers were still busy after
    // `grace`: the server then must not be destroyed (the process is about to end).
    bool close(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

    db::Database& db() { return db_; }
    SessionStore& sessions() { return sessions_; }
    const std::string& dataDir() const { return dataDir_; }
    const std::string& startedAt() const { return startedAt_; }
    // The value of a sys_config row, "" when missing or unreadable.
    std::string configValue(const std::string& key);

private:
    Server(db::Database& db, std::string dataDir);
    void add(const std::string& method, const std::string& path, Check check, Handler h);
    void dispatch(const httplib::Request& req, httplib::Response& res, const Check& check, const Handler& h,
                  const std::vector<std::string>& names);
    bool hostAllowed(const httplib::Request& req) const;
    void serveStatic(const httplib::Request& req, httplib::Response& res);

    db::Database& db_;
    std::string dataDir_;
    std::string startedAt_;
    SessionStore sessions_;
    httplib::Server http_;
    std::string address_;
    std::string host_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> loopEnded_{false};
    std::atomic<bool> abandoned_{false};
    // Parameter names per registered route, kept alive for the server's life.
    std::vector<std::unique_ptr<std::vector<std::string>>> routeParams_;
};

// ---- envelope ----
std::string envelopeOk(const json& data);
std::string envelopeFail(std::string_view code, std::string_view message);
std::string dumpJson(const json& j);

// ---- values ----
// A key of a decoded body; a null value when absent.
const json& field(const json& body, std::string_view key);
// The trimmed text of a body key; "" when absent or not text.
std::string textField(const json& body, std::string_view key);
// A value as text when it is text, else "".
std::string textOf(const json& v);
// Integer of a decoded JSON value: integers as they are, reals cut towards zero, trimmed decimal text,
// anything else 0.
int64_t toInt(const json& v);
// Whole reals become integers, text is trimmed, the rest passes unchanged.
json normalizeValue(const json& v);
// Deepest nesting of arrays and objects a request body may have. Deeper values are refused while
// parsing, before they are built: copying or freeing a deeply nested value recurses once per level
// and a body of a few hundred kilobytes would exhaust the stack.
inline constexpr size_t kMaxJsonDepth = 64;
// Parses text as JSON with at most `maxDepth` levels of nesting; a discarded value when the text is
// not JSON or nests deeper.
json parseLimited(std::string_view text, size_t maxDepth = kMaxJsonDepth);
bool contains(const std::vector<std::string>& list, std::string_view s);
std::string trim(std::string_view s);
// "YYYY-MM-DD HH:MM:SS" / "YYYY-MM-DD" in local time.
std::string now();
std::string today();
// A decimal integer > 0 from text, else nullopt.
std::optional<int64_t> parsePositive(std::string_view s);

// ---- queries ----
inline json queryRows(Conn& c, std::string_view sql, const Args& args = {}) {
    return c.rows(sql, args);
}
inline json queryOne(Conn& c, std::string_view sql, const Args& args = {}) {
    return c.one(sql, args);
}
inline json queryRows(db::Database& d, std::string_view sql, const Args& args = {}) {
    return d.rows(sql, args);
}
inline json queryOne(db::Database& d, std::string_view sql, const Args& args = {}) {
    return d.one(sql, args);
}
bool exists(Conn& c, std::string_view sql, const Args& args = {});
bool exists(db::Database& d, std::string_view sql, const Args& args = {});
// INSERT of the listed columns present in `values`; throws db::Error "没有可保存的字段" when none
// (answered like any failed write of the endpoint).
int64_t insertRow(Conn& c, std::string_view table, const json& values, const std::vector<std::string>& columns);
// UPDATE … WHERE id=? of the listed columns present; throws db::Error "没有可更新的字段" when none.
void updateRow(Conn& c, std::string_view table, int64_t id, const json& values, const std::vector<std::string>& columns,
               bool touchUpdatedAt);
// prefix + "-" + (largest id + 1) zero-padded to width; call inside the inserting transaction.
std::string documentNumber(Conn& c, std::string_view table, std::string_view prefix, int width);

// A WHERE clause built from optional filters; every value is a bound argument.
struct Where {
    std::string sql = " WHERE 1=1";
    Args args;
    // " AND col=?" when v has a value.
    Where& eq(std::string_view col, const std::optional<std::string>& v);
    // " AND (a LIKE ? ESCAPE '\' OR b LIKE ? …)" with %q% when the trimmed q is not empty;
    // "%" and "_" typed by the user match literally.
    Where& like(std::initializer_list<std::string_view> cols, std::string_view q);
    // A fragment that starts with " AND ", with its arguments.
    Where& add(std::string_view fragment, const Args& a = {});
};
// %q% with LIKE wildcards escaped by '\'.
std::string likePattern(std::string_view q);

// {"list", "total", "page", "page_size"}: COUNT(*) over `from` + where, then the page of `select` rows.
json listPage(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
              const Page& p);

}  // namespace hw::api
