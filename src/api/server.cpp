#include "api/server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <regex>

#include "api/auth.h"
#include "api/routes.h"
#include "assets/assets.h"
#include "logging/logger.h"

namespace hw::api {

// ---- values ----

void fail(int status, std::string code, std::string message) {
    throw Failure(status, std::move(code), std::move(message));
}

namespace {

// Length of a white-space character at the start (or, with `back`, the end) of s: ASCII blanks and
// the Unicode spaces a Chinese input method types (U+3000, U+00A0, U+2000–U+200A, …); 0 for none.
size_t spaceAt(std::string_view s, bool back) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(back ? s.back() : s.front());
    if (c < 0x80) return std::isspace(c) ? 1 : 0;
    static const std::string_view spaces[] = {
        "\xC2\xA0",     "\xE3\x80\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xEF\xBB\xBF",
    };
    for (auto sp : spaces) {
        if (s.size() < sp.size()) continue;
        if ((back ? s.substr(s.size() - sp.size()) : s.substr(0, sp.size())) == sp) return sp.size();
    }
    return 0;
}

}  // namespace

std::string trim(std::string_view s) {
    while (size_t n = spaceAt(s, false)) s.remove_prefix(n);
    while (size_t n = spaceAt(s, true)) s.remove_suffix(n);
    return std::string(s);
}

std::optional<int64_t> parsePositive(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
    return v;
}

// A trimmed decimal integer with an optional sign; nullopt when the text is not one or overflows.
static std::optional<int64_t> parseInteger(std::string_view text) {
    std::string s = trim(text);
    std::string_view d = s;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    if (d.empty() || d.find_first_not_of("0123456789", d.front() == '-' ? 1 : 0) != std::string_view::npos)
        return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
    if (ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
    return v;
}

int64_t toInt(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer:
            return v.get<int64_t>();
        case json::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
        }
        case json::value_t::number_float: {
            double d = std::trunc(v.get<double>());
            if (!std::isfinite(d)) return 0;
            if (d >= 9.2e18) return INT64_MAX;
            if (d <= -9.2e18) return INT64_MIN;
            return static_cast<int64_t>(d);
        }
        case json::value_t::string:
            return parseInteger(v.get_ref<const std::string&>()).value_or(0);
        default:
            return 0;
    }
}

json normalizeValue(const json& v) {
    // Beyond the 64-bit range a number is only a real; it must never wrap to a negative integer.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
        return v;
    }
    if (v.is_string()) return trim(v.get_ref<const std::string&>());
    return v;
}

namespace {

// The library's own tree builder with a depth count: a value nested too deeply stops the parse.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
    using Base = nlohmann::detail::json_sax_dom_parser<json>;

public:
    DepthLimitedBuilder(json& root, size_t maxDepth) : Base(root, false), max_(maxDepth) {}
    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

private:
    bool enter() { return ++depth_ <= max_; }
    size_t depth_ = 0;
    size_t max_;
};

}  // namespace

json parseLimited(std::string_view text, size_t maxDepth) {
    json root;
    DepthLimitedBuilder builder(root, maxDepth);
    bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    if (!ok || builder.is_errored()) return json(json::value_t::discarded);
    return root;
}

const json& field(const json& body, std::string_view key) {
    static const json kNull;
    if (!body.is_object()) return kNull;
    auto it = body.find(key);
    return it == body.end() ? kNull : *it;
}

std::string textField(const json& body, std::string_view key) {
    const json& v = field(body, key);
    return v.is_string() ? trim(v.get_ref<const std::string&>()) : "";
}

std::string textOf(const json& v) {
    return v.is_string() ? v.get<std::string>() : "";
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    for (const auto& x : list)
        if (x == s) return true;
    return false;
}

std::string now() {
    return logging::localStamp("%Y-%m-%d %H:%M:%S");
}
std::string today() {
    return logging::localStamp("%Y-%m-%d");
}

// ---- envelope ----

std::string dumpJson(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string envelopeOk(const json& data) {
    return dumpJson({{"code", 0}, {"message", "ok"}, {"data", data}});
}

std::string envelopeFail(std::string_view code, std::string_view message) {
    return dumpJson({{"code", code}, {"message", message}});
}

static void writeFailure(httplib::Response& res, int status, std::string_view code, std::string_view message) {
    res.status = status;
    res.set_content(envelopeFail(code, message), "application/json; charset=utf-8");
}

// ---- queries ----

bool exists(Conn& c, std::string_view sql, const Args& args) {
    json v = c.scalar(sql, args);
    return v.is_number_integer() || v.is_number_unsigned();
}

bool exists(db::Database& d, std::string_view sql, const Args& args) {
    return d.read([&](Conn& c) { return exists(c, sql, args); });
}

static std::pair<std::vector<std::string>, Args> takeColumns(const json& values,
                                                             const std::vector<std::string>& columns) {
    std::vector<std::string> cols;
    Args args;
    if (!values.is_object()) return {cols, args};
    for (const auto& col : columns) {
        auto it = values.find(col);
        if (it == values.end()) continue;
        cols.push_back(col);
        args.push_back(normalizeValue(*it));
    }
    return {cols, args};
}

int64_t insertRow(Conn& c, std::string_view table, const json& values, const std::vector<std::string>& columns) {
    auto [cols, args] = takeColumns(values, columns);
    if (cols.empty()) throw db::Error(SQLITE_MISUSE, "没有可保存的字段");
    std::string sql = "INSERT INTO " + std::string(table) + "(";
    std::string marks;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) {
            sql += ",";
            marks += ",";
        }
        sql += cols[i];
        marks += "?";
    }
    sql += ") VALUES(" + marks + ")";
    return c.insert(sql, args);
}

void updateRow(Conn& c, std::string_view table, int64_t id, const json& values, const std::vector<std::string>& columns,
               bool touchUpdatedAt) {
    auto [cols, args] = takeColumns(values, columns);
    if (cols.empty()) throw db::Error(SQLITE_MISUSE, "没有可更新的字段");
    std::string sql = "UPDATE " + std::string(table) + " SET ";
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) sql += ",";
        sql += cols[i] + "=?";
    }
    if (touchUpdatedAt) sql += ",updated_at=datetime('now','localtime')";
    sql += " WHERE id=?";
    args.push_back(id);
    c.exec(sql, args);
}

std::string documentNumber(Conn& c, std::string_view table, std::string_view prefix, int width) {
    int64_t next = toInt(c.scalar("SELECT COALESCE(MAX(id),0)+1 FROM " + std::string(table)));
    std::string digits = std::to_string(next);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return std::string(prefix) + "-" + digits;
}

std::string likePattern(std::string_view q) {
    std::string out = "%";
    for (char ch : q) {
        if (ch == '%' || ch == '_' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('%');
    return out;
}

Where& Where::eq(std::string_view col, const std::optional<std::string>& v) {
    if (v) {
        sql += " AND " + std::string(col) + "=?";
        args.push_back(*v);
    }
    return *this;
}

Where& Where::like(std::initializer_list<std::string_view> cols, std::string_view q) {
    std::string t = trim(q);
    if (t.empty() || cols.size() == 0) return *this;
    std::string pattern = likePattern(t);
    sql += " AND (";
    bool first = true;
    for (auto col : cols) {
        if (!first) sql += " OR ";
        first = false;
        sql += std::string(col) + " LIKE ? ESCAPE '\\'";
        args.push_back(pattern);
    }
    sql += ")";
    return *this;
}

Where& Where::add(std::string_view fragment, const Args& a) {
    sql += fragment;
    args.insert(args.end(), a.begin(), a.end());
    return *this;
}

json listPage(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
              const Page& p) {
    int64_t total = toInt(c.scalar("SELECT COUNT(*) FROM " + std::string(from) + w.sql, w.args));
    Args args = w.args;
    args.push_back(p.size);
    args.push_back(p.offset);
    std::string sql = std::string(select) + " FROM " + std::string(from) + w.sql;
    if (!orderBy.empty()) sql += " ORDER BY " + std::string(orderBy);
    sql += " LIMIT ? OFFSET ?";
    return {{"list", c.rows(sql, args)}, {"total", total}, {"page", p.page}, {"page_size", p.size}};
}

// ---- request context ----

db::Database& Ctx::db() const {
    return srv.db();
}

std::string Ctx::param(std::string_view name) const {
    for (size_t i = 0; i < paramNames_.size(); ++i)
        if (paramNames_[i] == name && i + 1 < req.matches.size()) return req.matches[i + 1].str();
    return "";
}

int64_t Ctx::pathID() const {
    auto v = parsePositive(param("id"));
    if (!v) fail(400, "BAD_REQUEST", "参数不合法");
    return *v;
}

std::string Ctx::query(const std::string& name) const {
    return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : "";
}

std::optional<std::string> Ctx::filter(const std::string& name) const {
    std::string v = trim(query(name));
    if (v.empty() || v == "全部") return std::nullopt;
    return v;
}

Page Ctx::page() const {
    Page p;
    // A number too long for 64 bits is still a number above every limit.
    auto read = [this](const char* name) -> std::optional<int64_t> {
        std::string t = trim(query(name));
        if (auto v = parsePositive(t)) return v;
        bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
        if (digits && t.find_first_not_of('0') != std::string::npos) return INT64_MAX;
        return std::nullopt;
    };
    if (auto v = read("page")) p.page = *v;
    if (auto v = read("page_size")) p.size = std::min<int64_t>(*v, 200);
    // Very large page numbers would overflow the offset; they simply read past the end.
    if (p.page > (INT64_MAX / 200)) p.page = INT64_MAX / 200;
    p.offset = (p.page - 1) * p.size;
    return p;
}

json Ctx::bodyOrNull() const {
    if (req.body.size() > kMaxJsonBody) fail(400, "BAD_REQUEST", "请求内容过大");
    json j = parseLimited(req.body);
    return j.is_discarded() || !j.is_object() ? json(nullptr) : j;
}

json Ctx::body(std::string_view badRequestMessage, std::string_view code) const {
    json j = bodyOrNull();
    if (j.is_null()) fail(400, std::string(code), std::string(badRequestMessage));
    return j;
}

std::string Ctx::ip() const {
    return req.remote_addr;
}

void Ctx::ok(const json& data) {
    res.status = 200;
    res.set_content(envelopeOk(data), "application/json; charset=utf-8");
}

void Ctx::audit(std::string_view module, std::string_view action, std::string_view target, std::string_view before,
                std::string_view after) {
    auth::auditSession(srv, session_, ip(), module, action, target, before, after);
}

// ---- sessions ----

void SessionStore::put(const Session& s) {
    std::unique_lock lock(mu_);
    map_[s.Token] = s;
}

std::optional<Session> SessionStore::find(const std::string& token) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(token);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

std::optional<Session> SessionStore::remove(const std::string& token) {
    std::unique_lock lock(mu_);
    auto it = map_.find(token);
    if (it == map_.end()) return std::nullopt;
    Session s = std::move(it->second);
    map_.erase(it);
    return s;
}

size_t SessionStore::endForUser(int64_t userId) {
    std::unique_lock lock(mu_);
    return std::erase_if(map_, [&](const auto& kv) { return kv.second.UserID == userId; });
}

size_t SessionStore::size() const {
    std::shared_lock lock(mu_);
    return map_.size();
}

// ---- server ----

namespace {

// "/elders/:id/contacts" → "/api/elders/([^/]+)/contacts" and its parameter names.
std::pair<std::string, std::vector<std::string>> compilePath(const std::string& path) {
    std::string re = "/api";
    std::vector<std::string> names;
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == ':') {
            size_t j = i + 1;
            while (j < path.size() && path[j] != '/') ++j;
            names.push_back(path.substr(i + 1, j - i - 1));
            re += "([^/]*)";
            i = j;
        } else {
            char ch = path[i++];
            if (std::string_view(".^$|()[]{}*+?\\").find(ch) != std::string_view::npos) re.push_back('\\');
            re.push_back(ch);
        }
    }
    return {re, names};
}

// host and port of a Host header or an origin's authority; port -1 when absent.
bool splitHostPort(std::string_view hp, std::string& host, int& port) {
    port = -1;
    if (hp.empty()) return false;
    size_t colon;
    if (hp.front() == '[') {
        size_t close = hp.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(hp.substr(0, close + 1));
        colon = close + 1 < hp.size() ? close + 1 : std::string_view::npos;
        if (colon != std::string_view::npos && hp[colon] != ':') return false;
    } else {
        colon = hp.rfind(':');
        host = std::string(hp.substr(0, colon));
    }
    if (colon != std::string_view::npos) {
        auto p = parsePositive(hp.substr(colon + 1));
        if (!p || *p > 65535) return false;
        port = static_cast<int>(*p);
    }
    for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return !host.empty();
}

bool isLoopbackName(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// The page origins the API answers with CORS headers: loopback hosts and *.localhost, any port.
bool originAllowed(std::string_view origin) {
    size_t sep = origin.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    std::string_view authority = origin.substr(sep + 3);
    if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
    std::string host;
    int port;
    if (!splitHostPort(authority, host, port)) return false;
    if (isLoopbackName(host)) return true;
    const std::string_view suffix = ".localhost";
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Server::Server(db::Database& db, std::string dataDir) : db_(db), dataDir_(std::move(dataDir)), startedAt_(now()) {}

Server::~Server() {
    close();
}

bool Server::hostAllowed(const httplib::Request& req) const {
    std::string host;
    int port;
    if (!splitHostPort(req.get_header_value("Host"), host, port)) return false;
    if (port == -1) port = 80;
    if (port != port_) return false;
    return isLoopbackName(host) || host == host_;
}

void Server::get(const std::string& path, Check check, Handler h) {
    add("GET", path, std::move(check), std::move(h));
}
void Server::post(const std::string& path, Check check, Handler h) {
    add("POST", path, std::move(check), std::move(h));
}
void Server::put(const std::string& path, Check check, Handler h) {
    add("PUT", path, std::move(check), std::move(h));
}
void Server::del(const std::string& path, Check check, Handler h) {
    add("DELETE", path, std::move(check), std::move(h));
}

void Server::add(const std::string& method, const std::string& path, Check check, Handler h) {
    auto [re, names] = compilePath(path);
    routeParams_.push_back(std::make_unique<std::vector<std::string>>(std::move(names)));
    const std::vector<std::string>& paramNames = *routeParams_.back();
    auto fn = [this, check = std::move(check), h = std::move(h), &paramNames](
                  const httplib::Request& req, httplib::Response& res) { dispatch(req, res, check, h, paramNames); };
    if (method == "GET")
        http_.Get(re, fn);
    else if (method == "POST")
        http_.Post(re, fn);
    else if (method == "PUT")
        http_.Put(re, fn);
    else
        http_.Delete(re, fn);
}

void Server::dispatch(const httplib::Request& req, httplib::Response& res, const Check& check, const Handler& h,
                      const std::vector<std::string>& names) {
    Ctx c(*this, req, res, names);
    try {
        auth::checkAccess(c, check);
        h(c);
    } catch (const Failure& f) {
        writeFailure(res, f.status, f.code, f.message);
    } catch (const db::NoRows&) {
        writeFailure(res, 404, "NOT_FOUND", "记录不存在");
    } catch (const db::Error& e) {
        logging::Diag("数据库错误: {} {}: {}", req.method, req.path, e.what());
        bool reading = req.method == "GET";
        std::string code = !c.dbCode().empty() ? c.dbCode() : (reading ? "QUERY_FAILED" : "SAVE_FAILED");
        std::string msg = !c.dbMessage().empty() ? c.dbMessage() : (reading ? "查询失败" : "保存失败");
        writeFailure(res, 500, code, msg);
    } catch (const std::exception& e) {
        logging::Diag("接口异常: {}", e.what());
        writeFailure(res, 500, "INTERNAL", "服务器内部异常，请稍后重试");
    } catch (...) {
        logging::Diag("接口异常: unknown");
        writeFailure(res, 500, "INTERNAL", "服务器内部异常，请稍后重试");
    }
}

void Server::serveStatic(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    if (path.rfind("/api/", 0) == 0 || path == "/api") {
        writeFailure(res, 404, "NOT_FOUND", "接口不存在");
        return;
    }
    std::string rel = path.substr(1);
    // Only exact names of embedded files are served; there is no file system behind this.
    const assets::File* f = rel.empty() ? nullptr : assets::find(rel);
    if (!f) {
        f = assets::find("index.html");
        rel = "index.html";
    }
    if (!f) {
        res.status = 404;
        res.set_content("frontend dist not found", "text/plain; charset=utf-8");
        return;
    }
    // Hashed bundle names never change content; the start page must always be fresh.
    res.set_header("Cache-Control", rel.rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
    res.set_content(f->data.data(), f->data.size(), std::string(assets::mimeType(rel)).c_str());
}

std::string Server::configValue(const std::string& key) {
    try {
        json v = db_.scalar("SELECT value FROM sys_config WHERE key=?", {key});
        return v.is_string() ? v.get<std::string>() : "";
    } catch (const db::Error&) {
        return "";
    }
}

std::unique_ptr<Server> Server::Start(db::Database& db, const StartOptions& opts) {
    std::unique_ptr<Server> s(new Server(db, opts.dataDir));
    auto& h = s->http_;
    h.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which lets a second program bind a port that is
    // already taken (and take half of its connections) instead of failing to start.
    h.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    h.set_keep_alive_max_count(100000);
    h.set_keep_alive_timeout(1);
    h.set_read_timeout(10, 0);
    h.set_payload_max_length(kMaxUploadBody);
    // Each keep-alive connection holds a worker.
    h.new_task_queue = [] { return new httplib::ThreadPool(16); };

    Server* self = s.get();
    h.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
        // A page whose domain name was rebound to 127.0.0.1 sends its own name as Host.
        if (!self->hostAllowed(req)) {
            writeFailure(res, 403, "FORBIDDEN", "请求来源不被允许");
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && originAllowed(origin)) {
            res.set_header("Access-Control-Allow-Origin", origin);
            res.set_header("Vary", "Origin");
            res.set_header("Access-Control-Allow-Headers", "Authorization,Content-Type");
            res.set_header("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
            res.set_header("Access-Control-Expose-Headers", "Content-Disposition");
        }
        if (req.method == "OPTIONS") {
            res.status = 204;
            return httplib::Server::HandlerResponse::Handled;
        }
        // Bodies are judged before they are read. The HTTP layer would inflate gzip or brotli bodies
        // without a limit and read chunked ones up to the upload limit, so neither is accepted; only
        // the restore upload may be large or multipart.
        auto refuse = [&res](const char* message) {
            writeFailure(res, 400, "BAD_REQUEST", message);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        };
        std::string encoding = req.get_header_value("Content-Encoding");
        if (!encoding.empty() && encoding != "identity") return refuse("不支持压缩的请求内容");
        if (req.has_header("Transfer-Encoding")) return refuse("请求须注明内容长度");
        bool upload = req.method == "POST" && req.path == kUploadPath;
        if (!upload && req.get_header_value("Content-Type").rfind("multipart/form-data", 0) == 0)
            return refuse("请求内容不合法");
        if (req.has_header("Content-Length")) {
            auto len = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
            if (len > (upload ? kMaxUploadBody : kMaxJsonBody)) return refuse("请求内容过大");
        }
        // Answers go over loopback: compressing them only costs time (brotli takes seconds on the
        // bundle), and byte ranges would let one request multiply an answer in memory.
        auto& mreq = const_cast<httplib::Request&>(req);
        mreq.headers.erase("Accept-Encoding");
        mreq.headers.erase("Range");
        mreq.ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            logging::Diag("接口异常: {}", e.what());
        } catch (...) {
            logging::Diag("接口异常: unknown");
        }
        writeFailure(res, 500, "INTERNAL", "服务器内部异常，请稍后重试");
    });
    h.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 413) {
            writeFailure(res, 413, "BAD_REQUEST", "请求内容过大");
        } else if (req.path.rfind("/api/", 0) == 0) {
            writeFailure(res, res.status, res.status == 404 ? "NOT_FOUND" : "BAD_REQUEST",
                         res.status == 404 ? "接口不存在" : "请求不合法");
        } else {
            res.set_content(res.status == 404 ? "not found" : "bad request", "text/plain; charset=utf-8");
        }
        return httplib::Server::HandlerResponse::Handled;
    }));

    s->get("/health", publicRoute(), [](Ctx& c) { c.ok({{"status", "ok"}, {"time", now()}}); });
    registerAuthRoutes(*s);
    registerEldersRoutes(*s);
    registerBedsRoutes(*s);
    registerFamilyRoutes(*s);
    registerCareRoutes(*s);
    registerMedRoutes(*s);
    registerVitalsRoutes(*s);
    registerActivitiesRoutes(*s);
    registerMealsRoutes(*s);
    registerIncidentsRoutes(*s);
    registerStaffRoutes(*s);
    registerFinanceRoutes(*s);
    registerSuppliesRoutes(*s);
    registerDashboardRoutes(*s);
    registerReportsRoutes(*s);
    registerExportRoutes(*s);
    registerSystemRoutes(*s);

    auto notFound = [](const httplib::Request&, httplib::Response& res) {
        writeFailure(res, 404, "NOT_FOUND", "接口不存在");
    };
    h.Post("/api/.*", notFound);
    h.Put("/api/.*", notFound);
    h.Delete("/api/.*", notFound);
    h.Patch("/api/.*", notFound);
    if (opts.serveFrontend) {
        h.Get(".*", [self](const httplib::Request& req, httplib::Response& res) { self->serveStatic(req, res); });
    } else {
        h.Get("/api/.*", notFound);
    }

    // Bind.
    std::string host = "127.0.0.1";
    int port = 0;
    {
        const std::string& a = opts.address;
        size_t colon = a.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("监听地址不合法: " + a);
        host = a.substr(0, colon);
        std::string portText = a.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) host = "127.0.0.1";
        char* end = nullptr;
        long p = std::strtol(portText.c_str(), &end, 10);
        if (portText.empty() || *end != '\0' || p < 0 || p > 65535) throw std::runtime_error("监听地址不合法: " + a);
        port = static_cast<int>(p);
    }
    int bound = port == 0 ? h.bind_to_any_port(host.c_str()) : (h.bind_to_port(host.c_str(), port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("listen tcp " + opts.address + ": 端口无法监听（可能已被占用）");
    s->port_ = bound;
    bool v6 = host.find(':') != std::string::npos;
    s->host_ = v6 ? "[" + host + "]" : host;
    s->address_ = s->host_ + ":" + std::to_string(bound);
    s->thread_ = std::thread([self] {
        if (!self->http_.listen_after_bind() && !self->closed_) logging::Diag("本地接口服务退出: {}", "listen failed");
        self->loopEnded_ = true;
    });
    // stop() does nothing until the loop runs, so a close right after Start would leave the loop
    // serving forever: return only once it is serving.
    while (!s->http_.is_running() && !s->loopEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s;
}

bool Server::close(std::chrono::milliseconds grace) {
    if (closed_.exchange(true)) return !abandoned_;
    http_.stop();
    if (!thread_.joinable()) return true;  // never started serving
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
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace hw::api
