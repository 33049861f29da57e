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

#include "assets/assets.h"
#include "config/build_settings.h"
#include "crypto/crypto.h"
#include "database/db.h"
#include "sink.h"
#include "support/invariants.h"
#include "util.h"
#include "world.h"

namespace {

// Ends the run with status 2, which keeps bad arguments apart from failures during generation
// (status 1). Being noreturn, it works as a guard: code after a call to it can rely on the tested
// condition. A null reason prints the help text alone.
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

// Takes the number only if it uses up the whole string: for "12x" strtol stops at the x, so *end
// is not zero and the text is refused, and the s[0] test refuses an empty string. The bounds are
// inclusive. On failure out keeps its old value.
bool parseInt(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Turns the text into a day number. The order of the conditions matters: the month is tested
// before daysInMonth is called, so that function gets only 1 to 12. 2023-02-29 is refused because
// 29 is more than the 28 days of that month.
int parseDate(const std::string& s) {
    int y, m, d;
    if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 ||
        d > hwgen::daysInMonth(y, m))
        usage("--end must be a date YYYY-MM-DD");
    return hwgen::daysFromCivil(y, m, d);
}

// The current day in the local time zone, as the same kind of day number that parseDate returns.
// The tm struct counts years from 1900 and months from 0, so January 2024 arrives as 124 and 0 and
// needs both corrections.
int today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return hwgen::daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Removes the database together with SQLite's side files. A -wal or -journal left from an older
// database would sit beside a new file of the same name, where SQLite looks for them when it opens
// it. The error code keeps remove from throwing, and a file that does not exist is no error.
void removeDb(const std::string& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix, ec);
}

// What the program keeps true of its data; each query counts the rows that break it. The rows of the big
// tables come from the same code every day, so those are checked over the last month (or the newest rows).
struct Check {
    // Printed after "check failed:", so it is worded as the rule that should hold, not as the
    // fault found.
    const char* what;
    // Must yield a single integer. Zero passes, and anything else fails, including a negative
    // difference between two sums.
    const char* sql;
};
// The summary checks compare with EXCEPT in both directions, so missing, surplus and differing
// rows all show: a kept count of 5 against a direct count of 6 gives one row each way, 2 in total.
// The monthly summaries are compared from the first of a month, since part of a month could not
// match a full month's count: if the last task day is 2024-03-31, 31 days back is 2024-02-29 and
// the comparison starts at 2024-02-01.
const Check kChecks[] = {
    {"an occupied bed names a resident who lives in it",
     "SELECT COUNT(*) FROM bed b LEFT JOIN elder e ON e.id=b.elder_id WHERE b.elder_id>0 AND (e.id IS NULL OR "
     "e.bed_id<>b.id OR e.status NOT IN ('在住','请假','住院'))"},
    {"a bed is 在住 exactly when it has an occupant", "SELECT COUNT(*) FROM bed WHERE (status='在住')<>(elder_id>0)"},
    {"a resident living in holds the bed named in the record",
     "SELECT COUNT(*) FROM elder e LEFT JOIN bed b ON b.id=e.bed_id WHERE e.status IN ('在住','请假','住院') AND "
     "(b.elder_id IS NULL OR b.elder_id<>e.id)"},
    {"a resident living in has a care plan in force",
     "SELECT COUNT(*) FROM elder e WHERE e.status='在住' AND NOT EXISTS (SELECT 1 FROM care_plan p WHERE "
     "p.elder_id=e.id AND p.status='执行中')"},
    {"care-task statuses are the five of the vocabulary",
     "SELECT COUNT(*) FROM care_task WHERE task_date>=date((SELECT MAX(task_date) FROM care_task),'-31 days') AND "
     "status NOT IN ('待执行','已完成','超时','漏项','已补录')"},
    {"a confirmed task has its time and operator",
     "SELECT COUNT(*) FROM care_task WHERE task_date>=date((SELECT MAX(task_date) FROM care_task),'-31 days') AND "
     "status='已完成' AND (exec_at IS NULL OR operator='')"},
    {"every supplemented task has one supplementary record",
     "SELECT SUM(status='已补录')-SUM(is_supplement=1) FROM care_task WHERE task_date>=date((SELECT MAX(task_date) "
     "FROM care_task),'-31 days') AND task_date<(SELECT MAX(task_date) FROM care_task)"},
    // The program's triggers keep the summaries while the rows load, as they would in use.
    {"the care-workload summaries hold the counts of the tasks they summarise",
     "WITH since(m) AS (SELECT substr(date((SELECT MAX(task_date) FROM care_task),'-31 days'),1,7)),"
     "direct AS (SELECT substr(task_date,1,7) AS month,operator,elder_id,COUNT(*) AS done,"
     "SUM(CASE WHEN is_supplement=1 THEN 1 ELSE 0 END) AS supplement,"
     "SUM(CASE WHEN instr(remark,'超时确认')>0 THEN 1 ELSE 0 END) AS late FROM care_task "
     "WHERE task_date>=(SELECT m FROM since)||'-01' AND status IN ('已完成','已补录') AND operator IS NOT NULL "
     "AND operator<>'' GROUP BY 1,2,3),"
     "kept AS (SELECT month,operator,elder_id,done,supplement,late FROM care_work_elder "
     "WHERE month>=(SELECT m FROM since)),"
     "days AS (SELECT substr(task_date,1,7) AS month,operator,task_date,COUNT(*) AS tasks FROM care_task "
     "WHERE task_date>=(SELECT m FROM since)||'-01' AND status IN ('已完成','已补录') AND operator IS NOT NULL "
     "AND operator<>'' GROUP BY 1,2,3),"
     "keptDays AS (SELECT month,operator,task_date,tasks FROM care_work_day WHERE month>=(SELECT m FROM since)) "
     "SELECT (SELECT COUNT(*) FROM (SELECT * FROM direct EXCEPT SELECT * FROM kept))"
     "+(SELECT COUNT(*) FROM (SELECT * FROM kept EXCEPT SELECT * FROM direct))"
     "+(SELECT COUNT(*) FROM (SELECT * FROM days EXCEPT SELECT * FROM keptDays))"
     "+(SELECT COUNT(*) FROM (SELECT * FROM keptDays EXCEPT SELECT * FROM days))"},
    {"the day's task counts per status hold the tasks they count",
     "WITH since(d) AS (SELECT date((SELECT MAX(task_date) FROM care_task),'-31 days')),"
     "direct AS (SELECT task_date,status,is_supplement,COUNT(*) AS tasks FROM care_task "
     "WHERE task_date>=(SELECT d FROM since) GROUP BY 1,2,3),"
     "kept AS (SELECT task_date,status,is_supplement,tasks FROM care_task_day WHERE task_date>=(SELECT d FROM since)) "
     "SELECT (SELECT COUNT(*) FROM (SELECT * FROM direct EXCEPT SELECT * FROM kept))"
     "+(SELECT COUNT(*) FROM (SELECT * FROM kept EXCEPT SELECT * FROM direct))"},
    {"a bill's status follows its payments",
     "SELECT COUNT(*) FROM bill WHERE total>0 AND ((paid_amount=0 AND status<>'待收') OR (paid_amount>0 AND "
     "paid_amount<total AND status<>'部分收') OR (paid_amount>=total AND status<>'已收'))"},
    {"a supply's stock is the sum of its flows",
     "SELECT COUNT(*) FROM supply s LEFT JOIN (SELECT supply_id,SUM(CASE WHEN type='入库' THEN qty ELSE -qty END) "
     "AS q FROM supply_flow GROUP BY supply_id) f ON f.supply_id=s.id WHERE s.qty<>COALESCE(f.q,0)"},
    {"a supply's status follows its safety stock",
     "SELECT COUNT(*) FROM supply WHERE (qty<safe_qty)<>(status='低于安全库存')"},
    {"an activity's count of participants matches its registrations",
     "SELECT COUNT(*) FROM activity a JOIN (SELECT activity_id,SUM(attended) AS n FROM activity_join GROUP BY "
     "activity_id) j ON j.activity_id=a.id WHERE a.actual<>j.n"},
    {"only abnormal readings are handled", "SELECT COUNT(*) FROM vital WHERE handled=1 AND is_abnormal=0"},
    {"document numbers follow the row ids",
     "SELECT (SELECT COUNT(*) FROM elder WHERE elder_no<>printf('LR-%04d',id))+(SELECT COUNT(*) FROM bill WHERE "
     "bill_no<>printf('SF-%04d',id))+(SELECT COUNT(*) FROM vital WHERE id>(SELECT MAX(id) FROM vital)-100000 AND "
     "record_no<>printf('TJ-%04d',id))+(SELECT COUNT(*) FROM visit WHERE record_no<>printf('JJ-%04d',id))"},
    {"the operation log is in time order",
     "SELECT COUNT(*) FROM (SELECT created_at<LAG(created_at) OVER (ORDER BY id) AS back FROM sys_log WHERE "
     "id>(SELECT MAX(id) FROM sys_log)-500000) WHERE back"},
};

// Uses the steady clock, so a change of the system time during a long run does not distort the
// figures.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    long beds = 0, years = 0, seed = 1;
    std::string out;
    // The default moves with the calendar, so give --end when runs on different days must produce
    // the same history.
    int endDay = today();
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference and moves it on to the value, so the loop's own ++i then goes to
        // the next option. With "--beds 500" at i=1 it returns argv[2] and leaves i at 2.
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
            // Silences only the progress lines. Failed checks, errors and the final table are
            // still printed.
            quiet = true;
        } else if (a == "--help" || a == "-h") {
            usage(nullptr);
        } else {
            usage(("unknown argument " + a).c_str());
        }
    }
    // Zero can stand for "not given" because parseInt accepts no less than 10 beds and 1 year.
    if (!beds || !years || out.empty()) usage("--beds, --years and --out are required");

    // The clock starts before the hashing, so that time is part of the figures. The sqlite3_config
    // call below has to come before the first connection, because SQLite refuses it once the
    // library is initialised.
    auto started = std::chrono::steady_clock::now();
    // No memory statistics: they take a global mutex on every allocation.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    try {
        hwgen::Options opt;
        // The narrowing casts lose nothing: parseInt has already held beds to 5000, years to 20
        // and the seed to 0 to 2147483647.
        opt.beds = static_cast<int>(beds);
        opt.years = static_cast<int>(years);
        opt.seed = static_cast<uint64_t>(seed);
        opt.endDay = endDay;
        opt.quiet = quiet;
        // Two hashes serve every account: bcrypt at cost 10 costs tens of milliseconds each.
        auto admin = hw::crypto::hashPassword(hw::config::kInitialAdminPassword);
        auto staff = hw::crypto::hashPassword(hw::config::kInitialStaffPassword);
        // Has to come before the dereferences below, which need both results to hold a value.
        if (!admin || !staff) throw std::runtime_error("password hashing failed");
        opt.adminHash = *admin;
        opt.staffHash = *staff;

        // The work goes into a file next to the target. An existing target thus stays as it was
        // until the new one has passed its checks, and the rename at the end stays within one
        // directory.
        std::string tmp = out + ".part";
        // Secondary indexes are built once after the load (sorting is much cheaper than keeping them up to date
        // row by row); the schema script creates them again exactly as declared.
        std::vector<std::string> indexes;
        // A run that failed earlier may have left its partial file, and its rows would otherwise
        // mix with the new ones.
        removeDb(tmp);
        {
            // The program's own connection settings and schema script.
            auto db = hw::db::Database::open(tmp);
            hw::db::migrate(*db, hw::assets::schemaSql());
            // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have a null
            // sql and cannot be dropped. Leaving them out also means those constraints still hold
            // during the load.
            for (const auto& r : db->rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"))
                indexes.push_back(r["name"].get<std::string>());
            db->close();
        }
        {
            // With the journal off nothing can be rolled back, which is acceptable only because a
            // failed load leaves just the partial file. The negative cache size is in KiB, so
            // 1048576 means 1 GiB.
            hwgen::Sink sink(tmp);
            // Bulk loading: no journal, no syncs, a large page cache. Parent rows of the small tables are written
            // at the end with their final state, so foreign keys are checked once, after the load.
            sink.exec(
                "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
                "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-1048576; PRAGMA foreign_keys=OFF; PRAGMA threads=4;");
            if (!quiet)
                std::fprintf(stderr, "generating %ld beds × %ld years up to %s into %s\n", beds, years,
                             hwgen::dateText(endDay).c_str(), out.c_str());
            for (const auto& name : indexes) sink.exec("DROP INDEX \"" + name + "\"");
            hwgen::generate(sink, opt);
            sink.drain();
            if (!quiet) std::fprintf(stderr, "  rows written after %.1f s\n", seconds(started));
            // Replays the whole script, not just its index statements. The tables exist by now, so
            // every statement in it has to tolerate a second run.
            for (const auto& stmt : hw::db::splitSQL(hw::assets::schemaSql())) sink.exec(stmt);
            sink.drain();
            if (!quiet) std::fprintf(stderr, "  indexes built after %.1f s\n", seconds(started));
            if (int64_t bad = sink.scalar("SELECT COUNT(*) FROM pragma_foreign_key_check"))
                throw std::runtime_error(std::to_string(bad) + " rows break a foreign key");
            int failed = 0;
            // Counts failures instead of throwing at the first, so one run reports all the broken
            // rules.
            auto check = [&](const char* what, const char* sql) {
                if (int64_t bad = sink.scalar(sql)) {
                    std::fprintf(stderr, "check failed: %s (%lld rows)\n", what, static_cast<long long>(bad));
                    ++failed;
                }
            };
            for (const auto& c : kChecks) check(c.what, c.sql);
            for (const auto& r : hw::test::moneyRules()) check(r.what, r.sql);
            // Throwing here skips the removal and rename below, so an existing target survives.
            if (failed) throw std::runtime_error(std::to_string(failed) + " consistency checks failed");
            if (!quiet) std::fprintf(stderr, "  consistency checks passed after %.1f s\n", seconds(started));
        }
        {
            hwgen::Sink sink(tmp);
            // WAL mode is recorded in the database file itself, so setting it once holds for later
            // connections.
            sink.exec("PRAGMA journal_mode=WAL;");
            sink.drain();
        }
        if (!quiet) std::fprintf(stderr, "  checked and switched to WAL after %.1f s\n", seconds(started));
        // The rename would replace only the main file, so the old side files have to go first.
        removeDb(out);
        std::filesystem::rename(tmp, out);
        // Taken before the reopening and counting below, which would otherwise lower the reported
        // rate.
        double genSeconds = seconds(started);

        // The program must open it as usual: its connection checks pass and the schema script changes nothing.
        auto db = hw::db::Database::open(out);
        hw::db::migrate(*db, hw::assets::schemaSql());
        // Leaves out SQLite's internal tables. Summary tables such as care_task_day, filled by
        // triggers, do count towards the total.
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
        // Closing the last connection moves the WAL content into the main file, so the size read
        // next covers all the data.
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
