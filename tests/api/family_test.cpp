// Family visits and satisfaction surveys over HTTP against the seeded demonstration data.
#include <gtest/gtest.h>

#include <set>

#include "assets/assets.h"
#include "support/api_fixture.h"
#include "util/clock.h"

namespace hw::test {
namespace {

// Drives the visit and survey endpoints over HTTP and then reads the visit, satisfaction and log
// rows straight from the database, so a test compares what was answered with what was stored. Most
// requests carry the social token; other roles appear where rights or scope matter. Tests that
// depend on the date pin the clock first, and the teardown puts the system clock back.
class FamilyApi : public ApiFixture {
protected:
    // Runs even when an ASSERT leaves the test body early, so a pinned clock does not leak into
    // the next test.
    void TearDown() override {
        util::useSystemClock();
        ApiFixture::TearDown();
    }
    // Ordered by id, so two snapshots taken around a refused request compare equal only if no row
    // was added, removed or edited.
    json visits() { return db().rows("SELECT * FROM visit ORDER BY id"); }
    json surveys() { return db().rows("SELECT * FROM satisfaction ORDER BY id"); }
    std::string social() { return tokenFor("social"); }
};

// Sends the bare minimum plus a forged operator: the blanks around the visitor are trimmed, and
// the operator stored is the name behind the token, not the one in the body.
TEST_F(FamilyApi, RegistrationTakesItsNumberDefaultsAndTheSessionsName) {
    Reply r = post("/api/visits", {{"elder_id", 2}, {"visitor", " 李强 "}, {"operator", "冒名"}}, social());
    ASSERT_EQ(r.status, 200) << r.raw;
    json v = db().one("SELECT * FROM visit WHERE id=?", {r.data()["id"]});
    // The seeded register holds six visits, so the next number is 7, padded to four digits.
    EXPECT_EQ(v["record_no"], "JJ-0007");
    EXPECT_EQ(v["visitor"], "李强");
    EXPECT_EQ(v["type"], "探视");  // no type, no phone: accepted as a visit with no phone
    EXPECT_EQ(v["phone"], "");
    EXPECT_EQ(v["status"], "已登记");
    EXPECT_EQ(v["operator"], text("SELECT name FROM sys_user WHERE username='social'"));
    // Nineteen characters is the length of "YYYY-MM-DD HH:MM:SS", so the arrival time was filled
    // in although none was sent.
    EXPECT_EQ(v["in_at"].get<std::string>().size(), 19u);
    // Read before the second registration below, which would otherwise be the latest log entry.
    json log = lastLog();
    EXPECT_EQ(log["module"], "家属与回访");
    EXPECT_EQ(log["action"], "登记");
    EXPECT_EQ(log["target"], "JJ-0007");
    EXPECT_EQ(log["after_value"], "探视：李强");
    // A video call needs no phone.
    EXPECT_EQ(post("/api/visits", {{"elder_id", 2}, {"visitor", "李强"}, {"type", "视频通话"}}, social()).status, 200);
}

// Takes the register before the refusals and compares it afterwards, so a request that is refused
// but still stores something fails here.
TEST_F(FamilyApi, RegistrationRefusalsChangeNothing) {
    json before = visits();
    // Bodies are raw text so that an array and an empty body can be sent too. The padded type " 探视
    // " is trimmed before the phone rule applies, and 30 February has the right format but is no
    // calendar date.
    struct Case {
        std::string body, code, message;
    } cases[] = {
        {"[1]", "VALIDATION", "长者与来访人不能为空"},
        {"", "VALIDATION", "长者与来访人不能为空"},
        {R"({"elder_id":0,"visitor":"李强"})", "VALIDATION", "长者与来访人不能为空"},
        {R"({"elder_id":2,"visitor":"  "})", "VALIDATION", "长者与来访人不能为空"},
        {R"({"elder_id":2,"visitor":"李强","type":" 探视 "})", "VALIDATION", "探视登记需填写联系电话"},
        {R"({"elder_id":2,"visitor":"李强","type":"外出","in_at":"2026-02-30 10:00"})", "VALIDATION",
         "到访时间不是有效日期时间"},
    };
    for (const auto& c : cases) expectFailure(send("POST", "/api/visits", c.body, social()), 400, c.code, c.message);
    // The same kind of body is accepted from the social role in the test above, so the 403 comes
    // from the nurse's role and not from the data.
    expectFailure(post("/api/visits", {{"elder_id", 2}, {"visitor", "x"}}, tokenFor("nurse")), 403, "FORBIDDEN",
                  "当前角色无权执行该操作");
    EXPECT_EQ(visits(), before);
}

TEST_F(FamilyApi, LeavingIsStampedByTheServer) {
    // With the clock fixed, the stamp taken here and the one written during the request are the
    // same second. The out_at of the year 2000 in the body must lose against it.
    util::setClockForTest(localAt(2026, 5, 20, 16));
    std::string stamp = api::now();
    Reply r =
        put("/api/visits/1", {{"status", "已离院"}, {"out_at", "2000-01-01 00:00:00"}, {"note", "已送别"}}, social());
    ASSERT_EQ(r.status, 200) << r.raw;
    json v = db().one("SELECT * FROM visit WHERE id=1");
    EXPECT_EQ(v["out_at"], stamp);
    EXPECT_EQ(v["status"], "已离院");
    EXPECT_EQ(v["note"], "已送别");
    EXPECT_EQ(lastLog()["after_value"], "更新家属/探视记录");
    // The number, the resident and the operator stay as registered.
    std::string no = v["record_no"];
    // Three fields are sent together: the request succeeds, yet the number and the resident are
    // left alone, as the two reads below show.
    ASSERT_EQ(put("/api/visits/1", {{"record_no", "JJ-9999"}, {"elder_id", 5}, {"visitor", "新名"}}, social()).status,
              200);
    EXPECT_EQ(text("SELECT record_no FROM visit WHERE id=1"), no);
    EXPECT_EQ(num("SELECT elder_id FROM visit WHERE id=1"), 1);

    expectFailure(send("PUT", "/api/visits/1", "[]", social()), 400, "BAD_REQUEST", "表单数据格式不正确");
    expectFailure(put("/api/visits/1", {{"unknown", 1}}, social()), 500, "SAVE_FAILED", "保存探视记录失败");
    EXPECT_EQ(put("/api/visits/999", {{"note", "x"}}, social()).status, 200);  // no row, no error
}

TEST_F(FamilyApi, ListFiltersDayRangesAndWholeRegisterStats) {
    // Times at both ends of a day, without seconds, and a contact without a time.
    db().exec("UPDATE visit SET in_at='2026-03-01 00:00:00' WHERE id=1");
    // Sixteen characters, without seconds. It must still fall inside a range that ends on
    // 2026-03-01.
    db().exec("UPDATE visit SET in_at='2026-03-01 23:59' WHERE id=2");
    db().exec("UPDATE visit SET in_at='2026-03-02 00:00:00' WHERE id=3");
    // An empty text sorts before any date, so this row fails a lower bound but passes an upper
    // one: to=2026-02-28 finds rows 4 and 5, while from=2026-03-01 leaves row 4 out.
    db().exec("UPDATE visit SET in_at='' WHERE id=4");
    db().exec("UPDATE visit SET in_at='2026-02-28 23:59:59' WHERE id=5");
    struct Case {
        std::string query;
    } cases[] = {{"from=2026-03-01&to=2026-03-01"},
                 {"from=2026-03-01"},
                 {"to=2026-03-01"},
                 {"to=2026-02-28"},
                 {"from=2026-03-02&to=2026-03-31"},
                 {"type=探视"},
                 {"status=待进行"},
                 {"q=女儿"},
                 {"q=305"},
                 {""}};
    for (const auto& c : cases) {
        // A page of 200 holds the whole register, which is what lets the number of listed rows be
        // compared with the total below.
        Reply r = get("/api/visits?page_size=200&" + c.query, social());
        ASSERT_EQ(r.status, 200) << c.query << r.raw;
        // The same rows as the first ten characters compared by text.
        std::string from =
            c.query.find("from=") != std::string::npos ? c.query.substr(c.query.find("from=") + 5, 10) : "";
        std::string to = c.query.find("to=") != std::string::npos ? c.query.substr(c.query.find("to=") + 3, 10) : "";
        std::set<int64_t> got, want;
        for (const auto& row : r.data()["list"]) got.insert(row["id"].get<int64_t>());
        // The row sets are compared only for queries made of dates or nothing. Those with type,
        // status or q are checked for their total and figures alone.
        if (c.query.find("type=") == std::string::npos && c.query.find("status=") == std::string::npos &&
            c.query.find("q=") == std::string::npos) {
            // An empty bound switches its condition off. Each bound is passed twice, once for that
            // test and once for the comparison.
            for (const auto& row : db().rows("SELECT id FROM visit WHERE (?='' OR substr(in_at,1,10)>=?) AND "
                                             "(?='' OR substr(in_at,1,10)<=?)",
                                             {from, from, to, to}))
                want.insert(row["id"].get<int64_t>());
            EXPECT_EQ(got, want) << c.query;
        }
        EXPECT_EQ(r.data()["total"], static_cast<int64_t>(got.size())) << c.query;
        // The expected figures are the same for every query in the loop, since they describe the
        // whole register and not the filtered rows.
        json stats = {{"total", 6}, {"visits", 2}, {"notices", 2}, {"pending", 1}};
        EXPECT_EQ(r.data()["stats"], stats) << c.query;
        EXPECT_EQ(r.data()["satisfaction"]["count"], 2);
        EXPECT_EQ(r.data()["satisfaction"]["avg_score"], 94.0);
    }
    EXPECT_EQ(get("/api/visits?type=探视", social()).data()["total"], 2);
    EXPECT_EQ(get("/api/visits?type=%E5%85%A8%E9%83%A8", social()).data()["total"], 6);  // 全部
    // Newest first, elder name and room joined.
    Reply all = get("/api/visits", social());
    EXPECT_EQ(all.data()["list"][0]["id"], 6);
    EXPECT_EQ(all.data()["list"][0]["elder_name"].is_string(), true);
}

// The family account sees the one visit of resident 1 and the caregiver sees the residents of one
// floor, but both get the figures of all six visits.
TEST_F(FamilyApi, ScopeNarrowsTheListButNotTheStats) {
    Reply family = get("/api/visits", tokenFor("family_md001"));
    ASSERT_EQ(family.status, 200) << family.raw;
    for (const auto& row : family.data()["list"]) EXPECT_EQ(row["elder_id"], 1);
    EXPECT_EQ(family.data()["total"], 1);
    EXPECT_EQ(family.data()["stats"]["total"], 6);
    Reply carer = get("/api/visits?page_size=200", tokenFor("caregiver"));
    std::set<int64_t> floorElders;
    // The expected residents are worked out from the floor of their rooms, independently of the
    // list being checked.
    for (const auto& e : db().rows("SELECT e.id FROM elder e JOIN room r ON r.id=e.room_id WHERE r.floor='3 楼东区'"))
        floorElders.insert(e["id"].get<int64_t>());
    // Without this an empty list would pass the loop below without checking anything.
    ASSERT_GT(carer.data()["list"].size(), 0u);
    for (const auto& row : carer.data()["list"]) EXPECT_TRUE(floorElders.count(row["elder_id"].get<int64_t>()));
    EXPECT_EQ(carer.data()["stats"]["total"], 6);
    // An empty register: total 0, the other figures null; no surveys: average 0.
    db().exec("DELETE FROM visit");
    db().exec("DELETE FROM satisfaction");
    Reply empty = get("/api/visits", social());
    // COUNT over no rows gives 0 while SUM over no rows gives NULL in SQL, hence the mixture of 0
    // and null.
    json stats = {{"total", 0}, {"visits", nullptr}, {"notices", nullptr}, {"pending", nullptr}};
    EXPECT_EQ(empty.data()["stats"], stats);
    EXPECT_EQ(empty.data()["satisfaction"], json({{"avg_score", 0}, {"count", 0}}));
    EXPECT_EQ(empty.data()["list"], json::array());
}

// The kept tally gives the same figures as counting the register, whatever changes it.
TEST_F(FamilyApi, TallyFollowsEveryChangeOfTheRegister) {
    // The n<>0 filter drops combinations whose visits have all moved elsewhere, because GROUP BY
    // in the other query lists no row for them.
    auto tally = [&] { return db().rows("SELECT type,status,n FROM visit_tally WHERE n<>0 ORDER BY type,status"); };
    auto counted = [&] {
        return db().rows("SELECT type,status,COUNT(*) AS n FROM visit GROUP BY type,status ORDER BY type,status");
    };
    EXPECT_EQ(tally(), counted());
    post("/api/visits", {{"elder_id", 2}, {"visitor", "李强"}, {"type", "视频通话"}}, social());
    put("/api/visits/3", {{"status", "已离院"}}, social());
    put("/api/visits/2", {{"type", "探视"}}, social());
    // This deletion and the note change below go straight to the database, so the tally cannot
    // depend on the HTTP handlers. A change of the note alone must move no count.
    db().exec("DELETE FROM visit WHERE id=5");
    db().exec("UPDATE visit SET note='只改备注' WHERE id=1");
    EXPECT_EQ(tally(), counted());
    // The list's total, read from the tally when only the type and status filter, follows as well.
    struct Case {
        // Pairs a list query with the SQL condition that should count the same rows. The pair with
        // q cannot be answered from the tally, which knows only type and status.
        const char *query, *where;
    } totals[] = {{"", "1=1"},
                  {"type=探视", "type='探视'"},
                  {"type=探视&status=已离院", "type='探视' AND status='已离院'"},
                  {"status=已登记&type=%E5%85%A8%E9%83%A8", "status='已登记'"},
                  {"type=探视&q=李", "type='探视' AND visitor LIKE '%李%'"}};
    for (const auto& c : totals)
        EXPECT_EQ(get(std::string("/api/visits?") + c.query, social()).data()["total"],
                  num(std::string("SELECT COUNT(*) FROM visit WHERE ") + c.where))
            << c.query;
    // A database that had visits before the tally existed counts them once when the script runs.
    db().exec("DELETE FROM visit_tally");
    db::migrate(db(), assets::schemaSql());
    EXPECT_EQ(tally(), counted());
    // The second run finds the tally already filled and must not add the visits again, which would
    // double the counts.
    db::migrate(db(), assets::schemaSql());
    EXPECT_EQ(tally(), counted());
}

// The dates sit on both sides of the quarter limits: 31 March is still Q1 and 1 April is Q2, 30
// September is Q3 and 1 October is Q4.
TEST_F(FamilyApi, SurveyQuarterFollowsTheLocalDate) {
    struct Case {
        int y;
        unsigned m, d;
        const char* quarter;
    } cases[] = {{2026, 1, 1, "2026Q1"},  {2026, 1, 31, "2026Q1"}, {2026, 3, 31, "2026Q1"}, {2026, 4, 1, "2026Q2"},
                 {2026, 5, 20, "2026Q2"}, {2026, 6, 30, "2026Q2"}, {2026, 7, 1, "2026Q3"},  {2026, 9, 30, "2026Q3"},
                 {2026, 10, 1, "2026Q4"}, {2026, 12, 1, "2026Q4"}, {2026, 12, 31, "2026Q4"}};
    for (const auto& c : cases) {
        util::setClockForTest(localAt(c.y, c.m, c.d));
        Reply r = post("/api/satisfactions", {{"elder_id", 1}, {"score", 90}}, social());
        ASSERT_EQ(r.status, 200) << r.raw;
        json s = db().one("SELECT * FROM satisfaction WHERE id=?", {r.data()["id"]});
        EXPECT_EQ(s["quarter"], c.quarter) << c.m << "-" << c.d;
        EXPECT_EQ(s["visit_date"], api::today());
        EXPECT_EQ(s["visitor"], text("SELECT name FROM sys_user WHERE username='social'"));
    }
    EXPECT_EQ(lastLog()["action"], "满意度登记");
    EXPECT_EQ(lastLog()["after_value"], "90 分");
    // Given values stand.
    Reply given = post(
        "/api/satisfactions",
        {{"elder_id", 1}, {"score", 70}, {"quarter", "2025Q4"}, {"visit_date", "2025-12-30"}, {"visitor", "回访员"}},
        social());
    // The clock still stands at 2026-12-31 from the last case, so 2025Q4 can only have come from
    // the request.
    json s = db().one("SELECT * FROM satisfaction WHERE id=?", {given.data()["id"]});
    EXPECT_EQ(s["quarter"], "2025Q4");
    EXPECT_EQ(s["visit_date"], "2025-12-30");
    EXPECT_EQ(s["visitor"], "回访员");
}

TEST_F(FamilyApi, SurveyScoreBounds) {
    struct Case {
        // Held as JSON so that one table can carry numbers, text, a fraction and an array.
        json score;
        int status;
        std::string message;
    } cases[] = {
        {0, 200, ""},
        {100, 200, ""},
        {nullptr, 200, ""},
        {"88", 200, ""},
        {-1, 400, "满意度评分须在 0—100 之间"},
        {101, 400, "满意度评分须在 0—100 之间"},
        {"很好", 400, "满意度评分须为数字"},
        {85.5, 400, "满意度评分须为整数"},
        {json::array({90}), 400, "满意度评分格式不正确"},
    };
    for (const auto& c : cases) {
        json body = {{"elder_id", 1}};
        // The null case sends no score field at all, and the row is then stored with 0.
        if (!c.score.is_null()) body["score"] = c.score;
        // Counted anew for each case, because the accepted ones add a row.
        size_t before = surveys().size();
        Reply r = post("/api/satisfactions", body, social());
        EXPECT_EQ(r.status, c.status) << c.score << " " << r.raw;
        if (c.status == 200) {
            // The value expected in the table: 0 for a missing score, 88 for the digits sent as
            // text, otherwise the number itself.
            int64_t want = c.score.is_null() ? 0 : c.score.is_string() ? 88 : c.score.get<int64_t>();
            EXPECT_EQ(num("SELECT score FROM satisfaction WHERE id=?", {r.data()["id"]}), want) << c.score;
        } else {
            EXPECT_EQ(r.body.value("message", ""), c.message) << c.score;
            EXPECT_EQ(surveys().size(), before);
        }
    }
    expectFailure(post("/api/satisfactions", {{"score", 90}}, social()), 400, "VALIDATION", "请选择长者");
}

TEST_F(FamilyApi, SurveysNewestFirstWithinTheResidentScope) {
    db().exec(
        "INSERT INTO satisfaction(elder_id,quarter,score,feedback,visit_date) "
        "VALUES(3,'2026Q4',80,'他人意见','2026-12-30')");
    Reply all = get("/api/satisfactions", social());
    ASSERT_EQ(all.status, 200) << all.raw;
    // Two seeded surveys and the one just inserted, whose late date puts it first.
    ASSERT_EQ(all.data().size(), 3u);
    EXPECT_EQ(all.data()[0]["visit_date"], "2026-12-30");
    EXPECT_TRUE(all.data()[0]["elder_name"].is_string());
    Reply family = get("/api/satisfactions", tokenFor("family_md001"));
    ASSERT_EQ(family.status, 200);
    for (const auto& row : family.data()) EXPECT_EQ(row["elder_id"], 1) << "another family's feedback shown";
    // Together with the loop above this shows the family gets its own survey and nothing of
    // resident 3.
    EXPECT_EQ(family.data().size(), 1u);
}

}  // namespace
}  // namespace hw::test
