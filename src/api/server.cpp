#include "api/server.h"

#include <malloc.h>

#include "api/routes.h"
#include "assets/assets.h"
#include "config/config.h"
#include "http/server.h"
#include "logging/logger.h"

namespace hw::api {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

// Answers at least this large give the heap back to the system when they are built.
constexpr size_t kTrimAfter = 128 * 1024;

void writeFailure(http::Response& res, int status, std::string_view code, std::string_view message) {
    res.status = status;
    res.setContent(envelopeFail(code, message), kJson);
}

std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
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

bool isApiPath(std::string_view path) {
    return path == "/api" || path.rfind("/api/", 0) == 0;
}

// What the transport refuses on its own, in the envelope unless the request was for a page.
void transportFailure(int status, const http::Request* head, http::Response& res) {
    if (head && !isApiPath(head->path)) {
        res.status = status;
        res.setContent(status == 500 ? "internal error" : "bad request", "text/plain; charset=utf-8");
        return;
    }
    switch (status) {
        case 413:
            return writeFailure(res, 413, "BAD_REQUEST", "请求内容过大");
        case 431:
            return writeFailure(res, 431, "BAD_REQUEST", "请求头过大");
        case 500:
            return writeFailure(res, 500, "INTERNAL", "服务器内部异常，请稍后重试");
        default:
            return writeFailure(res, status, "BAD_REQUEST", "请求不合法");
    }
}

// Address "host:port" → host (brackets removed) and port; throws on a malformed address.
std::pair<std::string, int> parseAddress(const std::string& a) {
    size_t colon = a.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("监听地址不合法: " + a);
    std::string host = a.substr(0, colon);
    std::string portText = a.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "127.0.0.1";
    char* end = nullptr;
    long p = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || p < 0 || p > 65535) throw std::runtime_error("监听地址不合法: " + a);
    return {host, static_cast<int>(p)};
}

}  // namespace

Server::Server(db::Database& db, const StartOptions& opts)
    : db_(db),
      dataDir_(opts.dataDir),
      startedAt_(now()),
      serveFrontend_(opts.serveFrontend),
      backups_(std::make_unique<Backups>(*this, config::derivePaths(opts.dataDir).backupDir)) {}

BackupFile Server::createBackup(const std::string&) {
    return backups_->create();
}

Server::~Server() {
    close();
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

void Server::add(std::string method, const std::string& path, Check check, Handler h) {
    routes_.push_back({std::move(method), splitPath("/api" + path), std::move(check), std::move(h)});
}

std::unique_ptr<Server> Server::start(db::Database& db, const StartOptions& opts) {
    std::unique_ptr<Server> s(new Server(db, opts));
    s->registerRoutes();
    s->listen(opts.address);
    if (opts.autoBackup) s->backups_->startSchedule();
    return s;
}

void Server::registerRoutes() {
    get("/health", publicRoute(), [](Ctx& c) { c.ok({{"status", "ok"}, {"time", now()}}); });
    registerAuthRoutes(*this);
    registerEldersRoutes(*this);
    registerBedsRoutes(*this);
    registerFamilyRoutes(*this);
    registerCareRoutes(*this);
    registerMedRoutes(*this);
    registerVitalsRoutes(*this);
    registerActivitiesRoutes(*this);
    registerMealsRoutes(*this);
    registerIncidentsRoutes(*this);
    registerStaffRoutes(*this);
    registerFinanceRoutes(*this);
    registerSuppliesRoutes(*this);
    registerDashboardRoutes(*this);
    registerReportsRoutes(*this);
    registerExportRoutes(*this);
    registerSystemRoutes(*this);
    registerBackupRoutes(*this);
}

void Server::listen(const std::string& address) {
    auto [host, port] = parseAddress(address);
    http::Options o;
    o.host = host;
    o.port = port;
    o.failure = transportFailure;
    http_ = http::Server::start(
        o, [this](const http::Request& req, http::Response& res) { return admit(req, res); },
        [this](http::Request& req, http::Response& res) { handle(req, res); });
    port_ = http_->port();
    bool v6 = host.find(':') != std::string::npos;
    host_ = v6 ? "[" + host + "]" : host;
    address_ = host_ + ":" + std::to_string(port_);
}

bool Server::hostAllowed(const http::Request& req) const {
    std::string host;
    int port;
    if (!splitHostPort(req.headers.value("Host"), host, port)) return false;
    if (port == -1) port = 80;
    if (port != port_) return false;
    return isLoopbackName(host) || host == host_;
}

http::BodyPolicy Server::admit(const http::Request& req, http::Response& res) const {
    using Policy = http::BodyPolicy;
    // A page whose domain name was rebound to 127.0.0.1 sends its own name as Host.
    if (!hostAllowed(req)) {
        writeFailure(res, 403, "FORBIDDEN", "请求来源不被允许");
        return {Policy::Refuse, 0, {}};
    }
    std::string origin = req.headers.value("Origin");
    if (!origin.empty() && originAllowed(origin)) {
        res.headers.set("Access-Control-Allow-Origin", origin);
        res.headers.set("Vary", "Origin");
        res.headers.set("Access-Control-Allow-Headers", "Authorization,Content-Type");
        res.headers.set("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
        res.headers.set("Access-Control-Expose-Headers", "Content-Disposition");
    }
    if (req.method == "OPTIONS") {
        res.status = 204;
        return {Policy::Refuse, 0, {}};
    }
    // A page of another site may send "simple" requests (a form, a text/plain POST) without asking
    // first; it would not see the answer, but the request would act. Its Origin gives it away.
    if (!origin.empty() && !originAllowed(origin)) {
        writeFailure(res, 403, "FORBIDDEN", "请求来源不被允许");
        return {Policy::Refuse, 0, {}};
    }
    // Bodies are judged before they are read: compressed bodies would inflate without a limit and
    // chunked ones have no length to judge; only the restore upload may be large or multipart.
    auto refuse = [&res](const char* message) {
        writeFailure(res, 400, "BAD_REQUEST", message);
        return Policy{Policy::Refuse, 0, {}};
    };
    std::string encoding = req.headers.value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") return refuse("不支持压缩的请求内容");
    if (req.headers.has("Transfer-Encoding")) return refuse("请求须注明内容长度");
    bool upload = req.method == "POST" && req.path == kUploadPath;
    bool multipart = req.headers.value("Content-Type").rfind("multipart/form-data", 0) == 0;
    if (multipart && !upload) return refuse("请求内容不合法");
    size_t limit = upload ? kMaxUploadBody : kMaxJsonBody;
    if (req.headers.has("Content-Length")) {
        auto len = std::strtoull(req.headers.value("Content-Length").c_str(), nullptr, 10);
        if (len > limit) {
            // Beyond the upload's limit the file itself is too large: the restore's own refusal.
            if (!upload) return refuse("请求内容过大");
            writeFailure(res, 400, "VALIDATION", "备份文件过大");
            return Policy{Policy::Refuse, 0, {}};
        }
    }
    if (multipart) return {Policy::Upload, limit, dataDir_};
    return {Policy::Memory, limit, {}};
}

void Server::handle(http::Request& req, http::Response& res) {
    std::vector<std::string> segs = splitPath(req.path);
    for (const auto& r : routes_) {
        if (r.method != req.method || r.segments.size() != segs.size()) continue;
        std::vector<std::pair<std::string, std::string>> params;
        bool match = true;
        for (size_t i = 0; i < segs.size() && match; ++i) {
            const std::string& want = r.segments[i];
            if (!want.empty() && want.front() == ':')
                params.emplace_back(want.substr(1), segs[i]);
            else
                match = want == segs[i];
        }
        if (match) return dispatch(r, std::move(params), req, res);
    }
    if (isApiPath(req.path)) return writeFailure(res, 404, "NOT_FOUND", "接口不存在");
    if (serveFrontend_ && req.method == "GET") return serveStatic(req, res);
    res.status = 404;
    res.setContent("not found", "text/plain; charset=utf-8");
}

void Server::dispatch(const Route& route, std::vector<std::pair<std::string, std::string>> params,
                      const http::Request& req, http::Response& res) {
    Ctx c(*this, req, res, std::move(params));
    try {
        checkAccess(c, route.check);
        route.handler(c);
        // The handler's own values are gone by now; what a large answer left in the heap goes back.
        if (res.body.size() >= kTrimAfter) malloc_trim(0);
    } catch (const Failure& f) {
        writeFailure(res, f.status, f.code, f.message);
    } catch (const db::Error& e) {
        // A database step without its own message.
        logDbError(req, e);
        bool reading = req.method == "GET";
        writeFailure(res, 500, reading ? "QUERY_FAILED" : "SAVE_FAILED", reading ? "查询失败" : "保存失败");
    } catch (const std::exception& e) {
        logging::diag("接口异常: {}", e.what());
        writeFailure(res, 500, "INTERNAL", "服务器内部异常，请稍后重试");
    } catch (...) {
        logging::diag("接口异常: unknown");
        writeFailure(res, 500, "INTERNAL", "服务器内部异常，请稍后重试");
    }
}

void Server::serveStatic(const http::Request& req, http::Response& res) const {
    std::string rel = req.path.substr(1);
    // Only exact names of embedded files are served; there is no file system behind this.
    const assets::File* f = rel.empty() ? nullptr : assets::find(rel);
    if (!f) {
        f = assets::find("index.html");
        rel = "index.html";
    }
    if (!f) {
        res.status = 404;
        res.setContent("frontend dist not found", "text/plain; charset=utf-8");
        return;
    }
    // Hashed bundle names never change content; the start page must always be fresh.
    res.headers.set("Cache-Control", rel.rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
    res.setContent(std::string(f->data), assets::mimeType(rel));
}

std::string Server::configValue(const std::string& key) {
    try {
        json v = db_.scalar("SELECT value FROM sys_config WHERE key=?", {key});
        return v.is_string() ? v.get<std::string>() : "";
    } catch (const db::Error&) {
        return "";
    }
}

bool Server::close(std::chrono::milliseconds grace) {
    if (closed_.exchange(true)) return cleanClose_;
    backups_->stop();
    if (http_) cleanClose_ = http_->close(grace);
    if (!cleanClose_) {
        // A handler still uses the transport and the process is about to end: keep it, reachable.
        // (Never destroyed: exit must not free what a worker may still touch.)
        static auto* abandoned = new std::vector<http::Server*>;
        abandoned->push_back(http_.release());
    }
    return cleanClose_;
}

}  // namespace hw::api
