// Behaviour that needs a database of real size, from the benchmarks' generator (years of bills,
// residents who came and left, beds in use): queries reshaped so that their cost does not grow with
// the years of history give the answers of their first form, and a backup holds up no request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "assets/assets.h"
#include "config/config.h"
#include "support/api_fixture.h"
#include "util/text.h"

namespace hw::test {
namespace {

// Fixture that runs the tests against one generated database and one server started on it. Both
// are built once for the suite, while each test logs in afresh with its own client and token. Rows
// a test changes stay changed for the tests after it, so most expected values are computed from
// the same database at the moment of comparison instead of being written down as numbers.
class GeneratedDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifdef HEARTHWELL_GEN
        dir = new TempDir();
        std::string file = (dir->path / "data" / "hearthwell.db").string();
        std::filesystem::create_directories(dir->path / "data");
        std::string cmd = std::string(HEARTHWELL_GEN) + " --beds 10 --years 2 --seed 3 --quiet --out '" + file + "'";
        // A failed ASSERT returns from this function at once, so database and server stay null and
        // the teardown has only the directory to delete.
        ASSERT_EQ(std::system((cmd + " > /dev/null").c_str()), 0) << cmd;
        // release() passes ownership to the static pointers, which TearDownTestSuite deletes. The
        // schema is migrated before the server starts on this same database object.
        database = db::Database::open(file).release();
        db::migrate(*database, assets::schemaSql());
        api::StartOptions opts;
        opts.dataDir = dir->str();
        server = api::Server::start(*database, opts).release();
#endif
    }
    static void TearDownTestSuite() {
        // The order matters: the server holds on to a database it does not own, and the database's
        // file lies in the directory, so they go in the order server, database, directory. Without
        // the generator all three are null and the deletes do nothing.
        if (server) server->close();
        delete server;
        delete database;
        delete dir;
        server = nullptr;
        database = nullptr;
        dir = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the tests may use database and
        // server without checking them for null.
        if (!server) GTEST_SKIP() << "the generator is not built";
        client = std::make_unique<HttpClient>(server->port());
        Reply r = client->send("POST", "/api/login",
                               json{{"username", "admin"}, {"password", config::kInitialAdminPassword}}.dump());
        ASSERT_EQ(r.status, 200) << r.raw;
        token = r.data()["token"];
    }
    // Fetches a path with the test's token and returns the reply's data. ASSERT cannot be used in
    // a function that returns a value, so a status other than 200 is recorded as a failure and the
    // test goes on with a null json.
    json get(const std::string& path) {
        Reply r = client->send("GET", path, "", token);
        EXPECT_EQ(r.status, 200) << path << ": " << r.raw;
        return r.status == 200 ? r.data() : json();
    }

    static TempDir* dir;
    static db::Database* database;
    static api::Server* server;
    std::unique_ptr<HttpClient> client;
    std::string token;
};

TempDir* GeneratedDatabase::dir = nullptr;
db::Database* GeneratedDatabase::database = nullptr;
api::Server* GeneratedDatabase::server = nullptr;

TEST_F(GeneratedDatabase, FeeSummaryKeepsTheTwelveNewestPeriodsOfTheWholeHistory) {
    const std::string first =
        "SELECT period, SUM(bed_fee) AS bed, SUM(care_fee) AS care, SUM(meal_fee) AS meal, "
        "SUM(medical_fee) AS medical, SUM(other_fee) AS other, SUM(total) AS total, SUM(paid_amount) AS paid, "
        "SUM(total-paid_amount) AS outstanding FROM bill WHERE total>0 GROUP BY period ORDER BY period DESC "
        "LIMIT 12";
    // With twelve periods or fewer the LIMIT would cut nothing, and the comparison below would not
    // show that the newest ones are picked.
    ASSERT_GT(database->scalar("SELECT COUNT(DISTINCT period) FROM bill").get<int64_t>(), 12);
    EXPECT_EQ(get("/api/reports/fee-summary")["rows"], database->rows(first));
    // A newest period holding only refunds and settlements is no period of the report; an old period
    // with a new bill stays where it was.
    database->exec(
        "INSERT INTO bill(bill_no,elder_id,period,total,paid_amount,status) VALUES "
        "('T-R1',1,'2099-01',0,0,'已退'),('T-R2',1,'2099-02',-500,0,'已退'),('T-O',1,'2000-01',700,100,'部分收')");
    // The bills with totals of 0 and -500 fail total>0, so neither 2099 period may take one of the
    // twelve places. The bill of 700 with 100 paid is an ordinary one of period 2000-01, however
    // recently its row was added.
    json rows = get("/api/reports/fee-summary")["rows"];
    EXPECT_EQ(rows, database->rows(first));
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_NE(rows[0]["period"], "2099-02");
}

// The summary as {key, value} pairs sorted by key, the way the report answers it.
json summaryOf(const json& row) {
    // A json object iterates in key order, which gives the sorting; an empty row gives an empty
    // array.
    json out = json::array();
    for (auto it = row.begin(); it != row.end(); ++it) out.push_back({{"key", it.key()}, {"value", it.value()}});
    return out;
}

// The abnormal-readings report grouped from the readings themselves, the tally's reference.
const char* kVitalsByResident =
    "SELECT e.name AS elder_name, COALESCE(r.room_no,'') AS room_no, COUNT(*) AS abnormal, "
    "SUM(CASE WHEN v.handled=0 THEN 1 ELSE 0 END) AS unhandled, MAX(v.measured_at) AS last_at "
    "FROM vital v LEFT JOIN elder e ON e.id=v.elder_id LEFT JOIN room r ON r.id=e.room_id "
    "WHERE v.is_abnormal=1 GROUP BY v.elder_id ORDER BY abnormal DESC";

// Follows one abnormal reading through a chain of changes written straight to the table, past the
// API, so the tally has to keep up with the table itself.
TEST_F(GeneratedDatabase, TheAbnormalReadingsTallyFollowsEveryChangeOfTheReadings) {
    json first = database->one("SELECT id, elder_id FROM vital WHERE is_abnormal=1 ORDER BY id LIMIT 1");
    // A second resident, different from the reading's own, so that moving the reading must lower
    // one count and raise another.
    json other = database->one("SELECT id FROM elder WHERE id<>? ORDER BY id LIMIT 1", {first["elder_id"]});
    std::string id = std::to_string(first["id"].get<int64_t>()), to = std::to_string(other["id"].get<int64_t>());
    // Each change leaves the report equal to grouping the readings anew (the steps build on each other).
    const char* steps[] = {
        "",
        "UPDATE vital SET handled=1 WHERE id=$ID",
        "UPDATE vital SET handled=0 WHERE id=$ID",
        "UPDATE vital SET measured_at='2099-01-01 08:00:00' WHERE id=$ID",
        "UPDATE vital SET measured_at='1999-01-01 08:00:00' WHERE id=$ID",
        "UPDATE vital SET elder_id=$TO WHERE id=$ID",
        "UPDATE vital SET is_abnormal=0 WHERE id=$ID",
        "UPDATE vital SET is_abnormal=1 WHERE id=$ID",
        "INSERT INTO vital(record_no,elder_id,measured_at,is_abnormal,handled) VALUES"
        " ('T-V1',$TO,'2098-05-05 09:00:00',1,0),('T-V2',999999,'2098-05-05 09:00:00',1,1),"
        " ('T-V3',$TO,'2098-06-05 09:00:00',0,0)",
        "DELETE FROM vital WHERE record_no IN ('T-V1','T-V2','T-V3')",
        "DELETE FROM vital WHERE id=$ID",
    };
    // The empty first step checks the starting state. The 2099 date makes the reading its
    // resident's latest, and the 1999 date must then bring last_at back down. Of the inserted
    // rows, T-V3 is not abnormal and must not count.
    for (std::string step : steps) {
        // Both keys are three characters long, hence the 3 in replace. The values are plain
        // numbers that cannot contain a key, so the search ends: with id 17, "id=$ID" becomes
        // "id=17".
        for (auto [key, value] : {std::pair{"$ID", id}, std::pair{"$TO", to}})
            for (size_t at; (at = step.find(key)) != std::string::npos;) step.replace(at, 3, value);
        if (!step.empty()) database->exec(step);
        // Arrays compare in order, so residents with equal counts must also come in the same
        // sequence as in the reference query.
        EXPECT_EQ(get("/api/reports/vitals")["rows"], database->rows(kVitalsByResident)) << step;
    }
}

TEST_F(GeneratedDatabase, WholeHistoryReportsAnswerAsTheirFirstForm) {
    ASSERT_GT(database->scalar("SELECT COUNT(*) FROM vital WHERE is_abnormal=1").get<int64_t>(), 100);
    EXPECT_EQ(get("/api/reports/vitals")["rows"], database->rows(kVitalsByResident));
    // The query yields abnormal, unhandled, elders; summaryOf puts them as abnormal, elders,
    // unhandled.
    EXPECT_EQ(get("/api/reports/vitals")["summary"],
              summaryOf(database->one("SELECT COUNT(*) AS abnormal, SUM(CASE WHEN handled=0 THEN 1 ELSE 0 END) AS "
                                      "unhandled, COUNT(DISTINCT elder_id) AS elders FROM vital WHERE is_abnormal=1")));
    // Read without the reports' own indexes, as before them: the same rows in the same order.
    EXPECT_EQ(get("/api/reports/incidents")["rows"],
              database->rows("SELECT type, level, COUNT(*) AS count, SUM(CASE WHEN status='已闭环' THEN 1 ELSE 0 END) "
                             "AS closed, SUM(CASE WHEN status='已闭环' THEN 0 ELSE 1 END) AS open, SUM(CASE WHEN level "
                             "IN ('Ⅰ级','Ⅱ级') AND COALESCE(notified_at,'')='' AND datetime(occur_at)<datetime('now',"
                             "'localtime','-1 day') THEN 1 ELSE 0 END) AS overdue FROM incident NOT INDEXED GROUP BY "
                             "type, level ORDER BY count DESC"));
    EXPECT_EQ(get("/api/reports/satisfaction")["rows"],
              database->rows("SELECT quarter, ROUND(AVG(score),1) AS score, COUNT(*) AS count, SUM(CASE WHEN "
                             "score>=90 THEN 1 ELSE 0 END) AS excellent, SUM(CASE WHEN score<80 THEN 1 ELSE 0 END) AS "
                             "low FROM satisfaction NOT INDEXED GROUP BY quarter ORDER BY quarter DESC"));
    // No abnormal reading at all: the counts are 0 and the sum of the unhandled ones is null.
    database->exec("UPDATE vital SET is_abnormal=2 WHERE is_abnormal=1");
    // The readings are parked under the value 2, and the reply is kept until they are restored, so
    // the later tests find them abnormal again whatever the check says.
    json none = get("/api/reports/vitals")["summary"];
    database->exec("UPDATE vital SET is_abnormal=1 WHERE is_abnormal=2");
    EXPECT_EQ(none, json::parse(R"([{"key":"abnormal","value":0},{"key":"elders","value":0},)"
                                R"({"key":"unhandled","value":null}])"));
}

TEST_F(GeneratedDatabase, ListTotalsCountWhatTheJoinedRowsCount) {
    json bed = database->one("SELECT r.floor, r.room_no FROM bed b JOIN room r ON r.id=b.room_id LIMIT 1");
    // Taken from a room that has a bed, so the floor and search filters name values that exist.
    std::string floor = bed["floor"], room = bed["room_no"];
    std::string elders = "elder e LEFT JOIN room r ON r.id=e.room_id LEFT JOIN bed b ON b.id=e.bed_id";
    // In SQLite, CROSS JOIN fixes the loop order with rooms outermost; it does not change the
    // count. Rooms without beds drop out, while beds without a resident stay.
    std::string beds = "room r CROSS JOIN bed b ON b.room_id=r.id LEFT JOIN elder e ON e.id=b.elder_id";
    struct Case {
        std::string query, from, where;
        db::Args args;
    } cases[] = {
        {"", elders, "e.is_deleted=0", {}},
        {"status=" + util::percentEncode("退住"), elders, "e.is_deleted=0 AND e.status=?", {"退住"}},
        {"floor=" + util::percentEncode(floor), elders, "e.is_deleted=0 AND r.floor=?", {floor}},
        {"q=" + util::percentEncode(room),
         elders,
         "e.is_deleted=0 AND (e.name LIKE ? OR e.elder_no LIKE ? OR r.room_no LIKE ? OR e.id_card LIKE ?)",
         {"%" + room + "%", "%" + room + "%", "%" + room + "%", "%" + room + "%"}},
    };
    for (const auto& c : cases) {
        // The page holds only 5 rows, so the total has to come from a count over the whole filter.
        // The search case binds its pattern four times, once for each column: room 101 gives
        // %101%.
        int64_t want = database->scalar("SELECT COUNT(*) FROM " + c.from + " WHERE " + c.where, c.args).get<int64_t>();
        EXPECT_EQ(get("/api/elders?page_size=5&" + c.query)["total"], want) << c.query;
    }
    EXPECT_EQ(get("/api/beds?page_size=5")["total"], database->scalar("SELECT COUNT(*) FROM " + beds));
    EXPECT_EQ(get("/api/beds?page_size=5&status=" + util::percentEncode("在住"))["total"],
              database->scalar("SELECT COUNT(*) FROM " + beds + " WHERE b.status=?", {"在住"}));
}

TEST_F(GeneratedDatabase, RequestsAnswerWhileABackupIsWritten) {
    std::atomic<bool> done{false};
    Reply backup;
    // The backup runs on its own thread with its own client, leaving the fixture's client to the
    // loop below. The reply is stored before done is set and is read only after join.
    std::thread t([&] {
        HttpClient c(server->port());
        backup = c.send("POST", "/api/backup", "{}", token);
        done = true;
    });
    // The backup is well under way after this (it copies a hundred megabytes).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int during = 0;
    double longest = 0;
    while (!done) {
        auto t0 = std::chrono::steady_clock::now();
        Reply r = client->send("GET", "/api/elders?page_size=20", "", token);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.status, 200) << r.raw;
        // Answered before the backup ended: behind one shared connection it would have waited for it.
        if (!done) {
            ++during;
            // Only requests that finished before the backup did enter the count and the longest
            // time.
            longest = std::max(longest, ms);
        }
    }
    // Joined before the first ASSERT: returning from the test with the thread still joinable would
    // end the program.
    t.join();
    ASSERT_EQ(backup.status, 200) << backup.raw;
    // A backup that finished within the 50 ms sleep leaves the count at 0 and fails here too.
    EXPECT_GE(during, 5) << "requests answered while the backup ran";
    std::printf("backup of %.0f MiB: %d requests answered during it, the longest in %.1f ms\n",
                static_cast<double>(backup.data()["size"].get<int64_t>()) / 1048576.0, during, longest);
}

}  // namespace
}  // namespace hw::test
