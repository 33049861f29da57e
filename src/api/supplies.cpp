#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerSuppliesRoutes(Server&) {}
}  // namespace hw::api
