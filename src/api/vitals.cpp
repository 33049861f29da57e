#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerVitalsRoutes(Server&) {}
}  // namespace hw::api
