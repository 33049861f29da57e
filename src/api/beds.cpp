#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerBedsRoutes(Server&) {}
}  // namespace hw::api
