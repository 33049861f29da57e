#include "app/runtime.h"

#include <malloc.h>
#include <sqlite3.h>

#include <cstdlib>
#include <mutex>

#include "assets/assets.h"
#include "config/config.h"
#include "database/seed.h"
#include "logging/logger.h"

namespace hw::app {

namespace {

// The heap of a long-running server that now and then builds a large answer: few malloc arenas (one
// per thread would keep each thread's high-water mark), and blocks of a megabyte or more always taken
// from and given back to the system (glibc would otherwise raise that threshold after the first large
// free and keep later large answers in the heap for good). Smaller blocks, such as a download's pieces,
// are reused from the heap rather than mapped and faulted in afresh each time.
void tuneHeap() {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    // SQLite's page caches and sorts together: several readers at work at once recycle their pages
    // beyond this instead of each growing its own cache.
    sqlite3_soft_heap_limit64(8 << 20);
}

}  // namespace

std::optional<std::string> initRuntime(Runtime& rt) {
    tuneHeap();
    const auto& p = config::paths();
    if (auto err = logging::init(p.logDir)) logging::diag("日志初始化失败: {}", *err);
    try {
        rt.db = db::Database::open(p.dbPath);
        db::migrate(*rt.db, assets::schemaSql());
        db::seed(*rt.db);
        api::StartOptions opts;
        const char* addr = std::getenv("HEARTHWELL_API_ADDR");
        if (addr && *addr) opts.address = addr;
        opts.dataDir = p.dataDir;
        opts.autoBackup = true;
        rt.server = api::Server::start(*rt.db, opts);
    } catch (const std::exception& e) {
        return e.what();
    }
    rt.apiBase = "http://" + rt.server->address();
    logging::info("{} {} 已启动，本地接口 {}", config::kProductName, config::kVersion, rt.apiBase);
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
        logging::info("程序退出");
        logging::close();
        if (!clean) std::_Exit(0);
    });
}

}  // namespace hw::app
