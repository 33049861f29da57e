/*
 * Buffers INSERT rows on the calling thread and hands them to one writer thread that runs them
 * against SQLite. A flushed buffer becomes a job in a bounded queue; the writer takes jobs from
 * the front, binds the values, steps the statement and returns the job's buffers for reuse. One
 * mutex and one condition variable serve both directions. The writer's first failure is kept,
 * later jobs are skipped, and the next push or drain rethrows it to the caller. Statements hold a
 * reference to their sink, so they must be destroyed before it.
 */
#include "sink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace hwgen {

Stmt::Stmt(Sink& sink, std::string_view sql, int batch) : sink_(sink), sql_(sql), batch_(batch) {
    size_t v = sql_.find("VALUES");
    if (v == std::string::npos) throw SqlError("not an INSERT … VALUES statement: " + sql_);
    // The text is cut just after "VALUES" (6 characters), so group_ is the bracketed part that
    // statementFor repeats, joined by commas, once per row.
    head_ = sql_.substr(0, v + 6);
    group_ = sql_.substr(v + 6);
    perRow_ = static_cast<int>(std::count(group_.begin(), group_.end(), '?'));
    vals_.reserve(static_cast<size_t>(perRow_ * batch_));
    sink_.stmts_.push_back(this);
}

Stmt::~Stmt() {
    try {
        flush();
        // Waiting here matters: queued jobs point at this object and the writer uses prepared_, so
        // neither may go away before the queue is empty.
        sink_.drain();
    } catch (const std::exception& e) {
        // A destructor cannot report it; a half-written database is useless anyway.
        std::fprintf(stderr, "hearthwell-gen: %s\n", e.what());
        std::exit(1);
    }
    for (auto& [n, st] : prepared_) sqlite3_finalize(st);
    auto& v = sink_.stmts_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

sqlite3_stmt* Stmt::statementFor(int rows) {
    auto it = prepared_.find(rows);
    if (it != prepared_.end()) return it->second;
    std::string sql = head_;
    for (int i = 0; i < rows; ++i) {
        if (i) sql += ',';
        sql += group_;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(sink_.db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                           nullptr) != SQLITE_OK)
        throw SqlError("prepare: " + std::string(sqlite3_errmsg(sink_.db_)) + ": " + sql_);
    prepared_[rows] = st;
    return st;
}

void Stmt::flush() {
    if (rows_ == 0) return;
    Sink::Job job;
    job.stmt = this;
    job.rows = rows_;
    job.vals.swap(vals_);
    job.text.swap(text_);
    // Reset before push, which can throw; a second flush from the destructor then finds nothing to
    // send.
    rows_ = 0;
    sink_.push(std::move(job));
    // Reuse a buffer the writer is done with.
    std::lock_guard lock(sink_.mu_);
    if (!sink_.spare_.empty()) {
        vals_.swap(sink_.spare_.back().vals);
        text_.swap(sink_.spare_.back().text);
        sink_.spare_.pop_back();
    }
    vals_.clear();
    text_.clear();
}

void Stmt::write(int rows, const std::vector<Val>& vals, const std::string& text) {
    sqlite3_stmt* st = statementFor(rows);
    for (size_t i = 0; i < vals.size(); ++i) {
        const Val& v = vals[i];
        int p = static_cast<int>(i) + 1;
        switch (v.kind) {
            case Val::Int:
                sqlite3_bind_int64(st, p, v.i);
                break;
            case Val::Real:
                sqlite3_bind_double(st, p, v.d);
                break;
            case Val::Text:
                // SQLITE_STATIC makes SQLite read straight from the job's text. That holds because
                // the bindings are cleared below before the buffer is reused.
                sqlite3_bind_text(st, p, text.data() + v.off, static_cast<int>(v.len), SQLITE_STATIC);
                break;
            case Val::Nul:
                sqlite3_bind_null(st, p);
                break;
        }
    }
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) throw SqlError(std::string(sqlite3_errmsg(sink_.db_)) + ": " + sql_);
}

Sink::Sink(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqlError("open " + path + ": " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    writer_ = std::thread([this] { run(); });
}

Sink::~Sink() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    changed_.notify_all();
    writer_.join();
    if (db_) sqlite3_close(db_);
}

void Sink::push(Job job) {
    std::unique_lock lock(mu_);
    // A stored failure ends the wait as well as a free place does, so the producer cannot hang on
    // a writer that has given up.
    if (failure_) std::rethrow_exception(failure_);
    // Bounded: the producer waits when the writer falls behind.
    changed_.wait(lock, [&] { return queue_.size() < 256 || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void Sink::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Reached with an empty queue only when stop_ is set, so jobs queued before the destructor
        // still run.
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop; otherwise drain could see an empty queue while this
        // job is still being written.
        busy_ = true;
        lock.unlock();
        try {
            if (!failure_) {
                if (job.stmt)
                    job.stmt->write(job.rows, job.vals, job.text);
                else
                    execNow(job.sql);
            }
        } catch (...) {
            lock.lock();
            if (!failure_) failure_ = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        busy_ = false;
        if (job.stmt && spare_.size() < 64) spare_.push_back(std::move(job));
        changed_.notify_all();
    }
}

void Sink::drain() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
}

void Sink::commit() {
    for (Stmt* s : stmts_) s->flush();
    exec("COMMIT");
}

void Sink::exec(const std::string& sql) {
    Job job;
    job.sql = sql;
    push(std::move(job));
}

void Sink::execNow(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw SqlError(msg + ": " + sql);
    }
}

int64_t Sink::scalar(const std::string& sql) {
    for (Stmt* s : stmts_) s->flush();
    // The connection is opened without SQLite's own mutex, so this thread may touch it only while
    // the writer is idle. A query without a row gives 0.
    drain();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw SqlError(std::string(sqlite3_errmsg(db_)) + ": " + sql);
    int64_t v = 0;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SqlError(std::string(sqlite3_errmsg(db_)) + ": " + sql);
    return v;
}

}  // namespace hwgen
