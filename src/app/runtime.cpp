#include "app/runtime.h"

#include <cstdlib>
#include <mutex>

#include "assets/assets.h"
#include "config/config.h"
#include "database/seed.h"
#include "logging/logger.h"

namespace hw::app {

std::optional<std::string> initRuntime(Runtime& rt) {
    const auto& p = config::paths();
    if (auto err = logging::Init(p.logDir)) logging::Diag("日志初始化失败: {}", *err);
    try {
        rt.db = db::Database::open(p.dbPath);
        db::migrate(*rt.db, assets::schemaSql());
        db::seed(*rt.db);
        api::StartOptions opts;
        const char* addr = std::getenv("HEARTHWELL_API_ADDR");
        if (addr && *addr) opts.address = addr;
        opts.dataDir = p.dataDir;
        rt.server = api::Server::start(*rt.db, opts);
    } catch (const std::exception& e) {
        return e.what();
    }
    rt.apiBase = "http://" + rt.server->address();
    logging::Info("{} {} 已启动，本地接口 {}", config::kProductName, config::kVersion, rt.apiBase);
    return std::nullopt;
}

void shutdown(Runtime& rt) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // A worker still busy with a slow client keeps using the server object, so it is left
        // alone and the process ends right after the log is closed.
        bool clean = !rt.server || rt.server->close();
        if (!clean) (void)rt.server.release();
        if (rt.db) rt.db->close();
        logging::Info("程序退出");
        logging::Close();
        if (!clean) std::_Exit(0);
    });
}

}  // namespace hw::app
