#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerMedRoutes(Server&) {}
}  // namespace hw::api
