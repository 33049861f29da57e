#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerFinanceRoutes(Server&) {}
}  // namespace hw::api
