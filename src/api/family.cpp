#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerFamilyRoutes(Server&) {}
}  // namespace hw::api
