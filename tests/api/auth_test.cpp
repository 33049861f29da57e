/*
 * Checks sign-in, sessions and role rights from both sides. The plain TEST cases call the hashing,
 * token and access-table functions directly, while the ApiFixture cases send requests to a running
 * server and then read its database and session store. A login yields a token, and later requests
 * present that token to show which user, menus and residents its session reaches. Some cases skip
 * the login and put a hand-made Session into the store, so that role, floor and bound resident can
 * be set freely. The expected tables are spelled out here, so a change to roles, menus or gates
 * must be made in both places.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "api/access.h"

#include "config/build_settings.h"
#include "crypto/crypto.h"
#include "support/api_fixture.h"

namespace hw::api {
namespace {

using test::ApiFixture;

TEST(Crypto, BcryptHashesVerifyAndLongPasswordsAreRefused) {
    auto h = crypto::hashPassword("admin123");
    ASSERT_TRUE(h);
    // The salt makes the rest of a hash unpredictable, so only its head is compared: version 2b
    // and cost 10, which means 2^10 = 1024 rounds. With position 0, rfind looks at the start of
    // the string and nowhere else.
    EXPECT_EQ(h->rfind("$2b$10$", 0), 0u);
    EXPECT_TRUE(crypto::verifyPassword("admin123", *h));
    EXPECT_FALSE(crypto::verifyPassword("admin124", *h));
    // A well-known "$2a$" test vector, as other bcrypt implementations write it.
    EXPECT_TRUE(crypto::verifyPassword("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
    EXPECT_FALSE(crypto::verifyPassword("U*V", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
    // bcrypt takes in at most 72 bytes, so two longer passwords that share their first 72 would
    // match each other. Hashing therefore yields nothing for 73 bytes, while 72, the last allowed
    // length, still works.
    EXPECT_FALSE(crypto::hashPassword(std::string(73, 'a')));
    EXPECT_TRUE(crypto::hashPassword(std::string(72, 'a')));
    // A stored value that is no bcrypt hash counts as a mismatch and does not throw.
    EXPECT_FALSE(crypto::verifyPassword("x", "not a hash"));
}

// Two hex digits encode one byte, so 48 characters carry 24 bytes, or 192 bits. Upper-case digits
// would fail the character check.
TEST(Crypto, TokensAre48LowerHexAndDistinct) {
    std::string a = randomToken(), b = randomToken();
    EXPECT_EQ(a.size(), 48u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// An unknown name and a wrong password get the same status and words, so the answer does not tell
// which accounts exist. The disabled account is reported even though the password sent is wrong,
// so that state takes precedence over a password mismatch. Blank, missing or non-string fields and
// unreadable JSON all end as the same 400. Names are case-sensitive: "Admin" is not "admin".
TEST_F(ApiFixture, LoginFailures) {
    struct Case {
        std::string body;
        int status;
        std::string code, message;
    };
    const Case cases[] = {
        {R"({"username":"admin","password":"wrong"})", 401, "LOGIN_FAILED", "账号或密码错误"},
        {R"({"username":"nobody","password":"x"})", 401, "LOGIN_FAILED", "账号或密码错误"},
        {R"({"username":"Admin","password":"admin123"})", 401, "LOGIN_FAILED", "账号或密码错误"},
        {R"({"username":"audit","password":"wrong"})", 403, "USER_DISABLED", "账号已停用，请联系管理员"},
        {R"({"username":"  ","password":"x"})", 400, "BAD_REQUEST", "请输入账号与密码"},
        {R"({"username":"admin","password":""})", 400, "BAD_REQUEST", "请输入账号与密码"},
        {R"({"username":"admin"})", 400, "BAD_REQUEST", "请输入账号与密码"},
        {R"({"username":1,"password":2})", 400, "BAD_REQUEST", "请输入账号与密码"},
        {"{broken", 400, "BAD_REQUEST", "请输入账号与密码"},
    };
    for (const auto& c : cases) {
        // The body goes out as raw text because one case is not valid JSON.
        auto r = send("POST", "/api/login", c.body, "");
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.code(), c.code) << c.body;
        EXPECT_EQ(r.body["message"], c.message) << c.body;
        EXPECT_FALSE(r.body.contains("data")) << c.body;
    }
    // Failed logins leave no trace.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sys_log WHERE action='登录' AND created_at>=?", {now().substr(0, 10)}),
              0);
    // No login in this test succeeds, so the store must still be empty. A helper that signs in,
    // called earlier in this test, would break the count.
    EXPECT_EQ(server().sessions().size(), 0u);
}

TEST_F(ApiFixture, AdminLoginAnswersUserMenusAndWritesTheLog) {
    // The spaces around the name are deliberate: the login must trim them, and the answer and the
    // log must both carry the bare "admin".
    auto r = post("/api/login", {{"username", " admin "}, {"password", hw::config::kInitialAdminPassword}});
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["token"].get<std::string>().size(), 48u);
    EXPECT_EQ(d["menus"].size(), 18u);
    EXPECT_EQ(d["user"]["account"], "admin");
    EXPECT_EQ(d["user"]["role"], "admin");
    EXPECT_EQ(d["user"]["role_name"], "院长 / 管理员");
    EXPECT_EQ(d["user"]["elder_id"], 0);
    // A time written as "YYYY-MM-DD HH:MM:SS" has 10 + 1 + 8 = 19 characters.
    EXPECT_EQ(d["server_now"].get<std::string>().size(), 19u);
    json log = db().one("SELECT * FROM sys_log WHERE action='登录' ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["username"], "admin");
    EXPECT_EQ(log["module"], "系统");
    EXPECT_EQ(log["target"], "admin");
    EXPECT_EQ(log["after_value"], "登录成功");
    EXPECT_EQ(log["ip"], "127.0.0.1");
    EXPECT_TRUE(db().one("SELECT last_login_at FROM sys_user WHERE username='admin'")["last_login_at"].is_string());

    std::string token = d["token"];
    // The session behind the new token must give the same user and menus as the login did. Whole
    // JSON values are compared, so a field added to one answer has to be added to the other.
    auto me = get("/api/me", token);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.data()["user"], d["user"]);
    EXPECT_EQ(me.data()["menus"], d["menus"]);
}

// A header, once present, decides alone: a good one wins over a bad query token, and a bad one is
// refused even when the query token is valid. The scheme word must be written "Bearer" exactly,
// and a token short of its first character is not matched.
TEST_F(ApiFixture, TokenHeaderComesFirstThenQuery) {
    std::string token = tokenFor("nurse");
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string query;
        int status;
    };
    const Case cases[] = {
        {{{"Authorization", "Bearer " + token}}, "", 200},
        {{}, "?token=" + token, 200},
        {{{"Authorization", "bearer " + token}}, "", 401},
        {{{"Authorization", "Bearer " + token}}, "?token=unknown", 200},
        {{{"Authorization", "Bearer unknown"}}, "?token=" + token, 401},
        {{}, "", 401},
        {{{"Authorization", "Bearer " + token.substr(1)}}, "", 401},
    };
    for (const auto& c : cases) {
        // The token argument stays empty so that the request carries just the headers and query of
        // its case.
        auto r = send("GET", "/api/nav" + c.query, "", "", c.headers);
        EXPECT_EQ(r.status, c.status) << c.query;
        if (c.status == 401) {
            EXPECT_EQ(r.code(), "UNAUTHORIZED");
            EXPECT_EQ(r.body["message"], "登录已失效，请重新登录");
        }
    }
}

// A form body is no place for the token: only the header or the query parameter.
TEST_F(ApiFixture, ATokenInAFormBodyIsNotTaken) {
    std::string token = tokenFor("nurse");
    auto r = newClient().send("POST", "/api/logout", "token=" + token, "", {}, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.code(), "UNAUTHORIZED");
    // Had the form token been accepted, the logout would have ended this session; a 200 here
    // proves that it is still alive.
    EXPECT_EQ(get("/api/me", token).status, 200);
}

TEST_F(ApiFixture, LogoutEndsTheSessionAndIsLogged) {
    std::string token = login("nurse", hw::config::kInitialStaffPassword);
    auto r = post("/api/logout", json::object(), token);
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.data().is_null());
    // The same token is tried again: logging out must end the session on the server, not merely
    // answer 200.
    EXPECT_EQ(get("/api/me", token).status, 401);
    json log = db().one("SELECT * FROM sys_log WHERE action='退出' ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["username"], "nurse");
    EXPECT_EQ(log["after_value"], "退出登录");
}

// Order counts here as well as content: roles are compared by position and menus as ordered lists,
// so moving an entry in the program's table fails this test.
TEST(Access, RoleAndMenuTables) {
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> want = {
        {"admin",
         "院长 / 管理员",
         {"home", "elder", "bed", "careplan", "carelog", "med", "vital", "meal", "activity", "family", "incident",
          "staff", "fee", "supply", "report", "setting", "log", "about"}},
        {"nurse_head",
         "护理部主任",
         {"home", "elder", "bed", "careplan", "carelog", "med", "vital", "incident", "staff", "family", "report",
          "about"}},
        {"nurse", "护士", {"home", "elder", "careplan", "carelog", "med", "vital", "incident", "about"}},
        {"caregiver", "护理员", {"home", "elder", "carelog", "vital", "about"}},
        {"doctor", "医生", {"home", "elder", "med", "vital", "incident", "about"}},
        {"rehab", "康复师", {"home", "elder", "careplan", "activity", "about"}},
        {"dietitian", "营养师 / 食堂", {"home", "meal", "about"}},
        {"social", "社工 / 活动专员", {"home", "activity", "family", "about"}},
        {"finance", "财务收费", {"home", "fee", "report", "about"}},
        {"supply", "后勤物资", {"home", "supply", "meal", "about"}},
        {"family", "家属（只读）", {"home", "elder", "fee", "about"}},
        {"audit", "外聘审计（只读）", {"home", "report", "log", "about"}},
    };
    // This stops the test on a length mismatch, since the loop below indexes roles() with
    // positions taken from the expected list.
    ASSERT_EQ(roles().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& [code, name, menus] = want[i];
        EXPECT_EQ(roles()[i].code, code);
        EXPECT_EQ(roleName(code), name);
        EXPECT_EQ(*menusOf(code), menus) << code;
    }
    // An unknown role code yields an empty name, not an error.
    EXPECT_EQ(roleName("ghost"), "");
}

// Both accounts are signed in, so the answer is 403 for lacking the right, not 401 for lacking a
// session. The nurse and the read-only family role get the same words.
TEST_F(ApiFixture, GatesAnswerTheirOwnRefusals) {
    auto write = post("/api/elders", {{"name", "x"}}, tokenFor("nurse"));
    EXPECT_EQ(write.status, 403);
    EXPECT_EQ(write.code(), "FORBIDDEN");
    EXPECT_EQ(write.body["message"], "当前角色无权执行该操作");
    auto family = post("/api/beds/1/release", json::object(), tokenFor("family_md001"));
    EXPECT_EQ(family.status, 403);
    EXPECT_EQ(family.body["message"], "当前角色无权执行该操作");
}

TEST_F(ApiFixture, EveryRoleGetsItsMenus) {
    for (const auto& role : roles()) {
        // The session goes straight into the store, so a role can be tested without an account or
        // password for it. The answer must follow from the role held in the session.
        Session s;
        s.Token = randomToken();
        s.Username = "u";
        s.Role = std::string(role.code);
        server().sessions().put(s);
        auto r = get("/api/nav", s.Token);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.data()["role"], role.code);
        EXPECT_EQ(r.data()["role_name"], role.name);
        EXPECT_EQ(r.data()["menus"], json(*menusOf(role.code))) << role.code;
        EXPECT_EQ(r.data()["menus"].front(), "home");
        EXPECT_EQ(r.data()["menus"].back(), "about");
    }
    // A session whose role is in no table still gets its answer read: menus is null, not an empty
    // list, and the role name is empty.
    Session odd;
    odd.Token = randomToken();
    odd.Role = "ghost";
    server().sessions().put(odd);
    auto r = get("/api/nav", odd.Token);
    EXPECT_TRUE(r.data()["menus"].is_null());
    EXPECT_EQ(r.data()["role_name"], "");
}

TEST_F(ApiFixture, EndingAnAccountsSessionsRevokesEveryToken) {
    // Each login opens a session of its own, so one account can hold several tokens at once. Here
    // the caregiver has two and the nurse one.
    std::string a = login("caregiver", hw::config::kInitialStaffPassword);
    std::string b = login("caregiver", hw::config::kInitialStaffPassword);
    std::string other = login("nurse", hw::config::kInitialStaffPassword);
    int64_t id = db().scalar("SELECT id FROM sys_user WHERE username='caregiver'").get<int64_t>();
    // The return value is the number of sessions ended: both of the caregiver's, with the nurse's
    // left alone.
    EXPECT_EQ(server().sessions().endForUser(id), 2u);
    EXPECT_EQ(get("/api/me", a).status, 401);
    EXPECT_EQ(get("/api/me", b).status, 401);
    EXPECT_EQ(get("/api/me", other).status, 200);
}

// The writing roles of every module, written out independently of the program's table.
TEST(Access, GateTable) {
    // The admin is left out of these sets because the check below adds that role to every module.
    // An empty set therefore means that the admin alone may write.
    const std::vector<std::pair<std::string, std::set<std::string>>> want = {
        {"elders", {"nurse_head"}},
        {"beds", {"nurse_head"}},
        {"care_plans", {"nurse_head", "rehab"}},
        {"care_tasks", {"nurse_head", "nurse", "caregiver"}},
        {"orders", {"doctor", "nurse"}},
        {"dispenses", {"nurse"}},
        {"vitals", {"nurse_head", "nurse", "caregiver", "doctor"}},
        {"meals", {"dietitian", "supply"}},
        {"activities", {"rehab", "social"}},
        {"visits", {"nurse_head", "social"}},
        {"incidents", {"nurse_head", "nurse", "doctor"}},
        {"staff", {"nurse_head"}},
        {"bills", {"finance"}},
        {"supplies", {"supply"}},
        {"settings", {}},
        {"backup", {}},
        {"logs", {}},
        {"no_such_module", {}},
    };
    // Every role is tried on every module, 18 × 12 = 216 pairs, so a right granted by mistake
    // shows up as well as a missing one. The made-up module shows that the admin may write even to
    // an unknown name, and nobody else may.
    for (const auto& [module, writers] : want)
        for (const auto& r : roles())
            EXPECT_EQ(mayWrite(r.code, module), r.code == "admin" || writers.count(r.code) > 0)
                << r.code << " " << module;
}

// The reading gates and the export and identity-number rules, likewise.
TEST(Access, ReadingExportAndIdentityTables) {
    // Each row is page, role, answer, while mayRead takes the role first. Both are strings, so a
    // swapped call would still compile.
    const std::vector<std::tuple<std::string, std::string, bool>> reads = {
        {"users", "audit", true},   {"users", "nurse_head", false},   {"logs", "nurse_head", true},
        {"logs", "audit", true},    {"logs", "nurse", false},         {"backups", "audit", false},
        {"backups", "admin", true}, {"no_such_page", "audit", false},
    };
    for (const auto& [page, role, ok] : reads) EXPECT_EQ(mayRead(role, page), ok) << page << " " << role;
    // Reading does not imply exporting: nurse_head may read the logs above but may not export
    // them, while audit may do both.
    const std::vector<std::tuple<std::string, std::string, bool>> exports = {
        {"elders", "nurse", true},   {"elders", "caregiver", false}, {"tasks", "audit", true},
        {"vitals", "doctor", true},  {"bills", "finance", true},     {"bills", "nurse", false},
        {"logs", "audit", true},     {"logs", "nurse_head", false},  {"incidents", "doctor", true},
        {"elders", "family", false}, {"logs", "admin", true},
    };
    for (const auto& [module, role, ok] : exports) EXPECT_EQ(mayExport(role, module), ok) << module << " " << role;
    for (const auto& r : roles())
        EXPECT_EQ(seesFullIdCard(r.code), r.code == "admin" || r.code == "nurse_head" || r.code == "nurse") << r.code;
}

// Which residents each kind of session finds in a scoped list.
TEST_F(ApiFixture, ElderScope) {
    // The first resident not marked as deleted stands in as the one a family account is bound to.
    int64_t bound = db().scalar("SELECT id FROM elder WHERE is_deleted=0 ORDER BY id LIMIT 1").get<int64_t>();
    std::string floor =
        db().scalar("SELECT r.floor FROM elder e JOIN room r ON r.id=e.room_id LIMIT 1").get<std::string>();
    auto ids = [&](const std::string& sql, const db::Args& args) {
        std::set<int64_t> out;
        for (const auto& row : db().rows(sql, args)) out.insert(row["id"].get<int64_t>());
        return out;
    };
    std::set<int64_t> all = ids("SELECT id FROM elder WHERE is_deleted=0", {});
    std::set<int64_t> onFloor =
        ids("SELECT e.id FROM elder e JOIN room r ON r.id=e.room_id WHERE e.is_deleted=0 AND r.floor=?", {floor});
    // If every resident lived on the chosen floor, the filtered and unfiltered lists would be
    // equal and the caregiver cases would prove nothing.
    ASSERT_LT(onFloor.size(), all.size());
    struct Case {
        std::string role, floor;
        int64_t elder;
        std::set<int64_t> seen;
    };
    // A family session bound to resident 0 sees nobody, whereas a caregiver with an empty floor
    // sees everyone. The nurse has both a floor and a resident set, and neither narrows the list.
    const Case cases[] = {
        {"family", "", bound, {bound}}, {"family", "", 0, {}},        {"caregiver", floor, 0, onFloor},
        {"caregiver", "", 0, all},      {"nurse", floor, bound, all},
    };
    for (const auto& c : cases) {
        Session s;
        s.Token = randomToken();
        s.Username = c.role;
        s.Role = c.role;
        s.Floor = c.floor;
        s.ElderID = c.elder;
        server().sessions().put(s);
        // The page must be large enough for all residents at once, because the ids found are
        // compared as a complete set.
        test::Reply r = get("/api/elders?page_size=200", s.Token);
        ASSERT_EQ(r.status, 200) << r.raw;
        std::set<int64_t> seen;
        for (const auto& row : r.data()["list"]) seen.insert(row["id"].get<int64_t>());
        EXPECT_EQ(seen, c.seen) << c.role << " " << c.floor << " " << c.elder;
    }
}

// Only the after value is replaced when empty; an empty before value is stored as it is. The
// function is called directly, with a session that is not in the store.
TEST_F(ApiFixture, EmptyAuditValuesStoreADash) {
    Session s;
    s.Username = "nurse";
    auditSession(server(), s, "127.0.0.1", "测试", "修改", "x", "", "");
    json log = db().one("SELECT before_value, after_value FROM sys_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["before_value"], "");
    EXPECT_EQ(log["after_value"], "-");
}

}  // namespace
}  // namespace hw::api
