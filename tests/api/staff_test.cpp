// Staff register and roster over HTTP against the seeded demonstration data.
#include <gtest/gtest.h>

#include "support/api_fixture.h"
#include "util/clock.h"

namespace hw::test {
namespace {

// Tests here may replace the clock, which lives outside the fixture object, so TearDown puts the
// system clock back for whatever runs next. GoogleTest calls TearDown even when an ASSERT has cut
// a test short.
class StaffApi : public ApiFixture {
protected:
    void TearDown() override {
        util::useSystemClock();
        ApiFixture::TearDown();
    }
    std::string head() { return tokenFor("nurse_head"); }
};

// One certificate date is walked across both edges of the warning window. A certificate still
// counts as valid on its last day, so today's date is expiring and not expired. Day 60 is the last
// one inside: 11 days to 31 May, 30 in June and 19 in July lead to 19 July.
TEST_F(StaffApi, CertificateStatesCountByDaysFromToday) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 4;  // May
    tm.tm_mday = 20;
    tm.tm_hour = 10;
    // A negative value lets mktime work out whether daylight saving applies, so the time stays
    // 10:00 local.
    tm.tm_isdst = -1;
    util::setClockForTest(util::Clock::from_time_t(std::mktime(&tm)));
    // With the other dates blank, row 1 alone decides the figures, which can then be compared with
    // exactly 0 or 1.
    db().exec("UPDATE staff SET licence_expire=''");
    struct Case {
        const char* expire;
        bool expired, expiring;
    } cases[] = {
        {"2026-05-19", true, false},   // yesterday
        {"2026-05-20", false, true},   // today
        {"2026-07-19", false, true},   // in 60 days
        {"2026-07-20", false, false},  // in 61 days
        {"", false, false},
    };
    for (const auto& c : cases) {
        db().exec("UPDATE staff SET licence_expire=? WHERE id=1", {c.expire});
        Reply r = get("/api/staff", head());
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.data()["stats"]["expired"], c.expired ? 1 : 0) << c.expire;
        EXPECT_EQ(r.data()["expiring"]["count"], c.expiring ? 1 : 0) << c.expire;
    }
}

TEST_F(StaffApi, ListFiltersStatsAndNumbers) {
    Reply r = get("/api/staff?status=在岗&q=护", head());
    ASSERT_EQ(r.status, 200) << r.raw;
    for (const auto& s : r.data()["list"]) EXPECT_EQ(s["status"], "在岗");
    EXPECT_EQ(r.data()["stats"]["total"], 8);
    EXPECT_EQ(r.data()["stats"]["on_duty"], 8);
    EXPECT_EQ(r.data()["stats"]["attendance"], 181);
    EXPECT_EQ(get("/api/staff?post=护士", head()).data()["list"].size(), 2u);

    // The explicit id 12 leaves a gap. The next number is expected to be YG-013, which follows
    // that id and neither YG-X nor the YG-777 sent in the request.
    db().exec("INSERT INTO staff(id,staff_no,name,post) VALUES(12,'YG-X','旧','护工')");
    Reply c = post("/api/staff", {{"name", " 新人 "}, {"post", "护理员"}, {"staff_no", "YG-777"}}, head());
    ASSERT_EQ(c.status, 200) << c.raw;
    EXPECT_EQ(text("SELECT staff_no FROM staff WHERE id=?", {c.data()["id"]}), "YG-013");
    EXPECT_EQ(text("SELECT status FROM staff WHERE id=?", {c.data()["id"]}), "在岗");
    EXPECT_EQ(lastLog()["after_value"], "新人 护理员");
    // An array body gets the same answer as a missing name or post, not a format error of its own.
    for (const char* body : {R"({"name":"x"})", R"({"post":"护士"})", "[]"})
        expectFailure(send("POST", "/api/staff", body, head()), 400, "VALIDATION", "姓名与岗位不能为空");
    expectFailure(post("/api/staff", {{"name", "x"}, {"post", "护士"}, {"licence_expire", "2026-02-30"}}, head()), 400,
                  "VALIDATION", "证书到期日不是有效日期");
    ASSERT_EQ(put("/api/staff/1", {{"status", "离岗"}, {"staff_no", "YG-999"}}, head()).status, 200);
    EXPECT_EQ(text("SELECT staff_no FROM staff WHERE id=1"), "YG-001");
    // A body without a known field is reported as a failed save, not as a success that changed
    // nothing.
    expectFailure(put("/api/staff/1", {{"nothing", 1}}, head()), 500, "SAVE_FAILED", "保存员工失败");
    db().exec("DELETE FROM shift_schedule");
    db().exec("DELETE FROM staff");
    json empty = get("/api/staff", head()).data();
    // With no staff left, two figures come back as null and two as 0, so a reader of the stats has
    // to accept both.
    EXPECT_EQ(empty["stats"], json({{"total", 0}, {"on_duty", nullptr}, {"expired", nullptr}, {"attendance", 0}}));
}

TEST_F(StaffApi, RosterRefusesTheSameShiftTwiceADay) {
    auto roster = [&](json body) { return post("/api/schedules", body, head()); };
    ASSERT_EQ(roster({{"staff_id", 3}, {"work_date", "2026-03-02"}, {"shift", "早班"}, {"is_leader", 1}}).status, 200);
    EXPECT_EQ(lastLog()["target"], "2026-03-02");
    EXPECT_EQ(lastLog()["after_value"], "员工 3 早班");
    ASSERT_EQ(roster({{"staff_id", 3}, {"work_date", "2026-03-02"}, {"shift", "中班"}}).status, 200);
    // Taken after the two accepted entries, so the comparison further down shows that none of the
    // refusals added or changed a row.
    json before = db().rows("SELECT * FROM shift_schedule ORDER BY id");
    expectFailure(roster({{"staff_id", 3}, {"work_date", "2026-03-02"}, {"shift", "早班"}}), 400, "VALIDATION",
                  "该员工当天该班次已排班");
    // A day that does not exist, a number and a boolean are all refused. The last two must not
    // pass for an empty date, which would roster today.
    for (json day : {json("2026-02-30"), json(20260302), json(false)})
        expectFailure(roster({{"staff_id", 3}, {"work_date", day}, {"shift", "夜班"}}), 400, "VALIDATION",
                      "排班日期格式不正确");
    expectFailure(roster({{"staff_id", 0}, {"shift", "早班"}}), 400, "VALIDATION", "请选择员工与班次");
    expectFailure(roster({{"staff_id", 3}, {"shift", " "}}), 400, "VALIDATION", "请选择员工与班次");
    expectFailure(send("POST", "/api/schedules", "x", head()), 400, "VALIDATION", "请选择员工与班次");
    // The input is well formed, so this passes validation and fails at the write, hence 500 and
    // not 400.
    expectFailure(roster({{"staff_id", 999}, {"work_date", "2026-03-02"}, {"shift", "早班"}}), 500, "SAVE_FAILED",
                  "排班失败");
    EXPECT_EQ(db().rows("SELECT * FROM shift_schedule ORDER BY id"), before);
    // An empty date rosters today; the day's roster lists leaders first.
    ASSERT_EQ(roster({{"staff_id", 4}, {"shift", "夜班"}, {"is_leader", 1}}).status, 200);
    Reply day = get("/api/schedules", head());
    ASSERT_EQ(day.status, 200) << day.raw;
    EXPECT_EQ(day.data()[0]["is_leader"], 1);
    EXPECT_TRUE(day.data()[0]["staff_name"].is_string());
    bool seen = false;
    // The new entry is searched for because other leaders may share the day and stand before it.
    for (const auto& s : day.data()) seen |= s["staff_id"] == 4 && s["shift"] == "夜班";
    EXPECT_TRUE(seen);
}

TEST_F(StaffApi, SimultaneousIdenticalRosterEntriesGiveOneRow) {
    // Each thread writes its own int element, so no lock is needed; a vector<bool> would pack
    // neighbours into shared bytes.
    std::vector<int> status(8, 0);
    std::string token = head();
    parallel(8, [&](int i) {
        status[i] = newClient()
                        .send("POST", "/api/schedules",
                              json{{"staff_id", 2}, {"work_date", "2026-04-01"}, {"shift", "夜班"}}.dump(), token)
                        .status;
    });
    // The database row count below backs up the replies: one success reported and one row stored.
    EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM shift_schedule WHERE staff_id=2 AND work_date='2026-04-01'"), 1);
}

TEST_F(StaffApi, FamilyMayNotReadStaffOrRoster) {
    for (const char* path : {"/api/staff", "/api/schedules"})
        expectFailure(get(path, tokenFor("family_md001")), 403, "FORBIDDEN", "家属账号无权查看该数据");
    EXPECT_EQ(get("/api/staff", tokenFor("caregiver")).status, 200);
}

}  // namespace
}  // namespace hw::test
