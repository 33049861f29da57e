#pragma once
// Who may do and see what: the role tables, the checks in front of every route, the resident scope
// of lists, and the operation-log rows. The tables are the front end's own file
// (frontend/src/auth/roles.json), built into the program, so page and server can never disagree.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/context.h"

namespace hw::api {

struct Role {
    std::string code;
    std::string name;
};
// The twelve roles in their order.
const std::vector<Role>& roles();
// Display name of a role code, "" when unknown.
std::string roleName(std::string_view code);
// Menu keys of a role in the API's order; nullptr when the role is unknown.
const std::vector<std::string>* menusOf(std::string_view role);
// The module → writing roles table, in its order (admin passes every gate).
const std::vector<std::pair<std::string, std::vector<std::string>>>& moduleTable();

// True when the role may write in the module (`gate`).
bool mayWrite(std::string_view role, std::string_view module);
// True when the role may read a page with a reading gate ("users", "logs", "backups").
bool mayRead(std::string_view role, std::string_view page);
// True when the role may download the record export of a module ("elders", "tasks", …).
bool mayExport(std::string_view role, std::string_view module);
// True when the role sees identity numbers in full.
bool seesFullIdCard(std::string_view role);

// Who may reach a route.
struct Check {
    enum Kind { Public, Session, Gate, ReadableBy } kind = Session;
    std::string name;  // the module (Gate) or the page (ReadableBy)
};
inline Check publicRoute() {
    return {Check::Public, {}};
}
inline Check session() {
    return {Check::Session, {}};
}
inline Check gate(std::string module) {
    return {Check::Gate, std::move(module)};
}
inline Check readableBy(std::string page) {
    return {Check::ReadableBy, std::move(page)};
}

// Runs the route's check: session lookup, role gate or reading gate. Throws Failure.
void checkAccess(Ctx& c, const Check& check);

// The current session (empty when none).
const Session& current(const Ctx& c);

// Resident scope for lists whose SQL names the resident table `e` and the room table `r`.
std::pair<std::string, Args> elderScope(const Ctx& c);
// A family account may read only its own resident: any other id is 403 "FORBIDDEN" `message`.
void requireOwnResident(const Ctx& c, int64_t elderId, std::string_view message);
// Data of other residents or of staff, on a page the family menu does not have:
// 403 "FORBIDDEN" "家属账号无权查看该数据" for a family account.
void refuseFamily(const Ctx& c);

// 48 lower-case hex characters from the OS's secure random source.
std::string randomToken();

// One sys_log row; an empty before and after value stores "-" as the after value. Errors are ignored.
void auditSession(Server& s, const Session& who, std::string_view ip, std::string_view module, std::string_view action,
                  std::string_view target, std::string_view before, std::string_view after);

}  // namespace hw::api
