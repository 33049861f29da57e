/*
 * Decides what a role may do and which residents' data a session may reach. The JSON role text is
 * parsed once into ordered tables, and the menu, write, read and export questions are lookups in
 * them. For a route that is not public, checkAccess finds the session by its token and stores it
 * on the context. elderScope, requireOwnResident and refuseFamily read that stored session, so
 * they must run after it.
 */
#include "api/access.h"

#include "api/server.h"
#include "crypto/crypto.h"

namespace hw::api {

// The embedded frontend/src/auth/roles.json.
std::string_view roleTablesText();

namespace {

using Table = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct Tables {
    std::vector<Role> roles;
    Table menus;
    Table writers;
    Table readers;
    Table exporters;
    std::vector<std::string> fullIdCard;
};

// Key → list tables keep the file's order (the order the API answers in).
Table listTable(const nlohmann::ordered_json& j) {
    Table t;
    for (const auto& [k, v] : j.items()) t.emplace_back(k, v.get<std::vector<std::string>>());
    return t;
}

const Tables& tables() {
    static const Tables t = [] {
        // ordered_json keeps the keys in file order, where plain json would sort them. at() throws
        // on a missing section, and the static is then built again on the next call.
        auto j = nlohmann::ordered_json::parse(roleTablesText());
        Tables out;
        for (const auto& [code, name] : j.at("roleNames").items()) out.roles.push_back({code, name.get<std::string>()});
        out.menus = listTable(j.at("roleMenus"));
        out.writers = listTable(j.at("writeRoles"));
        out.readers = listTable(j.at("readRoles"));
        out.exporters = listTable(j.at("exportRoles"));
        out.fullIdCard = j.at("fullIdCardRoles").get<std::vector<std::string>>();
        return out;
    }();
    return t;
}

// Linear search for the first row with this key. The pointer leads into the static tables, so it
// stays valid after menusOf hands it out; nullptr means no row.
const std::vector<std::string>* lookup(const Table& t, std::string_view key) {
    for (const auto& [k, v] : t)
        if (k == key) return &v;
    return nullptr;
}

// admin passes every table; a key without a row admits admin alone.
bool admitted(const Table& t, std::string_view key, std::string_view role) {
    if (role == "admin") return true;
    const auto* rs = lookup(t, key);
    return rs && contains(*rs, role);
}

}  // namespace

const std::vector<Role>& roles() {
    return tables().roles;
}

std::string roleName(std::string_view code) {
    for (const auto& r : roles())
        if (r.code == code) return r.name;
    return "";
}

const std::vector<std::string>* menusOf(std::string_view role) {
    return lookup(tables().menus, role);
}

const Table& moduleTable() {
    return tables().writers;
}

bool mayWrite(std::string_view role, std::string_view module) {
    return admitted(tables().writers, module, role);
}

bool mayRead(std::string_view role, std::string_view page) {
    return admitted(tables().readers, page, role);
}

bool mayExport(std::string_view role, std::string_view module) {
    return admitted(tables().exporters, module, role);
}

// There is no admin shortcut here, unlike in admitted: admin sees full numbers only if the list
// names it.
bool seesFullIdCard(std::string_view role) {
    return contains(tables().fullIdCard, role);
}

std::string randomToken() {
    return crypto::randomHex(24);
}

const Session& current(const Ctx& c) {
    return c.session();
}

void checkAccess(Ctx& c, const Check& check) {
    // Returns before any lookup, so a public route gets no session here even when a token was
    // sent.
    if (check.kind == Check::Public) return;
    std::string token;
    std::string authz = c.req.headers.value("Authorization");
    // The prefix must match exactly, case and space included: "Bearer abc" gives "abc". Any other
    // header leaves the token empty, and the query parameter is tried.
    if (authz.rfind("Bearer ", 0) == 0) token = authz.substr(7);
    if (token.empty()) token = c.query("token");
    auto s = token.empty() ? std::nullopt : c.srv.sessions().find(token);
    if (!s) fail(401, "UNAUTHORIZED", "登录已失效，请重新登录");
    c.setSession(std::move(*s));
    const std::string& role = c.session().Role;
    if (check.kind == Check::Gate && !mayWrite(role, check.name)) fail(403, "FORBIDDEN", "当前角色无权执行该操作");
    if (check.kind == Check::ReadableBy && !mayRead(role, check.name)) fail(403, "FORBIDDEN", "当前角色无权查看该页面");
}

// The fragment starts with " AND", so the caller's SQL needs a WHERE already, and the arguments
// follow those of earlier placeholders. A family session with ElderID 7 yields " AND e.id=?" and
// {7}; with 0 it yields " AND 1=0", which matches no row.
std::pair<std::string, Args> elderScope(const Ctx& c) {
    const Session& s = c.session();
    if (s.Role == "family") {
        if (s.ElderID > 0) return {" AND e.id=?", {s.ElderID}};
        return {" AND 1=0", {}};
    }
    if (s.Role == "caregiver" && !s.Floor.empty()) return {" AND r.floor=?", {s.Floor}};
    return {"", {}};
}

void requireOwnResident(const Ctx& c, int64_t elderId, std::string_view message) {
    const Session& s = c.session();
    // The ElderID <= 0 test refuses a family account without a resident even when the requested id
    // is also 0.
    if (s.Role == "family" && (s.ElderID <= 0 || s.ElderID != elderId)) fail(403, "FORBIDDEN", std::string(message));
}

void refuseFamily(const Ctx& c) {
    if (c.session().Role == "family") fail(403, "FORBIDDEN", "家属账号无权查看该数据");
}

void auditSession(Server& s, const Session& who, std::string_view ip, std::string_view module, std::string_view action,
                  std::string_view target, std::string_view before, std::string_view after) {
    const std::string afterValue(before.empty() && after.empty() ? std::string_view("-") : after);
    try {
        s.db().exec(
            "INSERT INTO sys_log(username,module,action,target,before_value,after_value,ip,created_at) "
            "VALUES(?,?,?,?,?,?,?,?)",
            {who.Username, std::string(module), std::string(action), std::string(target), std::string(before),
             afterValue, std::string(ip), now()});
    } catch (const std::exception&) {
        // The operation it records stands; a lost log row must not undo it.
    }
}

}  // namespace hw::api
