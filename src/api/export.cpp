#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerExportRoutes(Server&) {}
}  // namespace hw::api
