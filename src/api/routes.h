#pragma once
// Each domain file registers its endpoints here; server.cpp calls them in this order.
namespace hw::api {
class Server;
void registerAuthRoutes(Server& s);
}  // namespace hw::api
