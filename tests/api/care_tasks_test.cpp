// Care tasks and handovers over HTTP against the seeded demonstration data: generation from the plans
// in force, the day's list with its refresh, confirmation with the lateness marker, supplementary
// records, concurrent outcomes of one task, and shift handovers.
#include <algorithm>
#include <atomic>

#include "support/api_fixture.h"
#include "support/care_check.h"

namespace hw::test {
namespace {

using api::today;

// A fixed day in the past, so the tasks written here stay apart from the seeded ones, which belong
// to today.
constexpr const char* kDay = "2024-03-15";

// The request helpers sign in as the nurse unless told otherwise, since that account may generate,
// confirm and supplement. Tests that depend on lateness set the clock themselves.
class CareTasksApi : public CareApi {
protected:
    // Only plan 5 stays in force, with the given items.
    void onlyPlan5(const std::string& items, const std::string& level = "介助") {
        // Plan 5 is left out of the update and its status is not set either, so the helper needs
        // the plan to be in force already, as it is in the seeded data.
        db().exec("UPDATE care_plan SET status='已归档' WHERE id<>5");
        db().exec("UPDATE care_plan SET items=?,level=? WHERE id=5", {items, level});
    }
    Reply generate(const std::string& date, const std::string& account = "nurse") {
        return post("/api/care-tasks/generate", {{"date", date}}, tokenFor(account));
    }
    // A task written straight into the table (resident 1, plan 1).
    int64_t addTask(const std::string& no, const std::string& date, const std::string& time,
                    const std::string& status) {
        // The row bypasses generation, so a test can choose any number, status or even an
        // unreadable time. The caller passes the time with its seconds, since it is joined to the
        // date as it stands. The shift is "早班" whatever the time, and operator and execution time
        // stay unset.
        db().exec(
            "INSERT INTO care_task(task_no,elder_id,plan_id,item_name,shift,plan_time,task_date,status) "
            "VALUES(?,1,1,'翻身拍背','早班',?,?,?)",
            {no, date + " " + time, date, status});
        // The id is looked up by number, so each task in a test needs a number of its own.
        return taskId(no);
    }
    Reply confirm(int64_t id, const json& body, const std::string& account = "nurse") {
        return post("/api/care-tasks/" + std::to_string(id) + "/confirm", body, tokenFor(account));
    }
    Reply supplement(int64_t id, const json& body, const std::string& account = "nurse") {
        return post("/api/care-tasks/" + std::to_string(id) + "/supplement", body, tokenFor(account));
    }
    // Lists the day (running the refresh) and answers the task's status.
    std::string statusAfterList(int64_t id, const std::string& date) {
        // EXPECT is used because an ASSERT cannot leave a function that returns a value. The
        // request itself matters here: listing brings the statuses up to date, and the row is read
        // from the table afterwards.
        EXPECT_EQ(get("/api/care-tasks?date=" + date, admin()).status, 200);
        return task(id)["status"].get<std::string>();
    }
};

// ---- generation ----

TEST_F(CareTasksApi, GeneratesOneTaskPerItemAndTimePointAndRepeatsSafely) {
    // In the catalogue the first item has three time points and the second has four, which gives
    // the seven tasks.
    onlyPlan5("协助进食、翻身拍背");
    Reply r = generate(kDay);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data(), (json{{"created", 7}, {"skipped", 0}, {"date", kDay}}));
    // A number is made of the day without dashes, the plan id, the item's position in the plan and
    // the position of the time point, both counted from 1. The second item at its third time is
    // therefore P5-2-3.
    struct Want {
        std::string no, item, time, shift;
    } want[] = {
        {"HL-20240315-P5-1-1", "协助进食", "07:30", "早班"}, {"HL-20240315-P5-1-2", "协助进食", "11:30", "早班"},
        {"HL-20240315-P5-1-3", "协助进食", "17:30", "中班"}, {"HL-20240315-P5-2-1", "翻身拍背", "08:00", "早班"},
        {"HL-20240315-P5-2-2", "翻身拍背", "10:00", "早班"}, {"HL-20240315-P5-2-3", "翻身拍背", "12:00", "早班"},
        {"HL-20240315-P5-2-4", "翻身拍背", "14:00", "早班"},
    };
    // Ordering by number as text matches the table only because the positions here have a single
    // digit.
    json rows = db().rows("SELECT * FROM care_task WHERE task_date=? ORDER BY task_no", {kDay});
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        const json& t = rows[i];
        EXPECT_EQ(t["task_no"], want[i].no);
        EXPECT_EQ(t["item_name"], want[i].item) << want[i].no;
        EXPECT_EQ(t["plan_time"], std::string(kDay) + " " + want[i].time + ":00") << want[i].no;
        EXPECT_EQ(t["shift"], want[i].shift) << want[i].no;
        EXPECT_EQ(t["elder_id"], 5);
        EXPECT_EQ(t["plan_id"], 5);
        EXPECT_EQ(t["status"], "待执行");
        EXPECT_EQ(t["is_supplement"], 0);
        EXPECT_TRUE(t["exec_at"].is_null());
    }
    expectLastLog("护理执行记录", "生成任务", kDay, "", "新增 7 项，已存在 0 项");

    // Again: nothing new, nothing changed.
    db().exec("UPDATE care_task SET status='已完成',operator='苏晓丽',exec_at='2024-03-15 07:31:00' WHERE task_no=?",
              {"HL-20240315-P5-1-1"});
    // Taken after one task has been completed, so the second run has to leave that outcome alone
    // as well as add nothing. The task number decides whether a task is already there.
    json before = db().rows("SELECT * FROM care_task ORDER BY id");
    Reply again = generate(kDay);
    EXPECT_EQ(again.data(), (json{{"created", 0}, {"skipped", 7}, {"date", kDay}}));
    EXPECT_EQ(db().rows("SELECT * FROM care_task ORDER BY id"), before);
    EXPECT_EQ(lastLog()["after_value"], "新增 0 项，已存在 7 项");

    // An item added to the plan since adds its own tasks only.
    db().exec("UPDATE care_plan SET items='协助进食、翻身拍背、晨间护理' WHERE id=5");
    // The new item stands at the end, so the first two keep positions 1 and 2, on which their task
    // numbers rest. The seven existing tasks are recognised and only P5-3-1 is new.
    EXPECT_EQ(generate(kDay).data(), (json{{"created", 1}, {"skipped", 7}, {"date", kDay}}));
}

TEST_F(CareTasksApi, ItemsTimesAndShiftsOfGeneratedTasks) {
    // The catalogue is bent to reach the edge cases: an empty piece between two times, times with
    // blanks around them, one that is no time at all, and an item with no times.
    db().exec("UPDATE care_item SET times='08:00,,16:00' WHERE item_name='口腔护理'");
    db().exec("UPDATE care_item SET times=' 06:59 ,07:00,14:59,15:00,22:59,23:00,abc' WHERE item_name='体温测量'");
    db().exec("UPDATE care_item SET times='' WHERE item_name='饮食指导'");
    struct Case {
        std::string items, level;
        std::vector<std::string> want;  // "j-k item HH:MM shift"
    } cases[] = {
        // An item missing from the catalogue, or without times, gets one task at 08:00.
        {"翻身拍背、不在目录中的项目、饮食指导",
         "介助",
         {"1-1 翻身拍背 08:00 早班", "1-2 翻身拍背 10:00 早班", "1-3 翻身拍背 12:00 早班", "1-4 翻身拍背 14:00 早班",
          "2-1 不在目录中的项目 08:00 早班", "3-1 饮食指导 08:00 早班"}},
        // Empty pieces of the times count in the positions.
        {"口腔护理", "介助", {"1-1 口腔护理 08:00 早班", "1-3 口腔护理 16:00 中班"}},
        // The shift boundaries; a time that does not read gives "早班".
        {"体温测量",
         "介助",
         {"1-1 体温测量 06:59 夜班", "1-2 体温测量 07:00 早班", "1-3 体温测量 14:59 早班", "1-4 体温测量 15:00 中班",
          "1-5 体温测量 22:59 中班", "1-6 体温测量 23:00 夜班", "1-7 体温测量 abc 早班"}},
        // No names: the default items of the level.
        {" 、 ",
         "介助",
         {"1-1 生命体征测量 08:00 早班", "1-2 生命体征测量 16:00 中班", "2-1 协助服药 08:00 早班",
          "2-2 协助服药 12:00 早班", "2-3 协助服药 18:00 中班", "3-1 协助如厕 08:00 早班", "3-2 协助如厕 10:30 早班",
          "3-3 协助如厕 14:00 早班", "3-4 协助如厕 18:00 中班", "4-1 跌倒防范巡查 08:10 早班",
          "4-2 跌倒防范巡查 10:10 早班", "4-3 跌倒防范巡查 12:10 早班", "4-4 跌倒防范巡查 14:10 早班"}},
        {"",
         " 特护 ",
         {"1-1 生命体征测量 08:00 早班", "1-2 生命体征测量 16:00 中班", "2-1 协助服药 08:00 早班",
          "2-2 协助服药 12:00 早班", "2-3 协助服药 18:00 中班"}},
    };
    // Each case uses the same plan and day and so repeats the same task numbers. Without the
    // deletion, tasks of the case before would be counted as skipped and keep their old items.
    for (const auto& c : cases) {
        db().exec("DELETE FROM care_task WHERE task_date=?", {kDay});
        onlyPlan5(c.items, c.level);
        Reply r = generate(kDay);
        ASSERT_EQ(r.status, 200) << c.items << r.raw;
        EXPECT_EQ(r.data()["created"], c.want.size()) << c.items;
        std::vector<std::string> got;
        // Ordering by id gives the order of creation, which is item by item and, within an item,
        // time by time.
        for (const auto& t : db().rows("SELECT * FROM care_task WHERE task_date=? ORDER BY id", {kDay})) {
            // The first 11 characters are the date and the blank after it, so "2024-03-15
            // 08:00:00" leaves "08:00:00".
            std::string no = t["task_no"].get<std::string>(), time = t["plan_time"].get<std::string>().substr(11);
            ASSERT_EQ(no.rfind("HL-20240315-P5-", 0), 0u) << no;
            ASSERT_EQ(time.substr(time.size() - 3), ":00") << time;
            // The prefix checked above is 15 characters long, so only the two positions remain,
            // such as "1-1". The seconds are cut from the end because the time may be of another
            // length: "abc:00" has to give "abc".
            got.push_back(no.substr(15) + " " + t["item_name"].get<std::string>() + " " +
                          time.substr(0, time.size() - 3) + " " + t["shift"].get<std::string>());
        }
        EXPECT_EQ(got, c.want) << c.items;
    }
}

TEST_F(CareTasksApi, OnlyPlansInForceOfResidentsLivingInGenerate) {
    // Resident 4 is in hospital, resident 3 removed, plan 2 "待复评"; resident 1 holds a second plan.
    db().exec("UPDATE elder SET status='住院' WHERE id=4");
    db().exec("UPDATE elder SET is_deleted=1 WHERE id=3");
    // The new plan gets id 7, so resident 1 now has plans 1 and 7 in force, and both must produce
    // tasks.
    ASSERT_EQ(post("/api/care-plans", {{"elder_id", 1}, {"level", "自理"}, {"items", "心理慰藉"}}, admin()).status,
              200);
    ASSERT_EQ(generate(kDay).status, 200);
    std::vector<int64_t> plans;
    for (const auto& r : db().rows("SELECT DISTINCT plan_id FROM care_task WHERE task_date=? ORDER BY 1", {kDay}))
        plans.push_back(r["plan_id"].get<int64_t>());
    // Plans 2, 3 and 4 are missing for three different reasons: the plan's own status, a removed
    // resident and a resident in hospital.
    EXPECT_EQ(plans, (std::vector<int64_t>{1, 5, 6, 7}));

    // With no plan in force the request is refused and does not answer with zero tasks created.
    db().exec("UPDATE care_plan SET status='已归档'");
    json before = db().rows("SELECT * FROM care_task ORDER BY id");
    expectFailure(generate("2024-03-16"), 400, "VALIDATION", "当前没有执行中的照护计划，无法生成护理任务");
    EXPECT_EQ(db().rows("SELECT * FROM care_task ORDER BY id"), before);
}

TEST_F(CareTasksApi, GenerateTakesTodayUnlessADateIsGivenAndRefusesOthers) {
    onlyPlan5("晨间护理");
    std::string digits = today();
    // Task numbers carry the day without its dashes, so today's date is reduced to digits to build
    // the number expected below.
    std::erase(digits, '-');
    // No date, a blank date and a body that cannot be read all mean today. The caregiver account
    // shows that this role may generate tasks too.
    for (const std::string& body : {std::string("{}"), std::string(R"({"date":"  "})"), std::string("garbage")}) {
        // Without this the second and third body would find the task made by the first and pass
        // without creating anything.
        db().exec("DELETE FROM care_task WHERE plan_id=5 AND task_date=?", {today()});
        Reply r = send("POST", "/api/care-tasks/generate", body, tokenFor("caregiver"));
        ASSERT_EQ(r.status, 200) << body << r.raw;
        EXPECT_EQ(r.data()["date"], today()) << body;
        EXPECT_EQ(taskId("HL-" + digits + "-P5-1-1") > 0, true) << body;
    }
    json before = db().rows("SELECT * FROM care_task ORDER BY id");
    expectFailure(generate("2024-02-30"), 400, "VALIDATION", "任务日期不是有效日期");
    expectFailure(generate("15/03/2024"), 400, "VALIDATION", "任务日期不是有效日期");
    // A date of the wrong JSON type is told apart from a text that is not a date: the two have
    // different messages.
    expectFailure(send("POST", "/api/care-tasks/generate", R"({"date":["2024-03-15"]})", admin()), 400, "VALIDATION",
                  "任务日期格式不正确");
    expectFailure(generate(kDay, "doctor"), 403, "FORBIDDEN", "当前角色无权执行该操作");
    expectFailure(generate(kDay, "family_md001"), 403, "FORBIDDEN", "当前角色无权执行该操作");
    EXPECT_EQ(db().rows("SELECT * FROM care_task ORDER BY id"), before);
}

TEST_F(CareTasksApi, LargeAndSimultaneousGenerationsCountEveryTaskOnce) {
    // 250 plans of 11 tasks each: more than one batch.
    onlyPlan5("晨间护理");
    // The plans share a resident and the same items, so only the plan id keeps their task numbers
    // apart.
    for (int i = 0; i < 250; ++i)
        db().exec(
            "INSERT INTO care_plan(plan_no,elder_id,level,items,status) "
            "VALUES(?,5,'介助','翻身拍背、协助如厕、协助服药',"
            "'执行中')",
            {"T-" + std::to_string(i)});
    // Each added plan gives 4 + 4 + 3 = 11 tasks and plan 5 gives one, so 1 + 250 * 11 = 2751.
    const int64_t expected = 1 + 250 * 11;
    std::atomic<int64_t> created{0}, skipped{0};
    // Each thread opens its own client, and the totals are atomic because four threads add to
    // them. The ASSERT inside leaves only the lambda, so a failed request shows up again in the
    // sums below.
    parallel(4, [&](int) {
        HttpClient client = newClient();
        Reply r = client.send("POST", "/api/care-tasks/generate", json{{"date", kDay}}.dump(), tokenFor("nurse"));
        ASSERT_EQ(r.status, 200) << r.raw;
        created += r.data()["created"].get<int64_t>();
        skipped += r.data()["skipped"].get<int64_t>();
    });
    EXPECT_EQ(created, expected);
    // How the new tasks are shared among the four requests is left to chance, but each answer has
    // to account for all 2751 tasks, as created or as skipped. That makes 4 * 2751 = 11004.
    EXPECT_EQ(created + skipped, 4 * expected);
    EXPECT_EQ(num("SELECT COUNT(*) FROM care_task WHERE task_date=?", {kDay}), expected);
    EXPECT_EQ(generate(kDay).data(), (json{{"created", 0}, {"skipped", expected}, {"date", kDay}}));
}

// ---- the day's list ----

TEST_F(CareTasksApi, ListShowsTheDayInPlannedOrderWithResidentAndFigures) {
    // Listing marks pending tasks as overdue by the clock, so without a fixed early hour the
    // figures would depend on when the test runs.
    setClock(today() + " 06:00:00");  // before every planned time of the seeded day
    Reply r = get("/api/care-tasks", tokenFor("nurse"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["date"], today());
    EXPECT_EQ(d["total"], 10);
    std::vector<std::string> order;
    for (const auto& t : d["list"]) order.push_back(t["task_no"].get<std::string>());
    // The numbers are out of sequence because the list follows the planned time and not the
    // number.
    EXPECT_EQ(order, (std::vector<std::string>{"HL-0009", "HL-0004", "HL-0001", "HL-0007", "HL-0010", "HL-0003",
                                               "HL-0008", "HL-0002", "HL-0005", "HL-0006"}));
    json want = {{"elder_name", "刘振华"}, {"elder_no", "LR-0004"}, {"care_level", "专护"},
                 {"room_no", "208"},       {"floor", "2 楼西区"},   {"operator", "蒋春梅"}};
    EXPECT_EQ(fieldsOf(d["list"][0], want), want);
    EXPECT_EQ(d["stats"], (json{{"total", 10}, {"done", 7}, {"pending", 3}, {"overdue", 0}, {"supplement", 0}}));

    // A resident no longer on file still shows its tasks, with empty texts.
    db().exec("UPDATE care_task SET elder_id=999 WHERE task_no='HL-0006'");
    json gone = get("/api/care-tasks?q=HL-0006", admin()).data()["list"];
    ASSERT_EQ(gone.size(), 1u);
    for (const char* k : {"elder_name", "elder_no", "care_level", "room_no", "floor"}) EXPECT_EQ(gone[0][k], "") << k;

    // A date given but empty matches nothing; its figures are null.
    Reply empty = get("/api/care-tasks?date=", admin());
    ASSERT_EQ(empty.status, 200) << empty.raw;
    // An empty date is kept as given and matches nothing, while leaving the parameter out means
    // today. Generation differs here, as it reads a blank date as today.
    EXPECT_EQ(empty.data()["date"], "");
    EXPECT_EQ(empty.data()["total"], 0);
    EXPECT_EQ(empty.data()["list"], json::array());
    EXPECT_EQ(empty.data()["stats"]["total"], 0);
    for (const char* k : {"done", "pending", "overdue", "supplement"}) EXPECT_TRUE(empty.data()["stats"][k].is_null());
}

TEST_F(CareTasksApi, ListFiltersAndScope) {
    // The early hour keeps the three pending tasks pending, which the status filter below relies
    // on.
    setClock(today() + " 06:00:00");
    // The expected numbers are in list order, so these cases check sorting as well as filtering.
    // Page 2 of size 4 is the fifth to eighth of the ten tasks. A negative elder_id is no filter,
    // and the search stays inside the caller's scope: a room on another floor finds nothing.
    struct Case {
        std::string account, query;
        std::vector<std::string> tasks;
    } cases[] = {
        {"admin", "shift=%E5%A4%9C%E7%8F%AD", {"HL-0009"}},  // 夜班
        {"admin",
         "shift=%E5%85%A8%E9%83%A8&status=%E5%BE%85%E6%89%A7%E8%A1%8C",  // 全部, 待执行
         {"HL-0008", "HL-0005", "HL-0006"}},
        {"admin", "q=%E5%8F%A3%E8%85%94", {"HL-0002"}},  // 口腔 (an item)
        {"admin", "q=HL-0010", {"HL-0010"}},
        {"admin", "q=208", {"HL-0009", "HL-0004"}},                 // a room
        {"admin", "q=%E9%BB%84%E6%A1%82", {"HL-0010", "HL-0005"}},  // 黄桂 (a name)
        {"admin", "q=%25", {}},                                     // "%" is a character, not a wildcard
        {"caregiver", "q=208", {}},                                 // a room of another floor
        {"caregiver", "q=305", {"HL-0001", "HL-0002"}},             // a room of its own floor
        {"admin", "elder_id=2", {"HL-0003", "HL-0008"}},
        {"admin", "elder_id=-2&page_size=2", {"HL-0009", "HL-0004"}},
        {"admin", "page=2&page_size=4", {"HL-0010", "HL-0003", "HL-0008", "HL-0002"}},
        {"admin", "date=2024-03-15", {}},
        {"caregiver", "", {"HL-0001", "HL-0003", "HL-0008", "HL-0002"}},  // 3 楼东区
        {"caregiver", "elder_id=4", {}},
        {"family_md001", "", {"HL-0001", "HL-0002"}},  // the own resident
        {"family_md001", "q=HL-0003", {}},
    };
    for (const auto& c : cases) {
        Reply r = get("/api/care-tasks?" + c.query, tokenFor(c.account));
        ASSERT_EQ(r.status, 200) << c.account << " " << c.query << r.raw;
        std::vector<std::string> got;
        for (const auto& t : r.data()["list"]) got.push_back(t["task_no"].get<std::string>());
        EXPECT_EQ(got, c.tasks) << c.account << " " << c.query;
        // With paging the list is only a slice, so its length cannot stand for the total.
        if (c.query.find("page") == std::string::npos) {
            EXPECT_EQ(r.data()["total"], c.tasks.size()) << c.account << " " << c.query;
        }
        // The day's figures ignore filters and scope.
        bool otherDay = c.query.find("date=") != std::string::npos;
        // The one case with a date names a day without tasks, so its total is 0; the others see
        // all ten of today.
        EXPECT_EQ(r.data()["stats"]["total"], otherDay ? 0 : 10) << c.account << " " << c.query;
    }
}

TEST_F(CareTasksApi, RefreshMarksOverdueAfterThirtyMinutesAndMissedTheNextDay) {
    int64_t early = addTask("R-1", kDay, "08:00:00", "待执行");
    int64_t later = addTask("R-2", kDay, "09:00:00", "待执行");
    // A planned time that cannot be read, to show which rules still apply when no lateness can be
    // worked out.
    int64_t unreadable = addTask("R-3", kDay, "8 点:00", "待执行");
    int64_t done = addTask("R-4", kDay, "07:00:00", "已完成");
    db().exec("UPDATE care_task SET operator='苏晓丽',exec_at='2024-03-15 07:05:00' WHERE id=?", {done});

    // The limit is exclusive: a task planned for 08:00:00 is still pending at 08:30:00 and overdue
    // one second later.
    setClock("2024-03-15 08:30:00");
    EXPECT_EQ(statusAfterList(early, kDay), "待执行");  // exactly 30 minutes: not yet
    setClock("2024-03-15 08:30:01");
    EXPECT_EQ(statusAfterList(early, kDay), "超时");
    EXPECT_EQ(task(later)["status"], "待执行");
    // The refresh stamps the rows it changes with the application's clock, the one the test sets.
    EXPECT_EQ(task(early)["updated_at"], "2024-03-15 08:30:01");
    setClock("2024-03-15 23:59:59");
    EXPECT_EQ(statusAfterList(unreadable, kDay), "待执行");  // never overdue on its own day
    // Its limit passed at 09:30:00, so the same listing that leaves the unreadable task pending
    // marks this one.
    EXPECT_EQ(task(later)["status"], "超时");

    // Any later day, whichever day is listed: pending and overdue tasks are missed.
    setClock("2024-03-16 00:00:00");
    // This task was overdue and the unreadable one still pending, and both end as missed. The
    // request lists the 16th although the tasks belong to the 15th, so the refresh is not confined
    // to the day asked for.
    EXPECT_EQ(statusAfterList(early, "2024-03-16"), "漏项");
    EXPECT_EQ(task(later)["status"], "漏项");
    EXPECT_EQ(task(unreadable)["status"], "漏项");
    // The refresh leaves an outcome that has been recorded alone, however late the listing is.
    EXPECT_EQ(task(done)["status"], "已完成");
}

// ---- confirmation ----

TEST_F(CareTasksApi, ConfirmRecordsWhoAndWhatAndMarksLateConfirmations) {
    // Every task is planned for 08:00:00. Past the 30 minutes the marker is put in front of the
    // remark, joined by a full-width semicolon when there is one, and stands alone otherwise. The
    // workload report later finds late tasks by searching for this marker.
    struct Case {
        std::string now, remark, stored;
    } cases[] = {
        {"2024-03-15 08:29:59", "", ""},
        {"2024-03-15 08:30:00", "已复测", "已复测"},  // exactly 30 minutes: on time
        {"2024-03-15 08:30:01", "", "超时确认"},
        {"2024-03-15 10:00:00", " 长者外出检查 ", "超时确认；长者外出检查"},
        {"2024-03-16 08:00:00", "", "超时确认"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a task of its own, as a completed one cannot be confirmed again.
        int64_t id = addTask("C-" + std::to_string(++n), kDay, "08:00:00", "待执行");
        setClock(c.now);
        Reply r = confirm(id, {{"observe", "  皮肤完好 "}, {"remark", c.remark}});
        ASSERT_EQ(r.status, 200) << c.now << r.raw;
        json t = task(id);
        EXPECT_EQ(t["status"], "已完成") << c.now;
        EXPECT_EQ(t["exec_at"], c.now);
        EXPECT_EQ(t["updated_at"], c.now);
        EXPECT_EQ(t["operator"], "苏晓丽");
        EXPECT_EQ(t["observe"], "皮肤完好");
        EXPECT_EQ(t["remark"], c.stored) << c.now;
    }
    // A planned time that does not read leaves the remark as sent.
    int64_t odd = addTask("C-odd", kDay, "8 点:00", "待执行");
    // The clock still stands on the following day from the last case, yet no marker is added,
    // since lateness cannot be worked out from this time.
    ASSERT_EQ(confirm(odd, {{"observe", "完成"}, {"remark", "补记"}}).status, 200);
    EXPECT_EQ(task(odd)["remark"], "补记");

    // The new value in the log combines the status and the observation, so the log tells what was
    // recorded and not just that something was.
    expectLastLog("护理执行记录", "确认", "C-odd", "待执行", "已完成：完成");
}

TEST_F(CareTasksApi, ConfirmationOfEachStatus) {
    // A missed task may still be confirmed; only one that is completed or supplemented is refused,
    // each with its own message. The status with blanks around it shows that the stored text is
    // trimmed before it is compared.
    struct Case {
        std::string status;
        int httpStatus;
        std::string message;
    } cases[] = {
        {"待执行", 200, ""},
        {"超时", 200, ""},
        {"漏项", 200, ""},
        {"已完成", 400, "该任务已完成，如需修正请新增补录"},
        {" 已完成 ", 400, "该任务已完成，如需修正请新增补录"},
        {"已补录", 400, "该任务已补录，不能再确认执行"},
    };
    // On the day after the planned one, so a missed task is in its natural state and the accepted
    // confirmations are late.
    setClock("2024-03-16 09:00:00");
    int n = 0;
    for (const auto& c : cases) {
        int64_t id = addTask("S-" + std::to_string(++n), kDay, "08:00:00", c.status);
        if (c.status != "待执行" && c.status != "超时" && c.status != "漏项") {
            // Give the row the shape such a task has: a time and operator, or its supplementary record.
            db().exec("UPDATE care_task SET operator='苏晓丽',exec_at='2024-03-15 08:05:00' WHERE id=?", {id});
            if (c.status == "已补录")
                db().exec(
                    "INSERT INTO care_task(task_no,elder_id,plan_id,item_name,shift,plan_time,task_date,status,"
                    "exec_at,operator,is_supplement) VALUES(?,1,1,'翻身拍背','早班','2024-03-15 08:00:00',?,'已完成',"
                    "'2024-03-16 08:00:00','苏晓丽',1)",
                    {"S-" + std::to_string(n) + "-B1", kDay});
        }
        // Taken after the row has been given its operator and time, so the comparison below covers
        // the refused request alone.
        json before = task(id);
        Reply r = confirm(id, {{"observe", "完成"}});
        if (c.httpStatus == 200) {
            ASSERT_EQ(r.status, 200) << c.status << r.raw;
            EXPECT_EQ(task(id)["status"], "已完成") << c.status;
            EXPECT_EQ(lastLog()["before_value"], "待执行") << c.status;  // whatever the former status
        } else {
            expectFailure(r, 400, "VALIDATION", c.message);
            EXPECT_EQ(task(id), before) << c.status;
        }
    }
}

TEST_F(CareTasksApi, ConfirmRefusals) {
    int64_t id = addTask("F-1", kDay, "08:00:00", "待执行");
    json before = task(id);
    // A blank observation and a body that cannot be read end in the same message, because an
    // unreadable body counts as empty. An observation of the wrong type has a message of its own.
    // The last two bodies are valid, so their refusal rests on the role.
    struct Case {
        std::string path, body, account;
        int status;
        std::string code, message;
    } cases[] = {
        {"/api/care-tasks/" + std::to_string(id) + "/confirm", R"({"observe":"  "})", "nurse", 400, "VALIDATION",
         "执行留痕需填写观察结果"},
        {"/api/care-tasks/" + std::to_string(id) + "/confirm", "garbage", "nurse", 400, "VALIDATION",
         "执行留痕需填写观察结果"},
        {"/api/care-tasks/" + std::to_string(id) + "/confirm", R"({"observe":{"a":1}})", "nurse", 400, "VALIDATION",
         "观察结果格式不正确"},
        {"/api/care-tasks/999/confirm", R"({"observe":"完成"})", "nurse", 404, "NOT_FOUND", "护理任务不存在"},
        {"/api/care-tasks/x/confirm", R"({"observe":"完成"})", "nurse", 400, "BAD_REQUEST", "参数不合法"},
        {"/api/care-tasks/" + std::to_string(id) + "/confirm", R"({"observe":"完成"})", "doctor", 403, "FORBIDDEN",
         "当前角色无权执行该操作"},
        {"/api/care-tasks/" + std::to_string(id) + "/confirm", R"({"observe":"完成"})", "family_md001", 403,
         "FORBIDDEN", "当前角色无权执行该操作"},
    };
    for (const auto& c : cases)
        expectFailure(send("POST", c.path, c.body, tokenFor(c.account)), c.status, c.code, c.message);
    // One comparison after the loop is enough, since all the refusals aimed at this task must
    // leave it unchanged.
    EXPECT_EQ(task(id), before);
}

// ---- supplementary records ----

TEST_F(CareTasksApi, SupplementAddsTheRecordAndKeepsTheMissedRow) {
    int64_t id = addTask("HL-20240315-P1-1-1", kDay, "08:00:00", "漏项");
    json missed = task(id);
    // The record is entered a day after the care was given, which keeps the entered execution time
    // apart from the time of writing.
    setClock("2024-03-16 09:10:00");
    // The number of the new record ends in digits taken from the current second, so the test works
    // out the same value from the application's clock after setting it.
    int64_t unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(util::currentTime().time_since_epoch()).count();
    Reply r = supplement(
        id, {{"observe", " 已翻身，皮肤完好 "}, {"reason", "交接遗漏"}, {"exec_at", "2024-03-15 08:20"}}, "caregiver");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_TRUE(r.data().is_null());

    // The number is matched by prefix first, so a wrong ending shows in the comparison below and
    // not as a missing row.
    json added = db().one("SELECT * FROM care_task WHERE is_supplement=1 AND task_no LIKE 'HL-20240315-P1-1-1-B%'");
    // The ending is the Unix second modulo 100000, without padding: 1710551400 gives -B51400 and
    // 1710500042 gives just -B42.
    EXPECT_EQ(added["task_no"], "HL-20240315-P1-1-1-B" + std::to_string(unixSeconds % 100000));
    // These fields are copied from the missed task, so the record counts for the same resident,
    // plan, shift and day, not for the day it was entered.
    for (const char* k : {"elder_id", "plan_id", "item_name", "shift", "plan_time", "task_date"})
        EXPECT_EQ(added[k], missed[k]) << k;
    EXPECT_EQ(added["status"], "已完成");
    EXPECT_EQ(added["exec_at"], "2024-03-15 08:20:00");  // when the care was given, as entered
    EXPECT_EQ(added["created_at"], "2024-03-16 09:10:00");
    EXPECT_EQ(added["operator"], "唐桂芳");
    EXPECT_EQ(added["observe"], "已翻身，皮肤完好");
    EXPECT_EQ(added["supplement_reason"], "交接遗漏");

    // The missed row keeps every value but its status.
    json after = task(id);
    EXPECT_EQ(after["status"], "已补录");
    EXPECT_EQ(after["updated_at"], "2024-03-16 09:10:00");
    // Status and time of change are the two fields that may differ. Removing them from both copies
    // lets a single comparison cover the rest of the row.
    after.erase("status");
    after.erase("updated_at");
    missed.erase("status");
    missed.erase("updated_at");
    EXPECT_EQ(after, missed);

    expectLastLog("护理执行记录", "漏项补录", "HL-20240315-P1-1-1", "漏项", "补录原因：交接遗漏");

    // Without a time the record is dated now; a completed task may be corrected the same way.
    int64_t doneId = addTask("D-1", kDay, "09:00:00", "已完成");
    db().exec("UPDATE care_task SET operator='苏晓丽',exec_at='2024-03-15 09:05:00' WHERE id=?", {doneId});
    // A completed task is corrected by a second record and not by editing the first. The original
    // row gives up its completed status but keeps its operator and time.
    ASSERT_EQ(supplement(doneId, {{"observe", "剂量更正"}, {"reason", "记录有误"}}).status, 200);
    EXPECT_EQ(text("SELECT exec_at FROM care_task WHERE task_no LIKE 'D-1-B%'"), "2024-03-16 09:10:00");
    EXPECT_EQ(task(doneId)["status"], "已补录");
}

TEST_F(CareTasksApi, SupplementRefusalsChangeNothing) {
    // The case with 09:10:01 lies one second after this, the nearest time that counts as the
    // future.
    setClock("2024-03-16 09:10:00");
    int64_t id = addTask("M-1", kDay, "08:00:00", "漏项");
    std::string path = "/api/care-tasks/" + std::to_string(id) + "/supplement";
    constexpr const char* kBoth = "补录需填写执行观察与补录原因";
    struct Case {
        std::string path, body;
        int status;
        std::string code, message;
    } cases[] = {
        {path, R"({"observe":"完成"})", 400, "VALIDATION", kBoth},
        {path, R"({"observe":" ","reason":"遗漏"})", 400, "VALIDATION", kBoth},
        {path, "[]", 400, "VALIDATION", kBoth},
        {path, R"({"observe":"完成","reason":"遗漏","exec_at":"昨天"})", 400, "VALIDATION",
         "补录执行时间不是有效日期时间"},
        {path, R"({"observe":"完成","reason":"遗漏","exec_at":"2024-03-16 09:10:01"})", 400, "VALIDATION",
         "补录执行时间不能晚于当前时间"},
        {"/api/care-tasks/999/supplement", R"({"observe":"完成","reason":"遗漏"})", 404, "NOT_FOUND", "护理任务不存在"},
    };
    // The whole table is compared and not just the one task, so a stray supplementary record would
    // show too.
    json before = db().rows("SELECT * FROM care_task ORDER BY id");
    for (const auto& c : cases)
        expectFailure(send("POST", c.path, c.body, tokenFor("nurse")), c.status, c.code, c.message);
    EXPECT_EQ(db().rows("SELECT * FROM care_task ORDER BY id"), before);

    // One supplementary record per task.
    ASSERT_EQ(supplement(id, {{"observe", "完成"}, {"reason", "遗漏"}}).status, 200);
    // Ten minutes later a second record would get a different number, so the refusal has to come
    // from the task's status and not from a clash of numbers.
    setClock("2024-03-16 09:20:00");
    expectFailure(supplement(id, {{"observe", "完成"}, {"reason", "遗漏"}}), 400, "VALIDATION",
                  "该任务已补录，不能重复补录");
    EXPECT_EQ(num("SELECT COUNT(*) FROM care_task WHERE is_supplement=1"), 1);
}

TEST_F(CareTasksApi, AFailedSupplementWritesNeitherRow) {
    setClock("2024-03-16 09:10:00");
    int64_t id = addTask("M-2", kDay, "08:00:00", "漏项");
    // Includes the missed task, so the comparisons below cover both its status and the absence of
    // a new row.
    json before = db().rows("SELECT * FROM care_task ORDER BY id");
    // The marking fails after the insert: the insert goes too.
    db().exec(
        "CREATE TRIGGER refuse_marking BEFORE UPDATE OF status ON care_task WHEN NEW.status='已补录' "
        "BEGIN SELECT RAISE(ABORT,'refused'); END");
    expectFailure(supplement(id, {{"observe", "完成"}, {"reason", "遗漏"}}), 500, "SAVE_FAILED", "补录失败");
    EXPECT_EQ(db().rows("SELECT * FROM care_task ORDER BY id"), before);
    // With this trigger still in place, the next attempt could fail at the marking again and would
    // not prove anything about the insert.
    db().exec("DROP TRIGGER refuse_marking");
    // The insert fails: the task keeps its status.
    db().exec(
        "CREATE TRIGGER refuse_records BEFORE INSERT ON care_task WHEN NEW.is_supplement=1 "
        "BEGIN SELECT RAISE(ABORT,'refused'); END");
    expectFailure(supplement(id, {{"observe", "完成"}, {"reason", "遗漏"}}), 500, "SAVE_FAILED", "补录失败");
    EXPECT_EQ(db().rows("SELECT * FROM care_task ORDER BY id"), before);
    // The log entry belongs to a successful supplement, so neither failed attempt may leave one
    // behind.
    EXPECT_NE(lastLog()["action"], "漏项补录");
}

// ---- one outcome per task, whatever arrives at once ----

TEST_F(CareTasksApi, SimultaneousConfirmationsLeaveOne) {
    // A missed task is open to confirmation, so all eight requests start with an equal chance.
    int64_t id = addTask("P-1", kDay, "08:00:00", "漏项");
    std::atomic<int> ok{0}, refused{0};
    // Each thread sends a different observation, so that the one stored can be matched with the
    // one logged.
    parallel(8, [&](int i) {
        HttpClient client = newClient();
        Reply r = client.send("POST", "/api/care-tasks/" + std::to_string(id) + "/confirm",
                              json{{"observe", "观察 " + std::to_string(i)}}.dump(), tokenFor("nurse"));
        if (r.status == 200) ++ok;
        // The default keeps a reply without a message from throwing inside the thread. Counting by
        // message shows that the losers get the ordinary refusal and not a failed save.
        if (r.status == 400 && r.body.value("message", "") == "该任务已完成，如需修正请新增补录") ++refused;
    });
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 7);
    // A request that lost must not have written its log entry either.
    EXPECT_EQ(num("SELECT COUNT(*) FROM sys_log WHERE action='确认' AND target='P-1'"), 1);
    // The stored observation is the one the log names.
    EXPECT_EQ("已完成：" + task(id)["observe"].get<std::string>(),
              text("SELECT after_value FROM sys_log WHERE action='确认' AND target='P-1'"));
}

TEST_F(CareTasksApi, SimultaneousSupplementsLeaveOne) {
    int64_t id = addTask("P-2", kDay, "08:00:00", "漏项");
    std::atomic<int> ok{0}, refused{0};
    // The requests may fall within one second and would then share a record number. The losers are
    // still expected to be refused by the status message, so the check and the writing must not
    // let two requests through together.
    parallel(8, [&](int i) {
        HttpClient client = newClient();
        Reply r =
            client.send("POST", "/api/care-tasks/" + std::to_string(id) + "/supplement",
                        json{{"observe", "补记 " + std::to_string(i)}, {"reason", "遗漏"}}.dump(), tokenFor("nurse"));
        if (r.status == 200) ++ok;
        if (r.status == 400 && r.body.value("message", "") == "该任务已补录，不能重复补录") ++refused;
    });
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 7);
    // Counted by prefix, since the ending depends on the second in which the winner was served.
    EXPECT_EQ(num("SELECT COUNT(*) FROM care_task WHERE task_no LIKE 'P-2-B%'"), 1);
}

TEST_F(CareTasksApi, SimultaneousConfirmationsAndSupplementsNeverRecordATaskTwice) {
    int64_t id = addTask("P-3", kDay, "08:00:00", "漏项");
    std::atomic<int> confirmed{0}, supplemented{0};
    parallel(8, [&](int i) {
        HttpClient client = newClient();
        // Even threads confirm and odd ones supplement, four of each. The same body serves both,
        // as it holds the observation and the reason.
        bool confirming = i % 2 == 0;
        std::string path = "/api/care-tasks/" + std::to_string(id) + (confirming ? "/confirm" : "/supplement");
        Reply r = client.send("POST", path, json{{"observe", "完成"}, {"reason", "遗漏"}}.dump(), tokenFor("nurse"));
        if (r.status == 200) ++(confirming ? confirmed : supplemented);
    });
    // Two orders are possible. If a confirmation comes first, one of each succeeds; if the
    // supplement comes first, no confirmation does.
    EXPECT_LE(confirmed, 1);
    EXPECT_EQ(supplemented, 1);  // a supplement always finds the task missed or confirmed, never twice
    // A confirmation that came first was corrected by the supplement; one after it was refused.
    EXPECT_EQ(task(id)["status"], "已补录");
}

// ---- the care-workload report reads what the tasks say ----

TEST_F(CareTasksApi, WorkloadReportMatchesTheTasksItCounts) {
    std::string month = today().substr(0, 7);
    // The report is requested without a period, and the tasks are placed on the first of the
    // current month so that both sides count them.
    std::string first = month + "-01";
    // Both items have four time points, which gives the eight tasks expected below.
    onlyPlan5("翻身拍背、协助如厕");
    ASSERT_EQ(generate(first).status, 200);
    json tasks = db().rows("SELECT id FROM care_task WHERE task_date=? ORDER BY id", {first});
    ASSERT_EQ(tasks.size(), 8u);
    // The last planned time is 18:00, so by 23:00 each confirmation in the loop is late and
    // carries the marker the report counts.
    setClock(first + " 23:00:00");
    // Tasks 0 to 4 are confirmed, with the caregiver on even and the nurse on odd positions. Of
    // the two supplements, task 1 corrects a confirmed task and task 6 covers one never confirmed,
    // so the report meets both kinds.
    for (size_t i = 0; i < tasks.size(); ++i) {
        int64_t id = tasks[i]["id"].get<int64_t>();
        const char* who = i % 2 ? "nurse" : "caregiver";
        if (i < 5) {
            ASSERT_EQ(confirm(id, {{"observe", "完成"}}, who).status, 200);
        }
        if (i == 1 || i == 6) {
            ASSERT_EQ(supplement(id, {{"observe", "补记"}, {"reason", "遗漏"}}, who).status, 200);
        }
    }
    json report = get("/api/reports/care-workload", admin()).data()["rows"];
    // A corrected task still has its operator, so it counts along with its supplementary record.
    // One that was never confirmed has no operator, and only its record counts. Seeded tasks of
    // the month are included on both sides.
    json direct = db().rows(
        "SELECT operator, COUNT(*) AS done, SUM(CASE WHEN is_supplement=1 THEN 1 ELSE 0 END) AS supplement, "
        "SUM(CASE WHEN instr(remark,'超时确认')>0 THEN 1 ELSE 0 END) AS late, COUNT(DISTINCT elder_id) AS elders, "
        "COUNT(DISTINCT task_date) AS days FROM care_task WHERE task_date>=? AND status IN ('已完成','已补录') "
        "AND operator IS NOT NULL AND operator!='' GROUP BY operator ORDER BY operator",
        {first});
    // The report may come in an order of its own, so it is sorted by operator before being
    // compared with the query.
    std::sort(report.begin(), report.end(), [](const json& a, const json& b) { return a["operator"] < b["operator"]; });
    EXPECT_EQ(report, direct);
    // Guards against a comparison that would hold merely because there was little to group.
    EXPECT_GE(direct.size(), 2u);
}

// ---- handovers ----

TEST_F(CareTasksApi, HandoversAreFiledAndListedNewestFirst) {
    setClock("2024-03-15 14:55:00");
    // The operator in the body is ignored in favour of the signed-in account, so nobody can file a
    // handover in another's name. The shift is trimmed, and the time comes from the clock.
    Reply r = post("/api/handovers",
                   {{"shift", " 早班 "},
                    {"key_elders", "302 李德明 夜间咳嗽"},
                    {"pending", "复测血压"},
                    {"stock_note", "降压药剩余 3 天量"},
                    {"operator", "别人"},
                    {"note", "不保存"}},
                   tokenFor("caregiver"));
    ASSERT_EQ(r.status, 200) << r.raw;
    json h = db().one("SELECT * FROM shift_handover WHERE id=?", {r.data()["id"]});
    EXPECT_EQ(h["shift"], "早班");
    EXPECT_EQ(h["floor"], "3 楼东区");  // the caregiver's floor when none is given
    EXPECT_EQ(h["key_elders"], "302 李德明 夜间咳嗽");
    EXPECT_EQ(h["pending"], "复测血压");
    EXPECT_EQ(h["stock_note"], "降压药剩余 3 天量");
    EXPECT_EQ(h["operator"], "唐桂芳");
    EXPECT_EQ(h["handover_at"], "2024-03-15 14:55:00");
    expectLastLog("护理执行记录", "交接班", "早班", "", "提交交接班记录");

    // The 55 rows lie on the 1st to the 14th, all before the handover filed on the 15th, which
    // must therefore head the list.
    for (int i = 0; i < 55; ++i) {
        int day = 1 + i % 14;
        // The times are compared as text, so the day needs its leading zero: "2024-03-9" would
        // sort after "2024-03-14".
        std::string at = "2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 22:55:00";
        db().exec("INSERT INTO shift_handover(shift,handover_at,pending) VALUES('中班',?,?)", {at, std::to_string(i)});
    }
    Reply list = get("/api/handovers", tokenFor("nurse"));
    ASSERT_EQ(list.status, 200) << list.raw;
    // There are 56 handovers by now, and the answer is limited to the 50 newest.
    ASSERT_EQ(list.data().size(), 50u);
    EXPECT_EQ(list.data()[0]["id"], r.data()["id"]);
    // Days repeat every 14 rows, so neighbours may have the same time and the comparison has to
    // allow equality.
    for (size_t i = 1; i < 50; ++i) EXPECT_GE(list.data()[i - 1]["handover_at"], list.data()[i]["handover_at"]) << i;
}

TEST_F(CareTasksApi, HandoverRefusals) {
    constexpr const char* kRule = "请选择班次并填写交接内容";
    // A blank shift, a missing one and a body that is no object all lead to the same message, as
    // an unusable body counts as empty.
    for (const std::string& body : {std::string(R"({"shift":"  ","pending":"x"})"), std::string("[]"),
                                    std::string("garbage"), std::string(R"({"pending":"x"})")})
        expectFailure(send("POST", "/api/handovers", body, tokenFor("nurse")), 400, "VALIDATION", kRule);
    // This body has a shift but no content, yet the answer is about the role: permission is
    // checked before the fields.
    expectFailure(post("/api/handovers", {{"shift", "早班"}}, tokenFor("doctor")), 403, "FORBIDDEN",
                  "当前角色无权执行该操作");
    // Family accounts may not even read handovers, since these name other residents; the message
    // differs from the one for a forbidden action.
    expectFailure(get("/api/handovers", tokenFor("family_md001")), 403, "FORBIDDEN", "家属账号无权查看该数据");
    EXPECT_EQ(num("SELECT COUNT(*) FROM shift_handover"), 0);
}

}  // namespace
}  // namespace hw::test
