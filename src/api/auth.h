#pragma once
// Sessions, login, the role tables and the access checks.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/server.h"

namespace hw::auth {

using api::Args;
using api::Ctx;
using api::Session;

struct Role {
    std::string_view code;
    std::string_view name;
};
// The twelve roles in their order.
const std::vector<Role>& roles();
// Display name of a role code, "" when unknown.
std::string roleName(std::string_view code);
// Menu keys of a role in the API's order; nullptr when the role is unknown.
const std::vector<std::string>* menusOf(std::string_view role);
// The module → writing roles table (admin passes every gate).
const std::vector<std::pair<std::string, std::vector<std::string>>>& moduleTable();
// True when the role may write in the module.
bool mayWrite(std::string_view role, std::string_view module);

// 48 lower-case hex characters from the OS's secure random source.
std::string randomToken();

// Runs the route's check: session lookup, role gate or reading gate. Throws api::Failure.
void checkAccess(Ctx& c, const api::Check& check);

// The current session (empty when none).
const Session& current(const Ctx& c);

// Resident scope for lists whose SQL names the resident table `e` and the room table `r`.
std::pair<std::string, Args> elderScope(const Ctx& c);

// One sys_log row; an empty before and after value stores "-" as the after value. Errors are ignored.
void auditSession(api::Server& s, const Session& who, std::string_view ip, std::string_view module,
                  std::string_view action, std::string_view target, std::string_view before, std::string_view after);

}  // namespace hw::auth
