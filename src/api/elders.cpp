#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerEldersRoutes(Server&) {}
}  // namespace hw::api
