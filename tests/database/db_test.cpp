/*
 * Tests the SQLite layer from script splitting and migration up to concurrent use, plus the
 * read-ahead logic for its files. Most tests open a real database in a temporary folder and go
 * through Database, whose transactions and reads hand a Conn to a callback. The concurrency tests
 * keep one such callback open while another thread works, which shows who waits for whom and which
 * state a reader sees. Others replace, break or close the file and check that callers get errors
 * and that service resumes where it can.
 */
#include "database/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "assets/assets.h"
#include "database/vfs.h"
#include "support/api_fixture.h"

namespace hw::db {
namespace {

// want holds the exact pieces, line endings included, because the splitter passes the kept lines
// on unchanged.
struct SplitCase {
    const char* name;
    const char* script;
    std::vector<std::string> want;
};

TEST(SplitSQL, Cases) {
    // Splitting goes by lines: a statement ends at a line whose last visible character is a
    // semicolon. An unfinished last line is given a newline, so "SELECT 2" comes back as "SELECT
    // 2\n".
    const SplitCase cases[] = {
        {"statement spanning lines ends at the line with the closing parenthesis",
         "CREATE TABLE t (\n  a INTEGER,\n  b TEXT -- values: x, y\n  )  ;  \n",
         {"CREATE TABLE t (\n  a INTEGER,\n  b TEXT -- values: x, y\n  )  ;  \n"}},
        {"whole-line comments and blank lines never reach a statement",
         "-- title\n\nCREATE TABLE a (\n   -- a comment between columns\n  x INTEGER\n);\n  -- trailing\n",
         {"CREATE TABLE a (\n  x INTEGER\n);\n"}},
        {"last statement without a semicolon is kept", "SELECT 1;\nSELECT 2", {"SELECT 1;\n", "SELECT 2\n"}},
        {"carriage returns are trimmed for the end test",
         "SELECT 1;\r\nSELECT 2;\r\n",
         {"SELECT 1;\r\n", "SELECT 2;\r\n"}},
        {"only comments give nothing", "-- a\n   -- b\n\n", {}},
        {"a semicolon inside a line does not end the statement", "SELECT ';' ,\n 1;\n", {"SELECT ';' ,\n 1;\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitSQL(c.script), c.want) << c.name;
}

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::make_unique<test::TempDir>();
        // Neither nested nor data exists beforehand, so open has to create the missing folders.
        db = Database::open((dir->path / "nested" / "data" / "x.db").string());
    }
    // Declared before db so that it is destroyed after it: the database is closed before its
    // folder is removed.
    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<Database> db;
};

TEST_F(DbTest, ConnectionSettingsAreApplied) {
    EXPECT_EQ(db->scalar("PRAGMA journal_mode"), "wal");
    // SQLite sets foreign key enforcement per connection and does not store it in the file, so
    // open has to apply it.
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db->scalar("PRAGMA busy_timeout"), 5000);
    // 1 is SQLite's NORMAL level.
    EXPECT_EQ(db->scalar("PRAGMA synchronous"), 1);
}

TEST_F(DbTest, MigrateTwiceLeavesOneVersionRow) {
    migrate(*db, assets::schemaSql());
    // Running the same script on a migrated database must change nothing, since a program start
    // may find either an empty or an existing file.
    migrate(*db, assets::schemaSql());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM schema_version"), 1);
    // The 37 tables of the records, and the tallies kept beside them from their rows (derived, never
    // written by hand).
    const std::vector<std::string> derived = {"visit_tally",   "care_work_elder", "care_work_day",
                                              "care_task_day", "sys_log_day",     "vital_alert_tally"};
    // Counted by name first, so a missing tally is reported as such and cannot be hidden in the
    // total by an extra table.
    int64_t derivedFound = 0;
    for (const auto& t : derived)
        derivedFound +=
            db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", {t}).get<int64_t>();
    EXPECT_EQ(derivedFound, static_cast<int64_t>(derived.size()));
    // sqlite_sequence is SQLite's own table for AUTOINCREMENT and is left out. 37 record tables
    // and 6 tallies make 43.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence'"),
              37 + static_cast<int64_t>(derived.size()));
    // Names starting with sqlite_ belong to indexes SQLite makes itself for UNIQUE and PRIMARY
    // KEY; only the schema's own are counted.
    EXPECT_GE(
        db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'").get<int64_t>(),
        33);
}

TEST_F(DbTest, MigrateReportsTheFailingStatement) {
    try {
        // The broken line still ends in a semicolon, so it is split off as a statement of its own
        // and the one after it stays intact.
        migrate(*db, "CREATE TABLE a (x INTEGER);\nCREATE TABLE oops (;\nCREATE TABLE b (y INTEGER);\n");
        FAIL() << "no error";
    } catch (const Error& e) {
        // rfind with position 0 can match only at the start, so this is a prefix test; the text
        // after the prefix is left open.
        EXPECT_EQ(std::string(e.what()).rfind("执行建表脚本失败: ", 0), 0u) << e.what();
    }
    // Statements before the failure stay; the ones after it are not run.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='a'"), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='b'"), 0);
}

TEST_F(DbTest, ValuesKeepTheirTypes) {
    db->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
    // X'6869' holds the bytes of "hi": a blob is expected back as a plain string.
    db->exec("INSERT INTO t VALUES (?,?,?,X'6869',?)", {int64_t(7), 2.5, "文字", nullptr});
    json row = db->one("SELECT * FROM t");
    EXPECT_TRUE(row["i"].is_number_integer());
    EXPECT_TRUE(row["r"].is_number_float());
    EXPECT_EQ(row["s"], "文字");
    EXPECT_EQ(row["b"], "hi");
    EXPECT_TRUE(row["n"].is_null());
    // No rows is an empty array for rows, but an exception for one, whose callers rely on having a
    // row.
    EXPECT_EQ(db->rows("SELECT * FROM t WHERE 0"), json::array());
    EXPECT_THROW(db->one("SELECT * FROM t WHERE 0"), NoRows);
}

TEST_F(DbTest, TransactionRollsBackOnThrowAndCommitsOnReturn) {
    db->exec("CREATE TABLE t (x INTEGER UNIQUE)");
    // The first insert succeeds and the second breaks the UNIQUE rule; a count of 0 afterwards
    // shows that the good insert was undone as well.
    EXPECT_THROW(db->transaction([](Conn& c) {
        c.exec("INSERT INTO t VALUES (1)");
        c.exec("INSERT INTO t VALUES (1)");  // unique violation
    }),
                 Error);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 0);
    int64_t id = db->transaction([](Conn& c) { return c.insert("INSERT INTO t VALUES (5)"); });
    // The callback's result is passed through, here the new row id. It is 1 because the
    // rolled-back row left the table empty and used up no id.
    EXPECT_EQ(id, 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(DbTest, ConcurrentTransactionsAreSerialised) {
    db->exec("CREATE TABLE c (n INTEGER)");
    db->exec("INSERT INTO c VALUES (0)");
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
                db->transaction([](Conn& c) {
                    // A read followed by a write that depends on it: if two transactions
                    // overlapped, both could read 10 and both write 11, losing a step. Only strict
                    // turns give 8 x 50 = 400.
                    int64_t n = c.scalar("SELECT n FROM c").get<int64_t>();
                    c.exec("UPDATE c SET n=?", {n + 1});
                });
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(db->scalar("SELECT n FROM c"), 400);
}

TEST_F(DbTest, ReopenAfterSwapsTheFileUnderTheLock) {
    db->exec("CREATE TABLE t (x INTEGER)");
    db->exec("INSERT INTO t VALUES (1)");
    std::string other = (dir->path / "other.db").string();
    {
        // The database is closed at the end of the block. SQLite then folds the write-ahead log
        // into the main file, so copying that one file below brings all three rows.
        auto o = Database::open(other);
        o->exec("CREATE TABLE t (x INTEGER)");
        o->exec("INSERT INTO t VALUES (1),(2),(3)");
    }
    db->reopenAfter([&](const std::string& path) {
        // The -wal and -shm files belong to the old database and must not be paired with the new
        // one. remove just returns false if they are already gone.
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
    });
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 3);
    db->close();
    // Use after close is an ordinary Error, not a crash.
    EXPECT_THROW(db->scalar("SELECT 1"), Error);
}

TEST_F(DbTest, WrongArgumentCountIsAnError) {
    // Both directions count: a placeholder without a value, and a value without a placeholder.
    EXPECT_THROW(db->scalar("SELECT ?", {}), Error);
    EXPECT_THROW(db->scalar("SELECT 1", {1}), Error);
}
// ---- readers beside the writer ----

// Waits until `flag` is set, at most a few seconds; false on time-out.
bool waitFor(const std::atomic<bool>& flag) {
    // 500 rounds of 10 ms, about 5 seconds. The limit turns a blocked reader into a failed check
    // instead of a test that hangs.
    for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag;
}

TEST_F(DbTest, ReadsRunBesideAnOpenReadAndAnOpenTransaction) {
    db->exec("CREATE TABLE t (x INTEGER)");
    db->exec("INSERT INTO t VALUES (1)");
    // Each holder keeps its connection until a read on another thread has finished: with one
    // connection behind one lock, that read would wait for the holder, and the holder would time out.
    auto besideHolder = [&](const std::function<void(const std::function<void()>&)>& hold) {
        std::atomic<bool> done{false};
        bool sawIt = false;
        std::thread holder([&] { hold([&] { sawIt = waitFor(done); }); });
        int64_t n = db->read([](Conn& c) { return c.scalar("SELECT COUNT(*) FROM t").get<int64_t>(); });
        // Set only after the read has returned, so a holder that sees it knows the read did not
        // wait for it. sawIt needs no atomic, as it is read after the join.
        done = true;
        holder.join();
        EXPECT_TRUE(sawIt);
        return n;
    };
    EXPECT_EQ(besideHolder([&](const auto& wait) {
                  db->read([&](Conn& c) {
                      c.scalar("SELECT COUNT(*) FROM t");
                      wait();
                  });
              }),
              1);
    // The open transaction's row is not seen: the reader has the last committed state.
    EXPECT_EQ(besideHolder([&](const auto& wait) {
                  db->transaction([&](Conn& c) {
                      c.exec("INSERT INTO t VALUES (2)");
                      wait();
                  });
              }),
              1);
    // The holder has been joined by now, so its insert is committed and the second row is visible.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(DbTest, AReadKeepsOneSnapshotAndCannotWrite) {
    db->exec("CREATE TABLE t (x INTEGER)");
    db->exec("INSERT INTO t VALUES (1)");
    auto [before, after] = db->read([&](Conn& c) {
        int64_t b = c.scalar("SELECT COUNT(*) FROM t").get<int64_t>();
        // The join is inside the read: the write must finish on another thread while this snapshot
        // is open. If writers waited for readers, the test would hang here.
        std::thread([&] { db->exec("INSERT INTO t VALUES (2)"); }).join();
        return std::make_pair(b, c.scalar("SELECT COUNT(*) FROM t").get<int64_t>());
    });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1) << "a read sees one state from its first statement to its last";
    // read gives out a connection that refuses changes, so writes have to go through exec or
    // transaction. The count of 2 below confirms that nothing was stored.
    EXPECT_THROW(db->read([](Conn& c) { c.exec("INSERT INTO t VALUES (3)"); }), Error);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(DbTest, ReopenWaitsForUsersAndNoUserSeesAClosedConnection) {
    db->exec("CREATE TABLE t (x INTEGER)");
    db->exec("INSERT INTO t VALUES (1)");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, reads{0};
    std::vector<std::thread> users;
    for (int i = 0; i < 6; ++i)
        users.emplace_back([&, i] {
            // The try sits inside the loop, so a failing user is counted and carries on instead of
            // ending its thread with an uncaught exception.
            while (!stop) try {
                    // Users 0 and 3 write, the other four read, so the swap is tested against both
                    // kinds of connection.
                    if (i % 3 == 0)
                        db->exec("INSERT INTO t VALUES (1)");
                    else
                        db->read([](Conn& c) { return c.scalar("SELECT COUNT(*) FROM t"); });
                    ++reads;
                } catch (const std::exception&) {
                    ++failures;
                }
        });
    for (int k = 0; k < 5; ++k) {
        // The callback leaves the file alone and only stretches the closed period to 20 ms, long
        // enough for users to arrive in the middle of it.
        db->reopenAfter([](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    for (auto& t : users) t.join();
    // Users arriving during a swap must wait and then succeed; a single error would mean that one
    // met a closed connection.
    EXPECT_EQ(failures, 0);
    // Guards against an empty success in which no user got any work done.
    EXPECT_GT(reads, 0);
}

TEST_F(DbTest, AFailedReopenLeavesErrorsNotCrashesAndRecoversWhenTheFileCan) {
    db->exec("CREATE TABLE t (x INTEGER)");
    std::string path = db->path();
    // The file's folder replaced by a plain file: nothing can be opened there.
    std::string folder = std::filesystem::path(path).parent_path().string();
    std::string moved = folder + ".moved";
    EXPECT_THROW(db->reopenAfter([&](const std::string&) {
        // The whole folder moves away with the database in it, and a plain file takes its name, so
        // the path can neither be opened nor created again.
        std::filesystem::rename(folder, moved);
        std::ofstream(folder) << "x";
    }),
                 ReopenFailed);
    EXPECT_THROW(db->scalar("SELECT COUNT(*) FROM t"), Error);
    EXPECT_THROW(db->exec("INSERT INTO t VALUES (1)"), Error);
    std::filesystem::remove(folder);
    std::filesystem::rename(moved, folder);
    // No second reopenAfter is needed: once the folder is back, the next call opens the file by
    // itself. 0 is the row count of the original, empty table.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(DbTest, AFailedReplaceReopensTheLiveFile) {
    db->exec("CREATE TABLE t (x INTEGER)");
    db->exec("INSERT INTO t VALUES (7)");
    // The callback's own exception type must reach the caller, unlike ReopenFailed above, which
    // reports that the file could not be opened again.
    EXPECT_THROW(db->reopenAfter([](const std::string&) { throw std::runtime_error("copy failed"); }),
                 std::runtime_error);
    EXPECT_EQ(db->scalar("SELECT x FROM t"), 7);
}

TEST_F(DbTest, CloseInterruptsAReadAside) {
    db->exec("CREATE TABLE t (x INTEGER)");
    std::atomic<bool> started{false};
    std::string outcome;
    std::thread backup([&] {
        try {
            db->readAside([&](Conn& c) {
                // Set just before the endless query starts; the short sleep after waitFor gives
                // the query time to be truly running when close is called.
                started = true;
                // Runs until interrupted.
                c.scalar("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) SELECT COUNT(*) FROM n");
            });
            outcome = "finished";
        } catch (const Error& e) {
            outcome = e.what();
        }
    });
    ASSERT_TRUE(waitFor(started));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The query has no end of its own, so close has to interrupt it; merely waiting for it would
    // block forever.
    db->close();
    backup.join();
    // SQLite's own text for an interrupted statement. outcome is read after the join, so the two
    // threads do not race on it.
    EXPECT_EQ(outcome, "interrupted");
    EXPECT_THROW(db->scalar("SELECT 1"), Error);
}

// ---- read-ahead ----

TEST(ReadAhead, AskedForOnlyBelowABackwardWalk) {
    constexpr int64_t page = 4096;
    // Plays a list of read offsets into a fresh ReadAhead and collects the ranges it asks for, so
    // no walk is influenced by the one before.
    auto requests = [](const std::vector<int64_t>& offsets) {
        ReadAhead r;
        std::vector<std::pair<int64_t, int64_t>> out;
        for (int64_t off : offsets)
            if (auto range = r.onRead(off)) out.push_back(*range);
        return out;
    };
    std::vector<int64_t> forward, backward, scattered, backwardWithStrays;
    const int64_t top = int64_t(1) << 32;
    for (int i = 0; i < 5000; ++i) {
        forward.push_back(i * page);
        backward.push_back(top - i * page);
        // 7919 shares no factor with 5000, so the 5000 slots are each hit once in a jumping order:
        // 0, 2919, 838 and so on, spaced 64 pages apart.
        scattered.push_back((i * 7919 % 5000) * 64 * page);
        backwardWithStrays.push_back(top - i * page);
        // Every third step adds a read in the first five pages, far below the walk. Such strays
        // must not make the walk look broken.
        if (i % 3 == 0) backwardWithStrays.push_back(page * (i % 5));  // the small tables near the start
    }
    EXPECT_TRUE(requests(forward).empty()) << "the system reads ahead forwards by itself";
    EXPECT_TRUE(requests(scattered).empty());

    for (const auto* walk : {&backward, &backwardWithStrays}) {
        auto asked = requests(*walk);
        // 5000 pages (20 MiB) walked down: a few requests of one window each, every one just below
        // the read that caused it, together covering the walk from its eighth step on.
        ASSERT_GE(asked.size(), 2u);
        EXPECT_LE(asked.size(), 5u);
        for (const auto& [from, length] : asked) EXPECT_EQ(length, ReadAhead::kWindow);
        // A range is a start and a length, so the sum is its end. The first must end at top - 8 *
        // page, exactly where the read at i = 8 begins.
        EXPECT_EQ(asked.front().first + asked.front().second, top - 8 * page);
        // Requests may only move downwards; a higher start would ask again for pages already
        // passed.
        for (size_t i = 1; i < asked.size(); ++i) EXPECT_LE(asked[i].first, asked[i - 1].first);
        // The last read is at top - 4999 * page, so a final request starting one page lower or
        // further covers the rest of the walk.
        EXPECT_LE(asked.back().first, top - 5000 * page);
    }
}
}  // namespace
}  // namespace hw::db
