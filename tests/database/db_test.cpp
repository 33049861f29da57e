#include "database/db.h"

#include <gtest/gtest.h>

#include <thread>

#include "assets/assets.h"
#include "support/api_fixture.h"

namespace hw::db {
namespace {

struct SplitCase {
    const char* name;
    const char* script;
    std::vector<std::string> want;
};

TEST(SplitSQL, Cases) {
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
        db = Database::open((dir->path / "nested" / "data" / "x.db").string());
    }
    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<Database> db;
};

TEST_F(DbTest, ConnectionSettingsAreApplied) {
    EXPECT_EQ(db->scalar("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db->scalar("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(db->scalar("PRAGMA synchronous"), 1);
}

TEST_F(DbTest, MigrateTwiceLeavesOneVersionRow) {
    migrate(*db, assets::schemaSql());
    migrate(*db, assets::schemaSql());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM schema_version"), 1);
    // The 37 tables of the records, and the tallies kept beside them from their rows (derived, never
    // written by hand).
    const std::vector<std::string> derived = {"visit_tally"};
    int64_t derivedFound = 0;
    for (const auto& t : derived)
        derivedFound +=
            db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", {t}).get<int64_t>();
    EXPECT_EQ(derivedFound, static_cast<int64_t>(derived.size()));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence'"),
              37 + static_cast<int64_t>(derived.size()));
    EXPECT_GE(
        db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'").get<int64_t>(),
        33);
}

TEST_F(DbTest, MigrateReportsTheFailingStatement) {
    try {
        migrate(*db, "CREATE TABLE a (x INTEGER);\nCREATE TABLE oops (;\nCREATE TABLE b (y INTEGER);\n");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("执行建表脚本失败: ", 0), 0u) << e.what();
    }
    // Statements before the failure stay; the ones after it are not run.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='a'"), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='b'"), 0);
}

TEST_F(DbTest, ValuesKeepTheirTypes) {
    db->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
    db->exec("INSERT INTO t VALUES (?,?,?,X'6869',?)", {int64_t(7), 2.5, "文字", nullptr});
    json row = db->one("SELECT * FROM t");
    EXPECT_TRUE(row["i"].is_number_integer());
    EXPECT_TRUE(row["r"].is_number_float());
    EXPECT_EQ(row["s"], "文字");
    EXPECT_EQ(row["b"], "hi");
    EXPECT_TRUE(row["n"].is_null());
    EXPECT_EQ(db->rows("SELECT * FROM t WHERE 0"), json::array());
    EXPECT_THROW(db->one("SELECT * FROM t WHERE 0"), NoRows);
}

TEST_F(DbTest, TransactionRollsBackOnThrowAndCommitsOnReturn) {
    db->exec("CREATE TABLE t (x INTEGER UNIQUE)");
    EXPECT_THROW(db->transaction([](Conn& c) {
        c.exec("INSERT INTO t VALUES (1)");
        c.exec("INSERT INTO t VALUES (1)");  // unique violation
    }),
                 Error);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 0);
    int64_t id = db->transaction([](Conn& c) { return c.insert("INSERT INTO t VALUES (5)"); });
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
        auto o = Database::open(other);
        o->exec("CREATE TABLE t (x INTEGER)");
        o->exec("INSERT INTO t VALUES (1),(2),(3)");
    }
    db->reopenAfter([&](const std::string& path) {
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
    });
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 3);
    db->close();
    EXPECT_THROW(db->scalar("SELECT 1"), Error);
}

TEST_F(DbTest, WrongArgumentCountIsAnError) {
    EXPECT_THROW(db->scalar("SELECT ?", {}), Error);
    EXPECT_THROW(db->scalar("SELECT 1", {1}), Error);
}

}  // namespace
}  // namespace hw::db
