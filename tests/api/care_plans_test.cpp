// Care plans over HTTP against the seeded demonstration data: the list with its figures and scope,
// first plans, new versions by adjustment and by review, and the catalogue.
#include "support/api_fixture.h"
#include "support/care_check.h"

namespace hw::test {
namespace {

using api::today;

// The tests edit and even empty care_plan directly, so each one relies on starting from a fresh
// copy of the seeded plans 1 to 6. The expected ids, totals and plan numbers below all rest on
// that.
class CarePlansApi : public CareApi {
protected:
    // A body that passes validation and leaves out dates and maker, so a plan created from it also
    // shows the defaults. Resident 6 has no seeded plan in force, which lets a test count the
    // plans it created itself.
    json planBody(int64_t elder = 6) {
        return {{"elder_id", elder}, {"level", "介护一级"}, {"items", "协助进食、翻身拍背"}, {"note", "防跌倒"}};
    }
    // SQLite does the calendar arithmetic in local time, so month ends and leap years need no care
    // here. The day count is bound as a modifier: -10 becomes "-10 days", and 0 gives today.
    std::string dayFromToday(int days) {
        return db().scalar("SELECT date('now','localtime',?)", {std::to_string(days) + " days"}).get<std::string>();
    }
};

// ---- list ----

TEST_F(CarePlansApi, ListPutsPlansInForceFirstWithResidentAndFigures) {
    // Taking plan 3 out of force leaves 1, 4, 5 and 6 running, 2 waiting for review and 3
    // archived, so the three statuses all occur in the ordering and in the figures.
    db().exec("UPDATE care_plan SET status='已归档',next_review=? WHERE id=3", {dayFromToday(-10)});
    Reply r = get("/api/care-plans", admin());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["total"], 6);
    std::vector<int64_t> order;
    for (const auto& row : d["list"]) order.push_back(row["id"].get<int64_t>());
    // There are two groups, each by descending id: the plans in force (6, 5, 4, 1), then the rest
    // (3, 2). Archived and waiting plans are not ranked against each other, otherwise 2 could come
    // before 3.
    EXPECT_EQ(order, (std::vector<int64_t>{6, 5, 4, 1, 3, 2}));
    json want = {{"plan_no", "HW-0006"},
                 {"elder_name", "黄桂英"},
                 {"elder_no", "LR-0007"},
                 {"room_no", "403"},
                 {"elder_level", "专护"}};
    EXPECT_EQ(fieldsOf(d["list"][0], want), want);
    // The archived version is past its review date but replaced: only the plan "待复评" is due.
    EXPECT_EQ(d["stats"], (json{{"total", 6}, {"running", 4}, {"due", 1}, {"archived", 1}}));
}

TEST_F(CarePlansApi, DueCountsPlansInForceWhoseReviewDateHasCome) {
    // The four edits cover the edges of the date rule: today counts as due, tomorrow does not, and
    // neither an empty nor a NULL date counts. Plan 2 is still due, which makes two.
    db().exec("UPDATE care_plan SET next_review=? WHERE id=1", {dayFromToday(0)});
    db().exec("UPDATE care_plan SET next_review=? WHERE id=3", {dayFromToday(1)});
    db().exec("UPDATE care_plan SET next_review='' WHERE id=4");
    db().exec("UPDATE care_plan SET next_review=NULL WHERE id=5");
    EXPECT_EQ(get("/api/care-plans", admin()).data()["stats"]["due"], 2);  // plan 2 "待复评" and plan 1 today

    // With no plans the total is 0 but the other figures are null, just as SQL gives 0 for COUNT
    // and NULL for SUM over no rows. A client has to accept both forms.
    db().exec("DELETE FROM care_plan");
    json empty = get("/api/care-plans", admin()).data()["stats"];
    EXPECT_EQ(empty["total"], 0);
    for (const char* k : {"running", "due", "archived"}) EXPECT_TRUE(empty[k].is_null()) << k;
}

TEST_F(CarePlansApi, ListFiltersAndScope) {
    // The query goes into the URL as it stands, so Chinese text is percent-encoded here. An
    // elder_id of 0 or one that is not a number means no filter and gives all 6 plans, while an id
    // outside the caller's scope gives an empty list and not an error.
    struct Case {
        std::string account, query;
        int total;
    } cases[] = {
        {"admin", "", 6},
        {"admin", "status=%E5%85%A8%E9%83%A8", 6},           // 全部
        {"admin", "status=%E5%BE%85%E5%A4%8D%E8%AF%84", 1},  // 待复评
        {"admin", "level=%E4%B8%93%E6%8A%A4", 2},            // 专护
        {"admin", "elder_id=4", 1},
        {"admin", "elder_id=0", 6},
        {"admin", "elder_id=abc", 6},
        {"admin", "q=HW-0003", 1},
        {"admin", "q=%E5%BC%A0%E7%A7%80", 1},  // 张秀 (a name)
        {"admin", "q=40", 2},                  // rooms 401 and 403
        {"admin", "q=%25", 0},                 // "%" matches literally
        {"caregiver", "", 2},                  // 3 楼东区: residents 1 and 2
        {"caregiver", "elder_id=4", 0},
        {"family_md001", "", 1},  // the own resident only
        {"family_md001", "elder_id=2", 0},
    };
    // Comparing the list size with the total works only while a result fits on one page; with six
    // plans at most, it does.
    for (const auto& c : cases) {
        Reply r = get("/api/care-plans?" + c.query, tokenFor(c.account));
        ASSERT_EQ(r.status, 200) << c.account << " " << c.query << r.raw;
        EXPECT_EQ(r.data()["total"], c.total) << c.account << " " << c.query;
        EXPECT_EQ(r.data()["list"].size(), static_cast<size_t>(c.total)) << c.account << " " << c.query;
        // The figures cover every plan, whatever the filter.
        EXPECT_EQ(r.data()["stats"]["total"], 6) << c.account << " " << c.query;
    }
}

// ---- first plans ----

TEST_F(CarePlansApi, CreateNumbersFromTheLargestIdAndFillsDefaults) {
    Reply r = post("/api/care-plans", planBody(), tokenFor("nurse_head"));
    ASSERT_EQ(r.status, 200) << r.raw;
    // The number is the largest id plus one, padded to four digits: 6 + 1 gives HW-0007.
    EXPECT_EQ(r.data()["plan_no"], "HW-0007");
    // The body names no maker, dates, status or version. The maker comes from the signed-in
    // account, the start is today, and the review date is stored as an empty text, not NULL.
    json want = {{"elder_id", 6},   {"level", "介护一级"}, {"items", "协助进食、翻身拍背"}, {"status", "执行中"},
                 {"version", 1},    {"maker", "林护长"},   {"effective_from", today()},     {"next_review", ""},
                 {"note", "防跌倒"}};
    EXPECT_EQ(fieldsOf(plan(r.data()["id"].get<int64_t>()), want), want);
    expectLastLog("照护计划", "新增", "HW-0007", "", "护理等级 介护一级");

    // A new version takes id 8 (HW-0001-V2); the next first plan is numbered after it.
    ASSERT_EQ(put("/api/care-plans/1", json::object(), admin()).data()["plan_no"], "HW-0001-V2");
    // The added fields fall into two kinds. The number, status and version are the server's to set
    // and are ignored; maker, level and both dates are taken from the body, with blanks trimmed
    // from the texts.
    json body = planBody(6);
    body.update({{"plan_no", "X-1"},
                 {"status", "待复评"},
                 {"version", 5},
                 {"maker", "  外院医生 "},
                 {"effective_from", "2026-01-05"},
                 {"next_review", "2026-02-05"},
                 {"level", " 介助 "}});
    Reply next = post("/api/care-plans", body, admin());
    ASSERT_EQ(next.status, 200) << next.raw;
    EXPECT_EQ(next.data()["plan_no"], "HW-0009");
    json given = {{"status", "执行中"},          {"version", 1},
                  {"maker", "外院医生"},         {"effective_from", "2026-01-05"},
                  {"next_review", "2026-02-05"}, {"level", "介助"}};
    EXPECT_EQ(fieldsOf(plan(next.data()["id"].get<int64_t>()), given), given);
    // Two residents may each hold several plans in force: the other plans stay as they were.
    EXPECT_EQ(num("SELECT COUNT(*) FROM care_plan WHERE elder_id=6 AND status='执行中'"), 2);
}

TEST_F(CarePlansApi, CreateRefusesAndWritesNothing) {
    // One message covers the three required fields. A resident id that is zero, not a number or
    // absent counts as not given, while a well-formed id with no resident behind it (99) gets its
    // own message.
    constexpr const char* kRequired = "长者、护理等级与照护项目不能为空";
    struct Case {
        std::string body;
        int status;
        std::string code, message;
    } cases[] = {
        {"[1,2]", 400, "BAD_REQUEST", "表单数据格式不正确"},
        {"not json", 400, "BAD_REQUEST", "表单数据格式不正确"},
        {R"({"elder_id":6,"level":"介助","items":"  "})", 400, "VALIDATION", kRequired},
        {R"({"elder_id":6,"level":"\u3000","items":"翻身拍背"})", 400, "VALIDATION", kRequired},
        {R"({"elder_id":0,"level":"介助","items":"翻身拍背"})", 400, "VALIDATION", kRequired},
        {R"({"elder_id":"abc","level":"介助","items":"翻身拍背"})", 400, "VALIDATION", kRequired},
        {R"({"level":"介助","items":"翻身拍背"})", 400, "VALIDATION", kRequired},
        {R"({"elder_id":6,"level":"介助","items":["翻身拍背"]})", 400, "VALIDATION", "照护项目格式不正确"},
        {R"({"elder_id":6,"level":"介助","items":"翻身拍背","next_review":"2026-02-30"})", 400, "VALIDATION",
         "下次复评不是有效日期"},
        {R"({"elder_id":99,"level":"介助","items":"翻身拍背"})", 400, "VALIDATION", "长者不存在"},
    };
    // Kept to show that the refused requests left the seeded rows as they were.
    json before = db().rows("SELECT * FROM care_plan");
    for (const auto& c : cases) {
        Reply r = send("POST", "/api/care-plans", c.body, admin());
        expectFailure(r, c.status, c.code, c.message);
    }
    // A numeric text names the resident as well as a number does.
    EXPECT_EQ(post("/api/care-plans", {{"elder_id", "6"}, {"level", "介助"}, {"items", "翻身拍背"}}, admin()).status,
              200);
    // Limited to the six seeded ids because the accepted request just above adds a row of its own.
    EXPECT_EQ(db().rows("SELECT * FROM care_plan WHERE id<=6"), before);

    // The body is valid here, so the refusal comes from the role alone. Caregivers and family
    // accounts may read plans within their scope but not create them.
    expectFailure(post("/api/care-plans", planBody(), tokenFor("caregiver")), 403, "FORBIDDEN",
                  "当前角色无权执行该操作");
    expectFailure(post("/api/care-plans", planBody(), tokenFor("family_md001")), 403, "FORBIDDEN",
                  "当前角色无权执行该操作");
}

// ---- new versions ----

TEST_F(CarePlansApi, AdjustArchivesTheVersionAndWritesTheNext) {
    // The reason ends up inside the new version's note, while the note and version sent by the
    // client are ignored. Version 9 in the body still gives version 2, one more than the plan
    // being adjusted.
    Reply r = put("/api/care-plans/4",
                  {{"level", " 介护二级 "},
                   {"items", "鼻饲喂食、口腔护理"},
                   {"reason", "病情变化"},
                   {"note", "不保存"},
                   {"version", 9}},
                  tokenFor("rehab"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["plan_no"], "HW-0004-V2");
    EXPECT_EQ(r.data()["version"], 2);
    // Both rows are read back after the request, because an adjustment writes two things: the
    // status of the old row and a whole new row.
    json old = plan(4), fresh = plan(r.data()["id"].get<int64_t>());
    EXPECT_EQ(old["status"], "已归档");
    EXPECT_EQ(fresh["status"], "执行中");
    EXPECT_EQ(fresh["elder_id"], 4);
    EXPECT_EQ(fresh["level"], "介护二级");
    EXPECT_EQ(fresh["items"], "鼻饲喂食、口腔护理");
    // The body has no review date, so the old one is carried over. The start date and the maker
    // are not carried over: they are today and the account that made the change.
    EXPECT_EQ(fresh["next_review"], old["next_review"]);
    EXPECT_EQ(fresh["effective_from"], today());
    EXPECT_EQ(fresh["maker"], "郑浩然");
    EXPECT_EQ(fresh["version"], 2);
    EXPECT_EQ(fresh["note"], "计划调整生成新版本：病情变化");
    // The resident's own care level is the assessment's, not the plan's.
    EXPECT_EQ(text("SELECT care_level FROM elder WHERE id=4"), "专护");
    // The entry is filed under the old number. Its former value names the old version and its new
    // value the number that was generated.
    expectLastLog("照护计划", "新增补录", "HW-0004", "版本 V1", "生成新版本 HW-0004-V2");

    // A version of a version: the number keeps the first plan's part.
    Reply again = put("/api/care-plans/" + std::to_string(r.data()["id"].get<int64_t>()), json::object(), admin());
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.data()["plan_no"], "HW-0004-V3");
    json third = plan(again.data()["id"].get<int64_t>());
    // An empty body keeps level, items and next review, and writes the fixed note.
    EXPECT_EQ(third["level"], "介护二级");
    EXPECT_EQ(third["items"], "鼻饲喂食、口腔护理");
    EXPECT_EQ(third["next_review"], old["next_review"]);
    // The note is built afresh for each version and not inherited: without a reason the colon goes
    // too, and "病情变化" from version 2 does not reappear.
    EXPECT_EQ(third["note"], "计划调整生成新版本");
}

TEST_F(CarePlansApi, AdjustingTheSameOldVersionTwiceFailsTheSecondTime) {
    ASSERT_EQ(put("/api/care-plans/4", json::object(), admin()).data()["plan_no"], "HW-0004-V2");
    // Counted after the first adjustment, so HW-0004-V2 is included. The second request starts
    // again from version 1, computes 1 + 1 = 2 and arrives at the same number, so its save fails
    // and the plan in force is left alone.
    int64_t plans = num("SELECT COUNT(*) FROM care_plan");
    // The old version (archived now) may be adjusted again, but its next number is taken.
    expectFailure(put("/api/care-plans/4", {{"level", "介助"}}, admin()), 500, "SAVE_FAILED", "保存照护计划新版本失败");
    EXPECT_EQ(num("SELECT COUNT(*) FROM care_plan"), plans);
    EXPECT_EQ(plan(4)["status"], "已归档");
    EXPECT_EQ(text("SELECT status FROM care_plan WHERE plan_no='HW-0004-V2'"), "执行中");
}

TEST_F(CarePlansApi, AFailedNewVersionLeavesTheOldOneInForce) {
    // The trigger rejects any row with a version above 1, so the insert of the new version fails
    // in both requests below. Archiving the old version and inserting the new one must therefore
    // succeed or fail together.
    db().exec(
        "CREATE TRIGGER refuse_versions BEFORE INSERT ON care_plan WHEN NEW.version>1 "
        "BEGIN SELECT RAISE(ABORT,'refused'); END");
    // The fixed order matters, since the two snapshots are compared as arrays, row by row.
    json before = db().rows("SELECT * FROM care_plan ORDER BY id");
    expectFailure(put("/api/care-plans/3", {{"level", "介助"}}, admin()), 500, "SAVE_FAILED", "保存照护计划新版本失败");
    expectFailure(post("/api/care-plans/3/review", json::object(), admin()), 500, "SAVE_FAILED", "保存复评计划失败");
    EXPECT_EQ(db().rows("SELECT * FROM care_plan ORDER BY id"), before);
    EXPECT_EQ(plan(3)["status"], "执行中");
    // A failed save must leave no trace in the log either, as an entry would name a version that
    // does not exist.
    EXPECT_EQ(num("SELECT COUNT(*) FROM sys_log WHERE module='照护计划'"), 0);
}

TEST_F(CarePlansApi, ReviewWritesTheReviewedVersion) {
    // Plan 2 is the seeded plan waiting for review. Reviewing it archives that row and puts the
    // new version in force, which is why the due count drops to 0 further down.
    Reply r = post("/api/care-plans/2/review", json::object(), tokenFor("nurse_head"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["plan_no"], "HW-0002-V2");
    json old = plan(2), fresh = plan(r.data()["id"].get<int64_t>());
    EXPECT_EQ(old["status"], "已归档");
    EXPECT_EQ(fresh["status"], "执行中");
    EXPECT_EQ(fresh["level"], old["level"]);
    EXPECT_EQ(fresh["items"], old["items"]);
    // Not the reviewed version's date (two days ago): a month from today.
    EXPECT_EQ(fresh["next_review"], dayFromToday(30));
    // The prefix is written even when no note is sent. An adjustment differs: without a reason its
    // note has no colon.
    EXPECT_EQ(fresh["note"], "复评：");
    EXPECT_EQ(fresh["maker"], "林护长");
    expectLastLog("照护计划", "复评", "HW-0002", "", "复评生成 HW-0002-V2");
    // The plan is no longer due.
    EXPECT_EQ(get("/api/care-plans", admin()).data()["stats"]["due"], 0);

    // Values in the body replace the inherited ones, and a given review date takes the place of
    // the 30-day default. The note is stored behind the same prefix.
    Reply given =
        post("/api/care-plans/1/review",
             {{"level", "介助"}, {"items", "协助如厕"}, {"note", "能力改善"}, {"next_review", "2027-06-01"}}, admin());
    ASSERT_EQ(given.status, 200) << given.raw;
    json g = plan(given.data()["id"].get<int64_t>());
    EXPECT_EQ(g["level"], "介助");
    EXPECT_EQ(g["items"], "协助如厕");
    EXPECT_EQ(g["note"], "复评：能力改善");
    EXPECT_EQ(g["next_review"], "2027-06-01");

    // A body that cannot be read counts as empty.
    Reply unread = send("POST", "/api/care-plans/3/review", "garbage", admin());
    ASSERT_EQ(unread.status, 200) << unread.raw;
    EXPECT_EQ(plan(unread.data()["id"].get<int64_t>())["note"], "复评：");
}

TEST_F(CarePlansApi, NewVersionRefusals) {
    // An id that is zero or not a number is refused as a bad parameter, whereas 99 is well formed
    // and simply not found. Adjustment refuses a body that is not an object; a review treats an
    // unreadable body as empty.
    struct Case {
        std::string method, path, body;
        int status;
        std::string code, message;
    } cases[] = {
        {"PUT", "/api/care-plans/99", "{}", 404, "NOT_FOUND", "照护计划不存在"},
        {"PUT", "/api/care-plans/abc", "{}", 400, "BAD_REQUEST", "参数不合法"},
        {"PUT", "/api/care-plans/1", "[]", 400, "BAD_REQUEST", "表单数据格式不正确"},
        {"PUT", "/api/care-plans/1", R"({"next_review":"tomorrow"})", 400, "VALIDATION", "下次复评不是有效日期"},
        {"POST", "/api/care-plans/99/review", "{}", 404, "NOT_FOUND", "照护计划不存在"},
        {"POST", "/api/care-plans/0/review", "{}", 400, "BAD_REQUEST", "参数不合法"},
    };
    json before = db().rows("SELECT * FROM care_plan ORDER BY id");
    for (const auto& c : cases) expectFailure(send(c.method, c.path, c.body, admin()), c.status, c.code, c.message);
    // A nurse may not review a plan, although the head nurse may, as the review test shows.
    expectFailure(send("POST", "/api/care-plans/1/review", "{}", tokenFor("nurse")), 403, "FORBIDDEN",
                  "当前角色无权执行该操作");
    EXPECT_EQ(db().rows("SELECT * FROM care_plan ORDER BY id"), before);
}

TEST_F(CarePlansApi, CatalogueIsOrderedByCategoryThenId) {
    // A family account is used on purpose: the catalogue is open to it, unlike the changes to
    // plans.
    Reply r = get("/api/care-items", tokenFor("family_md001"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& items = r.data();
    ASSERT_EQ(items.size(), 42u);
    for (size_t i = 1; i < items.size(); ++i) {
        const json &a = items[i - 1], &b = items[i];
        // The comparison is strict, so a repeated entry fails as well as a misplaced one.
        // Categories compare byte by byte, which is also how SQLite orders text by default, not by
        // pronunciation.
        EXPECT_TRUE(a["category"] < b["category"] || (a["category"] == b["category"] && a["id"] < b["id"])) << i;
    }
    for (const char* key :
         {"item_name", "category", "std_freq", "role_required", "observe_fields", "need_photo", "times", "shift"})
        EXPECT_TRUE(items[0].contains(key)) << key;
}

}  // namespace
}  // namespace hw::test
