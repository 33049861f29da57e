#pragma once
// The process's SQLite connections and the small layer every query goes through.
//
// One writer and a small pool of read-only readers on the same file: WAL lets the readers work beside
// the writer, each on a consistent snapshot. `transaction` (and `autocommit`) take the writer, so
// writes stay serialised; `read` takes a free reader, so reads no longer queue behind each other or
// behind a write. Every use holds the database's gate shared; `reopenAfter` and `close` hold it
// exclusively, so no request can ever see a closed connection.
//
// Each connection's 'now' is the program's clock (util/clock.h), and it knows two functions of ours:
// hw_age(birth_date), the whole years a resident has completed by today (the age shown everywhere),
// and hw_mask_id_card(value), an identity number as roles without the full number see it.
// Statements are prepared once and cached per connection.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hw::db {

using json = nlohmann::json;
// A bound argument or a column value: null, integer, real or text (a bool binds as 0/1).
using Value = json;
using Args = std::vector<Value>;

// Any failure of SQLite. `code` is SQLite's extended result code.
struct Error : std::runtime_error {
    int code;
    Error(int c, const std::string& msg) : std::runtime_error(msg), code(c) {}
};

// Thrown by `one` when the query yields no row.
struct NoRows : Error {
    NoRows() : Error(SQLITE_DONE, "sql: no rows in result set") {}
};

// Thrown by `reopenAfter` when the file could not be opened again: the database then has no open
// connection, and every later use tries to open it afresh (and fails with its own error until it can).
struct ReopenFailed : Error {
    using Error::Error;
};

// One row of a stepping statement, valid only inside the callback that receives it.
class Row {
public:
    explicit Row(sqlite3_stmt* st) : st_(st) {}
    int count() const { return sqlite3_column_count(st_); }
    const char* name(int i) const { return sqlite3_column_name(st_, i); }
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int type(int i) const { return sqlite3_column_type(st_, i); }
    int64_t integer(int i) const { return sqlite3_column_int64(st_, i); }
    double real(int i) const { return sqlite3_column_double(st_, i); }
    // Text and blobs alike: the bytes as stored.
    std::string_view text(int i) const;
    // The column as a JSON value with SQLite's type (blobs become text).
    Value value(int i) const;
    // The column as SQLite holds it, to read with sqlite3_value_* on this thread while the row is
    // current: one call into SQLite per cell where type, bytes and length take three.
    sqlite3_value* raw(int i) const { return sqlite3_column_value(st_, i); }

private:
    sqlite3_stmt* st_;
};

class Database;

// An open connection, lent for one callback by Database::read / transaction / autocommit.
class Conn {
public:
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // All rows as JSON objects keyed by column name; values keep SQLite's types (blobs become text).
    json rows(std::string_view sql, const Args& args = {});
    // The same rows written as a JSON array's text while the statement steps, without a tree: for rows
    // that go into the answer unchanged (util/json_text.h; the value can be passed on, not read). Keys
    // come in column order; of two columns with one name the last is kept, as in `rows`.
    json rowsJson(std::string_view sql, const Args& args = {});
    // The same objects appended to `out` without the brackets, separated by commas (one before the
    // first row too when `comma`); `seen` gets each row once it is written. Returns the number of rows.
    size_t appendRowsJson(std::string& out, std::string_view sql, const Args& args, bool comma,
                          const std::function<void(const Row&)>& seen = {});
    // The first row; throws NoRows when there is none.
    json one(std::string_view sql, const Args& args = {});
    // The first row, or null json when there is none.
    json maybeOne(std::string_view sql, const Args& args = {});
    // The first column of the first row, or null json.
    Value scalar(std::string_view sql, const Args& args = {});
    // Runs a statement; returns the number of changed rows.
    int64_t exec(std::string_view sql, const Args& args = {});
    // Runs a statement and returns the new rowid.
    int64_t insert(std::string_view sql, const Args& args = {});
    // Runs several statements without arguments (no caching).
    void execScript(const std::string& sql);
    // Streams rows one at a time to `fn`; stops when fn returns false.
    void each(std::string_view sql, const Args& args, const std::function<bool(const Row&)>& fn);

    sqlite3* handle() const { return h_; }
    bool readOnly() const { return readOnly_; }
    void clearCache();

private:
    friend class Database;
    Conn(sqlite3* h, bool readOnly) : h_(h), readOnly_(readOnly) {}

    struct StmtDeleter {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;
    sqlite3_stmt* prepare(std::string_view sql, const Args& args);
    [[noreturn]] void raise(int rc) const;

    sqlite3* h_;
    bool readOnly_;
    std::unordered_map<std::string, Stmt> cache_;
};

// Shared by every use of the database, exclusive for replacing or closing it. A waiting exclusive
// holder goes first: new shared holders wait behind it, so a restore is never starved by traffic.
class Gate {
public:
    void lockShared();
    void unlockShared();
    void lock();
    void unlock();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int shared_ = 0;
    int waiting_ = 0;
    bool exclusive_ = false;
};

struct OpenOptions {
    // Read-only connections opened on demand, at most this many at once.
    int readers = 8;
};

// The process's database handle. Replaceable in place (restore) under the exclusive gate.
class Database {
public:
    // Creates the folder, opens the file with the writer, applies and verifies the connection settings.
    static std::unique_ptr<Database> open(const std::string& path, const OpenOptions& options = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A reader for the callback, inside one read transaction: every statement of the callback sees the
    // same snapshot, and a write never blocks it. Writing through it fails ("attempt to write a
    // readonly database").
    template <class F>
    auto read(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        Lease lease(*this, Lease::Reader);
        return inTransaction(*lease.conn, "BEGIN", fn);
    }

    // BEGIN IMMEDIATE … COMMIT on the writer; rolls back when fn throws (and rethrows).
    template <class F>
    auto transaction(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        Lease lease(*this, Lease::Writer);
        return inTransaction(*lease.conn, "BEGIN IMMEDIATE", fn);
    }

    // The writer without an enclosing transaction: each statement commits by itself (the schema
    // script, a single audit row).
    template <class F>
    auto autocommit(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        Lease lease(*this, Lease::Writer);
        return fn(*lease.conn);
    }

    // A read-only connection of its own for one long read (a backup), opened for the callback and
    // closed after it, so the pool's readers stay free. `close` interrupts it.
    template <class F>
    auto readAside(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        Lease lease(*this, Lease::Aside);
        return fn(*lease.conn);
    }

    // Convenience forms for one statement: reads on a reader, `exec` on the writer.
    json rows(std::string_view sql, const Args& args = {}) {
        return read([&](Conn& c) { return c.rows(sql, args); });
    }
    json one(std::string_view sql, const Args& args = {}) {
        return read([&](Conn& c) { return c.one(sql, args); });
    }
    json maybeOne(std::string_view sql, const Args& args = {}) {
        return read([&](Conn& c) { return c.maybeOne(sql, args); });
    }
    Value scalar(std::string_view sql, const Args& args = {}) {
        return read([&](Conn& c) { return c.scalar(sql, args); });
    }
    int64_t exec(std::string_view sql, const Args& args = {}) {
        return autocommit([&](Conn& c) { return c.exec(sql, args); });
    }

    // Under the exclusive gate: closes every connection, runs `replace` (e.g. renaming a new file over
    // the database) with none open, then opens the file again and runs `prepare` on the writer (the
    // schema script). A failure of `replace` is rethrown after the file is reopened; a failure to reopen
    // throws ReopenFailed. `prepare` also runs whenever the writer is opened again later.
    void reopenAfter(const std::function<void(const std::string& path)>& replace,
                     const std::function<void(Conn&)>& prepare = {});
    // Gives up the reads aside in progress (they fail with "interrupted").
    void interruptReadsAside();
    // Closes every connection for good; later uses throw. Waits for the uses in progress and
    // interrupts a long read aside (a backup).
    void close();
    const std::string& path() const { return path_; }

    // A trace callback (sqlite3_trace_v2) on every connection, open now or later; mask 0 removes it.
    void setTrace(unsigned mask, int (*callback)(unsigned, void*, void*, void*), void* context);

private:
    // One connection lent to the current thread for a callback, with the gate held shared. Asking for
    // a connection again on the thread that holds one could wait for itself (a pool emptied by its own
    // holders, or the writer), so that mistake throws instead.
    struct Lease {
        enum Kind { Reader, Writer, Aside };
        Lease(Database& d, Kind k);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Database& db;
        Kind kind;
        Conn* conn = nullptr;
        const Database* outer;
    };

    // `begin` … COMMIT around fn on a lent connection; rolls back when fn throws (and rethrows).
    template <class F>
    static auto inTransaction(Conn& c, const char* begin, F& fn) -> decltype(fn(c)) {
        c.exec(begin);
        try {
            if constexpr (std::is_void_v<decltype(fn(c))>) {
                fn(c);
                c.exec("COMMIT");
            } else {
                auto r = fn(c);
                c.exec("COMMIT");
                return r;
            }
        } catch (...) {
            sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    Database(std::string path, const OpenOptions& options) : path_(std::move(path)), options_(options) {}
    std::unique_ptr<Conn> openConnection(bool readOnly);
    void applyTrace(Conn& c) const;
    // With writerMu_ held: opens the writer when it is not open.
    void ensureWriterLocked();
    Conn* takeReader();
    void giveBackReader(Conn* c);
    // With the gate held exclusively: closes every connection.
    void closeAllLocked();

    std::string path_;
    OpenOptions options_;
    Gate gate_;
    std::atomic<bool> closed_{false};

    std::mutex writerMu_;
    std::unique_ptr<Conn> writer_;
    std::atomic<bool> writerOpen_{false};
    std::function<void(Conn&)> prepare_;

    std::mutex poolMu_;
    std::condition_variable poolCv_;
    std::vector<std::unique_ptr<Conn>> idle_;
    int readersOut_ = 0;  // readers open, idle or lent
    std::vector<sqlite3*> asides_;

    struct Trace {
        unsigned mask = 0;
        int (*callback)(unsigned, void*, void*, void*) = nullptr;
        void* context = nullptr;
    } trace_;
};

// Splits the schema script into statements: whole-line "--" comments and blank lines are dropped,
// a line whose trimmed form ends with ";" ends a statement.
std::vector<std::string> splitSQL(std::string_view script);

// Runs the schema script; throws Error("执行建表脚本失败: …") on the first failing statement.
void migrate(Database& db, std::string_view script);
// The same on a connection that is already lent (the writer during a reopen).
void migrate(Conn& c, std::string_view script);

}  // namespace hw::db
