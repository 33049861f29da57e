// Accounts, roles, parameters and the operation log over HTTP against the seeded demonstration data.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "assets/assets.h"
#include "config/build_settings.h"
#include "support/api_fixture.h"
#include "util/text.h"

namespace hw::test {
namespace {

// The password the tests use to log in to the seeded staff accounts, and the one that must stop
// working after a reset.
const std::string kStaffPw = config::kInitialStaffPassword;

// Helpers for tests that compare what the API answers with what the tables hold. Refusal tests
// take a snapshot first, send their requests and compare again. Tokens they need are best fetched
// before the snapshot, because a login adds a log row and would change the highest log id.
class SystemApi : public ApiFixture {
protected:
    int64_t userId(const std::string& username) { return num("SELECT id FROM sys_user WHERE username=?", {username}); }
    json user(const std::string& username) { return db().one("SELECT * FROM sys_user WHERE username=?", {username}); }
    // Builds a complete, valid body, so that a test can vary the username or password and know
    // that nothing else causes a refusal.
    json newNurse(const std::string& username, const std::string& password) {
        return {{"username", username}, {"password", password}, {"name", "王护士"}, {"role", "nurse"}};
    }
    // The account rows and the log, which a refused request must leave as they were.
    json snapshot() { return {db().rows("SELECT * FROM sys_user ORDER BY id"), num("SELECT MAX(id) FROM sys_log")}; }
};

// ---- accounts ----

TEST_F(SystemApi, CreateAccountLogsInAndIsListedWithoutItsHash) {
    Reply r = post("/api/users",
                   {{"username", " caregiver02 "},
                    {"password", "pass-word"},
                    {"name", " 赵阿姨 "},
                    {"role", "caregiver"},
                    {"floor", "2 楼西区"}},
                   admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    int64_t id = r.data()["id"];
    // Looked up without the surrounding spaces, so this finds a row only if the username was
    // trimmed before it was stored.
    json u = user("caregiver02");
    EXPECT_EQ(u["id"], id);
    EXPECT_EQ(u["name"], "赵阿姨");
    EXPECT_EQ(u["floor"], "2 楼西区");
    // Neither the resident nor the status was sent; 0 and 启用 are the defaults.
    EXPECT_EQ(u["elder_id"], 0);
    EXPECT_EQ(u["status"], "启用");
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    // The prefix marks a bcrypt hash with cost 10.
    EXPECT_EQ(u["password_hash"].get<std::string>().rfind("$2b$10$", 0), 0u);
    json log = lastLog();
    EXPECT_EQ(log["module"], "账号与权限");
    EXPECT_EQ(log["action"], "新增账号");
    EXPECT_EQ(log["target"], "caregiver02");
    // The log holds the role's display name, not its code.
    EXPECT_EQ(log["after_value"], "护理员");

    std::string token = login("caregiver02", "pass-word");
    EXPECT_EQ(get("/api/me", token).data()["user"]["floor"], "2 楼西区");

    Reply list = get("/api/users", admin());
    ASSERT_EQ(list.status, 200);
    const json& rows = list.data();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows.front()["username"], "admin");
    EXPECT_EQ(rows.front()["role_name"], "院长 / 管理员");
    EXPECT_EQ(rows.back()["username"], "caregiver02");
    EXPECT_EQ(rows.back()["role_name"], "护理员");
    for (const auto& row : rows) EXPECT_FALSE(row.contains("password_hash")) << row.dump();

    // The display name follows the trimmed code; a code of no role has none.
    db().exec("UPDATE sys_user SET role=' nurse ' WHERE username='caregiver02'");
    // Both roles are written straight to the table, past the API's own checks, because a request
    // could not store a role that does not exist.
    db().exec("UPDATE sys_user SET role='ghost' WHERE username='doctor'");
    const std::map<std::string, std::string> want = {
        {"caregiver02", "护士"}, {"doctor", ""}, {"family_md001", "家属（只读）"}};
    Reply again = get("/api/users", admin());
    for (const auto& row : again.data()) {
        // Accounts that are not in the map are skipped here, but the size check below still
        // applies to them.
        auto it = want.find(row["username"]);
        if (it != want.end()) {
            EXPECT_EQ(row["role_name"], it->second) << row.dump();
        }
        // The exact column count makes an added field show up as a failure, even one that the
        // check for password_hash would miss.
        EXPECT_EQ(row.size(), 10u) << row.dump();
    }
}

// Each case breaks one rule and expects that rule's own message. A password sent as a number
// counts as missing, while a username sent as an object is a format error. The single character 护
// is three bytes and so under the minimum of six. The duplicate case uses the existing account
// nurse; the others use x1, which must not exist at the end.
TEST_F(SystemApi, CreateAccountRefusals) {
    struct Case {
        json body;
        int status;
        std::string code, message;
    };
    const std::string pw72(72, 'p');
    const Case cases[] = {
        {{{"username", ""}, {"password", "123456"}, {"name", "甲"}, {"role", "nurse"}},
         400,
         "VALIDATION",
         "账号、姓名与初始密码不能为空"},
        {{{"username", "x1"}, {"password", "123456"}, {"name", "  "}, {"role", "nurse"}},
         400,
         "VALIDATION",
         "账号、姓名与初始密码不能为空"},
        {{{"username", "x1"}, {"name", "甲"}, {"role", "nurse"}}, 400, "VALIDATION", "账号、姓名与初始密码不能为空"},
        {{{"username", "x1"}, {"password", 123456}, {"name", "甲"}, {"role", "nurse"}},
         400,
         "VALIDATION",
         "账号、姓名与初始密码不能为空"},
        {newNurse("x1", "abcde"), 400, "VALIDATION", "密码长度不能少于 6 位"},
        {newNurse("x1", "护"), 400, "VALIDATION", "密码长度不能少于 6 位"},
        {{{"username", "x1"}, {"password", "123456"}, {"name", "甲"}, {"role", "boss"}},
         400,
         "VALIDATION",
         "角色不存在"},
        {{{"username", "x1"}, {"password", "123456"}, {"name", "甲"}}, 400, "VALIDATION", "角色不存在"},
        {{{"username", "nurse"}, {"password", "123456"}, {"name", "甲"}, {"role", "nurse"}},
         400,
         "VALIDATION",
         "登录账号已存在"},
        {{{"username", "x1"}, {"password", "123456"}, {"name", "甲"}, {"role", "caregiver"}, {"floor", 3}},
         400,
         "VALIDATION",
         "负责楼层须为文字"},
        {{{"username", "x1"}, {"password", "123456"}, {"name", "甲"}, {"role", "family"}, {"elder_id", "一"}},
         400,
         "VALIDATION",
         "绑定长者须为数字"},
        {{{"username", {{"a", 1}}}, {"password", "123456"}, {"name", "甲"}, {"role", "nurse"}},
         400,
         "VALIDATION",
         "登录账号格式不正确"},
        // One byte past bcrypt's limit is refused, not cut to the first 72.
        {newNurse("x1", pw72 + "q"), 500, "SAVE_FAILED", "密码加密失败"},
        {json::array(), 400, "BAD_REQUEST", "表单数据格式不正确"},
    };
    // Both tokens are fetched before the snapshot, since their login rows would otherwise raise
    // the highest log id and look like a trace left by a refused request.
    std::string token = admin(), head = tokenFor("nurse_head");
    json before = snapshot();
    for (const auto& c : cases) expectFailure(post("/api/users", c.body, token), c.status, c.code, c.message);
    expectFailure(send("POST", "/api/users", "{broken", admin()), 400, "BAD_REQUEST", "表单数据格式不正确");
    // The body is valid, so the role of the caller is the only reason left to refuse it.
    expectFailure(post("/api/users", newNurse("x1", "123456"), head), 403, "FORBIDDEN", "当前角色无权执行该操作");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SystemApi, PasswordLengthIsCountedInBytes) {
    // Two Chinese characters are six bytes; five Latin letters are five.
    ASSERT_EQ(post("/api/users", newNurse("nurse02", "护理"), admin()).status, 200);
    // At nine bytes the password is long enough; the refusal comes from the username, taken by the
    // request before.
    expectFailure(post("/api/users", newNurse("nurse02", "护理员"), admin()), 400, "VALIDATION", "登录账号已存在");
    login("nurse02", "护理");
    // 72 bytes are the most bcrypt reads; a longer login attempt is not cut down to match.
    const std::string pw72(72, 'p');
    ASSERT_EQ(post("/api/users", newNurse("nurse03", pw72), admin()).status, 200);
    login("nurse03", pw72);
    // bcrypt reads no more than 72 bytes. If the longer password were cut to that length it would
    // match the stored hash, so the login has to check the length itself.
    expectFailure(post("/api/login", {{"username", "nurse03"}, {"password", pw72 + "x"}}), 401, "LOGIN_FAILED",
                  "账号或密码错误");
}

// Fields left out of an update are not all treated alike. Name and role keep their stored values,
// while floor and resident are taken from the body and become empty and 0 when absent. A caller
// that means to change just the status must therefore send the floor and resident along, or they
// are cleared.
TEST_F(SystemApi, UpdateAccountKeepsEmptyFieldsAndTakesFloorAndResidentFromTheBody) {
    int64_t id = userId("caregiver");
    json name = user("caregiver")["name"];
    Reply r = put("/api/users/" + std::to_string(id), {{"status", "停用"}}, admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    json u = user("caregiver");
    EXPECT_EQ(u["name"], name);
    EXPECT_EQ(u["role"], "caregiver");
    EXPECT_EQ(u["floor"], "");
    EXPECT_EQ(u["elder_id"], 0);
    EXPECT_EQ(u["status"], "停用");
    json log = lastLog();
    EXPECT_EQ(log["action"], "修改账号");
    EXPECT_EQ(log["target"], "caregiver");
    EXPECT_EQ(log["before_value"], "caregiver");
    EXPECT_EQ(log["after_value"], "caregiver / 停用");

    int64_t fam = userId("family_md001");
    // A full update for contrast: the name is stored trimmed and the resident is taken as sent.
    ASSERT_EQ(put("/api/users/" + std::to_string(fam),
                  {{"name", " 新名字 "}, {"role", "family"}, {"elder_id", 3}, {"status", "启用"}}, admin())
                  .status,
              200);
    json f = user("family_md001");
    EXPECT_EQ(f["name"], "新名字");
    EXPECT_EQ(f["elder_id"], 3);

    // The refusals below cover a missing account, an unknown role, a floor of the wrong type, an
    // id that is not a number and a body that is not an object. The snapshot shows that none of
    // them changed an account or left a log row.
    json before = snapshot();
    expectFailure(put("/api/users/999", {{"name", "x"}}, admin()), 404, "NOT_FOUND", "账号不存在");
    expectFailure(put("/api/users/" + std::to_string(id), {{"role", "boss"}}, admin()), 400, "VALIDATION",
                  "角色不存在");
    expectFailure(put("/api/users/" + std::to_string(id), {{"floor", 3}}, admin()), 400, "VALIDATION",
                  "负责楼层须为文字");
    expectFailure(put("/api/users/abc", {{"name", "x"}}, admin()), 400, "BAD_REQUEST", "参数不合法");
    expectFailure(send("PUT", "/api/users/" + std::to_string(id), "[1]", admin()), 400, "BAD_REQUEST",
                  "表单数据格式不正确");
    EXPECT_EQ(snapshot(), before);
}

// The built-in administrator can be renamed, but never loses its role or its way in.
TEST_F(SystemApi, BuiltInAdministratorCannotBeLockedOut) {
    struct Case {
        json body;
        std::string message;  // "" when accepted
    };
    // The role is checked before the status, so the case with both changed gets the role message.
    // An unknown role gets it too, not the usual one about a role that does not exist. For the
    // status, whatever is not 启用 after trimming is refused, including a text that merely contains
    // it. Empty strings mean no change, and the role is compared with its case, so Admin is not
    // admin.
    const Case cases[] = {
        {{{"status", "停用"}}, "内置管理员不可停用"},
        {{{"status", "冻结"}}, "内置管理员不可停用"},
        {{{"status", "disabled"}}, "内置管理员不可停用"},
        {{{"status", "启用 停用"}}, "内置管理员不可停用"},
        {{{"role", "nurse"}}, "内置管理员角色不可变更"},
        {{{"role", "family"}, {"status", "停用"}}, "内置管理员角色不可变更"},
        {{{"role", "Admin"}}, "内置管理员角色不可变更"},
        {{{"role", "boss"}}, "内置管理员角色不可变更"},
        {{{"name", "新院长"}}, ""},
        {{{"name", "新院长"}, {"role", ""}, {"status", ""}}, ""},
        {{{"role", " admin "}, {"status", " 启用 "}}, ""},
    };
    std::string token = admin();
    for (const auto& c : cases) {
        Reply r = put("/api/users/1", c.body, token);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 200) << c.body.dump() << r.raw;
        } else {
            expectFailure(r, 400, "VALIDATION", c.message);
        }
        // Read after each case, accepted or refused, so that a reply of 400 cannot hide a change
        // already made.
        json u = user("admin");
        EXPECT_EQ(u["role"], "admin") << c.body.dump();
        EXPECT_EQ(u["status"], "启用") << c.body.dump();
    }
    // The name set by the accepted cases must also survive the last one, which sends no name.
    EXPECT_EQ(user("admin")["name"], "新院长");
    // Nothing it accepted ended the administrator's session.
    EXPECT_EQ(get("/api/me", token).status, 200);
    login("admin", config::kInitialAdminPassword);
}

// Every change that makes an open session stale ends all sessions of that account, and only those.
TEST_F(SystemApi, StaleSessionsEndAfterEachKindOfChange) {
    int64_t id = userId("caregiver");
    std::string path = "/api/users/" + std::to_string(id);
    // The baseline body matches the state that the loop writes back before each case, so a case
    // differs from the stored row in the one field it changes.
    json same = {{"name", user("caregiver")["name"]}, {"role", "caregiver"}, {"floor", "3 楼东区"}, {"status", "启用"}};
    // Copies the baseline and replaces one field, leaving the baseline itself untouched for the
    // next case.
    auto with = [&](const char* key, json v) {
        json b = same;
        b[key] = std::move(v);
        return b;
    };
    struct Case {
        std::string what;
        std::function<Reply()> change;
        bool ends;
    };
    const Case cases[] = {
        {"disabled", [&] { return put(path, with("status", "停用"), admin()); }, true},
        {"status-only disable",
         [&] {
             return put(path, {{"status", "停用"}}, admin());
         },
         true},
        {"role", [&] { return put(path, with("role", "nurse"), admin()); }, true},
        {"floor", [&] { return put(path, with("floor", "2 楼西区"), admin()); }, true},
        {"resident", [&] { return put(path, with("elder_id", 2), admin()); }, true},
        {"password reset",
         [&] {
             // The reset sets the same password again. The logins of later cases keep working, and
             // the case shows that sessions end because of the reset itself and not because the
             // password differs.
             return post(path + "/reset-password", {{"password", kStaffPw}}, admin());
         },
         true},
        {"name only", [&] { return put(path, with("name", "改名"), admin()); }, false},
        {"nothing", [&] { return put(path, same, admin()); }, false},
    };
    // A session of a different account, which must stay alive through all cases. It catches a
    // change that ends more sessions than it should.
    std::string bystander = tokenFor("nurse");
    for (const auto& c : cases) {
        // Undoes the case before. Without this a disabled account could not log in for the next
        // case, and a role or floor already changed would no longer count as a change.
        db().exec("UPDATE sys_user SET role='caregiver',floor='3 楼东区',elder_id=0,status='启用' WHERE id=?", {id});
        // Two sessions are opened because a change has to end all of the account's sessions, not
        // just one of them.
        std::string a = login("caregiver", kStaffPw), b = login("caregiver", kStaffPw);
        // A refused change would leave the sessions alive for the wrong reason, so the test stops
        // here if the update did not go through.
        ASSERT_EQ(c.change().status, 200) << c.what;
        int want = c.ends ? 401 : 200;
        EXPECT_EQ(get("/api/me", a).status, want) << c.what;
        EXPECT_EQ(get("/api/me", b).status, want) << c.what;
        EXPECT_EQ(get("/api/me", bystander).status, 200) << c.what;
    }
}

// After a reset the new password must work and the old one must fail. Checking just the first
// would miss a reset that leaves the old password usable.
TEST_F(SystemApi, ResetPassword) {
    int64_t id = userId("doctor");
    std::string path = "/api/users/" + std::to_string(id) + "/reset-password";
    std::string token = admin(), head = tokenFor("nurse_head");
    ASSERT_EQ(post(path, {{"password", "新密码123"}}, token).status, 200);
    json log = lastLog();
    EXPECT_EQ(log["action"], "重置密码");
    EXPECT_EQ(log["target"], "doctor");
    EXPECT_EQ(log["after_value"], "管理员重置密码");
    login("doctor", "新密码123");
    expectFailure(post("/api/login", {{"username", "doctor"}, {"password", kStaffPw}}), 401, "LOGIN_FAILED",
                  "账号或密码错误");

    // No password, or no body at all, gives the default reset password.
    for (const std::string& body : {std::string("{}"), std::string(""), std::string("{broken")}) {
        // The stored hash is spoiled before each body, so the login below works only if this very
        // request wrote a new one. Otherwise the second and third bodies could pass on the result
        // of the first.
        db().exec("UPDATE sys_user SET password_hash='x' WHERE id=?", {id});
        ASSERT_EQ(send("POST", path, body, token).status, 200) << body;
        login("doctor", config::kResetPassword);
    }

    // Taken after the logins above, whose log rows would otherwise count as a difference.
    json before = snapshot();
    expectFailure(post(path, {{"password", "12345"}}, token), 400, "VALIDATION", "密码长度不能少于 6 位");
    // One byte over bcrypt's limit of 72 fails at the hashing step, so it is a 500, while the
    // short password above is caught by validation as a 400.
    expectFailure(post(path, {{"password", std::string(73, 'a')}}, token), 500, "SAVE_FAILED", "密码加密失败");
    // A reset of an account that does not exist is not reported as done.
    expectFailure(post("/api/users/999/reset-password", {{"password", "123456"}}, token), 404, "NOT_FOUND",
                  "账号不存在");
    expectFailure(post(path, {{"password", "123456"}}, head), 403, "FORBIDDEN", "当前角色无权执行该操作");
    EXPECT_EQ(snapshot(), before);
}

// An administrator who resets their own password stays logged in on the session that sent the
// request. The account's other sessions end, just as they do when someone else's password is
// reset.
TEST_F(SystemApi, ResettingOnesOwnPasswordKeepsTheSessionThatDidIt) {
    std::string mine = admin();
    std::string other = login("admin", config::kInitialAdminPassword);
    ASSERT_EQ(post("/api/users/1/reset-password", {{"password", "院长新密码"}}, mine).status, 200);
    EXPECT_EQ(get("/api/me", mine).status, 200);
    EXPECT_EQ(get("/api/me", other).status, 401);
    login("admin", "院长新密码");
}

// A login whose password check overlaps the disabling of its account must not leave a session behind:
// the disable ends the account's sessions while the login is still hashing.
TEST_F(SystemApi, ALoginOverlappingADisableLeavesNoSession) {
    int64_t id = userId("caregiver");
    std::string token = admin();
    std::string body = json({{"username", "caregiver"}, {"password", kStaffPw}}).dump();
    int survived = 0;
    // Six rounds move the disable through the login, with delays of 5, 9, 13, 17, 21 and 25 ms.
    // The exact moment of the overlap depends on the machine, so one fixed delay could miss it.
    for (int round = 0; round < 6; ++round) {
        // The round before left the account disabled, and its login would then be refused from the
        // start.
        db().exec("UPDATE sys_user SET status='启用' WHERE id=?", {id});
        // Just one of the two threads writes this, and it is read after both are done, so it needs
        // no lock.
        std::string got;
        parallel(2, [&](int i) {
            HttpClient client = newClient();
            if (i == 0) {
                Reply r = client.send("POST", "/api/login", body);
                if (r.status == 200) got = r.data()["token"];
            } else {
                // Lands while the login is inside bcrypt (cost 10 takes tens of milliseconds).
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + 4 * round));
                client.send("PUT", "/api/users/" + std::to_string(id), R"({"status":"停用"})", token);
            }
        });
        // A refused login leaves the token empty and is a valid outcome. A login that succeeded is
        // fine as well, as long as its session no longer works once the account is disabled.
        if (!got.empty() && get("/api/me", got).status == 200) ++survived;
    }
    EXPECT_EQ(survived, 0);
}

// ---- roles and parameters ----

TEST_F(SystemApi, RolesCarryTheDisplayNames) {
    // Read with a family account, the read-only role, to show that the list of roles is open to
    // it.
    Reply r = get("/api/roles", tokenFor("family_md001"));
    ASSERT_EQ(r.status, 200);
    const json& rows = r.data();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0]["code"], "admin");
    EXPECT_EQ(rows[0]["name"], "院长 / 管理员");
    EXPECT_EQ(rows[0]["permissions"], "*");
    EXPECT_EQ(rows[6]["name"], "营养师 / 食堂");
    EXPECT_EQ(rows[11]["code"], "audit");
    // The row has a name of its own in the table, yet the list must answer an empty one. The
    // display names come from the role code and not from this column.
    db().exec("INSERT INTO sys_role(code,name) VALUES('ghost','幽灵')");
    EXPECT_EQ(get("/api/roles", admin()).data().back()["name"], "");
}

TEST_F(SystemApi, ConfigIsListedByGroupAndSavedTrimmed) {
    Reply list = get("/api/config", tokenFor("nurse"));
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.data().size(), 17u);
    EXPECT_EQ(list.data()[0]["group_name"], "basic");
    EXPECT_EQ(list.data()[5]["key"], "bp_threshold");
    EXPECT_EQ(list.data()[16]["group_name"], "fee");

    // One value is text with spaces, the other a number. Both end up as plain text in the table,
    // 37.8 and 65000.
    ASSERT_EQ(put("/api/config", {{"values", {{"temp_threshold", "  37.8 "}, {"meal_fee", 65000}}}}, admin()).status,
              200);
    EXPECT_EQ(server().configValue("temp_threshold"), "37.8");
    EXPECT_EQ(server().configValue("meal_fee"), "65000");
    EXPECT_EQ(lastLog()["after_value"], "更新 2 项参数");
    EXPECT_EQ(lastLog()["module"], "系统设置");
    EXPECT_EQ(lastLog()["target"], "sys_config");

    // An unknown key does not add a parameter, and the request still succeeds. The log counts the
    // keys that were sent, not the rows that changed, so it reports one.
    int64_t rows = num("SELECT COUNT(*) FROM sys_config");
    ASSERT_EQ(put("/api/config", {{"values", {{"no_such_key", "1"}}}}, admin()).status, 200);
    EXPECT_EQ(num("SELECT COUNT(*) FROM sys_config"), rows);
    EXPECT_EQ(lastLog()["after_value"], "更新 1 项参数");
}

TEST_F(SystemApi, ConfigSaveRefusalsChangeNothing) {
    // An empty object, values that are empty or of the wrong type, broken JSON and no body at all
    // share one answer: there is nothing to save.
    const std::string bodies[] = {
        R"({})", R"({"values":{}})", R"({"values":[]})", R"({"values":"temp_threshold=38"})", "{broken", ""};
    std::string token = admin(), head = tokenFor("nurse_head");
    json before = db().rows("SELECT * FROM sys_config ORDER BY id");
    int64_t logs = num("SELECT MAX(id) FROM sys_log");
    for (const auto& b : bodies)
        expectFailure(send("PUT", "/api/config", b, token), 400, "VALIDATION", "没有需要保存的参数");
    // The first key is valid and the second is not. The comparison at the end shows that the valid
    // one was not saved on its own.
    expectFailure(put("/api/config", {{"values", {{"temp_threshold", "38"}, {"meal_fee", {{"x", 1}}}}}}, token), 400,
                  "VALIDATION", "参数 meal_fee 的值须为文字");
    expectFailure(put("/api/config", {{"values", {{"temp_threshold", "38"}}}}, head), 403, "FORBIDDEN",
                  "当前角色无权执行该操作");

    // One key that cannot be written undoes the others and says so.
    db().autocommit([](db::Conn& c) {
        // The trigger makes the write of org_phone fail while the other two keys would succeed.
        // Saving them one by one outside a transaction would leave some of them changed.
        c.execScript(
            "CREATE TRIGGER trap BEFORE UPDATE ON sys_config WHEN NEW.key='org_phone' "
            "BEGIN SELECT RAISE(ABORT,'trap'); END;");
    });
    expectFailure(
        put("/api/config", {{"values", {{"temp_threshold", "38"}, {"org_phone", "1"}, {"meal_fee", "1"}}}}, admin()),
        500, "SAVE_FAILED", "保存系统参数失败");
    EXPECT_EQ(db().rows("SELECT * FROM sys_config ORDER BY id"), before);
    // A failed save must not leave a log row that says parameters were updated.
    EXPECT_EQ(num("SELECT MAX(id) FROM sys_log"), logs);
}

// ---- the operation log ----

TEST_F(SystemApi, LogReadersAndRefusals) {
    EXPECT_EQ(get("/api/logs", tokenFor("nurse_head")).status, 200);
    // The account is switched on first, because a disabled one cannot log in to get a token.
    db().exec("UPDATE sys_user SET status='启用' WHERE username='audit'");
    EXPECT_EQ(get("/api/logs", tokenFor("audit")).status, 200);
    EXPECT_EQ(get("/api/users", tokenFor("audit")).status, 200);
    for (const char* who : {"nurse", "family_md001", "caregiver"}) {
        expectFailure(get("/api/logs", tokenFor(who)), 403, "FORBIDDEN", "当前角色无权查看该页面");
        expectFailure(get("/api/users", tokenFor(who)), 403, "FORBIDDEN", "当前角色无权查看该页面");
    }
    // The two pages have separate rights: the head nurse may read the log, as shown above, but not
    // the accounts, while the audit role may read both.
    expectFailure(get("/api/users", tokenFor("nurse_head")), 403, "FORBIDDEN", "当前角色无权查看该页面");
    // The text has the right shape but names a day that does not exist; the next one has the wrong
    // shape. Both are refused, not ignored as if no date were given.
    expectFailure(get("/api/logs?from=2024-02-30", admin()), 400, "VALIDATION", "开始日期不是有效日期");
    expectFailure(get("/api/logs?to=yesterday", admin()), 400, "VALIDATION", "结束日期不是有效日期");
}

// A generated log, filtered by the API and by the definition written out here.
class LogFilters : public SystemApi {
protected:
    // A copy of one log row in memory, with the columns that the filters look at. An after value
    // that is null in the table is held as an empty string.
    struct Row {
        int64_t id;
        std::string created_at, username, module, action, target, after;
    };
    std::vector<Row> rows;

    // Fills the log with 3000 rows whose columns repeat in cycles of 4, 5 and 6, so the number of
    // matches can be worked out. For example 长者档案 needs i % 5 == 0 and 修改 needs i % 6 == 1; both
    // hold for i = 25, 55, 85 and so on, 100 rows. The rows are then read back from the table, so
    // seeded entries are part of the comparison as well.
    void SetUp() override {
        SystemApi::SetUp();
        const char* modules[] = {"长者档案", "系统", "护理执行记录", "收费与结算", "医嘱与用药"};
        const char* actions[] = {"新增", "修改", "登录", "确认", "收款", "导出"};
        const char* users[] = {"admin", "nurse", "caregiver", "finance"};
        // Two targets contain % and _, which are wildcards in an SQL LIKE. A search for them must
        // match the characters themselves.
        const char* targets[] = {"LR-0001 王秀英", "100%", "a_b", "2024-02 月度账单", "305 房"};
        db().transaction([&](db::Conn& c) {
            for (int i = 0; i < 3000; ++i) {
                // Spread over 2024-01-01 … 2024-03-31, with rows on the very first and last second of days.
                int day = (i * 37) % 91, sec = (i * 7919) % 86400;
                // These are the edges of a day, where a range filter is most easily off by one.
                // For i = 0 both conditions hold and the later line wins, giving 23:59:59.
                if (i % 97 == 0) sec = 0;
                if (i % 89 == 0) sec = 86399;
                // Turns day 0 to 90 into a date of the leap year 2024. Day 30 is 31 January, day
                // 31 is 1 February (31 - 30), day 59 is 29 February and day 60 is 1 March (60 -
                // 59). As 37 and 91 share no factor, each of the 91 days gets rows.
                int month = day < 31 ? 1 : day < 60 ? 2 : 3, dom = day < 31 ? day + 1 : day < 60 ? day - 30 : day - 59;
                // The text is 19 characters long, which leaves one for the closing zero.
                char at[20];
                std::snprintf(at, sizeof at, "2024-%02d-%02d %02d:%02d:%02d", month, dom, sec / 3600, sec / 60 % 60,
                              sec % 60);
                c.insert(
                    "INSERT INTO sys_log(created_at,username,module,action,target,before_value,after_value,ip) "
                    "VALUES(?,?,?,?,?,'',?,'127.0.0.1')",
                    {std::string(at), users[i % 4], modules[i % 5], actions[i % 6], targets[i % 5],
                     i % 11 == 0 ? "更新档案信息" : "Done " + std::to_string(i)});
            }
        });
        admin();  // its login row belongs to the log read back below
        // Newest first, the order in which the API is expected to list the rows, so pages can be
        // cut from this vector without sorting.
        for (const auto& r :
             db().rows("SELECT id,created_at,username,module,action,target,after_value FROM sys_log ORDER BY id DESC"))
            rows.push_back({r["id"], r["created_at"], r["username"], r["module"], r["action"], r["target"],
                            r["after_value"].is_string() ? r["after_value"].get<std::string>() : ""});
    }

    // Folds the letters A to Z and leaves other bytes alone, so UTF-8 text is compared exactly.
    // The strings are taken by value because they are changed in place.
    static bool containsNoCase(std::string hay, std::string needle) {
        auto lower = [](std::string& s) {
            for (auto& ch : s)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        };
        lower(hay);
        lower(needle);
        return hay.find(needle) != std::string::npos;
    }
};

// The same filters are written out in plain C++ and applied to the rows in memory, then compared
// with the API's answer for two pages. A new filter in the API needs its counterpart in this loop.
TEST_F(LogFilters, EveryFilterAndCombinationMatchesTheDefinition) {
    struct Case {
        std::string module, action, from, to, q;
    };
    // 全部 and an empty text both mean no filter, and a range whose start lies after its end matches
    // nothing. The search for "Done 299" finds i = 299 and 2990 to 2999 except 2992, which is a
    // multiple of 11 and carries the other text, so ten of the generated rows.
    const Case cases[] = {
        {},
        {"全部", "全部", "", "", ""},
        {"系统", "", "", "", ""},
        {"", "登录", "", "", ""},
        {"长者档案", "修改", "", "", ""},
        {"", "", "2024-02-10", "2024-02-10", ""},
        {"", "", "2024-01-31", "2024-03-01", ""},
        {"", "", "2024-03-15", "", ""},
        {"", "", "", "2024-01-05", ""},
        {"", "", "2024-03-01", "2024-02-01", ""},
        {"", "", "", "", "更新档案"},
        {"", "", "", "", "NURSE"},
        {"", "", "", "", "100%"},
        {"", "", "", "", "a_b"},
        {"", "", "", "", "_"},
        {"", "", "", "", "  收款 "},
        {"", "", "", "", "Done 299"},
        {"收费与结算", "收款", "2024-02-01", "2024-02-29", "finance"},
        {"系统", "新增", "", "", ""},
        {"不存在", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Trimmed for the comparison only; the request below sends the text with its spaces, so
        // the trimming has to happen on the server.
        std::string q = util::trim(c.q);
        std::vector<const Row*> match;
        for (const auto& r : rows) {
            std::string day = r.created_at.substr(0, 10);
            if (!c.module.empty() && c.module != "全部" && r.module != c.module) continue;
            if (!c.action.empty() && c.action != "全部" && r.action != c.action) continue;
            // Dates written as year, month and day sort as text in the order of time, so plain
            // string comparison is enough. Both ends of the range are included.
            if (!c.from.empty() && day < c.from) continue;
            if (!c.to.empty() && day > c.to) continue;
            // A row matches when the text occurs in one of these four columns. The module is not
            // searched.
            if (!q.empty() && !containsNoCase(r.username, q) && !containsNoCase(r.target, q) &&
                !containsNoCase(r.after, q) && !containsNoCase(r.action, q))
                continue;
            match.push_back(&r);
        }
        std::vector<int64_t> want;
        for (const Row* r : match) want.push_back(r->id);
        // Module, action and search text may hold Chinese characters, spaces or a percent sign,
        // which would break the query string unencoded. The dates are digits and hyphens and need
        // no encoding.
        std::string query = "module=" + util::percentEncode(c.module) + "&action=" + util::percentEncode(c.action) +
                            "&from=" + c.from + "&to=" + c.to + "&q=" + util::percentEncode(c.q);
        for (size_t page : {1, 3}) {
            Reply r = get("/api/logs?page_size=50&page=" + std::to_string(page) + "&" + query, admin());
            ASSERT_EQ(r.status, 200) << query << r.raw;
            const json& d = r.data();
            std::vector<int64_t> got;
            for (const auto& row : d["list"]) got.push_back(row["id"]);
            // Limited to the number of matches, so a page past the end gives an empty expectation
            // and not an iterator beyond the vector.
            size_t first = std::min(want.size(), 50 * (page - 1));
            std::vector<int64_t> expected(want.begin() + first, want.begin() + std::min(want.size(), first + 50));
            EXPECT_EQ(got, expected) << query << " page " << page;
            // A text search looks one row past the page shown.
            size_t cap = q.empty() ? 10000 : first + 51;
            // With 120 matches of a text search, page 1 has a cap of 51 and reports 51 as capped,
            // while page 3 has a cap of 151 and reports the exact 120.
            EXPECT_EQ(d["total"], std::min(want.size(), cap)) << query;
            EXPECT_EQ(d["total_capped"], want.size() > cap) << query;
        }
    }
}

// The day table that turns date ranges into id ranges holds each day's first and last id, whoever
// wrote the rows, and an older log gets it once when the schema script runs.
TEST_F(LogFilters, TheDayTableFollowsTheLog) {
    const char* days = "SELECT day,first_id,last_id FROM sys_log_day ORDER BY day";
    const char* truth =
        "SELECT substr(created_at,1,10) AS day,MIN(id) AS first_id,MAX(id) AS last_id FROM sys_log "
        "GROUP BY 1 ORDER BY 1";
    // The generated rows alone cover 91 days, so an empty or barely filled table cannot pass the
    // comparison that follows.
    ASSERT_GT(db().rows(days).size(), 90u);
    EXPECT_EQ(db().rows(days), db().rows(truth));
    // A log written without the trigger (an older program): the next start rebuilds the table.
    db().autocommit([](db::Conn& c) {
        // Damages the table in two ways, with days missing and with a wrong last id. The text
        // 2024-02-01 sorts after the shorter 2024-02, so all of February and later is deleted.
        c.execScript(
            "DROP TRIGGER trg_sys_log_day; DELETE FROM sys_log_day WHERE day>'2024-02';"
            "UPDATE sys_log_day SET last_id=1 WHERE day='2024-01-05';");
    });
    // With the trigger gone, this row's day does not reach the table until the rebuild.
    db().exec(
        "INSERT INTO sys_log(created_at,username,module,action,target) VALUES('2023-05-01 10:00:00','x','m','a','t')");
    db::migrate(db(), assets::schemaSql());
    EXPECT_EQ(db().rows(days), db().rows(truth));
    // Shows that the trigger is back as well. The row has an earlier time but a higher id than the
    // one before, so the day's last id must move although its latest time does not.
    db().exec(
        "INSERT INTO sys_log(created_at,username,module,action,target) VALUES('2023-05-01 09:00:00','x','m','a','t')");
    EXPECT_EQ(db().rows(days), db().rows(truth));
    // Both rows of that day are found, so the range filter works on the rebuilt table.
    Reply r = get("/api/logs?from=2023-05-01&to=2023-05-01", admin());
    EXPECT_EQ(r.data()["total"], 2);
}

// The choices for the filter menus must not shrink with the filter in use. The request matches no
// row at all, yet both lists have to hold the values of the whole log.
TEST_F(LogFilters, ModulesAndActionsAreTheWholeLogsDistinctValues) {
    Reply r = get("/api/logs?module=%E7%B3%BB%E7%BB%9F&q=nothing-matches", tokenFor("nurse_head"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.data()["list"].size(), 0u);
    json modules = json::array(), actions = json::array();
    // Each entry is a row object with its single column, so the API is expected to answer objects
    // here and not bare strings.
    for (const auto& m : db().rows("SELECT DISTINCT module FROM sys_log ORDER BY module")) modules.push_back(m);
    for (const auto& a : db().rows("SELECT DISTINCT action FROM sys_log ORDER BY action")) actions.push_back(a);
    EXPECT_EQ(r.data()["modules"], modules);
    EXPECT_EQ(r.data()["actions"], actions);
    EXPECT_GE(modules.size(), 5u);
    // The log's own columns, all of them.
    Reply one = get("/api/logs?page_size=1", admin());
    EXPECT_EQ(one.data()["list"][0].size(), 9u);
}

// Without a text search the total is counted up to 10000, or up to the end of the page shown if
// that lies further. With one it is counted to one row past the page: page 399 of 20 rows ends at
// 7980 and reports 7981 as capped, while page 400 ends at 8000, finds no further row and reports
// an exact total.
TEST_F(LogFilters, TheTotalIsExactUpToTheCapAndFlaggedBeyondIt) {
    // Adds 8000 rows on one day that the generated log does not use, with targets starting with
    // T-. That gives the date filter and the text search the same known total.
    db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<8000) "
        "INSERT INTO sys_log(created_at,username,module,action,target) "
        "SELECT '2024-04-01 08:00:00','nurse','护理执行记录','确认','T-' || i FROM n");
    int64_t all = num("SELECT COUNT(*) FROM sys_log");
    // The cap can be seen only if the log is longer than it, so the test stops if the setup came
    // out too small.
    ASSERT_GT(all, 10000);
    struct Case {
        std::string query;
        int64_t total;
        bool capped;
    };
    const Case cases[] = {
        {"page=1&page_size=20", 10000, true},
        {"page=500&page_size=20", 10000, true},
        // A page past the cap still answers its rows, and at least as many as it has shown.
        {"page=101&page_size=100", 10100, true},
        {"page=1&page_size=20&from=2024-04-01&to=2024-04-01", 8000, false},
        {"page=1&page_size=20&from=2024-01-01&to=2024-03-31", 3000, false},
        {"page=9999&page_size=20&from=2024-04-01&to=2024-04-01", 8000, false},
        // A text search looks one row ahead.
        {"page=1&page_size=20&q=T-", 21, true},
        {"page=399&page_size=20&q=T-", 7981, true},
        {"page=400&page_size=20&q=T-", 8000, false},
        {"page=9999&page_size=20&q=T-", 8000, false},
    };
    for (const auto& c : cases) {
        Reply r = get("/api/logs?" + c.query, admin());
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.data()["total"], c.total) << c.query;
        EXPECT_EQ(r.data()["total_capped"], c.capped) << c.query;
    }
    Reply last = get("/api/logs?page=101&page_size=100", admin());
    EXPECT_EQ(last.data()["list"].size(), 100u);
    // Page 101 skips the 10000 newest rows. Their ids follow one another without gaps, so its
    // first row is exactly 10000 below the highest id.
    EXPECT_EQ(last.data()["list"][0]["id"], num("SELECT MAX(id) FROM sys_log") - 10000);
}

}  // namespace
}  // namespace hw::test
