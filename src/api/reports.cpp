#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerReportsRoutes(Server&) {}
}  // namespace hw::api
