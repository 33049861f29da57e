/*
 * Runs the database seeding against real database files in temporary directories and checks what
 * it leaves behind. Each test starts from an opened, migrated and empty schema, with both
 * initial-password variables unset, then seeds and reads the rows back through SQL. Most
 * expectations sit in tables of cases: row counts, cross-references between rows, and dates under
 * a pinned clock. The row-count table is shared, so the fresh-seed test and the failure test
 * measure against the same numbers. Where a case needs its own clock or a prepared conflict, the
 * test builds a separate database, because seeding does nothing once an account exists.
 */
#include "database/seed.h"
#include "util/idcard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "config/build_settings.h"
#include "crypto/crypto.h"
#include "database/db.h"
#include "support/api_fixture.h"

namespace {

using hw::db::Database;
using hw::db::Value;
namespace chr = std::chrono;

// Every table of the schema with the rows a fresh seed leaves in it.
struct TableCount {
    // Joined straight into the SQL text, so it has to be a plain table name.
    const char* table;
    int64_t rows;
};
// The zero entries matter as much as the others: they assert that seeding leaves those tables
// empty. Several totals are split up again in kFacts and have to change together, for example 29
// beds = 7 in use + 22 vacant, 10 care tasks = 7 done + 3 pending, and 17 settings = 5 basic + 5
// care + 7 fee. A table that is not listed here is also missed by the leftover counts of the
// failure tests.
const TableCount kSeededCounts[] = {
    {"schema_version", 1}, {"sys_user", 12},      {"sys_role", 12},    {"sys_config", 17},     {"sys_log", 5},
    {"backup_index", 0},   {"room", 10},          {"bed", 29},         {"elder", 8},           {"elder_contact", 4},
    {"elder_attach", 0},   {"bed_change", 0},     {"assess", 3},       {"care_item", 42},      {"care_plan", 6},
    {"care_task", 10},     {"shift_handover", 0}, {"doctor_order", 8}, {"drug_dispense", 3},   {"vital", 7},
    {"meal_plan", 2},      {"meal_order", 7},     {"meal_sample", 2},  {"activity", 6},        {"activity_join", 2},
    {"visit", 6},          {"satisfaction", 2},   {"incident", 6},     {"incident_action", 5}, {"staff", 8},
    {"shift_schedule", 8}, {"attendance", 0},     {"bill", 8},         {"payment", 6},         {"deposit", 8},
    {"supply", 8},         {"supply_flow", 9},
};

// Restores an environment variable at the end of a test.
class EnvGuard {
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the guard; the string
    // literals used below do.
    explicit EnvGuard(const char* name) : name_(name) {
        // The value is copied at once, since the memory getenv returns may change with a later
        // setenv or unsetenv.
        if (const char* v = std::getenv(name)) old_ = v;
    }
    // Puts back the saved value, or removes the variable if there was none, so a password set by
    // one test does not reach the next one in the same process.
    ~EnvGuard() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    void set(const char* value) const { setenv(name_, value, 1); }
    void unset() const { unsetenv(name_); }

private:
    const char* name_;
    // Empty optional means the variable was not set. A variable set to an empty string is a
    // different state and is restored as an empty string.
    std::optional<std::string> old_;
};

// Builds a local time without any time zone, so expected dates do not depend on the machine.
// at(2026, 12, 21) is 2026-12-21 10:00:00. The date is not checked, so callers pass days that
// exist.
chr::local_seconds at(int y, unsigned m, unsigned d, int hour = 10) {
    return chr::local_days{chr::year{y} / m / d} + chr::hours{hour};
}

// GoogleTest builds a new fixture object for each test, so every test has its own directory,
// database and saved environment.
class SeedTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the guards have already saved the outside values
    // when the variables are unset here.
    void SetUp() override {
        // The build's initial passwords are what these tests expect unless a test sets them.
        adminEnv_.unset();
        staffEnv_.unset();
        db_ = Database::open((dir_.path / "data" / "hearthwell.db").string());
        // Seeding inserts into existing tables, so the schema has to be in place first.
        hw::db::migrate(*db_, hw::assets::schemaSql());
    }

    int64_t count(const std::string& table) { return db_->scalar("SELECT COUNT(*) FROM " + table).get<int64_t>(); }
    Value scalar(const std::string& sql) { return db_->scalar(sql); }
    // Rows of every table other than schema_version.
    int64_t seededRows() {
        // Used to show that a refused or failed seed wrote nothing. The name is compared as
        // std::string because comparing two char pointers would compare addresses.
        int64_t n = 0;
        for (const auto& t : kSeededCounts)
            if (std::string(t.table) != "schema_version") n += count(t.table);
        return n;
    }

    // Declared before the database so that both variables are captured at construction, ahead of
    // SetUp, and restored only after the database object is gone.
    EnvGuard adminEnv_{"HEARTHWELL_INITIAL_ADMIN_PASSWORD"};
    EnvGuard staffEnv_{"HEARTHWELL_INITIAL_STAFF_PASSWORD"};
    hw::test::TempDir dir_;
    // Declared after dir_, and members are destroyed in reverse order, so the database is released
    // before its directory object is destroyed.
    std::unique_ptr<Database> db_;
};

TEST_F(SeedTest, FreshDatabaseGetsEveryRowOnceAndASecondSeedAddsNothing) {
    hw::db::seed(*db_);
    for (const auto& t : kSeededCounts) EXPECT_EQ(count(t.table), t.rows) << t.table;

    // The accounts from the first call are what stops this one; without that stop, the counts
    // would grow or unique numbers would conflict.
    hw::db::seed(*db_);
    for (const auto& t : kSeededCounts) EXPECT_EQ(count(t.table), t.rows) << "after a second seed: " << t.table;
}

// Facts of the seeded rows, each as one query and its expected single value.
struct Fact {
    const char* what;
    // Must yield a single value. Lists are folded into one string with group_concat, over an
    // ordered subquery where the order matters.
    const char* sql;
    // The type has to suit the query: numbers for counts and numeric columns, text for
    // concatenations and for settings, whose values are stored as text ("60000").
    Value expected;
};
// Most entries count the rows that survive a join, so a wrong reference drops a row and lowers the
// number. Seven instead of eight is expected wherever a bed or room is needed, because LR-0008 has
// moved out and holds 0 for both. A comparison such as (status = '已审核') = (nurse <> '') is true
// when both sides agree, so 8 means that each of the 8 orders either is reviewed and names a
// nurse, or is neither. For the first bed, '1-' plus the number of beds gives 1-4 in a room of
// four.
const Fact kFacts[] = {
    {"one disabled account, the auditor", "SELECT group_concat(username) FROM sys_user WHERE status = '停用'", "audit"},
    {"accounts carry their role code", "SELECT COUNT(*) FROM sys_user WHERE username = role", 11},
    {"every account role is a catalogue role", "SELECT COUNT(*) FROM sys_user u JOIN sys_role r ON r.code = u.role",
     12},
    {"the caregiver's floor", "SELECT floor FROM sys_user WHERE username = 'caregiver'", "3 楼东区"},
    {"the family account is bound to LR-0001",
     "SELECT e.elder_no FROM sys_user u JOIN elder e ON e.id = u.elder_id WHERE u.username = 'family_md001'",
     "LR-0001"},
    {"the family account is named after the first contact of LR-0001",
     "SELECT COUNT(*) FROM sys_user u JOIN elder_contact c ON u.name = c.name || '（家属）' "
     "JOIN elder e ON e.id = c.elder_id WHERE u.username = 'family_md001' AND e.elder_no = 'LR-0001'",
     1},
    {"staff accounts are the same persons as staff rows",
     "SELECT COUNT(*) FROM sys_user u JOIN staff s ON s.name = u.name WHERE "
     "(u.username, s.staff_no) IN (VALUES ('nurse','YG-002'),('caregiver','YG-001'),('doctor','YG-005'),"
     "('rehab','YG-006'),('dietitian','YG-007'))",
     5},
    {"beds in use", "SELECT COUNT(*) FROM bed WHERE status = '在住'", 7},
    {"beds vacant", "SELECT COUNT(*) FROM bed WHERE status = '空置'", 22},
    {"occupied beds point at their resident and back",
     "SELECT COUNT(*) FROM elder e JOIN bed b ON b.id = e.bed_id AND b.elder_id = e.id "
     "AND b.room_id = e.room_id AND b.status = '在住' AND b.assign_date = e.admit_date",
     7},
    {"each resident lies in the first bed of the room",
     "SELECT COUNT(*) FROM elder e JOIN bed b ON b.id = e.bed_id JOIN room r ON r.id = b.room_id "
     "WHERE b.bed_no = '1-' || (SELECT COUNT(*) FROM bed x WHERE x.room_id = r.id)",
     7},
    {"LR-0001 is in room 305",
     "SELECT r.room_no FROM elder e JOIN room r ON r.id = e.room_id WHERE e.elder_no = 'LR-0001'", "305"},
    {"the resident on leave keeps the bed",
     "SELECT b.status FROM elder e JOIN bed b ON b.id = e.bed_id WHERE e.status = '请假'", "在住"},
    {"the moved-out resident has no room or bed",
     "SELECT room_id || '/' || bed_id || '/' || status FROM elder WHERE elder_no = 'LR-0008'", "0/0/退住"},
    {"room 208 has beds 1-4 … 4-4",
     "SELECT group_concat(bed_no, ',') FROM (SELECT b.bed_no FROM bed b JOIN room r ON r.id = b.room_id "
     "WHERE r.room_no = '208' ORDER BY b.id)",
     "1-4,2-4,3-4,4-4"},
    {"contacts are primary", "SELECT COUNT(*) FROM elder_contact WHERE is_primary = 1", 4},
    {"the first four visitors are the contacts",
     "SELECT COUNT(*) FROM visit v JOIN elder_contact c ON c.elder_id = v.elder_id AND c.name = v.visitor "
     "AND c.phone = v.phone WHERE v.record_no IN ('JJ-0001','JJ-0002','JJ-0003','JJ-0004')",
     4},
    {"incidents notify the son of LR-0002",
     "SELECT COUNT(*) FROM incident i JOIN elder_contact c ON c.name = i.notice_receiver "
     "JOIN elder e ON e.id = c.elder_id WHERE e.elder_no = 'LR-0002'",
     6},
    {"actions of the incidents from SJ-0002 on",
     "SELECT group_concat(incident_no, ',') FROM (SELECT i.incident_no FROM incident_action a "
     "JOIN incident i ON i.id = a.incident_id ORDER BY a.id)",
     "SJ-0002,SJ-0003,SJ-0004,SJ-0005,SJ-0006"},
    {"care items without photos", "SELECT COUNT(*) FROM care_item WHERE need_photo = 0", 42},
    {"plan numbers", "SELECT group_concat(plan_no, ',') FROM (SELECT plan_no FROM care_plan ORDER BY id)",
     "HW-0001,HW-0002,HW-0003,HW-0004,HW-0005,HW-0006"},
    {"tasks belong to a plan of their resident",
     "SELECT COUNT(*) FROM care_task t JOIN care_plan p ON p.id = t.plan_id AND p.elder_id = t.elder_id", 10},
    {"task items are catalogue items", "SELECT COUNT(*) FROM care_task t JOIN care_item i ON i.item_name = t.item_name",
     10},
    {"done tasks were executed at the plan time",
     "SELECT COUNT(*) FROM care_task WHERE status = '已完成' AND exec_at = plan_time AND operator <> ''", 7},
    {"pending tasks are blank",
     "SELECT COUNT(*) FROM care_task WHERE status = '待执行' AND exec_at IS NULL AND operator = '' AND observe = ''",
     3},
    {"dispensing refers to the order of the same resident",
     "SELECT COUNT(*) FROM drug_dispense d JOIN doctor_order o ON o.id = d.order_id AND o.elder_id = d.elder_id", 3},
    {"reviewed orders carry the reviewing nurse",
     "SELECT COUNT(*) FROM doctor_order WHERE (status = '已审核') = (nurse <> '')", 8},
    {"one psychotropic order", "SELECT order_no FROM doctor_order WHERE is_psych = 1", "YX-008"},
    {"handled readings", "SELECT COUNT(*) FROM vital WHERE handled = 1 AND handled_at IS NOT NULL", 2},
    {"vital temperatures keep their decimals", "SELECT temp FROM vital WHERE record_no = 'TJ-0004'", 37.6},
    {"participation rows refer to HD-0001 and HD-0002",
     "SELECT group_concat(a.activity_no || ':' || e.elder_no, ',') FROM activity_join j "
     "JOIN activity a ON a.id = j.activity_id JOIN elder e ON e.id = j.elder_id",
     "HD-0001:LR-0005,HD-0002:LR-0004"},
    {"nurses lead their shift",
     "SELECT COUNT(*) FROM shift_schedule s JOIN staff t ON t.id = s.staff_id "
     "WHERE s.is_leader = (t.post = '护士') AND s.shift = t.shift AND s.floor = t.floor",
     8},
    {"bill totals are the sum of the fees",
     "SELECT COUNT(*) FROM bill WHERE total = bed_fee + care_fee + meal_fee + medical_fee + other_fee", 8},
    {"bed fees are the room fees of the residents",
     "SELECT COUNT(*) FROM bill b JOIN elder e ON e.id = b.elder_id JOIN room r ON r.id = e.room_id "
     "WHERE b.bed_fee = r.monthly_fee",
     7},
    {"care fees follow the fee settings",
     "SELECT COUNT(*) FROM bill b JOIN elder e ON e.id = b.elder_id JOIN sys_config c "
     "ON c.key = 'care_fee_' || e.care_level WHERE b.bed_fee > 0 AND CAST(c.value AS INTEGER) = b.care_fee",
     7},
    {"payments match paid amounts",
     "SELECT COUNT(*) FROM payment p JOIN bill b ON b.id = p.bill_id AND p.amount = b.paid_amount "
     "AND p.voucher_no = 'PZ' || b.bill_no",
     6},
    {"the settlement bill", "SELECT total || '/' || paid_amount || '/' || status FROM bill WHERE bill_no = 'SF-0008'",
     "-100000/-100000/已退"},
    {"deposits are the agreed deposits",
     "SELECT COUNT(*) FROM deposit d JOIN elder e ON e.id = d.elder_id WHERE d.amount_in = e.deposit "
     "AND d.balance = e.deposit AND d.amount_out = 0",
     8},
    {"supplies below their safety stock", "SELECT COUNT(*) FROM supply WHERE status = '低于安全库存'", 5},
    {"stock-in flows carry the stock",
     "SELECT COUNT(*) FROM supply_flow f JOIN supply s ON s.id = f.supply_id WHERE f.type = '入库' "
     "AND f.qty = s.qty AND f.batch_no = 'B' || s.code",
     8},
    {"the stock-out is of WZ-001",
     "SELECT s.code || ':' || f.qty FROM supply_flow f JOIN supply s ON s.id = f.supply_id WHERE f.type = '出库'",
     "WZ-001:12"},
    {"the stock-out leaves the stock count", "SELECT qty FROM supply WHERE code = 'WZ-001'", 268},
    {"log targets name the residents",
     "SELECT COUNT(*) FROM sys_log l JOIN elder e ON l.target IN ('305 房 ' || e.name, '302 房 ' || e.name) "
     "JOIN room r ON r.id = e.room_id AND l.target LIKE r.room_no || ' 房 %'",
     2},
    {"the fee setting read by billing", "SELECT value FROM sys_config WHERE key = 'meal_fee'", "60000"},
    {"settings groups",
     "SELECT group_concat(group_name || ':' || n, ',') FROM "
     "(SELECT group_name, COUNT(*) n FROM sys_config GROUP BY group_name ORDER BY group_name)",
     "basic:5,care:5,fee:7"},
};

// One seed serves all facts, since the queries only read. EXPECT keeps going after a mismatch, so
// a single run lists every fact that fails.
TEST_F(SeedTest, SeededRowsReferToEachOtherAsListed) {
    hw::db::seed(*db_);
    for (const auto& f : kFacts) EXPECT_EQ(scalar(f.sql), f.expected) << f.what;
}

// Dates counted from a pinned clock.
struct DateCase {
    const char* what;
    // Handed to the seed in place of the real clock.
    chr::local_seconds now;
    const char* sql;
    // Compared as text; an empty string is the expected value for a visit whose leaving time is
    // not recorded.
    const char* expected;
};
// The pinned days are chosen so that offsets cross a month, a year or a leap day. From 2026-12-21,
// 200 days are 10 to the end of December plus 190 in 2027, which is 2027-07-09. LR-0001 is 82, so
// on 2028-02-29 the birthday would be 1946-02-29, which does not exist and becomes the 28th;
// LR-0004 is 88 and 1940 is a leap year, so the 29th stays. Six days before 2026-03-03 is 25
// February, hence the settlement period 2026-02 while the other bills are in 2026-03.
const DateCase kDates[] = {
    {"birth date is today less the age", at(2026, 12, 21), "SELECT birth_date FROM elder WHERE elder_no = 'LR-0001'",
     "1944-12-21"},
    {"29 February falls back to the 28th", at(2028, 2, 29), "SELECT birth_date FROM elder WHERE elder_no = 'LR-0001'",
     "1946-02-28"},
    {"29 February stays in a leap year", at(2028, 2, 29), "SELECT birth_date FROM elder WHERE elder_no = 'LR-0004'",
     "1940-02-29"},
    {"contract end is today+200", at(2026, 12, 21), "SELECT contract_end FROM elder WHERE elder_no = 'LR-0003'",
     "2027-07-09"},
    {"task plan time", at(2026, 12, 21), "SELECT plan_time FROM care_task WHERE task_no = 'HL-0009'",
     "2026-12-21 01:00:00"},
    {"plans take effect 35 days ago", at(2026, 12, 21),
     "SELECT effective_from FROM care_plan WHERE plan_no = 'HW-0001'", "2026-11-16 09:00:00"},
    {"review in the past", at(2026, 12, 21), "SELECT next_review FROM care_plan WHERE plan_no = 'HW-0002'",
     "2026-12-19"},
    {"assessment time", at(2026, 12, 21), "SELECT assessed_at FROM assess WHERE assessor <> '' ORDER BY id LIMIT 1",
     "2026-11-19 09:00:00"},
    {"order start", at(2026, 3, 5), "SELECT start_date FROM doctor_order WHERE order_no = 'YX-001'", "2026-02-23"},
    {"dose given", at(2026, 12, 21), "SELECT administered_at FROM drug_dispense WHERE dispense_no = 'BY-0001'",
     "2026-12-21 08:05:00"},
    {"visit of yesterday", at(2027, 1, 1), "SELECT in_at || '|' || out_at FROM visit WHERE record_no = 'JJ-0004'",
     "2026-12-31 14:00:00|2026-12-31 15:30:00"},
    {"visit without a leaving time", at(2026, 12, 21), "SELECT out_at FROM visit WHERE record_no = 'JJ-0002'", ""},
    {"incident before midnight", at(2026, 12, 21), "SELECT occur_at FROM incident WHERE incident_no = 'SJ-0001'",
     "2026-12-20 23:40:00"},
    {"bills of the month", at(2026, 3, 3), "SELECT group_concat(DISTINCT period) FROM bill WHERE total > 0", "2026-03"},
    {"settlement period is six days back", at(2026, 3, 3), "SELECT period FROM bill WHERE bill_no = 'SF-0008'",
     "2026-02"},
    {"stock-in 20 days ago", at(2026, 12, 21),
     "SELECT DISTINCT created_at || '|' || expire_date FROM supply_flow WHERE type = '入库'",
     "2026-12-01 09:00:00|2027-10-17"},
    {"log rows go back one day each", at(2026, 12, 21),
     "SELECT group_concat(created_at, ',') FROM (SELECT created_at FROM sys_log ORDER BY id)",
     "2026-12-21 08:00:00,2026-12-20 08:00:00,2026-12-19 08:00:00,2026-12-18 08:00:00,2026-12-17 08:00:00"},
};

// Each case gets a new database, because accounts from an earlier case would stop the next seed.
// The fixture's own database stays unseeded here.
TEST_F(SeedTest, DatesAreCountedFromOneReadingOfTheClock) {
    for (const auto& c : kDates) {
        SCOPED_TRACE(c.what);
        // Declared before db, so the database is released first when the iteration ends.
        hw::test::TempDir dir;
        auto db = Database::open((dir.path / "h.db").string());
        hw::db::migrate(*db, hw::assets::schemaSql());
        hw::db::seed(*db, {c.now});
        EXPECT_EQ(db->scalar(c.sql), c.expected);
    }
}

// The clock is pinned because the expected age is worked out from the year 2026.
TEST_F(SeedTest, EveryIdentityNumberPassesTheCheckAndCarriesTheAge) {
    hw::db::seed(*db_, {at(2026, 12, 21)});
    auto rows = db_->rows("SELECT elder_no, id_card, birth_date FROM elder");
    // Fatal on a mismatch, as the checks below assume eight residents.
    ASSERT_EQ(rows.size(), 8u);
    std::set<std::string> distinct;
    for (const auto& r : rows) {
        std::string id = r["id_card"];
        EXPECT_TRUE(hw::util::validIdCard(id)) << r["elder_no"] << " " << id;
        // Subtracting years is exact here, since a birth date is the pinned day less the age and
        // so shares its month and day. For LR-0001, 2026 - 1944 = 82.
        int age = 2026 - std::stoi(r["birth_date"].get<std::string>().substr(0, 4));
        // Characters 8 and 9, counted from zero, spell the age itself, "82" for LR-0001, and not
        // the last digits of the birth year.
        EXPECT_EQ(id.substr(8, 2), std::to_string(age)) << r["elder_no"];
        distinct.insert(id);
    }
    // A repeated number would be stored once and make the set smaller than the row count.
    EXPECT_EQ(distinct.size(), 8u);
}

TEST_F(SeedTest, AnyAccountStopsTheSeed) {
    // A disabled account on purpose: its mere existence is enough to stop the seed, whatever its
    // status.
    db_->exec("INSERT INTO sys_user (username, password_hash, role, status) VALUES ('x', 'h', 'admin', '停用')");
    hw::db::seed(*db_);
    // The one row is the account inserted above, so the seed added none.
    EXPECT_EQ(seededRows(), 1);
}

TEST_F(SeedTest, InitialPasswordsComeFromTheBuildAndOneHashServesEqualPasswords) {
    hw::db::seed(*db_);
    std::string admin = scalar("SELECT password_hash FROM sys_user WHERE username = 'admin'");
    EXPECT_TRUE(hw::crypto::verifyPassword(hw::config::kInitialAdminPassword, admin));
    // bcrypt salts each hash, so hashing the same password again would give another string. One
    // distinct value over the 11 other accounts shows that the hash was made once and reused.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT password_hash) FROM sys_user WHERE username <> 'admin'"), 1);
    std::string staff = scalar("SELECT password_hash FROM sys_user WHERE username = 'nurse'");
    EXPECT_TRUE(hw::crypto::verifyPassword(hw::config::kInitialStaffPassword, staff));
    // The prefix marks a bcrypt hash of variant 2b with cost 10.
    EXPECT_EQ(admin.rfind("$2b$10$", 0), 0u);
}

// The variables are set after SetUp and before the seed, which reads them while it runs.
TEST_F(SeedTest, EnvironmentOverridesTheInitialPasswordsAtFirstStart) {
    adminEnv_.set("Start-Pass-9");
    staffEnv_.set("Start-Pass-9");
    hw::db::seed(*db_);
    // With both passwords equal, the sharing of one hash extends to the administrator too, so all
    // 12 accounts hold the same string.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT password_hash) FROM sys_user"), 1);
    std::string admin = scalar("SELECT password_hash FROM sys_user WHERE username = 'admin'");
    EXPECT_TRUE(hw::crypto::verifyPassword("Start-Pass-9", admin));
    // Guards against the variable being accepted in addition to the built-in password instead of
    // replacing it.
    EXPECT_FALSE(hw::crypto::verifyPassword(hw::config::kInitialAdminPassword, admin));
}

// A seed that fails part-way leaves nothing behind, and the next start seeds in full.
struct FailureCase {
    const char* what;
    // Must insert exactly one row, as the test later expects one to be left, and must not touch
    // sys_user, because an account would make the seed stop quietly instead of failing.
    const char* before;   // run before the seed to make one of its steps fail
    const char* after;    // undoes it before the next start
    // The table and column of the violated unique constraint, which shows that the seed failed at
    // the intended step.
    const char* message;  // part of the error text
};
// The conflicts lie at different depths, so the rollback has to cover different amounts of work.
// LR-0008 is the last of the eight resident numbers.
const FailureCase kFailures[] = {
    {"room numbers conflict after the accounts", "INSERT INTO room (room_no) VALUES ('405')", "DELETE FROM room",
     "room.room_no"},
    {"a supply code conflicts near the end", "INSERT INTO supply (code, name) VALUES ('WZ-001', 'x')",
     "DELETE FROM supply", "supply.code"},
    {"a resident number conflicts", "INSERT INTO elder (elder_no, name) VALUES ('LR-0008', 'x')", "DELETE FROM elder",
     "elder.elder_no"},
};

// Each case plants a conflicting row, expects the seed to throw, checks that its partial work is
// gone, removes the row and seeds the same database again. The second run would do nothing if
// accounts had survived the first.
TEST_F(SeedTest, AFailedSeedLeavesNoRowsAndTheNextStartSeedsAgain) {
    for (const auto& f : kFailures) {
        SCOPED_TRACE(f.what);
        hw::test::TempDir dir;
        auto db = Database::open((dir.path / "h.db").string());
        hw::db::migrate(*db, hw::assets::schemaSql());
        db->exec(f.before);

        // ADD_FAILURE records the failure without throwing, so the checks after the block still
        // run when no error came.
        try {
            hw::db::seed(*db);
            ADD_FAILURE() << "the seed succeeded";
        } catch (const std::runtime_error& e) {
            std::string msg = e.what();
            EXPECT_EQ(msg.rfind("初始化数据失败: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(f.message), std::string::npos) << msg;
        }
        // Counts the same tables as seededRows, but on this case's own database.
        int64_t left = 0;
        for (const auto& t : kSeededCounts)
            if (std::string(t.table) != "schema_version")
                left += db->scalar(std::string("SELECT COUNT(*) FROM ") + t.table).get<int64_t>();
        EXPECT_EQ(left, 1) << "only the conflicting row stays";

        // Without this the second seed would hit the same conflict.
        db->exec(f.after);
        hw::db::seed(*db);
        for (const auto& t : kSeededCounts)
            EXPECT_EQ(db->scalar(std::string("SELECT COUNT(*) FROM ") + t.table).get<int64_t>(), t.rows) << t.table;
        // References go through the ids the database gave, whatever its counters had reached.
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM supply_flow f JOIN supply s ON s.id = f.supply_id"), 9);
        // Seven of the eight residents have a bed, and the join requires the link in both
        // directions.
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM elder e JOIN bed b ON b.id = e.bed_id AND b.elder_id = e.id"), 7);
    }
}

TEST_F(SeedTest, AnInitialPasswordThatCannotBeHashedStopsTheSeedBeforeAnyRow) {
    // bcrypt takes at most 72 bytes of input, so 73 is the shortest length that goes over. setenv
    // copies the text, so the temporary string may end with this statement.
    adminEnv_.set(std::string(73, 'a').c_str());
    try {
        hw::db::seed(*db_);
        ADD_FAILURE() << "the seed succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("初始化数据失败: ", 0), 0u) << e.what();
        // The error text may end up in logs or on screen, so it must not repeat the password.
        EXPECT_EQ(std::string(e.what()).find(std::string(73, 'a')), std::string::npos) << "no password in the text";
    }
    // Zero also covers sys_user, so the next start is not stopped by a half-made account list.
    EXPECT_EQ(seededRows(), 0);
}

}  // namespace
