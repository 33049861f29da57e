/*
 * Checks the API layer from its value helpers out to the socket. Pure functions for JSON values
 * and count queries are driven from tables of input and expected result. Ctx is then built over
 * hand-made requests, and the row helpers run inside transactions on a database file created
 * afresh for each test. The later tests talk to a running server, through the fixture's get and
 * send, or through raw bytes where the timing or the exact headers matter. For refusals of whole
 * login requests, the session count shows that nothing got through, since a status alone would not
 * prove it.
 */
#include "api/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "config/build_settings.h"
#include "support/api_fixture.h"
#include "support/raw_socket.h"
#include "util/json_limits.h"

namespace hw::api {
namespace {

TEST(Values, ToInt) {
    // Out-of-range input splits by type: the real 1e300 saturates at INT64_MAX, while a string of
    // twenty nines gives 0 like other unparsable text. Booleans also give 0, not 1. The last
    // string is written as two literals because a hex escape takes every hex digit that follows,
    // so 12 directly after \x80 would be read as part of the escape. Its ideographic and no-break
    // spaces must be trimmed as plain blanks are.
    const std::pair<json, int64_t> cases[] = {
        {json(42), 42},
        {json(" 42 "), 42},
        {json("-7"), -7},
        {json(3.9), 3},
        {json(-3.9), -3},
        {json(true), 0},
        {json(nullptr), 0},
        {json(), 0},
        {json("12a"), 0},
        {json(""), 0},
        {json::array({1}), 0},
        {json::object(), 0},
        {json(1e300), INT64_MAX},
        {json("1000000000000000000"), 1000000000000000000},
        {json("99999999999999999999"), 0},
        {json("\xE3\x80\x80"
              "12\xC2\xA0"),
         12},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(toInt(in), want) << in.dump();
}

TEST(Values, NormalizeValue) {
    // A real with no fraction becomes an integer (81.0 to 81), while 2.5 stays as it is. Strings
    // lose surrounding blanks, including the three-byte ideographic space, and null and booleans
    // pass through unchanged.
    const std::pair<json, json> cases[] = {
        {json(81.0), json(81)},
        {json(2.5), json(2.5)},
        {json("  张三 "), json("张三")},
        {json(nullptr), json(nullptr)},
        {json(true), json(true)},
        {json(7), json(7)},
        {json("\xE3\x80\x80王芳\xE3\x80\x80"), json("王芳")},
        // Beyond 64 bits a number is a real, never a wrapped negative integer.
        {json(18446744073709551615ull), json(18446744073709551615.0)},
    };
    for (const auto& [in, want] : cases) {
        json got = normalizeValue(in);
        EXPECT_EQ(got, want) << in.dump();
        // The JSON library compares numbers by value across its number types, so 81.0 equals 81
        // and the check above would pass even without a conversion. Comparing the types is what
        // proves it happened.
        EXPECT_EQ(got.type(), want.type()) << in.dump();
    }
}

// A request as the router hands it to a handler: path parameters and decoded query pairs.
struct FakeRequest {
    http::Request req;
    http::Response res;
    std::vector<std::pair<std::string, std::string>> params;
    explicit FakeRequest(std::string id = "1", std::vector<std::pair<std::string, std::string>> query = {}) {
        // The path must be built before id is moved into params below, or it would end in an empty
        // string.
        req.path = "/api/items/" + id;
        req.query = std::move(query);
        params = {{"id", std::move(id)}};
    }
};

// Handlers' view of a request, built without going over the network.
using CtxTest = test::ApiFixture;

// An id is accepted only as a whole, positive number that fits in 64 bits. Zero, a negative,
// trailing letters, an empty string and an overflowing number must all end in the same 400, so a
// handler can use the result without checking it again.
TEST_F(CtxTest, PathID) {
    const std::pair<std::string, std::optional<int64_t>> cases[] = {
        {"7", 7},
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [id, want] : cases) {
        FakeRequest f(id);
        Ctx c(server(), f.req, f.res, f.params);
        if (want) {
            EXPECT_EQ(c.pathID(), *want) << id;
        } else {
            try {
                c.pathID();
                // This records the failure without throwing, so control leaves the try block
                // normally and the catch below doesn't hide it.
                ADD_FAILURE() << "accepted " << id;
            } catch (const Failure& e) {
                EXPECT_EQ(e.status, 400);
                EXPECT_EQ(e.code, "BAD_REQUEST");
                EXPECT_EQ(e.message, "参数不合法");
            }
        }
    }
}

// Bad paging input is corrected, not refused: a page below 1 or unreadable becomes 1, an unusable
// size becomes 20, and a size above 200 is cut to 200. An overflowing size counts as too large and
// gives 200, not the default. The offset is (page - 1) * size, so page 3 of size 10 starts at 20.
TEST_F(CtxTest, PageParams) {
    struct Case {
        std::string page, size;
        int64_t wantPage, wantSize, offset;
    };
    const Case cases[] = {
        {"", "", 1, 20, 0},     {"0", "500", 1, 200, 0}, {"abc", "-5", 1, 20, 0},
        {"3", "10", 3, 10, 20}, {"2", "", 2, 20, 20},    {"1", "99999999999999999999", 1, 200, 0},
        {"", "000", 1, 20, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> q;
        // An empty string in the table means the parameter is left out of the query altogether,
        // not sent with an empty value.
        if (!c.page.empty()) q.emplace_back("page", c.page);
        if (!c.size.empty()) q.emplace_back("page_size", c.size);
        FakeRequest f("1", q);
        Ctx ctx(server(), f.req, f.res, f.params);
        Page p = ctx.page();
        EXPECT_EQ(p.page, c.wantPage) << c.page << "/" << c.size;
        EXPECT_EQ(p.size, c.wantSize) << c.page << "/" << c.size;
        EXPECT_EQ(p.offset, c.offset) << c.page << "/" << c.size;
    }
}

// A filter that is absent, empty or set to 全部 yields no value, so the caller adds no condition.
// Other values come back trimmed.
TEST_F(CtxTest, FilterTreatsEmptyAndAllAsNoFilter) {
    FakeRequest f("1", {{"a", ""}, {"b", "全部"}, {"c", " 在住 "}});
    Ctx ctx(server(), f.req, f.res, f.params);
    EXPECT_FALSE(ctx.filter("a"));
    EXPECT_FALSE(ctx.filter("b"));
    EXPECT_EQ(ctx.filter("c"), "在住");
    EXPECT_FALSE(ctx.filter("missing"));
}

class RowsTest : public ::testing::Test {
protected:
    // Each test gets its own table in its own file, so ids and row counts start from nothing and
    // the tests can run in any order.
    void SetUp() override {
        db = db::Database::open((dir.path / "t.db").string());
        db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score INTEGER, note TEXT, updated_at TEXT)");
    }
    // Declared before db so that it is destroyed after it: the database is closed while its
    // directory still exists.
    test::TempDir dir;
    std::unique_ptr<db::Database> db;
};

// The column list passed to insertRow decides what is written, not the keys of the JSON. The id of
// 99 is ignored and SQLite assigns one, and evil, which is no column of t, never reaches the
// statement. A listed key holding null is still written, as NULL.
TEST_F(RowsTest, InsertRowNormalisesAndIgnoresUnlistedKeys) {
    json v = {{"name", "  王芳 "}, {"score", 81.0}, {"note", nullptr}, {"id", 99}, {"evil", "x"}};
    int64_t id = db->transaction([&](Conn& c) {
        return insertRow(c, "t", v, {{"name"}, {"score", Kind::Integer}, {"note"}});
    });
    json row = db->one("SELECT * FROM t WHERE id=?", {id});
    EXPECT_NE(id, 99);
    EXPECT_EQ(row["name"], "王芳");
    EXPECT_TRUE(row["score"].is_number_integer());
    EXPECT_EQ(row["score"], 81);
    EXPECT_TRUE(row["note"].is_null());
}

// Keys outside the column list don't count as something to write, so both calls throw before
// changing the table. Each error is caught inside the callback, so the transaction itself ends
// normally and the final count covers what it left behind.
TEST_F(RowsTest, NothingToWriteIsAnErrorWithoutSql) {
    db->transaction([&](Conn& c) {
        try {
            insertRow(c, "t", {{"other", 1}}, {{"name"}});
            ADD_FAILURE();
        } catch (const db::Error& e) {
            EXPECT_STREQ(e.what(), "没有可保存的字段");
        }
        try {
            // The last argument asks for updated_at to be set, yet that alone is not a change
            // worth saving: with no listed field the call still throws.
            updateRow(c, "t", 1, json::object(), {{"name"}}, true);
            ADD_FAILURE();
        } catch (const db::Error& e) {
            EXPECT_STREQ(e.what(), "没有可更新的字段");
        }
    });
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 0);
}

// The final flag of updateRow controls the timestamp. The first update passes false and must leave
// the NULL from the insert, and the second passes true and must store a string.
TEST_F(RowsTest, UpdateRowTouchesUpdatedAtOnlyWhenAsked) {
    db->exec("INSERT INTO t (id, name) VALUES (1, 'a')");
    db->transaction([&](Conn& c) { updateRow(c, "t", 1, {{"name", "b"}}, {{"name"}}, false); });
    EXPECT_TRUE(db->one("SELECT updated_at FROM t")["updated_at"].is_null());
    db->transaction([&](Conn& c) { updateRow(c, "t", 1, {{"name", "c"}}, {{"name"}}, true); });
    json row = db->one("SELECT name, updated_at FROM t");
    EXPECT_EQ(row["name"], "c");
    EXPECT_TRUE(row["updated_at"].is_string());
}

TEST_F(RowsTest, LikeMatchesWildcardsLiterally) {
    // The rows come in pairs that only an unescaped pattern would confuse: as a wildcard, 50%
    // would also match 5000, and a_b would also match axb, giving 2 instead of 1.
    db->exec("INSERT INTO t (name) VALUES ('50%折扣'), ('5000'), ('a_b'), ('axb')");
    auto count = [&](const std::string& q) {
        Where w;
        w.like({"name"}, q);
        // The condition text is appended straight after the table name, so Where must supply its
        // own leading space and keyword, and its args must follow the order of the placeholders.
        return db->scalar("SELECT COUNT(*) FROM t" + w.sql, w.args).get<int64_t>();
    };
    EXPECT_EQ(count("50%"), 1);
    EXPECT_EQ(count("a_b"), 1);
    EXPECT_EQ(count("  "), 4);  // blank q is no filter
}

// A LEFT JOIN on the joined table's id matches at most one row, so it can't change a count and may
// be dropped when nothing else names its alias. In the chained case with x.k=1, z is named nowhere
// and goes first. That leaves y without a user, so it goes too and only "a x" remains. With z.k=1,
// z stays and holds y in place.
TEST(Query, CountLeavesOutOnlyKeyJoinsNothingNames) {
    const std::string elders = "elder e LEFT JOIN room r ON r.id=e.room_id LEFT JOIN bed b ON b.id=e.bed_id";
    const std::string beds = "room r CROSS JOIN bed b ON b.room_id=r.id LEFT JOIN elder e ON e.id=b.elder_id";
    const struct {
        std::string from, where, want;
    } cases[] = {
        {elders, " WHERE 1=1 AND e.is_deleted=0", "elder e"},
        {elders, " WHERE 1=1 AND r.floor=?", "elder e LEFT JOIN room r ON r.id=e.room_id"},
        {elders, " WHERE (e.name LIKE ? OR b.bed_no LIKE ?)", "elder e LEFT JOIN bed b ON b.id=e.bed_id"},
        // "rr." is another name, not "r."
        {elders, " WHERE rr.x=1", "elder e"},
        // Inner and cross joins filter rows: they stay.
        {beds, " WHERE 1=1", "room r CROSS JOIN bed b ON b.room_id=r.id"},
        {beds, " WHERE e.name LIKE ?", beds},
        // Not joined on the table's key: may add rows, stays.
        {"elder e LEFT JOIN elder_contact c ON c.elder_id=e.id", " WHERE 1=1",
         "elder e LEFT JOIN elder_contact c ON c.elder_id=e.id"},
        // A join another kept join depends on stays; once that one goes, it may go too.
        {"a x LEFT JOIN b y ON y.id=x.b_id LEFT JOIN c z ON z.id=y.c_id", " WHERE z.k=1",
         "a x LEFT JOIN b y ON y.id=x.b_id LEFT JOIN c z ON z.id=y.c_id"},
        {"a x LEFT JOIN b y ON y.id=x.b_id LEFT JOIN c z ON z.id=y.c_id", " WHERE x.k=1", "a x"},
        // An expression after the key is not a plain column: stays.
        {"a x LEFT JOIN b y ON y.id=CAST(x.b AS INTEGER)", "", "a x LEFT JOIN b y ON y.id=CAST(x.b AS INTEGER)"},
    };
    for (const auto& c : cases) EXPECT_EQ(countFrom(c.from, c.where), c.want) << c.from << c.where;
}

// Inside a callback the connection is already taken, so going through db again must throw
// db::Error instead of waiting for itself. Code in a callback has to use the Conn it is given. The
// exception must also release the connection, or the last query here would fail.
TEST_F(RowsTest, NestedUseOfTheConnectionThrowsInsteadOfHanging) {
    EXPECT_THROW(db->transaction([&](Conn&) { db->scalar("SELECT 1"); }), db::Error);
    EXPECT_THROW(db->read([&](Conn&) { return db->read([](Conn& c) { return c.scalar("SELECT 1"); }); }), db::Error);
    // The connection is free again afterwards.
    EXPECT_EQ(db->scalar("SELECT 1"), 1);
}

// documentNumber is derived from the ids already in the table, so it holds only if the row is
// inserted in the same transaction. Were the two steps split, two threads could compute the same
// number and the UNIQUE column would reject one of them. Eight workers with 25 inserts each must
// leave 200 distinct numbers and no error.
TEST_F(RowsTest, SimultaneousDocumentNumbersNeverCollide) {
    db->exec("CREATE TABLE doc (id INTEGER PRIMARY KEY AUTOINCREMENT, no TEXT NOT NULL UNIQUE)");
    std::atomic<int> failures{0};
    test::parallel(8, [&](int) {
        for (int k = 0; k < 25; ++k) try {
                db->transaction(
                    [](Conn& c) { c.exec("INSERT INTO doc(no) VALUES(?)", {documentNumber(c, "doc", "D", 4)}); });
            } catch (const db::Error&) {
                ++failures;
            }
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(DISTINCT no) FROM doc"), 200);
}

// The highest id is 41, so the next is 42, padded to four digits as 0042. The width is a minimum:
// with width 1 the number is still written in full. Reading a number reserves nothing, which is
// why both calls see 42.
TEST_F(RowsTest, DocumentNumberPadsTheNextId) {
    db->exec("INSERT INTO t (id) VALUES (41)");
    std::string no = db->read([](Conn& c) { return documentNumber(c, "t", "MD", 4); });
    EXPECT_EQ(no, "MD-0042");
    std::string wide = db->read([](Conn& c) { return documentNumber(c, "t", "X", 1); });
    EXPECT_EQ(wide, "X-42");
}

// ---- over HTTP ----

using test::ApiFixture;

TEST_F(ApiFixture, HealthNeedsNoToken) {
    auto r = get("/api/health");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["code"], 0);
    EXPECT_EQ(r.body["message"], "ok");
    EXPECT_EQ(r.data()["status"], "ok");
    EXPECT_EQ(r.data()["time"].get<std::string>().size(), 19u);
}

// The host of the origin has to match as a whole: localhost as a prefix, in a query string or as
// an inner label is not enough. Browsers send the literal text null for opaque origins, and that
// is refused as well.
TEST_F(ApiFixture, CorsAdmitsOnlyLoopbackAndLocalhostOrigins) {
    const std::pair<std::string, bool> cases[] = {
        {"app://hearthwell.localhost", true},
        {"http://localhost:5173", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]:3000", true},
        {"http://localhost.evil.example", false},
        {"http://evil.example/?localhost", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://evil.localhost.example", false},
        {"null", false},
    };
    for (const auto& [origin, allowed] : cases) {
        auto r = send("OPTIONS", "/api/elders", "", "", {{"Origin", origin}});
        EXPECT_EQ(r.status, 204) << origin;
        EXPECT_EQ(r.raw, "") << origin;
        if (allowed) {
            EXPECT_EQ(r.headers.value("Access-Control-Allow-Origin"), origin);
            // The allowed origin is echoed back, so the answer differs by caller. Vary tells
            // caches not to reuse it for another origin.
            EXPECT_EQ(r.headers.value("Vary"), "Origin");
            EXPECT_EQ(r.headers.value("Access-Control-Allow-Headers"), "Authorization,Content-Type");
            EXPECT_EQ(r.headers.value("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
            EXPECT_EQ(r.headers.value("Access-Control-Expose-Headers"), "Content-Disposition");
        } else {
            // A refused pre-flight gets the same 204. It is the missing header that makes the
            // browser block the page.
            EXPECT_FALSE(r.headers.has("Access-Control-Allow-Origin")) << origin;
        }
    }
}

// A page of another site may post a form or text/plain without a pre-flight. It is refused on its
// head, before the body (here a valid login) is read.
TEST_F(ApiFixture, AForeignPageIsRefusedBeforeItsBodyIsRead) {
    const std::string login = json{{"username", "admin"}, {"password", hw::config::kInitialAdminPassword}}.dump();
    // The Host carries the port the server really listens on, so the host check passes and the 403
    // comes from the Origin.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server().port());
    for (std::string type : {"text/plain", "application/x-www-form-urlencoded", "application/json"}) {
        test::RawSocket s(server().port());
        // Only the head is sent, with a Content-Length that promises a body. A server that read
        // the body first would still be waiting when the two seconds run out, and there would be
        // no answer.
        s.sendAll(test::rawRequest("POST", "/api/login", "",
                                   {host, "Origin: https://evil.example", "Content-Type: " + type,
                                    "Content-Length: " + std::to_string(login.size())}));
        auto a = s.answer(std::chrono::milliseconds(2000));
        ASSERT_TRUE(a) << type << ": no answer before the body";
        EXPECT_EQ(a->status, 403) << type;
        EXPECT_NE(a->body.find("FORBIDDEN"), std::string::npos) << type;
        s.sendAll(login);
    }
    EXPECT_EQ(server().sessions().size(), 0u);
    // The same login from a local origin succeeds, which shows that the credentials were valid and
    // the origin alone decided the earlier refusals.
    auto own = send("POST", "/api/login", login, "", {{"Origin", "http://localhost:5173"}});
    EXPECT_EQ(own.status, 200);
}

// The Host header must name the loopback address or localhost together with the server's own port.
// A wrong port or a missing one is refused just like a foreign name.
TEST_F(ApiFixture, ForeignHostHeaderIsRefused) {
    std::string port = std::to_string(server().port());
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"evil.example:" + port, 403},
        {"127.0.0.1:1", 403},       {"localhost", 403},
    };
    for (const auto& [host, status] : cases) {
        auto r = send("GET", "/api/health", "", "", {{"Host", host}});
        EXPECT_EQ(r.status, status) << host;
        if (status == 403) {
            EXPECT_EQ(r.code(), "FORBIDDEN");
        }
    }
}

// No token is sent, so an unknown path must be answered with 404 before any demand to log in.
TEST_F(ApiFixture, UnknownApiPathIsEnvelope404ForEveryMethod) {
    for (std::string m : {"GET", "POST", "PUT", "DELETE"}) {
        auto r = send(m, "/api/no-such-thing", "{}", "");
        EXPECT_EQ(r.status, 404) << m;
        EXPECT_EQ(r.code(), "NOT_FOUND") << m;
        EXPECT_EQ(r.body["message"], "接口不存在") << m;
    }
}

// Outside /api an unknown path is not an error: it gets the HTML page, so that reloading a route
// handled in the browser works.
TEST_F(ApiFixture, FrontEndIsServedForClientRoutes) {
    for (std::string path : {"/", "/index.html", "/some/client/route"}) {
        auto r = get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_NE(r.raw.find("<html"), std::string::npos) << path;
    }
}

TEST_F(ApiFixture, BadBodiesAre400AndNever500) {
    // In order: text that isn't JSON, valid JSON that isn't an object, a string with invalid
    // UTF-8, and no body at all.
    const std::string cases[] = {"not json", "[1,2]", "{\"username\": \"\xff\xfe\", \"password\": \"x\"}", ""};
    for (const auto& body : cases) {
        auto r = send("POST", "/api/login", body, "");
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.code(), "BAD_REQUEST") << body;
    }
    auto big = send("POST", "/api/login", std::string(kMaxJsonBody + 10, ' '), "");
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.code(), "BAD_REQUEST");
}

// Deeply nested values are refused while parsing: building, copying or freeing one recurses once per
// level, and a few hundred kilobytes of brackets would end the process.
TEST(Values, ParseLimitedRefusesDeepNesting) {
    auto nested = [](size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // The limit is inclusive, and objects count as levels too: wrapping kMaxJsonDepth arrays in an
    // object goes one level over, and wrapping one fewer fits exactly. Refused input comes back as
    // a discarded value, not as an exception, so callers have to test for it.
    EXPECT_FALSE(util::parseLimited(nested(util::kMaxJsonDepth, '[', ']')).is_discarded());
    EXPECT_TRUE(util::parseLimited(nested(util::kMaxJsonDepth + 1, '[', ']')).is_discarded());
    EXPECT_TRUE(util::parseLimited("{\"a\":" + nested(util::kMaxJsonDepth, '[', ']') + "}").is_discarded());
    EXPECT_FALSE(util::parseLimited("{\"a\":" + nested(util::kMaxJsonDepth - 1, '[', ']') + "}").is_discarded());
    EXPECT_TRUE(util::parseLimited(std::string(200000, '[')).is_discarded());
    EXPECT_TRUE(util::parseLimited("{\"a\":1").is_discarded());
    EXPECT_EQ(util::parseLimited("{\"a\":[1,{\"b\":2}]}"), json::parse("{\"a\":[1,{\"b\":2}]}"));
}

// So are bodies of too many values, however flat: each one costs tens of bytes once built.
TEST(Values, ParseLimitedRefusesTooManyValues) {
    auto arrays = [](size_t n) {  // the outer array and n empty ones: n + 1 values
        std::string s = "[";
        for (size_t i = 0; i < n; ++i) s += i ? ",[]" : "[]";
        return s + "]";
    };
    // The outer array counts as a value itself, so kMaxJsonValues - 1 inner arrays reach the limit
    // exactly and one more exceeds it.
    EXPECT_FALSE(util::parseLimited(arrays(util::kMaxJsonValues - 1)).is_discarded());
    EXPECT_TRUE(util::parseLimited(arrays(util::kMaxJsonValues)).is_discarded());
    std::string fields = "{";
    // The names k0, k1 and so on are distinct, so no member replaces another. With the object
    // itself there is one value more than allowed.
    for (size_t i = 0; i < util::kMaxJsonValues; ++i) fields += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    EXPECT_TRUE(util::parseLimited(fields + "}").is_discarded());
}

TEST_F(ApiFixture, DeeplyNestedBodiesAreRefusedAndTheServerLivesOn) {
    const std::string deep =
        "{\"username\":" + std::string(65536, '[') + std::string(65536, ']') + ",\"password\":\"x\"}";
    for (std::string path : {"/api/login", "/api/elders"}) {
        // Login is sent without a token and the other path with one, so the body and not a missing
        // token decides the answer.
        auto r = send("POST", path, deep, path == "/api/login" ? "" : tokenFor("admin"));
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(r.code(), "BAD_REQUEST") << path << " " << r.raw;
    }
    // Unclosed brackets up to the body limit.
    auto open = send("POST", "/api/login", "{\"username\":" + std::string(kMaxJsonBody - 20, '['), "");
    EXPECT_EQ(open.status, 400);
    EXPECT_EQ(get("/api/health").status, 200);
}

// Bodies the HTTP layer would otherwise inflate or read without the JSON limit. Each carries a valid
// login, so a body that got through would create a session. The refusal comes before the body is read;
// the client may then see the connection reset instead of the 400, which is just as good a refusal.
TEST_F(ApiFixture, CompressedChunkedAndStrayMultipartBodiesAreRefused) {
    const std::string login = json{{"username", "admin"}, {"password", hw::config::kInitialAdminPassword}}.dump();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server().port()) + "\r\n";
    // The "\r\n" before the body is the blank line that ends the head, so each headers string must
    // close its own last line.
    auto post = [&](const std::string& headers, const std::string& body) {
        return "POST /api/login HTTP/1.1\r\n" + host + headers + "\r\n" + body;
    };
    auto length = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; };
    const std::string chunked = std::to_string(login.size()) + "\r\n" + login + "\r\n0\r\n\r\n";
    const std::string boundary = "XyZ";
    const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nadmin\r\n--XyZ--\r\n";
    // The gzip and brotli bodies are in fact plain JSON: the Content-Encoding header alone must be
    // enough for a refusal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gzip", post("Content-Type: application/json\r\nContent-Encoding: gzip\r\n" + length(login), login)},
        {"brotli", post("Content-Type: application/json\r\nContent-Encoding: br\r\n" + length(login), login)},
        {"chunked", post("Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n", chunked)},
        {"multipart", post("Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" + length(form), form)},
    };
    for (const auto& [name, request] : cases) {
        std::string answer = test::rawExchange(server().port(), request);
        if (!answer.empty()) {
            EXPECT_EQ(test::statusOf(answer), 400) << name << ": " << answer;
            EXPECT_NE(answer.find("BAD_REQUEST"), std::string::npos) << name;
        }
    }
    // This check covers the cases with an empty answer, where there is no status to look at: a
    // login that was carried out would have left a session.
    EXPECT_EQ(server().sessions().size(), 0u);
    EXPECT_EQ(get("/api/health").status, 200);
}

TEST_F(ApiFixture, AnswersAreNeitherCompressedNorCutIntoRanges) {
    // A range honoured here would cut the JSON after six bytes and answer 206. The server must
    // ignore both headers and send the whole body with 200.
    auto r = send("GET", "/api/health", "", "", {{"Accept-Encoding", "gzip, deflate, br"}, {"Range", "bytes=0-5"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.headers.has("Content-Encoding"));
    EXPECT_EQ(r.body["code"], 0);
    auto page = send("GET", "/", "", "", {{"Range", "bytes=0-,0-,0-,0-"}});
    EXPECT_EQ(page.status, 200);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test for either spelling. A multi-range answer would begin with a part boundary instead of
    // the page.
    EXPECT_EQ(page.raw.rfind("<!doctype", 0) == 0 || page.raw.rfind("<!DOCTYPE", 0) == 0, true);
}

TEST_F(ApiFixture, CloseDoesNotWaitForATricklingClient) {
    // A client that sends half a request and stalls.
    test::RawSocket slow(server().port());
    ASSERT_TRUE(slow.sendAll("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{"));
    // Gives the server time to accept the connection and start on the request before it is told to
    // close.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    // The client's socket stays open throughout. The server gets 200 ms to finish, and the 3
    // second bound leaves room for a slow machine while still failing if close waited for the rest
    // of the body.
    server().close(std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // An abandoned worker may still touch the server: keep it reachable until the process ends.
    static Server* abandoned = server_.release();
    (void)abandoned;
}

}  // namespace
}  // namespace hw::api
