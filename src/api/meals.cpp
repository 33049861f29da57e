#include "api/routes.h"
#include "api/server.h"

namespace hw::api {
void registerMealsRoutes(Server&) {}
}  // namespace hw::api
