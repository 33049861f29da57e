#pragma once
// The generator's bulk writer: one raw SQLite connection and buffered INSERT statements that go to SQLite
// as multi-row statements. Many rows per statement matter here: every statement on an AUTOINCREMENT table
// also writes sqlite_sequence, and the per-call cost of binding and stepping is paid once per batch.
#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

    template <class... A>
    void row(const A&... a) {
        if (sizeof...(A) != static_cast<size_t>(perRow_)) throw SqlError("wrong number of values for " + sql_);
        (put(a), ...);
        if (++rows_ == batch_) flush();
    }
    void flush();

private:
    struct Val {
        enum Kind : uint8_t { Int, Real, Text, Nul } kind;
        int64_t i;
        double d;
        size_t off, len;
    };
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
    sqlite3_stmt* statementFor(int rows);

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

    void exec(const std::string& sql);
    int64_t scalar(const std::string& sql);
    void begin() { exec("BEGIN"); }
    // Writes every buffered row, then commits.
    void commit();
    sqlite3* handle() const { return db_; }

private:
    friend class Stmt;
    sqlite3* db_ = nullptr;
    std::vector<Stmt*> stmts_;
};

}  // namespace hwgen
