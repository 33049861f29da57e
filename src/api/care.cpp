#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerCareRoutes(Server&) {}
}  // namespace hw::api
