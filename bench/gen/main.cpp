// hearthwell-gen: writes a database shaped like years of real use of the program, for the benchmarks.
//
//   hearthwell-gen --beds 500 --years 5 --out FILE [--seed N] [--end YYYY-MM-DD] [--quiet]
//
// The same arguments give the same rows (only the salts of the two password hashes differ). The schema
// is the program's own script; the finished file is in WAL mode like every database the program opens.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "api/crypto.h"
#include "app/assets.h"
#include "database/db.h"
#include "sink.h"
#include "util.h"
#include "world.h"

#ifndef HEARTHWELL_INITIAL_ADMIN_PASSWORD
#define HEARTHWELL_INITIAL_ADMIN_PASSWORD "admin123"
#endif
#ifndef HEARTHWELL_INITIAL_STAFF_PASSWORD
#define HEARTHWELL_INITIAL_STAFF_PASSWORD "123456"
#endif

namespace {

[[noreturn]] void usage(const char* why) {
    if (why) std::fprintf(stderr, "hearthwell-gen: %s\n", why);
    std::fprintf(stderr,
                 "usage: hearthwell-gen --beds N --years N --out FILE [--seed N] [--end YYYY-MM-DD] [--quiet]\n"
                 "  --beds   beds of the institution (10 to 5000)\n"
                 "  --years  years of use to generate (1 to 20)\n"
                 "  --seed   random seed (default 1)\n"
                 "  --end    last day of the history (default today); its \"now\" is 10:00\n");
    std::exit(2);
}

bool parseInt(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

int parseDate(const std::string& s) {
    int y, m, d;
    if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 ||
        d > hwgen::daysInMonth(y, m))
        usage("--end must be a date YYYY-MM-DD");
    return hwgen::daysFromCivil(y, m, d);
}

int today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return hwgen::daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void removeDb(const std::string& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix, ec);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    long beds = 0, years = 0, seed = 1;
    std::string out;
    int endDay = today();
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--beds") {
            if (!parseInt(value(), 10, 5000, beds)) usage("--beds must be 10 to 5000");
        } else if (a == "--years") {
            if (!parseInt(value(), 1, 20, years)) usage("--years must be 1 to 20");
        } else if (a == "--seed") {
            if (!parseInt(value(), 0, 2147483647, seed)) usage("--seed must be a non-negative integer");
        } else if (a == "--out") {
            out = value();
        } else if (a == "--end") {
            endDay = parseDate(value());
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--help" || a == "-h") {
            usage(nullptr);
        } else {
            usage(("unknown argument " + a).c_str());
        }
    }
    if (!beds || !years || out.empty()) usage("--beds, --years and --out are required");

    auto started = std::chrono::steady_clock::now();
    // No memory statistics: they take a global mutex on every allocation.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    try {
        hwgen::Options opt;
        opt.beds = static_cast<int>(beds);
        opt.years = static_cast<int>(years);
        opt.seed = static_cast<uint64_t>(seed);
        opt.endDay = endDay;
        opt.quiet = quiet;
        // Two hashes serve every account: bcrypt at cost 10 costs tens of milliseconds each.
        auto admin = hw::crypto::hashPassword(HEARTHWELL_INITIAL_ADMIN_PASSWORD);
        auto staff = hw::crypto::hashPassword(HEARTHWELL_INITIAL_STAFF_PASSWORD);
        if (!admin || !staff) throw std::runtime_error("password hashing failed");
        opt.adminHash = *admin;
        opt.staffHash = *staff;

        std::string tmp = out + ".part";
        removeDb(tmp);
        {
            // The program's own connection settings and schema script.
            auto db = hw::db::Database::open(tmp);
            hw::db::Migrate(*db, hw::assets::schemaSql());
            db->close();
        }
        {
            hwgen::Sink sink(tmp);
            // Bulk loading: no journal, no syncs, a large page cache. Parent rows of the small tables are written
            // at the end with their final state, so foreign keys are checked once, after the load.
            sink.exec(
                "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
                "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-1048576; PRAGMA foreign_keys=OFF; PRAGMA threads=4;");
            if (!quiet)
                std::fprintf(stderr, "generating %ld beds × %ld years up to %s into %s\n", beds, years,
                             hwgen::dateText(endDay).c_str(), out.c_str());
            // Secondary indexes are built once after the load (sorting is much cheaper than keeping them up to
            // date row by row); the schema script creates them again exactly as declared.
            std::vector<std::string> indexes;
            {
                auto db = hw::db::Database::open(tmp);
                for (const auto& r : db->rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"))
                    indexes.push_back(r["name"].get<std::string>());
                db->close();
            }
            for (const auto& name : indexes) sink.exec("DROP INDEX \"" + name + "\"");
            hwgen::generate(sink, opt);
            if (!quiet) std::fprintf(stderr, "  rows written after %.1f s\n", seconds(started));
            for (const auto& stmt : hw::db::splitSQL(hw::assets::schemaSql())) sink.exec(stmt);
            if (!quiet) std::fprintf(stderr, "  indexes built after %.1f s\n", seconds(started));
            if (int64_t bad = sink.scalar("SELECT COUNT(*) FROM pragma_foreign_key_check"))
                throw std::runtime_error(std::to_string(bad) + " rows break a foreign key");
        }
        {
            hwgen::Sink sink(tmp);
            sink.exec("PRAGMA journal_mode=WAL;");
        }
        if (!quiet) std::fprintf(stderr, "  checked and switched to WAL after %.1f s\n", seconds(started));
        removeDb(out);
        std::filesystem::rename(tmp, out);
        double genSeconds = seconds(started);

        // The program must open it as usual: its connection checks pass and the schema script changes nothing.
        auto db = hw::db::Database::open(out);
        hw::db::Migrate(*db, hw::assets::schemaSql());
        auto tables =
            db->rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
        int64_t total = 0;
        std::printf("%-16s %12s\n", "table", "rows");
        for (const auto& t : tables) {
            std::string name = t["name"].get<std::string>();
            int64_t n = db->scalar("SELECT COUNT(*) FROM \"" + name + "\"").get<int64_t>();
            total += n;
            std::printf("%-16s %12lld\n", name.c_str(), static_cast<long long>(n));
        }
        db->close();
        std::error_code ec;
        auto size = std::filesystem::file_size(out, ec);
        std::printf("%-16s %12lld\n", "total", static_cast<long long>(total));
        std::printf("generated in %.1f s (%.0f rows/s), file %.1f MiB\n", genSeconds, total / genSeconds,
                    static_cast<double>(size) / 1048576.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hearthwell-gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
