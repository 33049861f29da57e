#include "api/auth.h"

#include "api/crypto.h"
#include "api/routes.h"

namespace hw::auth {

using api::fail;
using api::json;

const std::vector<Role>& roles() {
    static const std::vector<Role> table = {
        {"admin", "院长 / 管理员"},
        {"nurse_head", "护理部主任"},
        {"nurse", "护士"},
        {"caregiver", "护理员"},
        {"doctor", "医生"},
        {"rehab", "康复师"},
        {"dietitian", "营养师 / 食堂"},
        {"social", "社工 / 活动专员"},
        {"finance", "财务收费"},
        {"supply", "后勤物资"},
        {"family", "家属（只读）"},
        {"audit", "外聘审计（只读）"},
    };
    return table;
}

std::string roleName(std::string_view code) {
    for (const auto& r : roles())
        if (r.code == code) return std::string(r.name);
    return "";
}

const std::vector<std::string>* menusOf(std::string_view role) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"admin",
         {"home", "elder", "bed", "careplan", "carelog", "med", "vital", "meal", "activity", "family", "incident",
          "staff", "fee", "supply", "report", "setting", "log", "about"}},
        {"nurse_head",
         {"home", "elder", "bed", "careplan", "carelog", "med", "vital", "incident", "staff", "family", "report",
          "about"}},
        {"nurse", {"home", "elder", "careplan", "carelog", "med", "vital", "incident", "about"}},
        {"caregiver", {"home", "elder", "carelog", "vital", "about"}},
        {"doctor", {"home", "elder", "med", "vital", "incident", "about"}},
        {"rehab", {"home", "elder", "careplan", "activity", "about"}},
        {"dietitian", {"home", "meal", "about"}},
        {"social", {"home", "activity", "family", "about"}},
        {"finance", {"home", "fee", "report", "about"}},
        {"supply", {"home", "supply", "meal", "about"}},
        {"family", {"home", "elder", "fee", "about"}},
        {"audit", {"home", "report", "log", "about"}},
    };
    for (const auto& [r, menus] : table)
        if (r == role) return &menus;
    return nullptr;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& moduleTable() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"elders", {"admin", "nurse_head"}},
        {"beds", {"admin", "nurse_head"}},
        {"care_plans", {"admin", "nurse_head", "rehab"}},
        {"care_tasks", {"admin", "nurse_head", "nurse", "caregiver"}},
        {"orders", {"admin", "doctor", "nurse"}},
        {"dispenses", {"admin", "nurse"}},
        {"vitals", {"admin", "nurse_head", "nurse", "caregiver", "doctor"}},
        {"meals", {"admin", "dietitian", "supply"}},
        {"activities", {"admin", "rehab", "social"}},
        {"visits", {"admin", "nurse_head", "social"}},
        {"incidents", {"admin", "nurse_head", "nurse", "doctor"}},
        {"staff", {"admin", "nurse_head"}},
        {"bills", {"admin", "finance"}},
        {"supplies", {"admin", "supply"}},
        {"settings", {"admin"}},
        {"backup", {"admin"}},
        {"logs", {"admin"}},
    };
    return table;
}

bool mayWrite(std::string_view role, std::string_view module) {
    if (role == "admin") return true;
    for (const auto& [m, rs] : moduleTable())
        if (m == module) return api::contains(rs, role);
    return false;
}

std::string randomToken() {
    return crypto::randomHex(24);
}

const Session& current(const Ctx& c) {
    return c.session();
}

void checkAccess(Ctx& c, const api::Check& check) {
    if (check.kind == api::Check::Public) return;
    std::string token;
    std::string authz = c.req.get_header_value("Authorization");
    if (authz.rfind("Bearer ", 0) == 0) token = authz.substr(7);
    if (token.empty()) token = c.query("token");
    auto s = token.empty() ? std::nullopt : c.srv.sessions().find(token);
    if (!s) fail(401, "UNAUTHORIZED", "登录已失效，请重新登录");
    c.setSession(std::move(*s));
    const std::string& role = c.session().Role;
    if (check.kind == api::Check::Gate && !mayWrite(role, check.module))
        fail(403, "FORBIDDEN", "当前角色无权执行该操作");
    if (check.kind == api::Check::ReadOnly && role != "admin" && !api::contains(check.roles, role))
        fail(403, "FORBIDDEN", "当前角色无权查看该页面");
}

std::pair<std::string, Args> elderScope(const Ctx& c) {
    const Session& s = c.session();
    if (s.Role == "family") {
        if (s.ElderID > 0) return {" AND e.id=?", {s.ElderID}};
        return {" AND 1=0", {}};
    }
    if (s.Role == "caregiver" && !s.Floor.empty()) return {" AND r.floor=?", {s.Floor}};
    return {"", {}};
}

void auditSession(api::Server& s, const Session& who, std::string_view ip, std::string_view module,
                  std::string_view action, std::string_view target, std::string_view before, std::string_view after) {
    const std::string afterValue(before.empty() && after.empty() ? std::string_view("-") : after);
    try {
        s.db().exec(
            "INSERT INTO sys_log(username,module,action,target,before_value,after_value,ip,created_at) "
            "VALUES(?,?,?,?,?,?,?,?)",
            {who.Username, std::string(module), std::string(action), std::string(target), std::string(before),
             afterValue, std::string(ip), api::now()});
    } catch (const std::exception&) {
        // The operation it records stands; a lost log row must not undo it.
    }
}

namespace {

json userObject(const Session& s) {
    return {{"username", s.Name}, {"account", s.Username}, {"role", s.Role}, {"role_name", roleName(s.Role)},
            {"floor", s.Floor},   {"elder_id", s.ElderID}};
}

json menusJson(std::string_view role) {
    const auto* m = menusOf(role);
    return m ? json(*m) : json(nullptr);
}

void login(Ctx& c) {
    json b = c.bodyOrNull();
    if (!api::field(b, "username").is_string() || !api::field(b, "password").is_string())
        fail(400, "BAD_REQUEST", "请输入账号与密码");
    std::string username = api::trim(b["username"].get<std::string>());
    std::string password = b["password"].get<std::string>();
    if (username.empty() || password.empty()) fail(400, "BAD_REQUEST", "请输入账号与密码");

    c.onDbError("QUERY_FAILED", "登录失败，请稍后重试");
    json u = c.db().maybeOne("SELECT id,password_hash,name,role,floor,elder_id,status FROM sys_user WHERE username=?",
                             {username});
    if (u.is_null()) fail(401, "LOGIN_FAILED", "账号或密码错误");
    if (u["status"] != "启用") fail(403, "USER_DISABLED", "账号已停用，请联系管理员");
    if (!u["password_hash"].is_string() || !crypto::verifyPassword(password, u["password_hash"].get<std::string>()))
        fail(401, "LOGIN_FAILED", "账号或密码错误");

    Session s;
    s.Token = randomToken();
    s.UserID = u["id"].get<int64_t>();
    s.Username = username;
    s.Name = u["name"].is_string() ? u["name"].get<std::string>() : "";
    s.Role = u["role"].is_string() ? u["role"].get<std::string>() : "";
    s.Floor = u["floor"].is_string() ? u["floor"].get<std::string>() : "";
    s.ElderID = api::toInt(u["elder_id"]);
    c.srv.sessions().put(s);
    try {
        c.db().exec("UPDATE sys_user SET last_login_at=? WHERE id=?", {api::now(), s.UserID});
    } catch (const std::exception&) {
    }
    const auto* m = menusOf(s.Role);
    json menus = m ? json(*m) : json({"home", "about"});
    auditSession(c.srv, s, c.ip(), "系统", "登录", s.Username, "", "登录成功");
    c.ok({{"token", s.Token}, {"user", userObject(s)}, {"menus", menus}, {"server_now", api::now()}});
}

void me(Ctx& c) {
    c.ok({{"user", userObject(c.session())}, {"menus", menusJson(c.session().Role)}});
}

void nav(Ctx& c) {
    const Session& s = c.session();
    c.ok({{"menus", menusJson(s.Role)}, {"role", s.Role}, {"role_name", roleName(s.Role)}});
}

void logout(Ctx& c) {
    c.srv.sessions().remove(c.session().Token);
    c.audit("系统", "退出", c.session().Username, "", "退出登录");
    c.ok();
}

}  // namespace
}  // namespace hw::auth

namespace hw::api {
void registerAuthRoutes(Server& s) {
    s.post("/login", publicRoute(), auth::login);
    s.get("/me", session(), auth::me);
    s.get("/nav", session(), auth::nav);
    s.post("/logout", session(), auth::logout);
}
}  // namespace hw::api
