#pragma once
// One request as a handler sees it, and the handler's steps: decode → check → one database step →
// audit → answer.
//
//     void createRoom(Ctx& c) {
//         json b = c.body("数据格式不正确");                                  // decode
//         std::string roomNo = textField(b, "room_no");
//         if (roomNo.empty()) fail(400, "VALIDATION", "房号不能为空");         // check
//         int64_t id = c.write("新增房间失败", [&](Conn& tx) {                 // one transaction
//             if (exists(tx, "SELECT 1 FROM room WHERE room_no=?", {roomNo})) fail(400, "VALIDATION", "房号已存在");
//             return insertRow(tx, "room", b, kRoomColumns);
//         });
//         c.audit("床位与楼层", "新增房间", roomNo, "", "…");                  // audit
//         c.ok({{"id", id}});                                                  // answer
//     }
//
// `fail` throws a Failure that the router answers. A database error inside `c.read` / `c.write`
// answers 500 with that step's message; a handler that wants 404 says so (`requireRow`).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/query.h"
#include "api/session.h"
#include "api/values.h"
#include "http/message.h"

namespace hw::api {

class Server;

inline constexpr size_t kMaxJsonBody = 1 << 20;       // 1 MiB
inline constexpr size_t kMaxUploadFile = 500u << 20;  // the restore upload: a backup of at most 500 MiB
// The upload's whole body: the file and the form's framing around it (boundaries, part headers).
inline constexpr size_t kMaxUploadBody = kMaxUploadFile + (64u << 10);
inline constexpr const char* kUploadPath = "/api/restore";

// Whether a failed write's answer carries the database's reason after the endpoint's message.
enum class Reason { Hide, Append };
inline constexpr Reason withReason = Reason::Append;

// Writes the failure to the diagnostics stream (never to the user).
void logDbError(const http::Request& req, const db::Error& e);

class Ctx {
public:
    Ctx(Server& s, const http::Request& rq, http::Response& rs, std::vector<std::pair<std::string, std::string>> params)
        : srv(s), req(rq), res_(rs), params_(std::move(params)) {}

    Server& srv;
    const http::Request& req;

    db::Database& db() const;
    const Session& session() const { return session_; }
    void setSession(Session s) { session_ = std::move(s); }

    // Path parameter by name (":id" → "id"), "" when absent.
    std::string param(std::string_view name) const;
    // The path id: a decimal integer > 0, else 400 "BAD_REQUEST" "参数不合法".
    int64_t pathID() const;
    // Query-string value, "" when absent.
    std::string query(std::string_view name) const;
    // True when the query string names the parameter, even with an empty value.
    bool hasQuery(std::string_view name) const;
    // A list filter: trimmed; nullopt when empty or "全部".
    std::optional<std::string> filter(std::string_view name) const;
    Page page() const;
    // The day a list shows: the trimmed query value when it names a real date, today when it is absent
    // or blank; any other text is 400 "VALIDATION" "{label}不是有效日期".
    std::string day(std::string_view name, std::string_view label = "日期") const;
    // The JSON body as an object; anything else is 400 with the given code and message.
    json body(std::string_view badRequestMessage = "参数不合法", std::string_view code = "BAD_REQUEST") const;
    // The JSON body when it is an object, else null (for endpoints whose body is optional).
    json bodyOrNull() const;
    std::string ip() const;

    // Reads under the database lock; a database error answers 500 "QUERY_FAILED" `failure`.
    template <class F>
    auto read(std::string_view failure, F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        return attempt("QUERY_FAILED", failure, Reason::Hide, [&] { return db().read(fn); });
    }
    // One transaction; a database error rolls it back and answers 500 "SAVE_FAILED" `failure`
    // (followed by the database's reason with `withReason`).
    template <class F>
    auto write(std::string_view failure, F&& fn, Reason reason = Reason::Hide) -> decltype(fn(std::declval<Conn&>())) {
        return attempt("SAVE_FAILED", failure, reason, [&] { return db().transaction(fn); });
    }
    // Any step whose database error answers 500 with its own code (e.g. "BACKUP_FAILED").
    template <class F>
    auto attempt(std::string_view code, std::string_view failure, Reason reason, F&& fn) -> decltype(fn()) {
        try {
            return fn();
        } catch (const db::Error& e) {
            logDbError(req, e);
            fail(500, std::string(code), std::string(failure) + (reason == Reason::Append ? e.what() : ""));
        }
    }

    // The success envelope with `data` (written out, never copied).
    void ok(const json& data = nullptr);
    // The success envelope of the object `fn` returns, with "list" holding every row of `list`; its
    // first batch is read in the read transaction of `fn` (a database error answers 500 "QUERY_FAILED"
    // `failure`). A list longer than that goes out in pieces, each later batch read in a transaction of
    // its own while the client takes the one before.
    void okLongList(std::string_view failure, LongList list, const std::function<json(Conn&)>& fn);
    // A file download: status 200, no caching, the attachment name for every client, never compressed.
    void download(std::string_view fileName, std::string_view contentType, std::string content);
    // The same streamed from `source` piece by piece (see http::BodySource).
    void downloadStream(std::string_view fileName, std::string_view contentType, http::BodySource source);

    // One operation-log row for the current session.
    void audit(std::string_view module, std::string_view action, std::string_view target, std::string_view before,
               std::string_view after);

private:
    void attachment(std::string_view fileName, std::string_view contentType);

    http::Response& res_;
    std::vector<std::pair<std::string, std::string>> params_;
    Session session_;
};

// The result of fn, or null when one of its queries fails: for figures a page can show as missing
// while the rest of the answer stands.
template <class F>
json orNull(F&& fn) {
    try {
        return fn();
    } catch (const db::Error&) {
        return nullptr;
    }
}

// The envelopes as text.
std::string envelopeOk(const json& data);
std::string envelopeFail(std::string_view code, std::string_view message);
std::string dumpJson(const json& j);

}  // namespace hw::api
