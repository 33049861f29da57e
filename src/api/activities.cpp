#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerActivitiesRoutes(Server&) {}
}  // namespace hw::api
