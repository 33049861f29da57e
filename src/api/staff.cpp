#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerStaffRoutes(Server&) {}
}  // namespace hw::api
