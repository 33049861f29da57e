#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerSystemRoutes(Server&) {}
}  // namespace hw::api
