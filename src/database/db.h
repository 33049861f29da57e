#pragma once
// The single SQLite connection of the process and the small layer every query goes through.
//
// The connection's 'now' is the program's clock (util/clock.h), and it knows one function of ours:
// hw_age(birth_date), the whole years a resident has completed by today (the age shown everywhere).
//
// All database work is serialised behind one lock: `read` and `transaction` hold it for the whole
// callback, so a transaction keeps the connection until it ends and nothing can interleave with it.
// Statements are prepared once and cached per connection.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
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

private:
    sqlite3_stmt* st_;
};

class Database;

// A locked, open connection. Obtained only through Database::read / Database::transaction,
// so holding a Conn& means holding the lock.
class Conn {
public:
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // All rows as JSON objects keyed by column name; values keep SQLite's types (blobs become text).
    json rows(std::string_view sql, const Args& args = {});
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
    void clearCache();

private:
    friend class Database;
    explicit Conn(sqlite3* h) : h_(h) {}

    struct StmtDeleter {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;
    sqlite3_stmt* prepare(std::string_view sql, const Args& args);
    [[noreturn]] void raise(int rc) const;

    sqlite3* h_;
    std::unordered_map<std::string, Stmt> cache_;
};

// The process's database handle. Replaceable in place (restore) under the same lock.
class Database {
public:
    // Creates the folder, opens the file, applies and verifies the connection settings.
    static std::unique_ptr<Database> open(const std::string& path);
    ~Database();

    template <class F>
    auto read(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        Hold hold(*this);
        return fn(*conn_);
    }

    // BEGIN IMMEDIATE … COMMIT; rolls back when fn throws (and rethrows).
    template <class F>
    auto transaction(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
        Hold hold(*this);
        conn_->exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn(*conn_))>) {
                fn(*conn_);
                conn_->exec("COMMIT");
            } else {
                auto r = fn(*conn_);
                conn_->exec("COMMIT");
                return r;
            }
        } catch (...) {
            sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Convenience forms that lock for one statement.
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
        return read([&](Conn& c) { return c.exec(sql, args); });
    }

    // Closes the connection, runs fn (e.g. replacing the file) with no connection open, then reopens.
    // Requests wait on the lock meanwhile and never see a closed connection.
    void reopenAfter(const std::function<void(const std::string& path)>& fn);
    void close();
    const std::string& path() const { return path_; }

private:
    // Holds the lock for one callback. Asking for the connection again on the thread that holds it
    // would wait for itself forever (and stall every request), so that mistake throws instead.
    class Hold {
    public:
        explicit Hold(Database& d) : d_(d) {
            if (d_.owner_.load() == std::this_thread::get_id())
                throw Error(SQLITE_MISUSE, "数据库连接已被本线程占用（事务内须使用事务的连接）");
            d_.mu_.lock();
            d_.owner_ = std::this_thread::get_id();
            try {
                d_.ensureOpen();
            } catch (...) {
                release();
                throw;
            }
        }
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        void release() {
            d_.owner_ = std::thread::id();
            d_.mu_.unlock();
        }
        Database& d_;
    };

    explicit Database(std::string path) : path_(std::move(path)) {}
    void openLocked();
    void ensureOpen();

    std::string path_;
    std::mutex mu_;
    std::atomic<std::thread::id> owner_{};
    sqlite3* h_ = nullptr;
    std::unique_ptr<Conn> conn_;
    bool closed_ = false;
};

// Splits the schema script into statements: whole-line "--" comments and blank lines are dropped,
// a line whose trimmed form ends with ";" ends a statement.
std::vector<std::string> splitSQL(std::string_view script);

// Runs the schema script; throws Error("执行建表脚本失败: …") on the first failing statement.
void migrate(Database& db, std::string_view script);

}  // namespace hw::db
