#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerDashboardRoutes(Server&) {}
}  // namespace hw::api
