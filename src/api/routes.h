#pragma once
// Each domain file registers its endpoints here; server.cpp calls them in this order.
namespace hw::api {
class Server;
void registerAuthRoutes(Server& s);
void registerEldersRoutes(Server& s);
void registerBedsRoutes(Server& s);
void registerFamilyRoutes(Server& s);
void registerCareRoutes(Server& s);
void registerMedRoutes(Server& s);
void registerVitalsRoutes(Server& s);
void registerActivitiesRoutes(Server& s);
void registerMealsRoutes(Server& s);
void registerIncidentsRoutes(Server& s);
void registerStaffRoutes(Server& s);
void registerFinanceRoutes(Server& s);
void registerSuppliesRoutes(Server& s);
void registerDashboardRoutes(Server& s);
void registerReportsRoutes(Server& s);
void registerExportRoutes(Server& s);
void registerSystemRoutes(Server& s);
void registerBackupRoutes(Server& s);
}  // namespace hw::api
