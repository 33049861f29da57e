// Administration: login accounts, the role catalogue, the system parameters and the operation log.
//
// An account's open sessions carry its role, floor and bound resident; whenever those stop matching
// the account (disabled, changed, password reset) the sessions end, so the user logs in again.
#include <chrono>

#include <fmt/format.h>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"
#include "config/build_settings.h"
#include "crypto/crypto.h"

namespace hw::api {

namespace {

constexpr std::string_view kAccounts = "账号与权限";
// The one account that can never be locked out: its role and its status are fixed.
constexpr std::string_view kBuiltInAdmin = "admin";
constexpr size_t kMinPassword = 6;  // bytes
// The log's total is counted exactly up to here; beyond it the answer says "at least this many".
constexpr int64_t kLogCountCap = 10000;
constexpr const char* kLogColumns = "SELECT id,created_at,username,module,action,target,before_value,after_value,ip";

const Columns kUserColumns = {{"name", Kind::Text, "姓名"},
                              {"role", Kind::Text, "角色"},
                              {"floor", Kind::Text, "负责楼层"},
                              {"elder_id", Kind::Integer, "绑定长者"},
                              {"status", Kind::Text, "状态"}};
// A new account also gets its name and password hash.
const Columns kNewUserColumns = [] {
    Columns cols = {{"username", Kind::Text, "登录账号"}, {"password_hash"}};
    cols.insert(cols.end(), kUserColumns.begin(), kUserColumns.end());
    return cols;
}();

bool knownRole(std::string_view code) {
    return !roleName(code).empty();
}

// The password exactly as typed (passwords are never trimmed); "" when absent or not text.
std::string passwordField(const json& b, std::string_view label) {
    textField(b, "password", label);  // refuses an object or an array
    const json& v = field(b, "password");
    return v.is_string() ? v.get<std::string>() : "";
}

// bcrypt of a checked password; a refusal (longer than 72 bytes) answers "密码加密失败".
std::string hashOrFail(const std::string& password) {
    auto hash = crypto::hashPassword(password);
    if (!hash) fail(500, "SAVE_FAILED", "密码加密失败");
    return *hash;
}

// ---- accounts ----

// The display name of an account's (trimmed) role code, "" for an unknown one, worked out by the
// query itself so that the rows go into the answer as written, without a tree per row.
std::pair<std::string, Args> roleNameColumn() {
    std::string sql = "CASE trim(role)";
    Args args;
    for (const auto& r : roles()) {
        sql += " WHEN ? THEN ?";
        args.push_back(r.code);
        args.push_back(r.name);
    }
    return {sql + " ELSE '' END AS role_name", std::move(args)};
}

void listUsers(Ctx& c) {
    auto [roleNameSql, args] = roleNameColumn();
    c.ok(c.read("查询账号失败", [&](Conn& tx) {
        return tx.rowsJson("SELECT id,username,name,role,floor,elder_id,status,last_login_at,created_at," +
                               roleNameSql + " FROM sys_user ORDER BY id",
                           args);
    }));
}

void createUser(Ctx& c) {
    json b = c.body("表单数据格式不正确");
    std::string username = textField(b, "username", "登录账号");
    std::string name = textField(b, "name", "姓名");
    std::string password = passwordField(b, "初始密码");
    if (username.empty() || name.empty() || password.empty()) fail(400, "VALIDATION", "账号、姓名与初始密码不能为空");
    if (password.size() < kMinPassword) fail(400, "VALIDATION", "密码长度不能少于 6 位");
    std::string role = textField(b, "role", "角色");
    if (!knownRole(role)) fail(400, "VALIDATION", "角色不存在");
    checkColumns(b, kUserColumns);
    auto taken = [&](Conn& tx) { return exists(tx, "SELECT 1 FROM sys_user WHERE username=?", {username}); };
    // bcrypt takes a tenth of a second: it runs between a first look and the deciding one, never
    // while the database is held.
    if (c.read("创建账号失败", taken)) fail(400, "VALIDATION", "登录账号已存在");
    json v = {{"username", username},
              {"password_hash", hashOrFail(password)},
              {"name", name},
              {"role", role},
              {"floor", textField(b, "floor", "负责楼层")},
              {"elder_id", intField(b, "elder_id", "绑定长者")},
              {"status", "启用"}};
    int64_t newId = c.write("创建账号失败", [&](Conn& tx) {
        if (taken(tx)) fail(400, "VALIDATION", "登录账号已存在");
        return insertRow(tx, "sys_user", v, kNewUserColumns);
    });
    c.audit(kAccounts, "新增账号", username, "", roleName(role));
    c.ok({{"id", newId}});
}

void updateUser(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    // An empty name, role or status keeps the stored one; floor and resident are always the body's.
    json v = {{"name", textField(b, "name", "姓名")},
              {"role", textField(b, "role", "角色")},
              {"floor", textField(b, "floor", "负责楼层")},
              {"elder_id", intField(b, "elder_id", "绑定长者")},
              {"status", textField(b, "status", "状态")}};
    struct Change {
        std::string username, before, after;
        bool endsSessions;
    };
    Change change = c.write("保存账号失败", [&](Conn& tx) {
        json u = requireRow(tx, "SELECT username,name,role,floor,elder_id,status FROM sys_user WHERE id=?", {id},
                            "账号不存在");
        for (const char* key : {"name", "role", "status"})
            if (v[key] == "") v[key] = trim(textOf(u[key]));
        const std::string& role = v["role"].get_ref<const std::string&>();
        const std::string& status = v["status"].get_ref<const std::string&>();
        if (trim(textOf(u["username"])) == kBuiltInAdmin) {
            if (role != kBuiltInAdmin) fail(400, "VALIDATION", "内置管理员角色不可变更");
            // Any status but "启用" would leave nobody able to log in and manage the accounts.
            if (status != "启用") fail(400, "VALIDATION", "内置管理员不可停用");
        }
        if (!knownRole(role)) fail(400, "VALIDATION", "角色不存在");
        checkColumns(b, kUserColumns);
        updateRow(tx, "sys_user", id, v, kUserColumns, true);
        std::string before = textOf(u["role"]);
        // What a session carries no longer matches: its holder must log in again.
        bool ends = status != "启用" || role != trim(before) || v["floor"] != trim(textOf(u["floor"])) ||
                    v["elder_id"] != toInt(u["elder_id"]);
        return Change{textOf(u["username"]), before, role + " / " + status, ends};
    });
    if (change.endsSessions) c.srv.sessions().endForUser(id);
    c.audit(kAccounts, "修改账号", change.username, change.before, change.after);
    c.ok();
}

void resetPassword(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    std::string password = passwordField(b, "密码");
    // A reset that names no password gives the build's (six digits by default).
    if (password.empty()) password = config::kResetPassword;
    if (password.size() < kMinPassword) fail(400, "VALIDATION", "密码长度不能少于 6 位");
    auto account = [&](Conn& tx) {
        return requireRow(tx, "SELECT username FROM sys_user WHERE id=?", {id}, "账号不存在");
    };
    c.read("重置密码失败", account);
    std::string hash = hashOrFail(password);
    json u = c.write("重置密码失败", [&](Conn& tx) {
        json row = account(tx);
        tx.exec("UPDATE sys_user SET password_hash=?,updated_at=datetime('now','localtime') WHERE id=?", {hash, id});
        return row;
    });
    // The old password's sessions end; resetting one's own keeps the session that did it.
    c.srv.sessions().endForUser(id, c.session().UserID == id ? c.session().Token : "");
    c.audit(kAccounts, "重置密码", textOf(u["username"]), "", "管理员重置密码");
    c.ok();
}

// ---- roles and parameters ----

void listRoles(Ctx& c) {
    json rows = c.read("查询角色失败", [&](Conn& tx) { return tx.rows("SELECT * FROM sys_role ORDER BY id"); });
    // The catalogue's own names are descriptive; the names shown everywhere else win.
    for (auto& row : rows) row["name"] = roleName(textOf(row["code"]));
    c.ok(rows);
}

void listConfig(Ctx& c) {
    c.ok(c.read("查询系统参数失败",
                [&](Conn& tx) { return tx.rows("SELECT * FROM sys_config ORDER BY group_name,id"); }));
}

// A parameter value as stored: text trimmed, a number as its decimal text, null as "".
std::string parameterText(const std::string& key, const json& v) {
    if (v.is_string()) return trim(v.get<std::string>());
    if (v.is_null()) return "";
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return fmt::format("{}", v.get<double>());
    fail(400, "VALIDATION", fmt::format("参数 {} 的值须为文字", key));
}

void saveConfig(Ctx& c) {
    json b = c.bodyOrNull();
    const json& values = field(b, "values");
    if (!values.is_object() || values.empty()) fail(400, "VALIDATION", "没有需要保存的参数");
    std::vector<std::pair<std::string, std::string>> updates;
    for (const auto& [key, v] : values.items()) updates.emplace_back(key, parameterText(key, v));
    // All or nothing: a half-saved set of fees or thresholds would be worse than none.
    c.write("保存系统参数失败", [&](Conn& tx) {
        for (const auto& [key, value] : updates) tx.exec("UPDATE sys_config SET value=? WHERE key=?", {value, key});
    });
    c.audit("系统设置", "修改参数", "sys_config", "", fmt::format("更新 {} 项参数", updates.size()));
    c.ok();
}

// ---- the operation log ----

// A date filter "YYYY-MM-DD"; "" when empty; anything else is refused.
std::string dateQuery(const Ctx& c, std::string_view key, std::string_view label) {
    std::string v = trim(c.query(key));
    if (!v.empty() && !util::parseDate(v)) fail(400, "VALIDATION", fmt::format("{}不是有效日期", label));
    return v;
}

std::string dayAfter(const std::string& date) {
    namespace chr = std::chrono;
    chr::year_month_day next{chr::sys_days{*util::parseDate(date)} + chr::days{1}};
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(next.year()), static_cast<unsigned>(next.month()),
                       static_cast<unsigned>(next.day()));
}

// The distinct values of an indexed column in ascending order, one index seek per value, so the cost
// follows the number of values and not the size of the log.
json distinctValues(Conn& tx, std::string_view column) {
    std::string sql = fmt::format(
        "WITH RECURSIVE v(x) AS (SELECT MIN({0}) FROM sys_log UNION ALL "
        "SELECT (SELECT MIN({0}) FROM sys_log WHERE {0}>v.x) FROM v WHERE v.x IS NOT NULL) "
        "SELECT x AS {0} FROM v WHERE x IS NOT NULL",
        column);
    return tx.rows(sql);
}

// The ids a date range can hold: every row of a day lies between that day's first and last id
// (sys_log_day), so with the dates kept as a condition the id range changes nothing in the answer,
// yet every filter's index reads just the rows of the range in id order.
void addDateRange(Conn& tx, Where& w, const std::string& from, const std::string& to) {
    if (from.empty() && to.empty()) return;
    std::string end = to.empty() ? "" : dayAfter(to);
    json ids = to.empty()
                   ? tx.one("SELECT MIN(first_id) AS lo,MAX(last_id) AS hi FROM sys_log_day WHERE day>=?", {from})
                   : tx.one("SELECT MIN(first_id) AS lo,MAX(last_id) AS hi FROM sys_log_day WHERE day>=? AND day<?",
                            {from, end});
    w.add(" AND id BETWEEN ? AND ?", {ids["lo"], ids["hi"]});
    // "+": the dates only confirm rows the id range found; they never choose the time index.
    if (!from.empty()) w.add(" AND +created_at>=?", {from});
    if (!end.empty()) w.add(" AND +created_at<?", {end});
}

void listLogs(Ctx& c) {
    Where filters;
    filters.eq("module", c.filter("module")).eq("action", c.filter("action"));
    std::string from = dateQuery(c, "from", "开始日期"), to = dateQuery(c, "to", "结束日期");
    std::string q = trim(c.query("q"));
    Page p = c.page();
    c.ok(c.read("查询操作日志失败", [&](Conn& tx) {
        Where w = filters;
        addDateRange(tx, w, from, to);
        w.like({"username", "target", "after_value", "action"}, q);
        // Filters served by an index are counted up to the cap in a millisecond or two; a text search
        // reads every row it passes, so it looks just one row past the page: whether a next page exists.
        json out = q.empty() ? listPageCapped(tx, kLogColumns, "sys_log", w, "id DESC", p, kLogCountCap)
                             : listPageAhead(tx, kLogColumns, "sys_log", w, "id DESC", p, 1);
        out["modules"] = distinctValues(tx, "module");
        out["actions"] = distinctValues(tx, "action");
        return out;
    }));
}

}  // namespace

void registerSystemRoutes(Server& s) {
    s.get("/users", readableBy("users"), listUsers);
    s.post("/users", gate("settings"), createUser);
    s.put("/users/:id", gate("settings"), updateUser);
    s.post("/users/:id/reset-password", gate("settings"), resetPassword);
    s.get("/roles", session(), listRoles);
    s.get("/config", session(), listConfig);
    s.put("/config", gate("settings"), saveConfig);
    s.get("/logs", readableBy("logs"), listLogs);
}

}  // namespace hw::api
