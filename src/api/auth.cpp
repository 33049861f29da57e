// Login, logout, the current user and the menu.
#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"
#include "crypto/crypto.h"

namespace hw::api {

namespace {

// "username" carries the display name and "account" the login name, so a client must not swap
// them.
json userObject(const Session& s) {
    return {{"username", s.Name}, {"account", s.Username}, {"role", s.Role}, {"role_name", roleName(s.Role)},
            {"floor", s.Floor},   {"elder_id", s.ElderID}};
}

// An unknown role gives JSON null, not an empty list; login falls back to home and about instead.
json menusJson(std::string_view role) {
    const auto* m = menusOf(role);
    return m ? json(*m) : json(nullptr);
}

void login(Ctx& c) {
    json b = c.bodyOrNull();
    if (!field(b, "username").is_string() || !field(b, "password").is_string())
        fail(400, "BAD_REQUEST", "请输入账号与密码");
    // Only the account name is trimmed; spaces around the password count.
    std::string username = trim(b["username"].get<std::string>());
    std::string password = b["password"].get<std::string>();
    if (username.empty() || password.empty()) fail(400, "BAD_REQUEST", "请输入账号与密码");

    json u = c.read("登录失败，请稍后重试", [&](Conn& tx) {
        return tx.maybeOne("SELECT id,password_hash,name,role,floor,elder_id,status FROM sys_user WHERE username=?",
                           {username});
    });
    if (u.is_null()) fail(401, "LOGIN_FAILED", "账号或密码错误");
    if (u["status"] != "启用") fail(403, "USER_DISABLED", "账号已停用，请联系管理员");
    // A password_hash that is not text, such as NULL, is answered like a wrong password and does
    // not reach verifyPassword.
    if (!u["password_hash"].is_string() || !crypto::verifyPassword(password, u["password_hash"].get<std::string>()))
        fail(401, "LOGIN_FAILED", "账号或密码错误");

    Session s;
    s.Token = randomToken();
    s.UserID = u["id"].get<int64_t>();
    s.Username = username;
    s.Name = textOf(u["name"]);
    s.Role = textOf(u["role"]);
    s.Floor = textOf(u["floor"]);
    s.ElderID = toInt(u["elder_id"]);
    c.srv.sessions().put(s);
    // A lost sign-in time must not refuse the login.
    orNull([&] { return c.db().exec("UPDATE sys_user SET last_login_at=? WHERE id=?", {now(), s.UserID}); });
    const auto* m = menusOf(s.Role);
    json menus = m ? json(*m) : json({"home", "about"});
    // The login route is public, so checkAccess put no session on the context; the new one is
    // passed in directly.
    auditSession(c.srv, s, c.ip(), "系统", "登录", s.Username, "", "登录成功");
    c.ok({{"token", s.Token}, {"user", userObject(s)}, {"menus", menus}, {"server_now", now()}});
}

void me(Ctx& c) {
    c.ok({{"user", userObject(c.session())}, {"menus", menusJson(c.session().Role)}});
}

void nav(Ctx& c) {
    const Session& s = c.session();
    c.ok({{"menus", menusJson(s.Role)}, {"role", s.Role}, {"role_name", roleName(s.Role)}});
}

void logout(Ctx& c) {
    // The token leaves the store first; the context's session still supplies the account name for
    // the log row.
    c.srv.sessions().remove(c.session().Token);
    c.audit("系统", "退出", c.session().Username, "", "退出登录");
    c.ok();
}

}  // namespace

// Login is public because the caller has no token yet. The other three use session(), so their
// handlers can read c.session() without testing for one.
void registerAuthRoutes(Server& s) {
    s.post("/login", publicRoute(), login);
    s.get("/me", session(), me);
    s.get("/nav", session(), nav);
    s.post("/logout", session(), logout);
}

}  // namespace hw::api
