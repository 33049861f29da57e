#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerIncidentsRoutes(Server&) {}
}  // namespace hw::api
