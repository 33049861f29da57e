#include "api/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "config/build_settings.h"
#include "support/api_fixture.h"

namespace hw::api {
namespace {

TEST(Values, ToInt) {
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
        EXPECT_EQ(got.type(), want.type()) << in.dump();
    }
}

// A request as the router would hand it to a handler for `route`.
struct FakeRequest {
    httplib::Request req;
    httplib::Response res;
    std::vector<std::string> names;
    FakeRequest(const std::string& pattern, const std::string& path, const std::string& query = "") {
        static const std::regex re("/api/items/([^/]*)");
        req.path = path;
        std::regex_match(req.path, req.matches, re);
        names = {"id"};
        (void)pattern;
        if (!query.empty()) httplib::detail::parse_query_text(query, req.params);
    }
};

// Handlers' view of a request, built without going over the network.
using CtxTest = test::ApiFixture;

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
        FakeRequest f("/items/:id", "/api/items/" + id);
        Ctx c(server(), f.req, f.res, f.names);
        if (want) {
            EXPECT_EQ(c.pathID(), *want) << id;
        } else {
            try {
                c.pathID();
                ADD_FAILURE() << "accepted " << id;
            } catch (const Failure& e) {
                EXPECT_EQ(e.status, 400);
                EXPECT_EQ(e.code, "BAD_REQUEST");
                EXPECT_EQ(e.message, "参数不合法");
            }
        }
    }
}

TEST_F(CtxTest, PageParams) {
    struct Case {
        std::string query;
        int64_t page, size, offset;
    };
    const Case cases[] = {
        {"", 1, 20, 0},
        {"page=0&page_size=500", 1, 200, 0},
        {"page=abc&page_size=-5", 1, 20, 0},
        {"page=3&page_size=10", 3, 10, 20},
        {"page=2", 2, 20, 20},
        {"page=1&page_size=99999999999999999999", 1, 200, 0},
        {"page_size=000", 1, 20, 0},
    };
    for (const auto& c : cases) {
        FakeRequest f("/items/:id", "/api/items/1", c.query);
        Ctx ctx(server(), f.req, f.res, f.names);
        Page p = ctx.page();
        EXPECT_EQ(p.page, c.page) << c.query;
        EXPECT_EQ(p.size, c.size) << c.query;
        EXPECT_EQ(p.offset, c.offset) << c.query;
    }
}

TEST_F(CtxTest, FilterTreatsEmptyAndAllAsNoFilter) {
    FakeRequest f("/items/:id", "/api/items/1", "a=&b=%E5%85%A8%E9%83%A8&c=%20%E5%9C%A8%E4%BD%8F%20");
    Ctx ctx(server(), f.req, f.res, f.names);
    EXPECT_FALSE(ctx.filter("a"));
    EXPECT_FALSE(ctx.filter("b"));
    EXPECT_EQ(ctx.filter("c"), "在住");
    EXPECT_FALSE(ctx.filter("missing"));
}

class RowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = db::Database::open((dir.path / "t.db").string());
        db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score INTEGER, note TEXT, updated_at TEXT)");
    }
    test::TempDir dir;
    std::unique_ptr<db::Database> db;
};

TEST_F(RowsTest, InsertRowNormalisesAndIgnoresUnlistedKeys) {
    json v = {{"name", "  王芳 "}, {"score", 81.0}, {"note", nullptr}, {"id", 99}, {"evil", "x"}};
    int64_t id = db->read([&](Conn& c) { return insertRow(c, "t", v, {"name", "score", "note"}); });
    json row = db->one("SELECT * FROM t WHERE id=?", {id});
    EXPECT_NE(id, 99);
    EXPECT_EQ(row["name"], "王芳");
    EXPECT_TRUE(row["score"].is_number_integer());
    EXPECT_EQ(row["score"], 81);
    EXPECT_TRUE(row["note"].is_null());
}

TEST_F(RowsTest, NothingToWriteIsAnErrorWithoutSql) {
    db->read([&](Conn& c) {
        try {
            insertRow(c, "t", {{"other", 1}}, {"name"});
            ADD_FAILURE();
        } catch (const db::Error& e) {
            EXPECT_STREQ(e.what(), "没有可保存的字段");
        }
        try {
            updateRow(c, "t", 1, json::object(), {"name"}, true);
            ADD_FAILURE();
        } catch (const db::Error& e) {
            EXPECT_STREQ(e.what(), "没有可更新的字段");
        }
    });
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(RowsTest, UpdateRowTouchesUpdatedAtOnlyWhenAsked) {
    db->exec("INSERT INTO t (id, name) VALUES (1, 'a')");
    db->read([&](Conn& c) { updateRow(c, "t", 1, {{"name", "b"}}, {"name"}, false); });
    EXPECT_TRUE(db->one("SELECT updated_at FROM t")["updated_at"].is_null());
    db->read([&](Conn& c) { updateRow(c, "t", 1, {{"name", "c"}}, {"name"}, true); });
    json row = db->one("SELECT name, updated_at FROM t");
    EXPECT_EQ(row["name"], "c");
    EXPECT_TRUE(row["updated_at"].is_string());
}

TEST_F(RowsTest, LikeMatchesWildcardsLiterally) {
    db->exec("INSERT INTO t (name) VALUES ('50%折扣'), ('5000'), ('a_b'), ('axb')");
    auto count = [&](const std::string& q) {
        Where w;
        w.like({"name"}, q);
        return db->scalar("SELECT COUNT(*) FROM t" + w.sql, w.args).get<int64_t>();
    };
    EXPECT_EQ(count("50%"), 1);
    EXPECT_EQ(count("a_b"), 1);
    EXPECT_EQ(count("  "), 4);  // blank q is no filter
}

TEST_F(RowsTest, NestedUseOfTheConnectionThrowsInsteadOfHanging) {
    EXPECT_THROW(db->transaction([&](Conn&) { db->scalar("SELECT 1"); }), db::Error);
    EXPECT_THROW(db->read([&](Conn&) { return db->read([](Conn& c) { return c.scalar("SELECT 1"); }); }), db::Error);
    // The connection is free again afterwards.
    EXPECT_EQ(db->scalar("SELECT 1"), 1);
}

TEST_F(RowsTest, SimultaneousDocumentNumbersNeverCollide) {
    db->exec("CREATE TABLE doc (id INTEGER PRIMARY KEY AUTOINCREMENT, no TEXT NOT NULL UNIQUE)");
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 25; ++k) try {
                    db->transaction(
                        [](Conn& c) { c.exec("INSERT INTO doc(no) VALUES(?)", {documentNumber(c, "doc", "D", 4)}); });
                } catch (const db::Error&) {
                    ++failures;
                }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(DISTINCT no) FROM doc"), 200);
}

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
            EXPECT_EQ(r.headers.find("Access-Control-Allow-Origin")->second, origin);
            EXPECT_EQ(r.headers.find("Vary")->second, "Origin");
            EXPECT_EQ(r.headers.find("Access-Control-Allow-Headers")->second, "Authorization,Content-Type");
            EXPECT_EQ(r.headers.find("Access-Control-Allow-Methods")->second, "GET,POST,PUT,DELETE,OPTIONS");
            EXPECT_EQ(r.headers.find("Access-Control-Expose-Headers")->second, "Content-Disposition");
        } else {
            EXPECT_EQ(r.headers.count("Access-Control-Allow-Origin"), 0u) << origin;
        }
    }
}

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

TEST_F(ApiFixture, UnknownApiPathIsEnvelope404ForEveryMethod) {
    for (std::string m : {"GET", "POST", "PUT", "DELETE"}) {
        auto r = send(m, "/api/no-such-thing", "{}", "");
        EXPECT_EQ(r.status, 404) << m;
        EXPECT_EQ(r.code(), "NOT_FOUND") << m;
        EXPECT_EQ(r.body["message"], "接口不存在") << m;
    }
}

TEST_F(ApiFixture, FrontEndIsServedForClientRoutes) {
    for (std::string path : {"/", "/index.html", "/some/client/route"}) {
        auto r = get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_NE(r.raw.find("<html"), std::string::npos) << path;
    }
}

TEST_F(ApiFixture, BadBodiesAre400AndNever500) {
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
    EXPECT_FALSE(parseLimited(nested(kMaxJsonDepth, '[', ']')).is_discarded());
    EXPECT_TRUE(parseLimited(nested(kMaxJsonDepth + 1, '[', ']')).is_discarded());
    EXPECT_TRUE(parseLimited("{\"a\":" + nested(kMaxJsonDepth, '[', ']') + "}").is_discarded());
    EXPECT_FALSE(parseLimited("{\"a\":" + nested(kMaxJsonDepth - 1, '[', ']') + "}").is_discarded());
    EXPECT_TRUE(parseLimited(std::string(200000, '[')).is_discarded());
    EXPECT_TRUE(parseLimited("{\"a\":1").is_discarded());
    EXPECT_EQ(parseLimited("{\"a\":[1,{\"b\":2}]}"), json::parse("{\"a\":[1,{\"b\":2}]}"));
}

TEST_F(ApiFixture, DeeplyNestedBodiesAreRefusedAndTheServerLivesOn) {
    const std::string deep =
        "{\"username\":" + std::string(65536, '[') + std::string(65536, ']') + ",\"password\":\"x\"}";
    for (const std::string& path : {"/api/login", "/api/elders"}) {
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
    const std::string login = json{{"username", "admin"}, {"password", hw::build::kInitialAdminPassword}}.dump();
    using Attempt = std::function<httplib::Result(httplib::Client&)>;
    const std::vector<std::pair<std::string, Attempt>> cases = {
        {"gzip",
         [&](httplib::Client& c) {
             c.set_compress(true);
             return c.Post("/api/login", login, "application/json");
         }},
        {"brotli",
         [&](httplib::Client& c) {
             return c.Post("/api/login", {{"Content-Encoding", "br"}}, login, "application/json");
         }},
        {"chunked",
         [&](httplib::Client& c) {
             return c.Post(
                 "/api/login",
                 [&](size_t, httplib::DataSink& sink) {
                     sink.write(login.data(), login.size());
                     sink.done();
                     return true;
                 },
                 "application/json");
         }},
        {"multipart",
         [&](httplib::Client& c) {
             httplib::MultipartFormDataItems items = {{"username", "admin", "", ""}, {"password", "x", "", ""}};
             return c.Post("/api/login", items);
         }},
    };
    for (const auto& [name, attempt] : cases) {
        httplib::Client c("127.0.0.1", server().port());
        auto r = attempt(c);
        if (r) {
            EXPECT_EQ(r->status, 400) << name;
            EXPECT_NE(r->body.find("BAD_REQUEST"), std::string::npos) << name;
        }
    }
    EXPECT_EQ(server().sessions().size(), 0u);
    EXPECT_EQ(get("/api/health").status, 200);
}

TEST_F(ApiFixture, AnswersAreNeitherCompressedNorCutIntoRanges) {
    auto r = send("GET", "/api/health", "", "", {{"Accept-Encoding", "gzip, deflate, br"}, {"Range", "bytes=0-5"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.count("Content-Encoding"), 0u);
    EXPECT_EQ(r.body["code"], 0);
    auto page = send("GET", "/", "", "", {{"Range", "bytes=0-,0-,0-,0-"}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.raw.rfind("<!doctype", 0) == 0 || page.raw.rfind("<!DOCTYPE", 0) == 0, true);
}

TEST_F(ApiFixture, CloseDoesNotWaitForATricklingClient) {
    // A client that sends half a request and stalls.
    httplib::Client slow("127.0.0.1", server().port());
    std::thread t([&] {
        slow.Post(
            "/api/login",
            [](size_t, httplib::DataSink&) {
                std::this_thread::sleep_for(std::chrono::seconds(4));
                return false;
            },
            "application/json");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    server().close(std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    t.join();
    // An abandoned worker may still touch the server: keep it reachable until the process ends.
    static Server* abandoned = server_.release();
    (void)abandoned;
}

}  // namespace
}  // namespace hw::api
