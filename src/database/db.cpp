/*
 * Lends SQLite connections to threads and runs statements on them, turning rows into JSON. A Lease
 * takes the gate shared and then the single writer under writerMu_, a pooled reader, or a read
 * connection opened for that lease alone. On the lent Conn the query methods go through prepare,
 * which finds or compiles the statement in the connection's cache, then step it and reset it on
 * the way out. Closing, swapping the file and changing the trace take the gate exclusively, so
 * they run only when nothing is lent.
 */
#include "database/db.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "database/vfs.h"
#include "util/idcard.h"
#include "util/json_text.h"

namespace hw::db {
namespace {

void sqlAge(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // sqlite3_value_text gives a null pointer for an SQL NULL, and the answer is then NULL as
    // well.
    if (!text) return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, util::ageToday(text));
}

// hw_mask_id_card(value): an identity number as roles without the full number see it; anything that
// is not text passes unchanged.
void sqlMaskIdCard(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_value(ctx, argv[0]);
    // The text is fetched before its byte count, since fetching it may convert the encoding and
    // change the length.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string masked = util::maskIdCard({p, static_cast<size_t>(sqlite3_value_bytes(argv[0]))});
    sqlite3_result_text(ctx, masked.data(), static_cast<int>(masked.size()), SQLITE_TRANSIENT);
}

// Resets a cached statement when a call ends, so it never holds a read snapshot open.
struct ResetGuard {
    sqlite3_stmt* st;
    ~ResetGuard() {
        sqlite3_reset(st);
        // A reset keeps the bound values. Clearing them frees the copies SQLite made of long
        // strings while the statement sits in the cache.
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
            // SQLite integers are signed 64-bit: 9223372036854775807 is still bound exactly, one
            // more goes in as a double and may lose its low digits.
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
            // Arrays and objects are stored as compact JSON text. Invalid UTF-8 is replaced, where
            // dump's default would throw. SQLITE_TRANSIENT makes SQLite copy the text, as s is
            // gone before the statement is stepped.
            std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
            sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
    }
}

json rowObject(sqlite3_stmt* st) {
    Row r(st);
    json row = json::object();
    int n = r.count();
    // Columns with the same name share one key and the last one wins; appendRowsJson keeps to the
    // same rule.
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

// The view points into SQLite's memory and holds only until the next step or reset, so anything
// kept longer must be copied. A NULL column gives an empty view.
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
        // Text and blobs both come back as a string of their raw bytes.
        default:
            return std::string(text(i));
    }
}

// Finalises the cached statements but leaves the handle open. Whoever destroys a Conn fetches the
// handle first and calls sqlite3_close afterwards; in the other order sqlite3_close would refuse
// with SQLITE_BUSY while statements remain.
Conn::~Conn() {
    cache_.clear();
}

void Conn::clearCache() {
    cache_.clear();
}

// Must run before the statement is reset or the handle used again, because code and message are
// those of the handle's latest call. Thrown under a ResetGuard, the error is built before the
// guard acts.
void Conn::raise(int rc) const {
    throw Error(sqlite3_extended_errcode(h_), sqlite3_errmsg(h_) ? sqlite3_errmsg(h_) : sqlite3_errstr(rc));
}

// Returns a statement with all its values bound, not yet stepped. The cache keeps owning it, so
// callers never finalise it but put a ResetGuard on it at once; without the reset the next use of
// the same text could find it busy.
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
    // The cache is keyed by the SQL text, so running the same text inside its own `each` callback
    // would reach the very statement the outer loop is stepping.
    if (sqlite3_stmt_busy(st)) throw Error(SQLITE_MISUSE, "statement already in use: " + std::string(sql));
    int want = sqlite3_bind_parameter_count(st);
    // SQLite reads an unbound parameter as NULL without complaint, so a wrong count is turned into
    // an error here. Parameters are numbered from 1, args from 0.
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

json Conn::rowsJson(std::string_view sql, const Args& args) {
    std::string out = "[";
    appendRowsJson(out, sql, args, false);
    out.push_back(']');
    return util::rawJson(std::move(out));
}

// Writes rows straight into `out` as JSON objects without building a json value for each, and
// returns how many. `comma` says that `out` already holds elements, so the first row needs a
// separator too. `seen` gets each row after it is written, while the statement still stands on it.
// If a step fails, `out` keeps the text written so far.
size_t Conn::appendRowsJson(std::string& out, std::string_view sql, const Args& args, bool comma,
                            const std::function<void(const Row&)>& seen) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    Row r(st);
    // Each kept column's key, written once: "name":
    std::vector<std::pair<int, std::string>> cols;
    int n = r.count();
    for (int i = 0; i < n; ++i) {
        bool later = false;
        // A column is dropped when a later one has the same name, as a repeated key would
        // otherwise appear in the object. For id, name, id the columns kept are 1 and 2.
        for (int j = i + 1; j < n && !later; ++j) later = std::strcmp(r.name(i), r.name(j)) == 0;
        if (later) continue;
        std::string key;
        util::appendString(key, r.name(i));
        key.push_back(':');
        cols.emplace_back(i, std::move(key));
    }
    size_t rows = 0;
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) raise(rc);
        if (rows > 0 || comma) out.push_back(',');
        out.push_back('{');
        bool first = true;
        for (const auto& [i, key] : cols) {
            if (!first) out.push_back(',');
            first = false;
            out += key;
            switch (r.type(i)) {
                case SQLITE_INTEGER:
                    util::appendInteger(out, r.integer(i));
                    break;
                case SQLITE_FLOAT:
                    util::appendReal(out, r.real(i));
                    break;
                case SQLITE_NULL:
                    out += "null";
                    break;
                default:
                    util::appendString(out, r.text(i));
            }
        }
        out.push_back('}');
        ++rows;
        if (seen) seen(r);
    }
    return rows;
}

json Conn::maybeOne(std::string_view sql, const Args& args) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    int rc = sqlite3_step(st);
    // Only the first row is read; further rows are ignored, and the guard resets the statement.
    if (rc == SQLITE_ROW) return rowObject(st);
    if (rc == SQLITE_DONE) return nullptr;
    raise(rc);
}

json Conn::one(std::string_view sql, const Args& args) {
    json r = maybeOne(sql, args);
    // A row is always an object, even when all its columns are NULL, so null can only mean that
    // there was no row.
    if (r.is_null()) throw NoRows();
    return r;
}

Value Conn::scalar(std::string_view sql, const Args& args) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    int rc = sqlite3_step(st);
    // A NULL value and a missing row both give null, so a caller who must tell them apart needs
    // maybeOne.
    if (rc == SQLITE_ROW) return sqlite3_column_count(st) > 0 ? Row(st).value(0) : Value(nullptr);
    if (rc == SQLITE_DONE) return nullptr;
    raise(rc);
}

int64_t Conn::exec(std::string_view sql, const Args& args) {
    sqlite3_stmt* st = prepare(sql, args);
    ResetGuard g{st};
    int rc;
    // Rows, such as those of a RETURNING clause, are stepped over, because the statement is
    // complete only at SQLITE_DONE.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) raise(rc);
    // This is the count of the latest INSERT, UPDATE or DELETE on the connection; other statements
    // leave it as it was.
    return sqlite3_changes64(h_);
}

int64_t Conn::insert(std::string_view sql, const Args& args) {
    exec(sql, args);
    // The id is kept per connection and stays unchanged when the statement adds no row, as INSERT
    // OR IGNORE may do.
    return sqlite3_last_insert_rowid(h_);
}

// sqlite3_exec runs several statements in one go and bypasses the cache, but takes no arguments.
// Its message is allocated by SQLite, so it is copied before sqlite3_free.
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
            // Returning false ends the loop early, and the guard then resets the half-read
            // statement. The same Row object is passed every time, so fn must not keep it or its
            // text views.
            if (!fn(row)) return;
        } else if (rc == SQLITE_DONE) {
            return;
        } else {
            raise(rc);
        }
    }
}

// ---- Gate ----

void Gate::lockShared() {
    std::unique_lock lock(mu_);
    // Shared holders also wait while an exclusive caller is queued, otherwise a steady flow of
    // leases could hold it off for ever. This is why a thread must not take the gate twice: its
    // second request would wait for a caller that waits for its first.
    cv_.wait(lock, [&] { return !exclusive_ && waiting_ == 0; });
    ++shared_;
}

void Gate::unlockShared() {
    std::lock_guard lock(mu_);
    // Both kinds of waiter share one condition variable, so all are woken; a single wake-up could
    // reach a shared waiter that has to go on sleeping.
    if (--shared_ == 0 && waiting_ > 0) cv_.notify_all();
}

void Gate::lock() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.wait(lock, [&] { return !exclusive_ && shared_ == 0; });
    // Both changes happen under mu_, so no shared holder can slip in between leaving the queue and
    // taking the gate.
    --waiting_;
    exclusive_ = true;
}

void Gate::unlock() {
    {
        std::lock_guard lock(mu_);
        exclusive_ = false;
    }
    cv_.notify_all();
}

// ---- Database ----

namespace {

// The database this thread holds a connection of, if any.
thread_local const Database* tHolding = nullptr;

[[noreturn]] void nestedUse() {
    throw Error(SQLITE_MISUSE, "数据库连接已被本线程占用（事务内须使用事务的连接）");
}

}  // namespace

// Remembers the previous holder in `outer`, so leases of different databases may nest on a thread
// while a second lease of the same one is refused. If the constructor throws, the destructor does
// not run, so each lock taken is given back by hand.
Database::Lease::Lease(Database& d, Kind k) : db(d), kind(k), outer(tHolding) {
    if (tHolding == &d) nestedUse();
    d.gate_.lockShared();
    try {
        // Checked after the gate is entered, because close() may have finished while this thread
        // waited there.
        if (d.closed_) throw Error(SQLITE_MISUSE, "数据库已关闭");
        switch (k) {
            case Writer:
                d.writerMu_.lock();
                try {
                    d.ensureWriterLocked();
                } catch (...) {
                    d.writerMu_.unlock();
                    throw;
                }
                conn = d.writer_.get();
                break;
            case Reader:
                conn = d.takeReader();
                break;
            case Aside: {
                // The extra connection is read-only and needs the WAL files the writer sets up. It
                // does not count against the reader pool, so a long read does not use up one of
                // its places.
                if (!d.writerOpen_) {
                    std::lock_guard w(d.writerMu_);
                    d.ensureWriterLocked();
                }
                conn = d.openConnection(true).release();
                std::lock_guard p(d.poolMu_);
                d.asides_.push_back(conn->handle());
                break;
            }
        }
    } catch (...) {
        d.gate_.unlockShared();
        throw;
    }
    tHolding = &d;
}

Database::Lease::~Lease() {
    tHolding = outer;
    switch (kind) {
        case Writer:
            db.writerMu_.unlock();
            break;
        case Reader:
            db.giveBackReader(conn);
            break;
        case Aside: {
            {
                // The handle leaves the list before it is closed, under the lock
                // interruptReadsAside holds, so sqlite3_interrupt never reaches a closed
                // connection.
                std::lock_guard p(db.poolMu_);
                std::erase(db.asides_, conn->handle());
            }
            sqlite3* h = conn->handle();
            delete conn;
            sqlite3_close(h);
            break;
        }
    }
    // The gate comes last: once it is free, closeAllLocked may run, and it counts on every reader
    // being back in the pool.
    db.gate_.unlockShared();
}

std::unique_ptr<Database> Database::open(const std::string& path, const OpenOptions& options) {
    std::unique_ptr<Database> db(new Database(path, options));
    // Declared after db so that it is released first. If opening fails, db's destructor calls
    // close(), which takes writerMu_ again and would deadlock on a lock still held.
    std::lock_guard lock(db->writerMu_);
    db->ensureWriterLocked();
    return db;
}

Database::~Database() {
    close();
}

std::unique_ptr<Conn> Database::openConnection(bool readOnly) {
    if (!readOnly) {
        std::filesystem::path dir = std::filesystem::path(path_).parent_path();
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            if (ec) throw Error(SQLITE_CANTOPEN, "mkdir " + dir.string() + ": " + ec.message());
        }
    }
    sqlite3* h = nullptr;
    // NOMUTEX drops SQLite's own locking for the connection, which relies on a lease giving it to
    // one thread at a time.
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path_.c_str(), &h, flags, programVfsName());
    if (rc != SQLITE_OK) {
        std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        // SQLite usually hands back a handle even when opening fails, and it has to be closed;
        // closing a null one does nothing.
        sqlite3_close(h);
        throw Error(rc, msg);
    }
    sqlite3_extended_result_codes(h, 1);
    sqlite3_create_function_v2(h, "hw_age", 1, SQLITE_UTF8, nullptr, sqlAge, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(h, "hw_mask_id_card", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlMaskIdCard,
                               nullptr, nullptr, nullptr);
    std::unique_ptr<Conn> conn(new Conn(h, readOnly));
    try {
        if (readOnly) {
            // The same settings, but the journal mode belongs to the file (the writer set it). Readers
            // keep small caches of their own: several run at once, and the system's file cache holds
            // the pages anyway.
            conn->execScript(
                "PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; "
                "PRAGMA cache_size=-1024; PRAGMA temp.cache_size=-512;");
            // The mode is read from the file, so this catches a reader opened on a database that
            // was not switched to WAL.
            if (conn->scalar("PRAGMA journal_mode") != "wal")
                throw Error(SQLITE_ERROR, "PRAGMA journal_mode 未生效: 读连接不在 WAL 模式");
        } else {
            // The four connection settings; each is read back, since a PRAGMA that SQLite cannot apply
            // (journal_mode on a read-only medium, say) fails silently.
            conn->execScript(
                "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; "
                "PRAGMA synchronous=NORMAL;");
            auto check = [&](const char* pragma, const Value& want) {
                Value got = conn->scalar(std::string("PRAGMA ") + pragma);
                if (got != want) throw Error(SQLITE_ERROR, std::string("PRAGMA ") + pragma + " 未生效: " + got.dump());
            };
            check("busy_timeout", 5000);
            check("journal_mode", "wal");
            check("foreign_keys", 1);
            check("synchronous", 1);
        }
    } catch (...) {
        conn.reset();
        sqlite3_close(h);
        throw;
    }
    applyTrace(*conn);
    return conn;
}

void Database::applyTrace(Conn& c) const {
    if (trace_.mask)
        sqlite3_trace_v2(c.handle(), trace_.mask, trace_.callback, trace_.context);
    else
        sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
}

// The caller holds writerMu_. writer_ is set only after prepare_ has succeeded, so a failed
// attempt is tried afresh by the next call. writerOpen_ follows last, as it is read without that
// lock.
void Database::ensureWriterLocked() {
    if (writer_) return;
    if (closed_) throw Error(SQLITE_MISUSE, "数据库已关闭");
    auto conn = openConnection(false);
    if (prepare_) prepare_(*conn);
    writer_ = std::move(conn);
    writerOpen_ = true;
}

Conn* Database::takeReader() {
    // Readers need the file in WAL mode with its shared-memory file: the writer opens first.
    if (!writerOpen_) {
        std::lock_guard w(writerMu_);
        ensureWriterLocked();
    }
    std::unique_lock lock(poolMu_);
    for (;;) {
        if (!idle_.empty()) {
            Conn* c = idle_.back().release();
            idle_.pop_back();
            return c;
        }
        // readersOut_ counts the readers that exist, lent or idle; giving one back does not lower
        // it. A limit of 0 or less is treated as 1.
        if (readersOut_ < std::max(1, options_.readers)) {
            ++readersOut_;
            // The place is reserved above, so the file can be opened without holding up threads
            // that return or take readers. On failure the place is given back and one waiter is
            // woken to try it.
            lock.unlock();
            try {
                return openConnection(true).release();
            } catch (...) {
                lock.lock();
                --readersOut_;
                poolCv_.notify_one();
                throw;
            }
        }
        poolCv_.wait(lock);
    }
}

void Database::giveBackReader(Conn* c) {
    {
        std::lock_guard lock(poolMu_);
        idle_.emplace_back(c);
    }
    poolCv_.notify_one();
}

// The caller holds the gate exclusively. The two mutexes are taken one after the other, never
// together.
void Database::closeAllLocked() {
    // No connection is lent while the gate is held exclusively: every reader is idle.
    {
        std::lock_guard lock(poolMu_);
        for (auto& c : idle_) {
            sqlite3* h = c->handle();
            c.reset();
            sqlite3_close(h);
        }
        idle_.clear();
        readersOut_ = 0;
    }
    std::lock_guard w(writerMu_);
    writerOpen_ = false;
    if (writer_) {
        sqlite3* h = writer_->handle();
        writer_.reset();
        sqlite3_close(h);
    }
}

void Database::interruptReadsAside() {
    std::lock_guard p(poolMu_);
    for (sqlite3* h : asides_) sqlite3_interrupt(h);
}

void Database::close() {
    if (tHolding == this) nestedUse();
    // A backup can take minutes: it is given up rather than waited for.
    interruptReadsAside();
    gate_.lock();
    // Set while the gate is held, so leases queued behind it find the flag and throw. A second
    // close() finds nothing left to close.
    closed_ = true;
    closeAllLocked();
    gate_.unlock();
}

// Swaps the database file while nothing is lent. `replace` gets the path with every connection
// closed. A given `prepare` stays in force for later openings of the writer; an empty one keeps
// the current one.
void Database::reopenAfter(const std::function<void(const std::string&)>& replace,
                           const std::function<void(Conn&)>& prepare) {
    if (tHolding == this) nestedUse();
    gate_.lock();
    struct Unlock {
        Gate& g;
        ~Unlock() { g.unlock(); }
    } unlock{gate_};
    if (closed_) throw Error(SQLITE_MISUSE, "数据库已关闭");
    // The log emptied into the file first: a file put in its place must never meet this one's log.
    if (writer_) sqlite3_exec(writer_->handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    closeAllLocked();
    std::exception_ptr failure;
    try {
        replace(path_);
    } catch (...) {
        // The error is held back so that the writer is reopened on whatever file is now at the
        // path, and the database can go on working.
        failure = std::current_exception();
    }
    std::lock_guard w(writerMu_);
    if (prepare) prepare_ = prepare;
    try {
        ensureWriterLocked();
    } catch (const std::exception& e) {
        // A separate type tells the caller that no writer is open, which is worse than a failed
        // replacement; it also takes precedence when both fail.
        throw ReopenFailed(SQLITE_CANTOPEN, e.what());
    }
    if (failure) std::rethrow_exception(failure);
}

void Database::setTrace(unsigned mask, int (*callback)(unsigned, void*, void*, void*), void* context) {
    if (tHolding == this) nestedUse();
    gate_.lock();
    // Stored first for connections opened later, since openConnection applies it, then set on
    // those already open. With the gate held exclusively, the idle list and the writer are all
    // there are.
    trace_ = {mask, callback, context};
    {
        std::lock_guard lock(poolMu_);
        for (auto& c : idle_) applyTrace(*c);
    }
    {
        std::lock_guard w(writerMu_);
        if (writer_) applyTrace(*writer_);
    }
    gate_.unlock();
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
    // A last statement without ';' is still returned.
    if (!trimmed(buf).empty()) out.push_back(std::move(buf));
    return out;
}

void migrate(Conn& c, std::string_view script) {
    for (const auto& stmt : splitSQL(script)) {
        if (trimmed(stmt).empty()) continue;
        try {
            c.execScript(stmt);
        } catch (const Error& e) {
            // Adds the context to the message but keeps SQLite's code for callers that test it;
            // the remaining pieces are not run.
            throw Error(e.code, std::string("执行建表脚本失败: ") + e.what());
        }
    }
}

void migrate(Database& db, std::string_view script) {
    db.autocommit([&](Conn& c) { migrate(c, script); });
}

}  // namespace hw::db
