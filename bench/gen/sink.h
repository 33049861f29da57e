#pragma once
// The generator's bulk writer: one raw SQLite connection and buffered INSERT statements that go to SQLite
// as multi-row statements. Many rows per statement matter here: every statement on an AUTOINCREMENT table
// also writes sqlite_sequence, and the per-call cost of binding and stepping is paid once per batch.
// A writer thread owns the connection and runs the batches and statements in the order they were given,
// while the caller goes on producing rows.
#include <sqlite3.h>

#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hwgen {

struct Null {};
inline constexpr Null null{};

struct SqlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Sink;

// An "INSERT INTO t(cols) VALUES(?,…)" whose rows are copied into a buffer and written in batches.
// Rows of one statement reach the database in order; the batches of different statements do not
// keep their mutual order (every row carries its own id).
class Stmt {
public:
    Stmt(Sink& sink, std::string_view sql, int batch = 128);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    struct Val {
        enum Kind : uint8_t { Int, Real, Text, Nul } kind;
        int64_t i;
        double d;
        size_t off, len;
    };

    template <class... A>
    void row(const A&... a) {
        if (sizeof...(A) != static_cast<size_t>(perRow_)) throw SqlError("wrong number of values for " + sql_);
        (put(a), ...);
        if (++rows_ == batch_) flush();
    }
    // Hands the buffered rows to the writer.
    void flush();

private:
    friend class Sink;
    template <std::integral T>
    void put(T v) {
        vals_.push_back({Val::Int, static_cast<int64_t>(v), 0, 0, 0});
    }
    void put(double v) { vals_.push_back({Val::Real, 0, v, 0, 0}); }
    void put(std::string_view v) {
        vals_.push_back({Val::Text, 0, 0, text_.size(), v.size()});
        text_.append(v);
    }
    void put(const std::string& v) { put(std::string_view(v)); }
    void put(const char* v) { put(std::string_view(v)); }
    void put(Null) { vals_.push_back({Val::Nul, 0, 0, 0, 0}); }
    void put(const std::optional<std::string>& v) {
        if (v)
            put(std::string_view(*v));
        else
            put(null);
    }
    sqlite3_stmt* statementFor(int rows);  // writer thread only
    void write(int rows, const std::vector<Val>& vals, const std::string& text);

    Sink& sink_;
    std::string sql_, head_, group_;
    int perRow_ = 0, batch_, rows_ = 0;
    std::vector<Val> vals_;
    std::string text_;
    std::map<int, sqlite3_stmt*> prepared_;  // by number of rows
};

class Sink {
public:
    explicit Sink(const std::string& path);
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Queued behind everything given before; a failure is reported by a later call.
    void exec(const std::string& sql);
    // Waits for the writer, then runs the query here.
    int64_t scalar(const std::string& sql);
    void begin() { exec("BEGIN"); }
    // Hands every buffered row to the writer, then the COMMIT.
    void commit();
    // Returns once everything given so far is written; rethrows the writer's first failure.
    void drain();

private:
    friend class Stmt;
    struct Job {
        Stmt* stmt = nullptr;  // nullptr: run `sql`
        int rows = 0;
        std::vector<Stmt::Val> vals;
        std::string text;
        std::string sql;
    };
    void push(Job job);
    void run();
    void execNow(const std::string& sql);

    sqlite3* db_ = nullptr;
    std::vector<Stmt*> stmts_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<Job> spare_;  // buffers to reuse
    bool busy_ = false, stop_ = false;
    std::exception_ptr failure_;
    std::thread writer_;
};

}  // namespace hwgen
