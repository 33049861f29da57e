// Backups, restore and the system information: the backup tab of the settings page and the about page.
#include "api/backup.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"
#include "assets/assets.h"
#include "config/config.h"
#include "logging/logger.h"
#include "util/clock.h"
#include "util/text.h"

namespace hw::api {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "数据备份";
constexpr const char* kUploadName = "restore-upload.db";
// The seeded value of `auto_backup` that switches the automatic backup on.
constexpr const char* kAutoBackupOn = "每日首次启动";
// How long after the start the automatic backup looks whether one is due.
constexpr std::chrono::seconds kFirstDelay{15};
// The account name the automatic backup's log rows carry.
constexpr const char* kSystemUser = "system";

[[noreturn]] void systemError(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes a file's data (and, for a folder, its entries) to the disk.
void syncPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) systemError("open " + path);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) {
        errno = err;
        systemError("fsync " + path);
    }
}

std::string baseName(const std::string& path) {
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string megabytes(int64_t size) {
    return fmt::format("{:.2f}", static_cast<double>(size) / 1048576.0);
}

bool endsWithDb(std::string name) {
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name.size() >= 3 && name.compare(name.size() - 3, 3, ".db") == 0;
}

// "hearthwell-YYYYMMDD-HHMMSS-auto.db": the day's eight digits, or "" for any other name.
std::string automaticDay(const std::string& name) {
    static constexpr std::string_view head = "hearthwell-", tail = "-auto.db";
    if (name.size() != head.size() + 15 + tail.size()) return "";
    if (name.compare(0, head.size(), head) != 0 || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    std::string stamp = name.substr(head.size(), 15);
    for (size_t i = 0; i < stamp.size(); ++i)
        if (i == 8 ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return "";
    return stamp.substr(0, 8);
}

// The automatic backups in the folder, newest first (the names sort by time).
std::vector<std::string> automaticFiles(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!automaticDay(name).empty() && it->is_regular_file(ec)) out.push_back(name);
    }
    std::sort(out.rbegin(), out.rend());
    return out;
}

// A path as an SQLite file URI: everything but unreserved characters and "/" percent-encoded.
std::string fileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 15]);
        }
    }
    return out;
}

using NameAndSql = std::pair<std::string, std::string>;

// What in a schema could run later: triggers, views, virtual tables (of whatever module).
constexpr const char* kRunnableObjects =
    "SELECT name, sql FROM sqlite_master WHERE type IN ('trigger','view') OR "
    "(type='table' AND sql LIKE 'CREATE VIRTUAL TABLE%')";

// The first two columns of every row as text, or nullopt when the statement fails.
std::optional<std::vector<NameAndSql>> schemaTexts(sqlite3* h, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return std::nullopt;
    }
    auto column = [&](int i) {
        const auto* t =
            i < sqlite3_column_count(st) ? reinterpret_cast<const char*>(sqlite3_column_text(st, i)) : nullptr;
        return std::string(t ? t : "");
    };
    std::vector<NameAndSql> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.emplace_back(column(0), column(1));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

// Those the program's own schema script creates, word for word as SQLite keeps them: built once in a
// database in memory. (Should the script fail there, nothing is allowed.)
const std::set<NameAndSql>& ownRunnableObjects() {
    static const std::set<NameAndSql> own = [] {
        std::set<NameAndSql> out;
        sqlite3* h = nullptr;
        if (sqlite3_open(":memory:", &h) == SQLITE_OK) {
            bool ok = true;
            for (const auto& stmt : db::splitSQL(assets::schemaSql()))
                ok = ok && sqlite3_exec(h, stmt.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            auto rows = ok ? schemaTexts(h, kRunnableObjects) : std::nullopt;
            if (rows) out.insert(rows->begin(), rows->end());
            if (!ok) logging::diag("备份校验：建表脚本在内存中执行失败: {}", sqlite3_errmsg(h));
        }
        sqlite3_close(h);
        return out;
    }();
    return own;
}

// A file opened for checking only: read-only and immutable (no lock, no journal or WAL files created
// beside it), no functions of ours, triggers and views switched off, and its schema not trusted.
class CheckedFile {
public:
    explicit CheckedFile(const std::string& path) {
        std::string uri = fileUri(path) + "?mode=ro&immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &h_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            sqlite3_close(h_);
            h_ = nullptr;
            return;
        }
        sqlite3_db_config(h_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(h_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(h_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(h_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    }
    ~CheckedFile() { sqlite3_close(h_); }
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool open() const { return h_ != nullptr; }
    // The first column of every row as text, or nullopt when the statement fails.
    std::optional<std::vector<std::string>> texts(const char* sql) const {
        auto rows = schemaTexts(h_, sql);
        if (!rows) return std::nullopt;
        std::vector<std::string> out;
        for (auto& row : *rows) out.push_back(std::move(row.first));
        return out;
    }
    // PRAGMA integrity_check answers exactly "ok".
    bool intact() const {
        auto rows = texts("PRAGMA integrity_check");
        return rows && rows->size() == 1 && rows->front() == "ok";
    }
    // Triggers, views and virtual tables that the program's own schema does not create.
    std::optional<std::vector<std::string>> foreignObjects() const {
        auto rows = schemaTexts(h_, kRunnableObjects);
        if (!rows) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& row : *rows)
            if (!ownRunnableObjects().count(row)) out.push_back(row.first);
        return out;
    }

private:
    sqlite3* h_ = nullptr;
};

// The first 16 bytes of every SQLite database file.
bool hasDatabaseHeader(const std::string& path) {
    static constexpr char magic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[sizeof magic] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof magic) && std::memcmp(head, magic, sizeof magic) == 0;
}

}  // namespace

// ---- files ----

std::string validateDatabaseFile(const std::string& path) {
    if (!hasDatabaseHeader(path)) return "文件不是 SQLite 数据库";
    CheckedFile f(path);
    if (!f.open()) return "无法打开数据库";
    // What could run later (a trigger, a view, a virtual table) must be the program's own, word for word.
    auto foreign = f.foreignObjects();
    if (!foreign) return "数据库完整性检查未通过";
    if (!foreign->empty()) return "包含不允许的触发器、视图或虚拟表";
    if (!f.intact()) return "数据库完整性检查未通过";
    for (const char* table : {"sys_user", "elder", "sys_log"}) {
        std::string sql = std::string("SELECT name FROM sqlite_master WHERE type='table' AND name='") + table + "'";
        auto found = f.texts(sql.c_str());
        if (!found || found->empty()) return fmt::format("缺少数据表 {}", table);
    }
    return "";
}

std::string fileSHA256(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) systemError("open " + path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::vector<char> buf(1 << 20);
    ssize_t n = 0;
    while (ok && (n = ::read(fd, buf.data(), buf.size())) > 0)
        ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
    int err = errno;
    ::close(fd);
    if (n < 0) {
        errno = err;
        systemError("read " + path);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) throw std::runtime_error("SHA-256 失败");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

void copyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) systemError("open " + from);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        int err = errno;
        ::close(in);
        errno = err;
        systemError("open " + to);
    }
    std::vector<char> buf(1 << 20);
    std::string failure;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = "read " + from + ": " + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                failure = "write " + to + ": " + std::strerror(errno);
                break;
            }
            done += w;
        }
        if (!failure.empty()) break;
    }
    if (failure.empty() && ::fsync(out) != 0) failure = "fsync " + to + ": " + std::strerror(errno);
    ::close(in);
    if (::close(out) != 0 && failure.empty()) failure = "close " + to + ": " + std::strerror(errno);
    if (!failure.empty()) throw std::runtime_error(failure);
}

// ---- backups ----

Backups::Backups(Server& server, std::string backupDir) : server_(server), dir_(std::move(backupDir)) {}

Backups::~Backups() {
    stop();
}

BackupFile Backups::create() {
    auto lock = turn();
    return createInTurn(Kind::Manual);
}

BackupFile Backups::createInTurn(Kind kind) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) throw std::runtime_error("mkdir " + dir_ + ": " + ec.message());
    auto pathNow = [&] {
        std::string name =
            "hearthwell-" + util::localStamp("%Y%m%d-%H%M%S") + (kind == Kind::Automatic ? "-auto" : "") + ".db";
        return (fs::path(dir_) / name).string();
    };
    BackupFile f;
    f.path = pathNow();
    // A restore right after a backup must not fail for the name of the second.
    for (int i = 0; kind == Kind::BeforeRestore && i < 12 && fs::exists(f.path, ec); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f.path = pathNow();
    }
    bool existed = fs::exists(f.path, ec);
    try {
        // A connection of its own: the pool's readers and the writer go on while the copy is written.
        server_.db().readAside([&](Conn& c) { c.exec("VACUUM INTO ?", {f.path}); });
        syncPath(f.path);
        syncPath(dir_);
        f.size = static_cast<int64_t>(fs::file_size(f.path));
    } catch (const std::exception&) {
        // Half a copy is no backup; a file that was there before is not ours to remove.
        if (!existed) fs::remove(f.path, ec);
        throw;
    }
    try {
        f.sha256 = fileSHA256(f.path);
    } catch (const std::exception&) {
        f.sha256.clear();
    }
    try {
        server_.db().exec("INSERT INTO backup_index(file_path,size,sha256,created_at) VALUES(?,?,?,?)",
                          {f.path, f.size, f.sha256, now()});
    } catch (const db::Error&) {
        // The file stands without its index row.
    }
    return f;
}

AutoBackupState Backups::automaticState() {
    std::lock_guard lock(stateMu_);
    state_.enabled = server_.configValue("auto_backup") == kAutoBackupOn;
    return state_;
}

bool Backups::runAutomaticIfDue() {
    std::string day = today();
    bool on = server_.configValue("auto_backup") == kAutoBackupOn;
    {
        std::lock_guard lock(stateMu_);
        state_.enabled = on;
        if (!on || attemptedDay_ == day) return false;
        attemptedDay_ = day;
    }
    std::string digits = day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
    for (const auto& name : automaticFiles(dir_)) {
        if (automaticDay(name) != digits) continue;
        // Made by an earlier start today.
        std::lock_guard lock(stateMu_);
        if (state_.at.empty()) state_ = {true, "", name, true, ""};
        return false;
    }
    runAutomatic();
    return true;
}

void Backups::runAutomatic() {
    std::string at = now();
    std::string file, failure;
    try {
        BackupFile f;
        {
            auto lock = turn();
            f = createInTurn(Kind::Automatic);
        }
        file = baseName(f.path);
        if (beforeVerify_) beforeVerify_(f.path);
        // The copy must read back whole, and be the file that was written.
        CheckedFile check(f.path);
        if (!check.open()) {
            failure = "备份文件无法打开";
        } else if (!check.intact()) {
            failure = "备份文件完整性检查未通过";
        } else {
            std::string sha;
            try {
                sha = fileSHA256(f.path);
            } catch (const std::exception& e) {
                failure = std::string("备份文件无法读取：") + e.what();
            }
            if (failure.empty() && sha != f.sha256) failure = "备份文件的 SHA-256 与写入时不一致";
        }
        if (failure.empty()) {
            Session system;
            system.Username = kSystemUser;
            auditSession(server_, system, "", kModule, "自动备份", file, "",
                         "大小 " + megabytes(f.size) + " MB，完整性检查通过，SHA-256 " + f.sha256);
            keepNewestAutomatic();
        } else {
            // A copy that does not read back must never be taken for a backup.
            std::error_code ec;
            fs::remove(f.path, ec);
        }
    } catch (const std::exception& e) {
        failure = std::string("备份失败：") + e.what();
    }
    if (!failure.empty()) {
        logging::diag("自动备份失败: {} {}", file, failure);
        logging::info("自动备份失败: {} {}", file, failure);
        Session system;
        system.Username = kSystemUser;
        auditSession(server_, system, "", kModule, "自动备份失败", file, "", failure);
    }
    std::lock_guard lock(stateMu_);
    state_ = {true, at, file, failure.empty(), failure};
}

void Backups::keepNewestAutomatic() {
    auto files = automaticFiles(dir_);
    for (size_t i = kKeepAutomatic; i < files.size(); ++i) {
        std::error_code ec;
        fs::remove(fs::path(dir_) / files[i], ec);
    }
}

void Backups::startSchedule() {
    if (schedule_.joinable()) return;
    schedule_ = std::thread([this] {
        std::unique_lock lock(scheduleMu_);
        // The window and the first requests of the day go first; the copy follows a little later.
        wake_.wait_for(lock, kFirstDelay, [this] { return stopping_; });
        while (!stopping_) {
            lock.unlock();
            try {
                runAutomaticIfDue();
            } catch (const std::exception& e) {
                logging::diag("自动备份失败: {}", e.what());
            }
            lock.lock();
            // The day is looked at twice a minute: a clock that jumps, or a machine that slept, still
            // gets its backup soon after midnight.
            wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
        }
    });
}

void Backups::stop() {
    {
        std::lock_guard lock(scheduleMu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (schedule_.joinable()) {
        server_.db().interruptReadsAside();
        schedule_.join();
    }
}

// ---- handlers ----

namespace {

// The latest automatic backup as the backup tab and the about page show it.
json automaticJson(const AutoBackupState& a) {
    return {{"enabled", a.enabled}, {"at", a.at}, {"file", a.file}, {"ok", a.ok}, {"message", a.message}};
}

void listBackups(Ctx& c) {
    json rows = c.read("查询备份失败",
                       [&](Conn& tx) { return tx.rows("SELECT * FROM backup_index ORDER BY id DESC LIMIT 100"); });
    for (auto& row : rows) {
        std::string path = trim(textOf(row["file_path"]));
        std::error_code ec;
        auto size = path.empty() ? 0 : fs::file_size(path, ec);
        bool exists = !path.empty() && !ec && fs::is_regular_file(path, ec);
        row["exists"] = exists;
        if (exists) row["size"] = static_cast<int64_t>(size);
    }
    c.ok({{"list", std::move(rows)},
          {"dir", c.srv.backups().dir()},
          {"auto_backup", automaticJson(c.srv.backups().automaticState())}});
}

void backupNow(Ctx& c) {
    (void)c.bodyOrNull();  // a note may come with it; it is not kept
    BackupFile f;
    try {
        f = c.srv.createBackup("");
    } catch (const std::exception& e) {
        fail(500, "BACKUP_FAILED", std::string("备份失败：") + e.what());
    }
    c.audit(kModule, "备份", baseName(f.path), "", "大小 " + megabytes(f.size) + " MB");
    c.ok({{"file_path", f.path}, {"size", f.size}});
}

void restoreBackup(Ctx& c) {
    const http::UploadedFile* up = c.req.file("file");
    if (!up) fail(400, "VALIDATION", "请选择备份文件");
    if (up->size > kMaxUploadFile) fail(400, "VALIDATION", "备份文件过大");
    if (!endsWithDb(up->fileName)) fail(400, "VALIDATION", "仅支持 .db 备份文件");

    Backups& backups = c.srv.backups();
    auto turn = backups.turn();
    std::string upload = (fs::path(c.srv.dataDir()) / kUploadName).string();
    std::error_code ec;
    // The transport has the file on disk already, beside the upload area: moved, or copied when not.
    fs::rename(up->path, upload, ec);
    if (ec) {
        try {
            copyFile(up->path, upload);
        } catch (const std::exception& e) {
            logging::diag("保存上传文件失败: {}", e.what());
            fs::remove(upload, ec);
            fail(500, "RESTORE_FAILED", "保存上传文件失败");
        }
    }
    auto dropUpload = [&] { fs::remove(upload, ec); };

    std::string reason = validateDatabaseFile(upload);
    if (!reason.empty()) {
        dropUpload();
        fail(400, "VALIDATION", "备份文件校验失败：" + reason);
    }
    BackupFile safety;
    try {
        safety = backups.createInTurn(Backups::Kind::BeforeRestore);
    } catch (const std::exception& e) {
        logging::diag("恢复前自动备份失败: {}", e.what());
        dropUpload();
        fail(500, "RESTORE_FAILED", "恢复前自动备份失败");
    }

    // The checked file is copied beside the live one and synced while every request goes on; only the
    // rename happens with the database closed, so the live file is whole at every moment.
    db::Database& database = c.srv.db();
    std::string staged = database.path() + ".restore";
    const std::string replaceFailed = "覆盖数据库失败，请使用安全备份恢复：" + safety.path;
    try {
        copyFile(upload, staged);
    } catch (const std::exception& e) {
        logging::diag("覆盖数据库失败: {}", e.what());
        fs::remove(staged, ec);
        fail(500, "RESTORE_FAILED", replaceFailed);
    }
    try {
        database.reopenAfter(
            [&](const std::string& path) {
                std::error_code rc;
                fs::rename(staged, path, rc);
                if (rc) throw std::runtime_error("rename " + staged + ": " + rc.message());
                // The old file's log and index belong to it alone.
                for (const char* suffix : {"-wal", "-shm"}) {
                    fs::remove(path + suffix, rc);
                    if (rc) throw std::runtime_error("remove " + path + suffix + ": " + rc.message());
                }
                syncPath(fs::path(path).parent_path().string());
            },
            // A backup of an older schema gains what it lacks; its own failure is not the restore's.
            [](Conn& w) {
                try {
                    db::migrate(w, assets::schemaSql());
                } catch (const db::Error& e) {
                    logging::diag("恢复后执行建表脚本失败: {}", e.what());
                }
            });
    } catch (const db::ReopenFailed& e) {
        dropUpload();
        fail(500, "RESTORE_FAILED", std::string("重新打开数据库失败：") + e.what());
    } catch (const std::exception& e) {
        logging::diag("覆盖数据库失败: {}", e.what());
        fs::remove(staged, ec);
        fail(500, "RESTORE_FAILED", replaceFailed);
    }
    dropUpload();
    // The restored file's accounts may differ from the ones logged in: everyone signs in again.
    c.srv.sessions().endAllBut("");
    c.audit(kModule, "恢复", up->fileName, "", "已从备份恢复，恢复前备份：" + safety.path);
    c.ok({{"backup_before_restore", safety.path}});
}

// 45s, 2m5s, 1h0m5s: every unit below the first one written, even when 0.
std::string uptimeText(std::chrono::steady_clock::duration d) {
    int64_t s = (std::chrono::duration_cast<std::chrono::milliseconds>(d).count() + 500) / 1000;
    int64_t h = s / 3600, m = s / 60 % 60;
    s %= 60;
    if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
    if (m > 0) return fmt::format("{}m{}s", m, s);
    return fmt::format("{}s", s);
}

const char* machineName() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

void systemInfo(Ctx& c) {
    config::Paths p = config::derivePaths(c.srv.dataDir());
    std::error_code ec;
    auto size = fs::file_size(c.srv.db().path(), ec);
    c.ok({{"product", config::kProductName},
          {"product_id", config::kProductId},
          {"version", config::kVersion},
          {"vendor", config::kVendor},
          {"phone", config::kVendorPhone},
          {"data_dir", p.dataDir},
          {"db_path", c.srv.db().path()},
          {"db_size", ec ? 0 : static_cast<int64_t>(size)},
          {"backup_dir", c.srv.backups().dir()},
          {"log_dir", p.logDir},
          {"os", "linux"},
          {"arch", machineName()},
          {"uptime", uptimeText(c.srv.uptime())},
          {"server_time", now()},
          {"auto_backup", automaticJson(c.srv.backups().automaticState())}});
}

}  // namespace

void registerBackupRoutes(Server& s) {
    s.get("/backups", readableBy("backups"), listBackups);
    s.post("/backup", gate("backup"), backupNow);
    s.post("/restore", gate("backup"), restoreBackup);
    s.get("/system/info", session(), systemInfo);
}

}  // namespace hw::api
