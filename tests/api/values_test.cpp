// Values of the wrong shape are refused before anything is written, on every writing endpoint.
#include <gtest/gtest.h>

#include "support/api_fixture.h"
#include "support/occupancy.h"
#include "util/clock.h"

namespace hw::test {
namespace {

// Sends wrong, borderline and acceptable values to the writing endpoints and checks the reply, the
// rows stored, or both. A refusal test takes a snapshot of the tables, sends its bad requests and
// compares a second snapshot with the first, so a partial write shows up as a difference.
// Admission bodies start from one valid example that a test then spoils in a chosen field. Tests
// that depend on the date pin the program's clock first and go back to the system clock
// themselves.
class ValueShapes : public OccupancyApi {
protected:
    // Each table is read in id order, so two snapshots are equal exactly when the rows are. A
    // write to a table not listed here goes unnoticed.
    json snapshot() {
        return {db().rows("SELECT * FROM elder ORDER BY id"),  db().rows("SELECT * FROM bed ORDER BY id"),
                db().rows("SELECT * FROM room ORDER BY id"),   db().rows("SELECT * FROM elder_contact ORDER BY id"),
                db().rows("SELECT * FROM assess ORDER BY id"), db().rows("SELECT * FROM deposit ORDER BY id")};
    }
    // The room is looked up from the same free bed, so the two agree; at least one bed must be
    // free. The deposit is in fen, so 150000 is 1500 yuan.
    json admission() {
        return {{"name", "周素芬"},
                {"gender", "女"},
                {"birth_date", "1946-05-20"},
                {"id_card", "330106198206120312"},
                {"room_id", roomOf(freeBeds()[0])},
                {"bed_id", freeBeds()[0]},
                {"care_level", "介助"},
                {"deposit", 150000},
                {"contact_name", "周明"},
                {"contact_phone", "13800000001"},
                {"contract_confirmed", true}};
    }
};

TEST_F(ValueShapes, ObjectsArraysAndNonNumbersAreRefusedNamingTheField) {
    struct Case {
        std::string method, path;
        json body;
        std::string message;
    };
    json adm = admission();
    // The body is taken by value, so adm stays valid and each case built from it is wrong in one
    // field only.
    auto with = [](json b, const std::string& key, json v) {
        b[key] = std::move(v);
        return b;
    };
    // The expected text depends on the kind of mistake: an object or array has a wrong format,
    // while a scalar of the wrong type must be a number, a text or a yes/no. 12.5 is a number and
    // so gets the whole-number message instead. Among the dates, 1946 is no leap year, and
    // 2026/01/05 fails for its separators alone.
    const Case cases[] = {
        // money and integers
        {"POST", "/api/elders", with(adm, "deposit", json::object()), "押金格式不正确"},
        {"POST", "/api/elders", with(adm, "deposit", "一千"), "押金须为数字"},
        {"POST", "/api/elders", with(adm, "deposit", 12.5), "押金须为整数（单位：分）"},
        {"PUT", "/api/elders/1", {{"deposit", json::array({1})}}, "押金格式不正确"},
        {"PUT", "/api/rooms/1", {{"monthly_fee", json::object()}}, "床位费格式不正确"},
        {"PUT", "/api/rooms/1", {{"monthly_fee", "贵"}}, "床位费须为数字"},
        {"POST",
         "/api/rooms",
         {{"room_no", "901"}, {"bed_count", 2}, {"monthly_fee", json::array()}},
         "床位费格式不正确"},
        {"POST", "/api/elders/1/assess", {{"level", "介助"}, {"adl_score", json::object()}}, "ADL 评分格式不正确"},
        {"POST", "/api/elders/1/assess", {{"level", "介助"}, {"mmse", "很好"}}, "MMSE 评分须为数字"},
        // a bed named by a structure must not read as bed 0 (which frees the resident's bed)
        {"PUT", "/api/elders/1", {{"bed_id", json::object()}}, "床位格式不正确"},
        {"PUT", "/api/elders/1", {{"bed_id", json::array()}}, "床位格式不正确"},
        {"PUT", "/api/elders/1", {{"bed_id", "abc"}}, "床位须为数字"},
        {"POST", "/api/beds/10/assign", {{"elder_id", json::array({1})}}, "长者格式不正确"},
        // labels and texts
        {"PUT", "/api/elders/1", {{"care_level", json::object({{"a", 1}})}}, "护理等级格式不正确"},
        {"PUT", "/api/elders/1", {{"note", 5}}, "备注须为文字"},
        {"PUT", "/api/beds/10", {{"note", json::array()}}, "备注格式不正确"},
        {"PUT", "/api/rooms/1", {{"floor", true}}, "楼层须为文字"},
        {"POST",
         "/api/elders/1/contacts",
         {{"name", "王"}, {"phone", "13800000001"}, {"relation", json::array()}},
         "关系格式不正确"},
        {"POST",
         "/api/elders/1/contacts",
         {{"name", "王"}, {"phone", "13800000001"}, {"is_primary", "是"}},
         "主要联系人须为是或否"},
        // dates that are no real day
        {"PUT", "/api/elders/1", {{"birth_date", "1945-02-30"}}, "出生日期不是有效日期"},
        {"PUT", "/api/elders/1", {{"contract_end", "2026-13-01"}}, "合同到期日不是有效日期"},
        {"POST", "/api/elders", with(adm, "birth_date", "1946-02-29"), "出生日期不是有效日期"},
        {"POST", "/api/elders", with(adm, "admit_date", "2026/01/05"), "入住日期不是有效日期"},
    };
    // Taken once for the whole table of cases, so the comparison after the loop shows that some
    // case wrote, not which.
    json before = snapshot();
    for (const auto& c : cases) {
        Reply r = send(c.method, c.path, c.body.dump(), admin());
        expectFailure(r, 400, "VALIDATION", c.message);
        // Adds the request to the failure output, since the loop shares one expectation line.
        if (r.body.value("message", "") != c.message) ADD_FAILURE() << c.method << " " << c.path << " " << c.body;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ValueShapes, NumericTextsFlagsAndBlankDatesStayAccepted) {
    // A number sent as text is converted before storing, and an empty end date is not treated as
    // an invalid one.
    ASSERT_EQ(put("/api/elders/1", {{"deposit", "120000"}, {"contract_end", ""}}, admin()).status, 200);
    EXPECT_EQ(num("SELECT deposit FROM elder WHERE id=1"), 120000);
    Reply c = post("/api/elders/1/contacts", {{"name", "王"}, {"phone", "13800000001"}, {"is_primary", true}}, admin());
    ASSERT_EQ(c.status, 200) << c.raw;
    EXPECT_EQ(num("SELECT is_primary FROM elder_contact WHERE id=?", {c.data()["id"]}), 1);
    // 260000.0 arrives as a floating-point value but has no fraction, so it passes where 12.5 is
    // refused.
    ASSERT_EQ(put("/api/rooms/1", {{"monthly_fee", 260000.0}}, admin()).status, 200);
    EXPECT_EQ(num("SELECT monthly_fee FROM room WHERE id=1"), 260000);
}

TEST_F(ValueShapes, BirthDatesInTheFutureAndContractsEndingBeforeAdmissionAreRefused) {
    util::setClockForTest(std::chrono::system_clock::from_time_t(1780000000));  // 2026-05-28
    // Read after the clock is pinned, so this is the pinned day.
    std::string today = api::today();
    json before = snapshot();
    json adm = admission();
    adm["birth_date"] = "2026-06-01";
    expectFailure(post("/api/elders", adm, admin()), 400, "VALIDATION", "出生日期不能晚于今天");
    // Starts again from a valid body; otherwise the future birth date would still be in it.
    adm = admission();
    adm["admit_date"] = "2026-05-01";
    adm["contract_end"] = "2026-04-30";
    expectFailure(post("/api/elders", adm, admin()), 400, "VALIDATION", "合同到期日不能早于入住日期");
    expectFailure(put("/api/elders/1", {{"birth_date", "2027-01-01"}}, admin()), 400, "VALIDATION",
                  "出生日期不能晚于今天");
    // The update below sends no admission date, so its end date has to be checked against the
    // stored one.
    std::string admitted = text("SELECT admit_date FROM elder WHERE id=1");
    expectFailure(put("/api/elders/1", {{"contract_end", "2000-01-01"}}, admin()), 400, "VALIDATION",
                  "合同到期日不能早于入住日期");
    // Must come before the accepted update, which does change the resident.
    EXPECT_EQ(snapshot(), before);
    // A birthday today and a contract ending on the admission day are fine.
    EXPECT_EQ(put("/api/elders/1", {{"birth_date", today}, {"contract_end", admitted}}, admin()).status, 200);
    util::useSystemClock();
}

// The database's own 'now' is the program's clock, so rules written in SQL move with it.
TEST_F(ValueShapes, SqlNowFollowsTheProgramClock) {
    util::setClockForTest(std::chrono::system_clock::from_time_t(1780000000));
    EXPECT_EQ(text("SELECT date('now','localtime')"), api::today());
    EXPECT_EQ(text("SELECT datetime('now','localtime')").substr(0, 10), "2026-05-28");
    util::useSystemClock();
    // Back on the system clock, SQL must follow again; a pinned value left behind in the database
    // would fail here.
    EXPECT_EQ(text("SELECT date('now','localtime')"), api::today());
}

// A resident's age is the same in the list, the detail and the record export: whole years completed.
TEST_F(ValueShapes, AgeIsTheSameEverywhere) {
    // Birthday tomorrow: 365.25-day arithmetic would already count the coming year.
    util::setClockForTest(std::chrono::system_clock::from_time_t(1780000000));  // 2026-05-28
    // 2026 - 1944 is 82, less one because the birthday is still a day away: 81.
    db().exec("UPDATE elder SET birth_date='1944-05-29' WHERE id=1");
    // With one row per page, resident 1 has to be the first in the list.
    Reply list = get("/api/elders?page_size=1", admin());
    Reply detail = get("/api/elders/1", admin());
    Reply csv = get("/api/export/elders", admin());
    // All three replies are in hand, so the clock can go back before an assertion is able to end
    // the test.
    util::useSystemClock();
    EXPECT_EQ(list.data()["list"][0]["age"], 81);
    EXPECT_EQ(detail.data()["elder"]["age"], 81);
    std::string no = text("SELECT elder_no FROM elder WHERE id=1");
    // The leading line break and trailing comma tie the match to the whole first field of a
    // record.
    size_t line = csv.raw.find("\r\n" + no + ",");
    ASSERT_NE(line, std::string::npos) << csv.raw;
    // Skips the two characters of the line break and stops before the next one.
    std::string row = csv.raw.substr(line + 2, csv.raw.find("\r\n", line + 2) - line - 2);
    // 档案号,姓名,性别,年龄,…
    size_t a = row.find(',', row.find(',', row.find(',') + 1) + 1);
    // a is the third comma, so this is the fourth field. Cutting at plain commas needs the first
    // three fields to contain none.
    EXPECT_EQ(row.substr(a + 1, row.find(',', a + 1) - a - 1), "81") << row;
}

}  // namespace
}  // namespace hw::test
