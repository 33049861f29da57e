#include "database/db.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/clock.h"
#include "util/idcard.h"

namespace hw::db {
namespace {

// The default file system of SQLite with the program's clock, so SQL's 'now' agrees with ours.
int clockNowInt64(sqlite3_vfs*, sqlite3_int64* out) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(util::currentTime().time_since_epoch()).count();
    *out = static_cast<sqlite3_int64>(ms) + 210866760000000LL;  // milliseconds since the Julian epoch
    return SQLITE_OK;
}

int clockNow(sqlite3_vfs* v, double* out) {
    sqlite3_int64 ms = 0;
    clockNowInt64(v, &ms);
    *out = static_cast<double>(ms) / 86400000.0;
    return SQLITE_OK;
}

const char* clockVfsName() {
    static const char* name = [] {
        static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
        vfs.zName = "hw-clock";
        if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = clockNowInt64;
        vfs.xCurrentTime = clockNow;
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

void sqlAge(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!text) return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, util::ageToday(text));
}

// Resets a cached statement when a call ends, so it never holds a read snapshot open.
struct ResetGuard {
    sqlite3_stmt* st;
    ~ResetGuard() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
};

void bindValue(sqlite3_stmt* st, int i, const Value& v) {
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            sqlite3_bind_null(st, i);
            break;
        case json::value_t::boolean:
            sqlite3_bind_int64(st, i, v.get<bool>() ? 1 : 0);
            break;
        case json::value_t::number_integer:
            sqlite3_bind_int64(st, i, v.get<int64_t>());
            break;
        case json::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(INT64_MAX))
                sqlite3_bind_double(st, i, static_cast<double>(u));
            else
                sqlite3_bind_int64(st, i, static_cast<int64_t>(u));
            break;
        }
        case json::value_t::number_float:
            sqlite3_bind_double(st, i, v.get<double>());
            break;
        case json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
            sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
    }
}

json rowObject(sqlite3_stmt* st) {
    Row r(st);
    json row = json::object();
    int n = r.count();
    for (int i = 0; i < n; ++i) row[r.name(i)] = r.value(i);
    return row;
}

std::string trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

std::string_view Row::text(int i) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, i));
    return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, i))};
}

Value Row::value(int i) const {
    switch (type(i)) {
        case SQLITE_INTEGER:
            return integer(i);
        case SQLITE_FLOAT:
            return real(i);
        case SQLITE_NULL:
            return nullptr;
        default:
            return std::string(text(i));
    }
}

Conn::~Conn() {
    cache_.clear();
}

void Conn::clearCache() {
    cache_.clear();
}

void Conn::raise(int rc) const {
    throw Error(sqlite3_extended_errcode(h_), sqlite3_errmsg(h_) ? sqlite3_errmsg(h_) : sqlite3_errstr(rc));
}

sqlite3_stmt* Conn::prepare(std::string_view sql, const Args& args) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        sqlite3_stmt* st = nullptr;
        int rc =
            sqlite3_prepare_v3(h_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) raise(rc);
        if (!st) throw Error(SQLITE_MISUSE, "empty statement");
        // Bounded cache: statements built from many distinct filter combinations must not pile up.
        // A statement still stepping (an outer `each`) stays.
        if (cache_.size() >= 512)
            std::erase_if(cache_, [](const auto& kv) { return !sqlite3_stmt_busy(kv.second.get()); });
        it = cache_.emplace(std::move(key), Stmt(st)).first;
    }
    sqlite3_stmt* st = it->second.get();
    if (sqlite3_stmt_busy(st)) throw Error(SQLITE_MISUSE, "statement already in use: " + std::string(sql));
    int want = sqlite3_bind_parameter_count(st);
    if (want != static_cast<int>(args.size()))
        throw Error(SQLITE_RANGE,
                    "wrong number of arguments: want " + std::to_string(want) + ", got " + std::to_string(args.size()));
    for (size_t i = 0; i < args.size(); ++i) bindValue(st, static_cast<int>(i + 1), args[i]);
    return st;
}

json Conn::rows(std::string_view sql, const Args& args) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    json out = json::array();
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            out.push_back(rowObject(st));
        } else if (rc == SQLITE_DONE) {
            return out;
        } else {
            raise(rc);
        }
    }
}

json Conn::maybeOne(std::string_view sql, const Args& args) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return rowObject(st);
    if (rc == SQLITE_DONE) return nullptr;
    raise(rc);
}

json Conn::one(std::string_view sql, const Args& args) {
    json r = maybeOne(sql, args);
    if (r.is_null()) throw NoRows();
    return r;
}

Value Conn::scalar(std::string_view sql, const Args& args) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return sqlite3_column_count(st) > 0 ? Row(st).value(0) : Value(nullptr);
    if (rc == SQLITE_DONE) return nullptr;
    raise(rc);
}

int64_t Conn::exec(std::string_view sql, const Args& args) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) raise(rc);
    return sqlite3_changes64(h_);
}

int64_t Conn::insert(std::string_view sql, const Args& args) {
    exec(sql, args);
    return sqlite3_last_insert_rowid(h_);
}

void Conn::execScript(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw Error(rc, msg);
    }
}

void Conn::each(std::string_view sql, const Args& args, const std::function<bool(const Row&)>& fn) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    Row row(st);
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            if (!fn(row)) return;
        } else if (rc == SQLITE_DONE) {
            return;
        } else {
            raise(rc);
        }
    }
}

// ---- Database ----

std::unique_ptr<Database> Database::open(const std::string& path) {
    std::unique_ptr<Database> db(new Database(path));
    std::lock_guard lock(db->mu_);
    db->openLocked();
    return db;
}

Database::~Database() {
    close();
}

void Database::openLocked() {
    std::filesystem::path dir = std::filesystem::path(path_).parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) throw Error(SQLITE_CANTOPEN, "mkdir " + dir.string() + ": " + ec.message());
    }
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             clockVfsName());
    if (rc != SQLITE_OK) {
        std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        sqlite3_close(h);
        throw Error(rc, msg);
    }
    sqlite3_extended_result_codes(h, 1);
    sqlite3_create_function_v2(h, "hw_age", 1, SQLITE_UTF8, nullptr, sqlAge, nullptr, nullptr, nullptr);
    std::unique_ptr<Conn> conn(new Conn(h));
    try {
        // The four connection settings; each is read back, since a PRAGMA that SQLite cannot apply
        // (journal_mode on a read-only medium, say) fails silently.
        conn->execScript(
            "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
        auto check = [&](const char* pragma, const Value& want) {
            Value got = conn->scalar(std::string("PRAGMA ") + pragma);
            if (got != want) throw Error(SQLITE_ERROR, std::string("PRAGMA ") + pragma + " 未生效: " + got.dump());
        };
        check("busy_timeout", 5000);
        check("journal_mode", "wal");
        check("foreign_keys", 1);
        check("synchronous", 1);
    } catch (...) {
        conn.reset();
        sqlite3_close(h);
        throw;
    }
    h_ = h;
    conn_ = std::move(conn);
}

void Database::ensureOpen() {
    if (conn_) return;
    if (closed_) throw Error(SQLITE_MISUSE, "数据库已关闭");
    openLocked();
}

void Database::close() {
    if (owner_.load() == std::this_thread::get_id()) throw Error(SQLITE_MISUSE, "数据库连接已被本线程占用");
    std::lock_guard lock(mu_);
    conn_.reset();
    if (h_) sqlite3_close(h_);
    h_ = nullptr;
    closed_ = true;
}

void Database::reopenAfter(const std::function<void(const std::string&)>& fn) {
    if (owner_.load() == std::this_thread::get_id()) throw Error(SQLITE_MISUSE, "数据库连接已被本线程占用");
    std::lock_guard lock(mu_);
    if (closed_) throw Error(SQLITE_MISUSE, "数据库已关闭");
    conn_.reset();
    if (h_) sqlite3_close(h_);
    h_ = nullptr;
    std::exception_ptr failure;
    try {
        fn(path_);
    } catch (...) {
        failure = std::current_exception();
    }
    openLocked();
    if (failure) std::rethrow_exception(failure);
}

// ---- schema script ----

std::vector<std::string> splitSQL(std::string_view script) {
    std::vector<std::string> out;
    std::string buf;
    size_t pos = 0;
    while (pos <= script.size()) {
        size_t nl = script.find('\n', pos);
        std::string_view line = script.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        std::string t = trimmed(line);
        if (!t.empty() && t.rfind("--", 0) != 0) {
            buf.append(line);
            buf.push_back('\n');
            if (t.back() == ';') {
                out.push_back(std::move(buf));
                buf.clear();
            }
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    if (!trimmed(buf).empty()) out.push_back(std::move(buf));
    return out;
}

void migrate(Database& db, std::string_view script) {
    db.read([&](Conn& c) {
        for (const auto& stmt : splitSQL(script)) {
            if (trimmed(stmt).empty()) continue;
            try {
                c.execScript(stmt);
            } catch (const Error& e) {
                throw Error(e.code, std::string("执行建表脚本失败: ") + e.what());
            }
        }
    });
}

}  // namespace hw::db
