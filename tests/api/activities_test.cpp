// Activities and attendance over HTTP against the seeded demonstration data.
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "support/api_fixture.h"

namespace hw::test {
namespace {

// Sends its changes as rehab, fills in what a test leaves out, and reads results back over HTTP or
// straight from the database. The seed holds six activities, and the first one created here gets
// HD-0007.
class ActivitiesApi : public ApiFixture {
protected:
    std::string rehab() { return tokenFor("rehab"); }
    int64_t create(json body = {}) {
        // body is null when no argument is given; the first assignment by key turns it into an
        // object.
        if (!body.contains("name")) body["name"] = "八段锦";
        if (!body.contains("start_at")) body["start_at"] = "2026-03-10 09:00:00";
        Reply r = post("/api/activities", body, rehab());
        // ASSERT cannot be used in a function that returns a value, so a failure is only recorded
        // and the id falls back to 0.
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.status == 200 ? r.data()["id"].get<int64_t>() : 0;
    }
    Reply join(int64_t activity, json body) {
        return post("/api/activities/" + std::to_string(activity) + "/joins", body, rehab());
    }
    int64_t actual(int64_t activity) { return num("SELECT actual FROM activity WHERE id=?", {activity}); }
};

// The HD-9999 in the body is ignored for the next number in line, and the name loses its outer
// blanks. Organizer and status are not sent: one comes from the signed-in user, the other is a
// default.
TEST_F(ActivitiesApi, SchedulingTakesItsNumberAndDefaults) {
    int64_t id = create({{"name", " 八段锦 "}, {"activity_no", "HD-9999"}, {"expected", 12}});
    json a = db().one("SELECT * FROM activity WHERE id=?", {id});
    EXPECT_EQ(a["activity_no"], "HD-0007");
    EXPECT_EQ(a["name"], "八段锦");
    EXPECT_EQ(a["status"], "待开始");
    EXPECT_EQ(a["organizer"], text("SELECT name FROM sys_user WHERE username='rehab'"));
    EXPECT_EQ(a["expected"], 12);
    json log = lastLog();
    EXPECT_EQ(log["module"], "活动与回访");
    EXPECT_EQ(log["action"], "新增活动");
    EXPECT_EQ(log["target"], "HD-0007");
    EXPECT_EQ(log["after_value"], "八段锦");

    // Taken before the refused requests and compared after them, so a refusal that still wrote
    // something fails the test.
    json before = db().rows("SELECT * FROM activity ORDER BY id");
    // These go out as raw text, since an empty body is no JSON value. An array or an empty body
    // counts as a form without fields and gets the same message as a missing or blank name.
    for (const char* body : {"[]", "", R"({"name":"x"})", R"({"start_at":"2026-03-10 09:00"})",
                             R"({"name":"  ","start_at":"2026-03-10 09:00"})"})
        expectFailure(send("POST", "/api/activities", body, rehab()), 400, "VALIDATION", "活动名称与开始时间不能为空");
    expectFailure(post("/api/activities", {{"name", "x"}, {"start_at", "2026-02-30 09:00"}}, rehab()), 400,
                  "VALIDATION", "开始时间不是有效日期时间");
    expectFailure(
        post("/api/activities", {{"name", "x"}, {"start_at", "2026-03-10 09:00"}, {"expected", "many"}}, rehab()), 400,
        "VALIDATION", "计划人数须为数字");
    EXPECT_EQ(db().rows("SELECT * FROM activity ORDER BY id"), before);
}

TEST_F(ActivitiesApi, EditingChangesAnyStatusButNotTheNumber) {
    int64_t id = create();
    ASSERT_EQ(
        put("/api/activities/" + std::to_string(id), {{"status", "进行中"}, {"activity_no", "HD-1"}}, rehab()).status,
        200);
    EXPECT_EQ(text("SELECT status FROM activity WHERE id=?", {id}), "进行中");
    EXPECT_EQ(text("SELECT activity_no FROM activity WHERE id=?", {id}), "HD-0007");
    EXPECT_EQ(lastLog()["after_value"], "更新活动信息");
    // An array is BAD_REQUEST here, though creating with one expects VALIDATION.
    expectFailure(send("PUT", "/api/activities/1", "[]", rehab()), 400, "BAD_REQUEST", "表单数据格式不正确");
    // An unknown field shows as a failed save, not as a validation error.
    expectFailure(put("/api/activities/1", {{"unknown", 1}}, rehab()), 500, "SAVE_FAILED", "保存活动失败");
    // An edit of an id without a row answers 200; the delete test expects 404 for the same id.
    EXPECT_EQ(put("/api/activities/999", {{"note", "x"}}, rehab()).status, 200);
}

// The status decides: 待开始 and 已取消 may be deleted, 进行中 and 已完成 may not. The four activities are
// created alike, and three then get their status through an edit.
TEST_F(ActivitiesApi, OnlyActivitiesThatHaveNotStartedAreDeletedWithTheirRegistrations) {
    int64_t waiting = create(), running = create(), done = create(), odd = create();
    // Gives the delete a registration to take along, one already marked as attended.
    ASSERT_EQ(join(waiting, {{"elder_id", 1}, {"attended", 1}}).status, 200);
    put("/api/activities/" + std::to_string(running), {{"status", "进行中"}}, rehab());
    put("/api/activities/" + std::to_string(done), {{"status", "已完成"}}, rehab());
    put("/api/activities/" + std::to_string(odd), {{"status", "已取消"}}, rehab());
    auto path = [](int64_t id) { return "/api/activities/" + std::to_string(id); };
    expectFailure(del(path(running), rehab()), 400, "VALIDATION", "已开始的活动不能删除");
    expectFailure(del(path(done), rehab()), 400, "VALIDATION", "已开始的活动不能删除");
    expectFailure(del(path(999), rehab()), 404, "NOT_FOUND", "活动不存在");
    ASSERT_EQ(del(path(waiting), rehab()).status, 200);
    EXPECT_EQ(num("SELECT COUNT(*) FROM activity_join WHERE activity_id=?", {waiting}), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM activity WHERE id=?", {waiting}), 0);
    json log = lastLog();
    EXPECT_EQ(log["action"], "删除活动");
    EXPECT_EQ(log["before_value"], "待开始");
    EXPECT_EQ(log["after_value"], "删除未开始活动");
    EXPECT_EQ(del(path(odd), rehab()).status, 200);

    // A failing delete of the registrations keeps the activity too.
    int64_t kept = create();
    ASSERT_EQ(join(kept, {{"elder_id", 2}}).status, 200);
    // The trigger aborts the delete of the activity row itself. The registration must still be
    // there afterwards, which holds only when both deletes succeed or fail together.
    db().exec("CREATE TRIGGER no_delete BEFORE DELETE ON activity BEGIN SELECT RAISE(ABORT,'boom'); END");
    expectFailure(del(path(kept), rehab()), 500, "SAVE_FAILED", "删除活动失败");
    EXPECT_EQ(num("SELECT COUNT(*) FROM activity_join WHERE activity_id=?", {kept}), 1);
}

TEST_F(ActivitiesApi, AttendanceDecidesActual) {
    int64_t id = create({{"actual", 0}});
    // Each step adds one registration. actualAfter is the running count of attended rows,
    // attendedStored the mark kept for this resident: absent, present, unmarked and present give
    // 0, 1, 1 and 2.
    struct Step {
        json body;
        int64_t actualAfter;
        int64_t attendedStored;
    } steps[] = {
        {{{"elder_id", 1}, {"attended", 0}, {"absence_reason", "就医"}}, 0, 0},
        {{{"elder_id", 2}, {"attended", 1}}, 1, 1},
        {{{"elder_id", 3}}, 1, 0},  // no mark counts as absent
        {{{"elder_id", 4}, {"attended", true}}, 2, 1},
    };
    for (const auto& s : steps) {
        Reply r = join(id, s.body);
        ASSERT_EQ(r.status, 200) << s.body << r.raw;
        EXPECT_EQ(actual(id), s.actualAfter) << s.body;
        EXPECT_EQ(
            num("SELECT attended FROM activity_join WHERE activity_id=? AND elder_id=?", {id, s.body["elder_id"]}),
            s.attendedStored);
    }
    EXPECT_EQ(text("SELECT absence_reason FROM activity_join WHERE activity_id=? AND elder_id=1", {id}), "就医");
    // An edited count lasts until the next registration recounts it.
    put("/api/activities/" + std::to_string(id), {{"actual", 30}}, rehab());
    EXPECT_EQ(actual(id), 30);
    ASSERT_EQ(join(id, {{"elder_id", 5}, {"attended", 0}}).status, 200);
    // Residents 2 and 4 are the attended ones among five, so a recount gives 2, where adding to
    // the edited figure would leave 30.
    EXPECT_EQ(actual(id), 2);
    EXPECT_EQ(lastLog()["action"], "活动登记");

    // Five refusals follow: a duplicate, resident 0, a body that is not JSON, a mark of 2 and an
    // unknown activity. None may add or change a row; the duplicate's attended 0 must not
    // overwrite the stored 1.
    json before = db().rows("SELECT * FROM activity_join ORDER BY id");
    expectFailure(join(id, {{"elder_id", 2}, {"attended", 0}}), 400, "VALIDATION", "该长者已登记参加此活动");
    expectFailure(join(id, {{"elder_id", 0}}), 400, "VALIDATION", "请选择参与长者");
    expectFailure(send("POST", "/api/activities/1/joins", "oops", rehab()), 400, "VALIDATION", "请选择参与长者");
    expectFailure(join(id, {{"elder_id", 6}, {"attended", 2}}), 400, "VALIDATION", "出勤须为是或否");
    expectFailure(join(9999, {{"elder_id", 1}}), 500, "SAVE_FAILED", "登记参与失败");
    EXPECT_EQ(db().rows("SELECT * FROM activity_join ORDER BY id"), before);
}

// Eight clients register the same resident at once. One must win and seven must get a 400; a 500
// from a clash in the database would break the second count.
TEST_F(ActivitiesApi, SimultaneousRegistrationsOfOneResidentLeaveOneRow) {
    int64_t id = create();
    // Sized in advance, so each call writes its own element and needs no lock.
    std::vector<int> status(8, 0);
    std::string token = rehab();
    parallel(8, [&](int i) {
        status[i] = newClient()
                        .send("POST", "/api/activities/" + std::to_string(id) + "/joins",
                              json{{"elder_id", 3}, {"attended", 1}}.dump(), token)
                        .status;
    });
    EXPECT_EQ(std::count(status.begin(), status.end(), 200), 1);
    EXPECT_EQ(std::count(status.begin(), status.end(), 400), 7);
    EXPECT_EQ(num("SELECT COUNT(*) FROM activity_join WHERE activity_id=? AND elder_id=3", {id}), 1);
    // The refused requests must not raise the count either.
    EXPECT_EQ(actual(id), 1);
}

TEST_F(ActivitiesApi, ListWithCountsMonthFilterAndStats) {
    // The three start times sit at the edges of March 2024: its last second is inside, the first
    // second of April and the last minute of February are outside.
    int64_t march = create({{"start_at", "2024-03-31 23:59:59"}, {"expected", 5}});
    create({{"start_at", "2024-04-01 00:00:00"}});
    create({{"start_at", "2024-02-29 23:59"}});
    join(march, {{"elder_id", 1}, {"attended", 0}});
    join(march, {{"elder_id", 2}, {"attended", 1}});
    Reply r = get("/api/activities?month=2024-03", rehab());
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_EQ(r.data()["list"].size(), 1u);
    EXPECT_EQ(r.data()["list"][0]["id"], march);
    // Both registrations count, attended or not.
    EXPECT_EQ(r.data()["list"][0]["join_count"], 2);
    // The figures cover six seeded and three new activities, although the month filter leaves one
    // in the list.
    EXPECT_EQ(r.data()["stats"]["total"], 9);
    EXPECT_EQ(r.data()["stats"]["upcoming"], 5);  // two seeded and three new ones wait
    Reply all = get("/api/activities", rehab());
    ASSERT_EQ(all.data()["list"].size(), 9u);
    // Sorts as text after start times of this century, so the first row passes. Equal start times
    // may follow each other.
    std::string previous = "9999";
    for (const auto& row : all.data()["list"]) {
        EXPECT_LE(row["start_at"].get<std::string>(), previous);
        previous = row["start_at"].get<std::string>();
    }
    EXPECT_EQ(get("/api/activities?q=HD-0001", rehab()).data()["list"].size(), 1u);
    // The search box reads "活动名称 / 地点 / 组织人": a place finds its activities.
    EXPECT_EQ(get("/api/activities?q=屋顶花园", rehab()).data()["list"].size(), 1u);
    EXPECT_EQ(get("/api/activities?q=多功能厅", rehab()).data()["list"].size(), 2u);
    EXPECT_EQ(get("/api/activities?type=康复训练&status=已完成", rehab()).data()["list"].size(), 2u);

    db().exec("DELETE FROM activity_join");
    db().exec("DELETE FROM activity");
    // SUM over no rows is NULL, so upcoming is null while the other three are 0.
    json stats = get("/api/activities", rehab()).data()["stats"];
    EXPECT_EQ(stats, json({{"total", 0}, {"upcoming", nullptr}, {"expected", 0}, {"actual", 0}}));
}

// The list's figures and registration counts come from tallies the triggers keep: after every kind of
// write they are what counting the rows gives, and a database from before the tallies is counted once.
TEST_F(ActivitiesApi, FiguresAndRegistrationCountsFollowEveryWrite) {
    // The same figures counted from the rows, as the measure for the API's answer. upcoming has no
    // COALESCE, so it becomes null on an empty table as the answer does.
    const char* figures =
        "SELECT COUNT(*) AS total,SUM(status='待开始') AS upcoming,COALESCE(SUM(expected),0) AS expected,"
        "COALESCE(SUM(actual),0) AS actual FROM activity";
    // Ordered like the list, because the two arrays are compared element by element.
    const char* counts =
        "SELECT a.id,(SELECT COUNT(*) FROM activity_join j WHERE j.activity_id=a.id) AS join_count FROM activity a "
        "ORDER BY a.start_at DESC,a.id DESC";
    // Compares the API's answer with the rows after each step. The paged request is checked too,
    // since its figures must cover more than the three rows it shows. A failed ASSERT leaves only
    // the lambda, so later steps still run.
    auto expectCounted = [&](const std::string& step) {
        Reply whole = get("/api/activities", rehab());
        ASSERT_EQ(whole.status, 200) << step << whole.raw;
        EXPECT_EQ(whole.data()["stats"], db().one(figures)) << step;
        json listed = json::array();
        for (const auto& row : whole.data()["list"])
            listed.push_back({{"id", row["id"]}, {"join_count", row["join_count"]}});
        EXPECT_EQ(listed, db().rows(counts)) << step;
        EXPECT_EQ(get("/api/activities?page=1&page_size=3", rehab()).data()["stats"], db().one(figures)) << step;
    };
    expectCounted("seeded");
    int64_t a = create({{"expected", 7}}), b = create({{"expected", 3}, {"actual", 2}});
    expectCounted("scheduled");
    join(a, {{"elder_id", 1}, {"attended", 1}});
    join(a, {{"elder_id", 2}, {"attended", 0}});
    join(b, {{"elder_id", 1}, {"attended", 1}});
    expectCounted("registered");
    put("/api/activities/" + std::to_string(a), {{"status", "进行中"}, {"expected", 9}}, rehab());
    put("/api/activities/" + std::to_string(b), {{"actual", 12}, {"note", "改"}}, rehab());
    expectCounted("edited");
    // b has a registration, an expected and an actual number at this point, so the figures must
    // give up all of them.
    ASSERT_EQ(del("/api/activities/" + std::to_string(b), rehab()).status, 200);
    expectCounted("deleted with its registrations");
    // Writes from outside the API count the same.
    db().exec("UPDATE activity_join SET activity_id=1 WHERE activity_id=?", {a});
    db().exec("DELETE FROM activity_join WHERE id=(SELECT MIN(id) FROM activity_join)");
    // Changes status, expected and actual in one statement, and each of them feeds a different
    // figure.
    db().exec("UPDATE activity SET status='待开始',expected=expected+1,actual=0 WHERE id=1");
    // Already finished, so total and expected rise while upcoming does not.
    db().exec(
        "INSERT INTO activity(activity_no,name,start_at,expected,status) "
        "VALUES('HD-X','手工','2024-01-01',4,'已完成')");
    expectCounted("written by hand");

    // An older program wrote without the triggers: the next start counts what is there, once.
    db().autocommit([](db::Conn& c) {
        // Leaves three things for the next start to put right: insert triggers that are gone, an
        // empty activity tally, and registration counts that are 5 too high.
        c.execScript(
            "DROP TRIGGER trg_activity_tally_insert; DROP TRIGGER trg_activity_join_tally_insert;"
            "DELETE FROM activity_tally; UPDATE activity_join_tally SET n=n+5;");
    });
    // With its trigger dropped this row reaches no tally, so only a recount can find it.
    db().exec("INSERT INTO activity_join(activity_id,elder_id,attended) VALUES(?,3,1)", {a});
    db::migrate(db(), assets::schemaSql());
    expectCounted("counted at the start");
    // A second start must leave the tallies as they are; adding the rows again would double them.
    db::migrate(db(), assets::schemaSql());
    expectCounted("started again");

    db().exec("DELETE FROM activity_join");
    db().exec("DELETE FROM activity");
    // Neither count can be negative, so a sum of 0 means both tables are empty: the tally rows are
    // gone, not left at zero.
    EXPECT_EQ(num("SELECT COUNT(*) FROM activity_tally") + num("SELECT COUNT(*) FROM activity_join_tally"), 0);
    expectCounted("none left");
}

// Without paging parameters every match comes; with them one page in the same order and the count of all.
TEST_F(ActivitiesApi, PagedOnRequestInTheOrderOfTheWholeList) {
    for (int i = 0; i < 7; ++i) create({{"start_at", "2024-03-0" + std::to_string(i + 1) + " 09:00:00"}});
    Reply whole = get("/api/activities?status=待开始", rehab());
    ASSERT_EQ(whole.status, 200) << whole.raw;
    const json& all = whole.data()["list"];
    // Only a paged answer carries total.
    EXPECT_FALSE(whole.data().contains("total"));
    ASSERT_EQ(all.size(), 9u);  // two seeded and seven new ones wait
    // first is the page's offset in the whole list and count its rows. Nine matches in pages of
    // four leave one row at offset 8 for page 3 and none for page 4. page_size alone means page 1;
    // page=2 alone is empty, so the default size is at least nine.
    struct Case {
        std::string query;
        size_t first, count;
    } cases[] = {{"page=1&page_size=4", 0, 4},
                 {"page=3&page_size=4", 8, 1},
                 {"page=4&page_size=4", 9, 0},
                 {"page_size=20", 0, 9},
                 {"page=2", 9, 0}};
    for (const auto& c : cases) {
        Reply r = get("/api/activities?status=待开始&" + c.query, rehab());
        ASSERT_EQ(r.status, 200) << c.query << r.raw;
        EXPECT_EQ(r.data()["total"], 9) << c.query;
        EXPECT_EQ(r.data()["stats"], whole.data()["stats"]) << c.query;
        ASSERT_EQ(r.data()["list"].size(), c.count) << c.query;
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(r.data()["list"][i], all[c.first + i]) << c.query;
    }
    // total counts the seven matches of the month, not the two rows on the page.
    EXPECT_EQ(get("/api/activities?month=2024-03&page=1&page_size=2", rehab()).data()["total"], 7);
}

// Years of activities go out in pieces of a thousand rows, each read after the last row of the one
// before: the whole list still comes once, in order, with the same rows as one query gives.
TEST_F(ActivitiesApi, LongListsComeWholeInPieces) {
    // 2,600 activities, seven to a start time, so that pieces end inside runs of one time; three types
    // of exactly one piece, one row short of it, and more than one.
    db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2599) "
        "INSERT INTO activity(activity_no,name,type,start_at,expected,status) "
        "SELECT 'HL-'||i,'活动'||i,CASE WHEN i<1000 THEN '甲类' WHEN i<1999 THEN '乙类' ELSE '丙类' END,"
        "datetime('2025-01-01 09:00:00','+'||(i/7)||' hours'),i%5,CASE WHEN i%3=0 THEN '待开始' ELSE '已完成' END "
        "FROM n");
    // One new row in four gets a registration, so join counts of 0 and 1 both occur in the long
    // lists.
    db().exec(
        "INSERT INTO activity_join(activity_id,elder_id,attended) SELECT id,1+id%3,1 FROM activity "
        "WHERE activity_no LIKE 'HL-%' AND id%4=0");
    const std::string select =
        "SELECT a.*,(SELECT COUNT(*) FROM activity_join j WHERE j.activity_id=a.id) AS join_count FROM activity a";
    // pieces says whether the answer must come chunked. By the insert above, 甲类 has 1,000 rows and
    // does, while 乙类 has 999 and does not. The filters on 丙类 leave 200 of its 601 rows. The last
    // new start time is 371 hours after the first, so all 2,600 fall in January and that month
    // comes in pieces too.
    struct Case {
        std::string query, where;
        db::Args args;
        bool pieces;
    } cases[] = {
        {"", "", {}, true},
        {"?type=甲类", " WHERE a.type=?", {"甲类"}, true},
        {"?type=乙类", " WHERE a.type=?", {"乙类"}, false},
        {"?type=丙类&status=待开始&q=活动2",
         " WHERE a.type=? AND a.status=? AND a.name LIKE ?",
         {"丙类", "待开始", "%活动2%"},
         false},
        {"?month=2025-01", " WHERE a.start_at>='2025-01-01' AND a.start_at<'2025-02-01'", {}, true},
    };
    json stats;
    for (const auto& c : cases) {
        Reply r = get("/api/activities" + c.query, rehab());
        ASSERT_EQ(r.status, 200) << c.query << r.raw.substr(0, 200);
        // The status goes out before the rows, so a 200 alone does not show that the last piece
        // arrived.
        ASSERT_TRUE(r.complete) << c.query;
        EXPECT_EQ(r.headers.value("Transfer-Encoding") == "chunked", c.pieces) << c.query;
        EXPECT_EQ(r.headers.value("Content-Type"), "application/json; charset=utf-8") << c.query;
        EXPECT_EQ(r.body["code"], 0) << c.query;
        // Seven rows share a start time, so the order by id is what fixes their places, also where
        // one piece ends and the next begins.
        json want = db().rows(select + c.where + " ORDER BY a.start_at DESC,a.id DESC", c.args);
        // Two empty lists would be equal and prove nothing.
        ASSERT_GT(want.size(), 0u) << c.query;
        ASSERT_EQ(r.data()["list"].size(), want.size()) << c.query;
        EXPECT_EQ(r.data()["list"], want) << c.query;
        EXPECT_EQ(r.data().size(), 2u) << c.query;  // the list and the figures of all activities
        // The unfiltered first answer sets the figures that the filtered ones must repeat.
        if (stats.is_null()) stats = r.data()["stats"];
        EXPECT_EQ(r.data()["stats"], stats) << c.query;
    }
    // Ties the figures to the table itself, as the loop only compares answers with each other.
    EXPECT_EQ(stats["total"], num("SELECT COUNT(*) FROM activity"));
    // A page of the long list is one answer of its own size.
    Reply page = get("/api/activities?page=2&page_size=50", rehab());
    EXPECT_NE(page.headers.value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(page.data()["total"], num("SELECT COUNT(*) FROM activity"));
}

// A family account is turned away from the whole list, while a caregiver may read it.
TEST_F(ActivitiesApi, FamilyMayNotReadTheScheduleWithOtherResidentsNames) {
    expectFailure(get("/api/activities", tokenFor("family_md001")), 403, "FORBIDDEN", "家属账号无权查看该数据");
    EXPECT_EQ(get("/api/activities", tokenFor("caregiver")).status, 200);
}

TEST_F(ActivitiesApi, RegistrationsListedWithinTheResidentScope) {
    int64_t id = create();
    join(id, {{"elder_id", 1}, {"attended", 1}});
    join(id, {{"elder_id", 2}, {"attended", 0}});
    Reply staff = get("/api/activities/" + std::to_string(id) + "/joins", rehab());
    ASSERT_EQ(staff.status, 200) << staff.raw;
    ASSERT_EQ(staff.data().size(), 2u);
    EXPECT_EQ(staff.data()[0]["elder_id"], 1);
    EXPECT_TRUE(staff.data()[0]["elder_name"].is_string());
    // Unlike the schedule, this path is open to a family account but narrowed to its scope: of the
    // two registrations only resident 1's comes back.
    Reply family = get("/api/activities/" + std::to_string(id) + "/joins", tokenFor("family_md001"));
    ASSERT_EQ(family.data().size(), 1u);
    EXPECT_EQ(family.data()[0]["elder_id"], 1);
    // Text in place of the id is a 400, not an empty list.
    expectFailure(get("/api/activities/abc/joins", rehab()), 400, "BAD_REQUEST", "参数不合法");
}

}  // namespace
}  // namespace hw::test
