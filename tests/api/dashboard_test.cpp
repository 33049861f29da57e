/*
 * Checks the start page's answer by computing its figures a second time with plain SQL on the base
 * tables and comparing the two. One fixture fixes the test clock, writes a few rows by hand, asks
 * the server over HTTP as a chosen account and passes the reply and the literal result to a shared
 * comparison; a second fixture does the same on a generated database. The clock has to be set
 * before the request, because both sides depend on today. The literal form has to be computed
 * after it, because answering also re-marks late tasks in care_task.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "assets/assets.h"
#include "config/build_settings.h"
#include "database/db.h"
#include "support/api_fixture.h"
#include "support/test_clock.h"
#include "util/clock.h"
#include "util/text.h"

namespace hw::test {
namespace {

// Task-tally rows that disagree with the tasks they count (either way round; a row of 0 counts nothing).
int64_t tallyDrift(db::Database& d) {
    // The full join keeps a date and status that exists on one side alone, with NULL for the other
    // count. IS NOT treats NULL against 3 as a difference, where <> would yield NULL and drop the
    // row. So three pending tasks give 1 both when the tally says 2 and when it has no row at all.
    return d
        .scalar(
            "SELECT COUNT(*) FROM (SELECT task_date,status,COUNT(*) AS n FROM care_task GROUP BY 1,2) a "
            "FULL JOIN (SELECT task_date,status,SUM(tasks) AS tasks FROM care_task_day GROUP BY 1,2 HAVING "
            "SUM(tasks)<>0) d "
            "USING (task_date,status) "
            "WHERE a.n IS NOT d.tasks")
        .get<int64_t>();
}

// The to-do items as the start page lists them, in their order; "{}" in a title is the count.
const json kTodoTexts = json::parse(R"([
    ["danger", "{} 项护理任务超时或漏项", "已超过计划时间 30 分钟未确认，请及时补录并说明原因", "去处理", "carelog"],
    ["danger", "{} 位长者体征异常待处理", "异常阈值已触发，请在 2 小时内通知医生并记录处置措施", "查看", "vital"],
    ["warn", "{} 批摆药待核对或发药", "摆药完成后须双人核对签字，未核对不得发药", "核对", "med"],
    ["danger", "{} 起不良事件待评估或整改", "Ⅱ级及以上事件须 24 小时内告知监护人并启动原因分析", "处理", "incident"],
    ["warn", "{} 户账单欠费或部分收款", "逾期 15 天未缴将生成催缴任务，请及时跟进", "催缴", "fee"],
    ["warn", "{} 份照护计划待复评", "入住满 30 天、病情变化或发生Ⅱ级以上事件需复评", "复评", "careplan"]
])");

// The items for the six counts, those above 0 only.
json todosFor(const std::vector<int64_t>& counts) {
    // Position decides the text: counts[i] goes with row i of kTodoTexts, so callers pass the
    // counts in the table's order and no more of them than it has rows.
    json out = json::array();
    for (size_t i = 0; i < counts.size(); ++i) {
        // A count of zero or less yields no item, so {2, 0, 0, 0, 0, 0} gives an array with just
        // the overdue-task entry and six zeros give an empty array.
        if (counts[i] <= 0) continue;
        const json& t = kTodoTexts[i];
        std::string title = t[1];
        // Replaces the two characters "{}" in a copy of the title. A title without the placeholder
        // would make find return npos and replace throw, so each text in the table needs one.
        title.replace(title.find("{}"), 2, std::to_string(counts[i]));
        out.push_back({{"level", t[0]}, {"title", title}, {"desc", t[2]}, {"action", t[3]}, {"page", t[4]}});
    }
    return out;
}

// Works in tenths of a percent: 7 of 9 is 777.78, plus 0.5 is 778.28, cut to 778 and divided to
// 77.8. A zero denominator gives 0.0 instead of a division by zero, which is the answer expected
// for an institution without beds or bills.
double percentOneDecimal(int64_t part, int64_t whole) {
    return whole == 0 ? 0.0 : std::trunc(1000.0 * static_cast<double>(part) / static_cast<double>(whole) + 0.5) / 10.0;
}

// The latest completed tasks, newest first, within a resident scope (" AND e.id=?", " AND r.floor=?").
json literalRecent(db::Database& d, const std::string& scope = "", const db::Args& scopeArgs = {}) {
    // The left joins keep a task whose resident or room is gone, with empty text for both. A scope
    // on e.id or r.floor drops such a task, because the joined column is NULL there. The scope
    // text is appended to the WHERE clause, so it must begin with AND, and its question marks are
    // filled from scopeArgs in order. The id breaks ties between tasks done in the same second,
    // which keeps the six rows and their order fixed.
    return d.rows(
        "SELECT t.id,t.exec_at,t.item_name,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no,"
        "t.operator,t.observe,t.status FROM care_task t LEFT JOIN elder e ON e.id=t.elder_id "
        "LEFT JOIN room r ON r.id=e.room_id WHERE t.status='已完成'" +
            scope + " ORDER BY t.exec_at DESC,t.id DESC LIMIT 6",
        scopeArgs);
}

// The start page computed the long way, as the rules state each figure: about forty small queries, two
// per trend day, every one of them free to walk whole tables; `scope` narrows `recent`.
json literalDashboard(db::Database& d, const std::string& today, const std::string& scope = "",
                      const db::Args& scopeArgs = {}) {
    // Reads one number. SUM over no rows is NULL in SQL, and the type check turns that into 0, so
    // a month without bills needs no special case.
    auto n = [&](const std::string& sql, const db::Args& a = {}) -> int64_t {
        json v = d.scalar(sql, a);
        return v.is_number() ? v.get<int64_t>() : 0;
    };
    // The first seven characters of the date are the month, "2025-03" for "2025-03-12", in the
    // form that bill.period and the substr comparisons use.
    const std::string month = today.substr(0, 7);
    // Shared by the resident count, the number of levels and the level list, so that the three
    // agree on who lives here: present and not removed. Someone on leave is not counted.
    const std::string living = "FROM elder WHERE status='在住' AND is_deleted=0";
    int64_t beds = n("SELECT COUNT(*) FROM bed"), occupied = n("SELECT COUNT(*) FROM bed WHERE status='在住'");
    // Counts residents, not readings: two abnormal values of one person today are 1. The first ten
    // characters of measured_at are its date, so the day runs from 00:00:00 to 23:59:59.
    int64_t abnormal =
        n("SELECT COUNT(DISTINCT elder_id) FROM vital WHERE substr(measured_at,1,10)=? AND is_abnormal=1", {today});
    // The same filter plus handled=1, so these residents are a subset of the abnormal ones and the
    // difference below cannot go negative. One handled reading is enough to count the resident as
    // handled, even if another reading is still open.
    int64_t handled =
        n("SELECT COUNT(DISTINCT elder_id) FROM vital WHERE substr(measured_at,1,10)=? AND is_abnormal=1 AND handled=1",
          {today});
    // Bills with a total of zero or less are left out here and in the received sum alike. With
    // bills of 300 (200 paid) and 0 (500 paid), the rate is 200 of 300, or 66.7, and the stray 500
    // does not lift it.
    int64_t receivable = n("SELECT SUM(total) FROM bill WHERE period=? AND total>0", {month});
    int64_t received = n("SELECT SUM(paid_amount) FROM bill WHERE period=? AND total>0", {month});
    // Kept as JSON because AVG over an empty table is NULL; the satisfaction entry below turns
    // that into 0 and otherwise rounds half up, 90.5 to 91 and 90.33 to 90.
    json avg = d.scalar("SELECT AVG(score) FROM satisfaction");
    // Held in a variable because the metric and the first to-do item must show the same number.
    int64_t overdue = n("SELECT COUNT(*) FROM care_task WHERE task_date=? AND status IN ('超时','漏项')", {today});
    // The object is later compared as a whole, so a metric added, dropped or renamed in the server
    // has to change here too. Percentages are compared as exact doubles, which is why they are
    // rounded by one helper and not written out by hand.
    json metrics = {
        {"residents", n("SELECT COUNT(*) " + living)},
        {"beds", beds},
        {"occupied", occupied},
        {"occupancy", percentOneDecimal(occupied, beds)},
        {"staff_on", n("SELECT COUNT(*) FROM staff WHERE status='在岗'")},
        {"nurses", n("SELECT COUNT(*) FROM staff WHERE status='在岗' AND post='护士'")},
        {"doctors", n("SELECT COUNT(*) FROM staff WHERE status='在岗' AND post IN ('医生','康复师')")},
        {"task_total", n("SELECT COUNT(*) FROM care_task WHERE task_date=?", {today})},
        {"task_done", n("SELECT COUNT(*) FROM care_task WHERE task_date=? AND status='已完成'", {today})},
        {"overdue", overdue},
        {"abnormal", abnormal},
        {"handled", handled},
        {"handled_left", abnormal - handled},
        {"new_in", n("SELECT COUNT(*) FROM elder WHERE substr(admit_date,1,7)=?", {month})},
        {"move_out", n("SELECT COUNT(*) FROM elder WHERE status='退住' AND substr(updated_at,1,7)=?", {month})},
        {"levels", n("SELECT COUNT(DISTINCT care_level) " + living)},
        {"receivable", receivable},
        {"received", received},
        {"received_rate", percentOneDecimal(received, receivable)},
        {"satisfaction", avg.is_number() ? static_cast<int64_t>(std::floor(avg.get<double>() + 0.5)) : 0},
        {"satisfaction_count", n("SELECT COUNT(*) FROM satisfaction")},
    };

    // The name breaks ties between levels with equally many residents; without it their order, and
    // so the comparison of the arrays, would be left to the database.
    json levels = d.rows("SELECT care_level AS name,COUNT(*) AS value " + living +
                         " GROUP BY care_level ORDER BY value DESC,name");
    // The list is sorted by size, so its first row is the largest and serves as the 100 percent
    // mark. The fallback of 1 covers the empty list.
    int64_t largest = levels.empty() ? 1 : std::max<int64_t>(levels[0]["value"].get<int64_t>(), 1);
    // Integer division cuts the fraction off: 3 residents against a largest group of 8 give 300 /
    // 8 = 37, not 38. The bars are relative to the largest group, not shares of the whole, so they
    // need not add up to 100.
    for (auto& l : levels) l["percent"] = l["value"].get<int64_t>() * 100 / largest;

    json trend = json::array();
    // Runs from six days ago up to today, so index 6 of the trend is today and index 5 yesterday;
    // the pointers in the percentage cases rely on that.
    for (int back = 6; back >= 0; --back) {
        std::string day = *util::addDays(today, -back);
        int64_t total = n("SELECT COUNT(*) FROM care_task WHERE task_date=?", {day});
        int64_t done = n("SELECT COUNT(*) FROM care_task WHERE task_date=? AND status='已完成'", {day});
        // The label drops the year, "03-12" for "2025-03-12". The rate is cut to a whole percent,
        // 2 of 3 being 66, and is 0 on a day without tasks, which also avoids dividing by zero.
        trend.push_back({{"date", day},
                         {"label", day.substr(5)},
                         {"total", total},
                         {"done", done},
                         {"rate", total ? done * 100 / total : 0}});
    }

    // A version archived since counts no more: it has been replaced.
    json todos = todosFor({
        overdue,
        abnormal - handled,
        n("SELECT COUNT(*) FROM drug_dispense WHERE status<>'已发药'"),
        n("SELECT COUNT(*) FROM incident WHERE status IN ('待处理','整改中')"),
        n("SELECT COUNT(*) FROM bill WHERE status IN ('欠费','部分收')"),
        n("SELECT COUNT(*) FROM care_plan WHERE status='待复评' OR (status='执行中' AND COALESCE(next_review,'')<>'' "
          "AND next_review<=?)",
          {today}),
    });
    return {{"metrics", metrics},
            {"levels", levels},
            {"trend", trend},
            {"recent", literalRecent(d, scope, scopeArgs)},
            {"todos", todos}};
}

// Each part of an answer against the same part computed the long way.
void expectSameFigures(const json& got, const json& want, const std::string& what) {
    // Compares part by part so that a failure names the part that differs instead of printing two
    // complete answers.
    for (const char* part : {"metrics", "levels", "trend", "recent", "todos"})
        EXPECT_EQ(got[part], want[part]) << what << ": " << part;
    // The shortcuts come from no table, so there is no long form for them. Their number is checked
    // here and their exact content in the test of the empty institution.
    EXPECT_EQ(got["quick"].size(), 6u) << what;
}

// ---- a small institution written row by row ----

class DashboardApi : public ApiFixture {
protected:
    // Puts the system clock back first, so that a moment fixed by one test does not reach the next
    // one. The tally is then compared before the base fixture is torn down, which makes each test
    // of this class a check of the tally as well. The guard covers a setup that produced no
    // database.
    void TearDown() override {
        util::useSystemClock();
        if (db_) {
            EXPECT_EQ(tallyDrift(db()), 0) << "the task tally drifted from the tasks";
        }
        ApiFixture::TearDown();
    }

    void setClock(const std::string& local) { util::setClockForTest(localMoment(local)); }

    // A failed request is reported but does not stop the test: the caller gets an empty object,
    // and its own comparisons then fail as well.
    json dashboard(const std::string& who = "admin") {
        Reply r = get("/api/dashboard", tokenFor(who));
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.status == 200 ? r.data() : json::object();
    }

    // Nothing left but the accounts and the settings.
    void empty() {
        tokenFor("admin");
        db().exec("PRAGMA foreign_keys=OFF");
        // The table names come from the database, so a table added to the schema later is emptied
        // without a change here. Accounts and roles stay because the tests still log in
        // afterwards, and schema_version keeps the record of the schema.
        for (const auto& t : db().rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                       "AND name NOT IN ('sys_user','sys_role','sys_config','schema_version')"))
            db().exec("DELETE FROM \"" + t["name"].get<std::string>() + "\"");
        db().exec("PRAGMA foreign_keys=ON");
    }

    void exec(const std::string& sql, const db::Args& args = {}) { db().exec(sql, args); }

    // Returns the id of the new row, which the callers store as room_id in beds and residents.
    int64_t room(const std::string& no, const std::string& floor = "1 楼") {
        return db().autocommit([&](db::Conn& c) {
            return c.insert("INSERT INTO room(room_no,floor) VALUES(?,?)", {no, floor});
        });
    }
    // The first `occupied` beds are taken and the rest vacant, so beds(7, 9) gives seven and two.
    // No resident is attached, because the occupancy figure looks at the bed's status alone. The
    // room number comes from the current count of rooms, so repeated calls get different rooms.
    void beds(int occupied, int total) {
        int64_t r = room("B" + std::to_string(num("SELECT COUNT(*) FROM room") + 1));
        for (int i = 0; i < total; ++i)
            exec("INSERT INTO bed(room_id,bed_no,status) VALUES(?,?,?)",
                 {r, std::to_string(i + 1), i < occupied ? "在住" : "空置"});
    }
    // The caller chooses the id, so tasks and readings can name the resident directly. The fixed
    // admission date in 2020 keeps these residents out of the new arrivals of the months under
    // test, and room 0 stands for no room.
    int64_t elder(int64_t id, const std::string& level = "自理", const std::string& status = "在住",
                  int64_t roomId = 0) {
        exec(
            "INSERT INTO elder(id,elder_no,name,care_level,status,room_id,admit_date) VALUES(?,?,?,?,?,?,'2020-01-01')",
            {id, "LR-" + std::to_string(id), "长者" + std::to_string(id), level, status, roomId});
        return id;
    }
    void task(int64_t elderId, const std::string& date, const std::string& status, const db::Value& execAt = nullptr,
              const std::string& planTime = "") {
        // The running number also goes into the item name and the remark, so a test can tell which
        // task it got back: "护理20" is the twentieth one written. It is taken from the row count,
        // so deleting tasks between two calls would make numbers repeat.
        int64_t no = num("SELECT COUNT(*) FROM care_task") + 1;
        exec(
            "INSERT INTO care_task(task_no,elder_id,item_name,plan_time,task_date,status,exec_at,operator,observe) "
            "VALUES(?,?,?,?,?,?,?,?,?)",
            {"T-" + std::to_string(no), elderId, "护理" + std::to_string(no),
             planTime.empty() ? date + " 08:00:00" : planTime, date, status, execAt, "护理员",
             "观察" + std::to_string(no)});
    }
    void tasks(int n, int64_t elderId, const std::string& date, const std::string& status) {
        for (int i = 0; i < n; ++i) task(elderId, date, status);
    }
};

// Each case empties the database, writes its own rows, checks one figure against a number worked
// out by hand and then compares the complete answer with the long form. The hand-written number
// matters because a rounding mistake made on both sides would pass the second check.
TEST_F(DashboardApi, PercentagesAndRatesRoundAsTheRulesSay) {
    setClock("2025-03-12 10:00:00");
    struct Case {
        const char* what;
        std::function<void()> given;
        const char* pointer;
        json want;
    };
    const Case cases[] = {
        {"7 of 9 beds", [this] { beds(7, 9); }, "/metrics/occupancy", 77.8},
        {"2 of 3 beds", [this] { beds(2, 3); }, "/metrics/occupancy", 66.7},
        {"no beds", [] {}, "/metrics/occupancy", 0.0},
        {"2 of 3 received",
         [this] {
             // Only the first bill may count: the second has a total of 0, the third a negative
             // one and the fourth belongs to February. That leaves 200 of 300, or 66.7.
             exec(
                 "INSERT INTO bill(bill_no,elder_id,period,total,paid_amount) VALUES('B1',1,'2025-03',300,200),"
                 "('B2',1,'2025-03',0,500),('B3',1,'2025-03',-100,0),('B4',1,'2025-02',900,0)");
         },
         "/metrics/received_rate", 66.7},
        {"no bills this month", [] {}, "/metrics/received_rate", 0.0},
        {"levels 8, 4, 3",
         [this] {
             int64_t id = 1;
             // Written as 4, 8, 3 so that the expected order 8, 4, 3 can come only from sorting.
             // The percentages are 100, 400 / 8 = 50 and 300 / 8 = 37.
             for (auto [level, count] : {std::pair{"介助", 4}, {"专护", 8}, {"自理", 3}})
                 for (int i = 0; i < count; ++i) elder(id++, level);
             // A resident who has left and one who was removed, each with a level nobody else has:
             // if either were counted, an extra row would show in the list.
             elder(id++, "介护一级", "退住");
             exec("UPDATE elder SET is_deleted=1 WHERE id=?", {elder(id++, "介护二级")});
         },
         "/levels",
         json::array({{{"name", "专护"}, {"value", 8}, {"percent", 100}},
                      {{"name", "介助"}, {"value", 4}, {"percent", 50}},
                      {{"name", "自理"}, {"value", 3}, {"percent", 37}}})},
        {"2 done of 3",
         [this] {
             tasks(2, 1, "2025-03-12", "已完成");
             // With the default plan time of 08:00 and the clock at 10:00, answering turns this
             // open task into a late one. The rate is unaffected, since it sets completed tasks
             // against the day's total.
             tasks(1, 1, "2025-03-12", "待执行");
         },
         "/trend/6/rate", 66},
        {"a day without tasks", [this] { tasks(3, 1, "2025-03-12", "已完成"); }, "/trend/5/rate", 0},
        {"average 90.5 rounds up",
         [this] { exec("INSERT INTO satisfaction(elder_id,quarter,score) VALUES(1,'2025Q1',90),(1,'2025Q1',91)"); },
         "/metrics/satisfaction", 91},
        {"average 90.33 rounds down",
         [this] {
             exec(
                 "INSERT INTO satisfaction(elder_id,quarter,score) VALUES(1,'2025Q1',90),(1,'2025Q1',90),"
                 "(1,'2025Q1',91)");
         },
         "/metrics/satisfaction", 90},
        {"no surveys", [] {}, "/metrics/satisfaction", 0},
    };
    for (const auto& c : cases) {
        empty();
        c.given();
        json d = dashboard();
        // A path that is absent yields null through the default and fails the comparison with the
        // case's name, instead of throwing and ending the loop.
        EXPECT_EQ(d.value(json::json_pointer(c.pointer), json()), c.want) << c.what;
        expectSameFigures(d, literalDashboard(db(), "2025-03-12"), c.what);
    }
}

TEST_F(DashboardApi, ToDoItemsFollowTheirRulesInOrder) {
    setClock("2025-03-12 10:00:00");
    empty();
    for (int64_t id = 1; id <= 6; ++id) elder(id);
    // 1: today's overdue and missed tasks; not yesterday's, not today's pending or supplemented ones.
    task(1, "2025-03-12", "超时");
    task(1, "2025-03-12", "漏项");
    task(1, "2025-03-11", "漏项");
    // Planned for 23:00 because the default of 08:00 would be more than half an hour past at
    // 10:00; the request would then mark the task late and the count would be 3.
    task(1, "2025-03-12", "待执行", nullptr, "2025-03-12 23:00:00");
    task(1, "2025-03-12", "已补录");
    // 2: residents with an abnormal reading today that none has handled. Resident 1 has one handled and
    // one not (counted in both, so not left); 2 and 3 are left; a reading of yesterday's last second, of
    // tomorrow and a normal one do not count.
    exec(
        "INSERT INTO vital(record_no,elder_id,measured_at,is_abnormal,handled) VALUES"
        "('V1',1,'2025-03-12 07:00:00',1,1),('V2',1,'2025-03-12 08:00:00',1,0),"
        "('V3',2,'2025-03-12 00:00:00',1,0),('V4',3,'2025-03-12 23:59:59',1,0),"
        "('V5',4,'2025-03-11 23:59:59',1,0),('V6',5,'2025-03-13 00:00:00',1,0),('V7',6,'2025-03-12 09:00:00',0,0)");
    // 3: dispensing not handed out, whatever the date.
    exec(
        "INSERT INTO drug_dispense(dispense_no,order_id,elder_id,dispense_date,status) VALUES"
        "('D1',1,1,'2024-01-01','待核对'),('D2',1,1,'2025-03-12','待核对'),('D3',1,1,'2025-03-12','已核对'),"
        "('D4',1,1,'2025-03-12','已发药'),('D5',1,1,'2025-03-11','已发药')");
    // 4: incidents waiting or being put right.
    exec(
        "INSERT INTO incident(incident_no,type,occur_at,status) VALUES"
        "('I1','跌倒','2025-03-01 10:00:00','待处理'),('I2','跌倒','2025-03-01 10:00:00','待处理'),"
        "('I3','压疮','2025-03-01 10:00:00','整改中'),('I4','误吸','2025-03-01 10:00:00','整改中'),"
        "('I5','走失','2025-03-01 10:00:00','已处置'),('I6','烫伤','2025-03-01 10:00:00','已闭环')");
    // 5: bills in arrears or part paid, every period.
    exec(
        "INSERT INTO bill(bill_no,elder_id,period,total,paid_amount,status) VALUES"
        "('B1',1,'2024-01',100,0,'欠费'),('B2',1,'2025-03',100,0,'欠费'),('B3',2,'2025-03',100,0,'欠费'),"
        "('B4',3,'2025-02',100,50,'部分收'),('B5',4,'2025-03',100,50,'部分收'),"
        "('B6',5,'2025-03',100,0,'待收'),('B7',6,'2025-03',100,100,'已收')");
    // 6: plans due for review: marked so, or in force with their review date reached; not one whose date
    // is tomorrow or empty, nor a version archived since.
    exec(
        "INSERT INTO care_plan(plan_no,elder_id,status,next_review) VALUES"
        "('P1',1,'待复评',''),('P2',2,'待复评','2025-04-01'),('P3',3,'待复评',NULL),('P4',4,'待复评','2025-01-01'),"
        "('P5',5,'执行中','2025-03-12'),('P6',6,'执行中','2024-12-31'),('P7',1,'执行中','2025-03-13'),"
        "('P8',2,'执行中',''),('P9',3,'执行中',NULL),('P10',4,'已归档','2025-01-01')");

    json d = dashboard();
    // From the rows above: the first two tasks; residents 2 and 3; D1 to D3; I1 to I4; B1 to B5;
    // P1 to P6.
    EXPECT_EQ(d["todos"], todosFor({2, 2, 3, 4, 5, 6}));
    EXPECT_EQ(d["metrics"]["overdue"], 2);
    // Residents 1, 2 and 3 have an abnormal reading today and resident 1 alone has a handled one,
    // so 3 - 1 = 2 are left.
    EXPECT_EQ(d["metrics"]["abnormal"], 3);
    EXPECT_EQ(d["metrics"]["handled"], 1);
    EXPECT_EQ(d["metrics"]["handled_left"], 2);
    expectSameFigures(d, literalDashboard(db(), "2025-03-12"), "all six");

    // Each rule on its own: the others' rows gone, only its item is left.
    const char* clears[] = {"DELETE FROM care_task", "DELETE FROM vital", "DELETE FROM drug_dispense",
                            "DELETE FROM incident",  "DELETE FROM bill",  "DELETE FROM care_plan"};
    std::vector<int64_t> left = {2, 2, 3, 4, 5, 6};
    // The deletions add up from pass to pass: after the third the expected counts are {0, 0, 0, 4,
    // 5, 6}, and after the sixth the list is empty. A rule reading the wrong table would lose its
    // item too early or keep it too long.
    for (size_t i = 0; i < std::size(clears); ++i) {
        exec(clears[i]);
        left[i] = 0;
        EXPECT_EQ(dashboard()["todos"], todosFor(left)) << clears[i];
    }
}

TEST_F(DashboardApi, LateAndMissedTasksAreMarkedBeforeTheyAreCounted) {
    setClock("2025-03-12 10:00:00");
    empty();
    elder(1);
    // Today: one planned just over half an hour ago, one exactly half an hour ago, one already late.
    task(1, "2025-03-12", "待执行", nullptr, "2025-03-12 09:29:59");
    // Exactly thirty minutes is not yet late; the limit has to be exceeded. This task and the one
    // planned a second earlier pin the boundary from both sides.
    task(1, "2025-03-12", "待执行", nullptr, "2025-03-12 09:30:00");
    task(1, "2025-03-12", "超时", nullptr, "2025-03-12 07:00:00");
    // Yesterday's open tasks were missed.
    task(1, "2025-03-11", "待执行");
    // A task already marked late on an earlier day becomes missed as well, just like one still
    // open.
    task(1, "2025-03-11", "超时");

    json d = dashboard();
    // Today's two are the task from 09:29:59, marked by this very request, and the one that was
    // late already. Had the figures been read before the marking, the answer would be 1.
    EXPECT_EQ(d["metrics"]["overdue"], 2);
    EXPECT_EQ(d["todos"], todosFor({2, 0, 0, 0, 0, 0}));
    // Read from the table, to show that the request stored the new status and did not merely count
    // as if it had. Of the two tasks open this morning one remains.
    EXPECT_EQ(num("SELECT COUNT(*) FROM care_task WHERE task_date='2025-03-12' AND status='待执行'"), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM care_task WHERE task_date='2025-03-11' AND status='漏项'"), 2);
    expectSameFigures(d, literalDashboard(db(), "2025-03-12"), "after the refresh");
}

TEST_F(DashboardApi, MonthFiguresTakeTheLocalMonth) {
    // One second into March. A month taken from UTC would still be February wherever local time
    // runs ahead of it, and the figures below would change.
    setClock("2025-03-01 00:00:01");
    empty();
    // Admitted this month whatever became of them since; left this month by the record's last change.
    exec(
        "INSERT INTO elder(elder_no,name,status,admit_date,updated_at,is_deleted) VALUES"
        "('A1','甲','在住','2025-03-01','2025-03-01 00:00:00',0),('A2','乙','退住','2025-03-01','2025-03-01 "
        "00:00:00',1),"
        "('A3','丙','在住','2025-02-28','2025-03-01 00:00:00',0),('A4','丁','退住','2025-01-05','2025-02-28 "
        "23:59:59',0),"
        "('A5','戊','请假','2025-04-01','2025-03-01 00:00:00',0)");
    exec(
        "INSERT INTO bill(bill_no,elder_id,period,total,paid_amount,status) VALUES"
        "('B1',1,'2025-03',120000,20000,'部分收'),('B2',3,'2025-03',80000,80000,'已收'),"
        "('B3',1,'2025-02',99999,0,'欠费')");
    json m = dashboard()["metrics"];
    // New are A1 and A2, the latter although already gone and removed; A3 came in February and A5
    // is dated April. A2 is the one departure, since A4's record last changed in February.
    // Residents are A1 and A3, because A5 is on leave.
    EXPECT_EQ(m["new_in"], 2);
    EXPECT_EQ(m["move_out"], 1);
    EXPECT_EQ(m["residents"], 2);
    EXPECT_EQ(m["receivable"], 200000);
    EXPECT_EQ(m["received"], 100000);
    // March alone counts: 20000 + 80000 received of 120000 + 80000 due.
    EXPECT_EQ(m["received_rate"], 50.0);
    expectSameFigures(dashboard(), literalDashboard(db(), "2025-03-01"), "the month's first second");
}

TEST_F(DashboardApi, AnEmptyInstitutionAnswersZeros) {
    setClock("2025-03-02 10:00:00");
    empty();
    json d = dashboard();
    // JSON numbers compare by value, so the percentages given as 0.0 also equal the integer 0.
    for (const auto& [key, value] : d["metrics"].items()) EXPECT_EQ(value, 0) << key;
    // Guards the loop above, which would pass on an empty object. A new metric means raising this
    // number and extending the long form.
    EXPECT_EQ(d["metrics"].size(), 21u);
    EXPECT_EQ(d["levels"], json::array());
    EXPECT_EQ(d["recent"], json::array());
    EXPECT_EQ(d["todos"], json::array());
    // The week runs back over the month's start.
    ASSERT_EQ(d["trend"].size(), 7u);
    const char* days[] = {"2025-02-24", "2025-02-25", "2025-02-26", "2025-02-27",
                          "2025-02-28", "2025-03-01", "2025-03-02"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(
            d["trend"][i],
            (json{
                {"date", days[i]}, {"label", std::string(days[i]).substr(5)}, {"total", 0}, {"done", 0}, {"rate", 0}}));
    // The one place where the shortcuts are pinned in full, including their order.
    EXPECT_EQ(d["quick"], json::parse(R"([
        {"icon":"＋","label":"新增长者","page":"elder","action":"create"},
        {"icon":"▤","label":"床位分配","page":"bed","action":""},
        {"icon":"✓","label":"护理执行","page":"carelog","action":""},
        {"icon":"✚","label":"医嘱录入","page":"med","action":"create"},
        {"icon":"❤","label":"体征录入","page":"vital","action":"create"},
        {"icon":"¥","label":"月度结算","page":"fee","action":""}])"));
}

TEST_F(DashboardApi, RecentWorkKeepsToTheResidentScope) {
    setClock("2025-03-12 10:00:00");
    empty();
    int64_t east = room("301", "3 楼东区"), west = room("302", "3 楼西区");
    // Residents 1 and 2 live on different floors, so the family's view and the caregiver's view
    // must come out different.
    elder(1, "自理", "在住", west);  // the family account's resident
    elder(2, "自理", "在住", east);
    elder(3, "自理", "退住", east);
    // Resident 1's care lies further back than everyone else's; resident 3 left long ago.
    for (int i = 0; i < 8; ++i) task(1, "2025-03-01", "已完成", "2025-03-01 0" + std::to_string(i) + ":00:00");
    for (int i = 0; i < 8; ++i) task(2, "2025-03-12", "已完成", "2025-03-12 0" + std::to_string(i) + ":00:00");
    // Written after the newer work and so with a higher id; sorting by id instead of exec_at would
    // bring it to the top.
    task(3, "2024-01-01", "已完成", "2024-01-01 09:00:00");
    task(1, "2025-03-12", "待执行");
    // Executed later than resident 2's completed tasks but with another status, so it must not
    // show up in the recent work.
    task(2, "2025-03-11", "已补录", "2025-03-12 09:30:00");
    task(99, "2025-03-12", "已完成", "2025-03-12 09:59:00");  // a resident no longer on record

    // Copies the stored hash of an existing family account, so the same password opens the new
    // one; elder_id 0 binds it to nobody.
    exec(
        "INSERT INTO sys_user(username,password_hash,name,role,elder_id) SELECT 'family_none',password_hash,"
        "'未绑定家属','family',0 FROM sys_user WHERE username='family_md001'");

    // The newest completed work of each reader, names and rooms from the resident's record.
    auto execTimes = [](const json& recent) {
        // Joins time and name with a space, so a task without a resident on record ends in a bare
        // space, as in the first entry expected for the administrator.
        std::vector<std::string> out;
        for (const auto& r : recent)
            out.push_back(r["exec_at"].get<std::string>() + " " + r["elder_name"].get<std::string>());
        return out;
    };
    json admin = dashboard("admin");
    EXPECT_EQ(execTimes(admin["recent"]),
              (std::vector<std::string>{"2025-03-12 09:59:00 ", "2025-03-12 07:00:00 长者2",
                                        "2025-03-12 06:00:00 长者2", "2025-03-12 05:00:00 长者2",
                                        "2025-03-12 04:00:00 长者2", "2025-03-12 03:00:00 长者2"}));
    json first = admin["recent"][0];
    // The id is assigned by the database; the remaining fields are compared as one object, so an
    // extra field would fail too.
    first.erase("id");
    EXPECT_EQ(first, (json{{"exec_at", "2025-03-12 09:59:00"},
                           {"item_name", "护理20"},
                           {"elder_name", ""},
                           {"room_no", ""},
                           {"operator", "护理员"},
                           {"observe", "观察20"},
                           {"status", "已完成"}}));
    EXPECT_EQ(admin["recent"][1]["room_no"], "301");

    json family = dashboard("family_md001");
    EXPECT_EQ(execTimes(family["recent"]),
              (std::vector<std::string>{"2025-03-01 07:00:00 长者1", "2025-03-01 06:00:00 长者1",
                                        "2025-03-01 05:00:00 长者1", "2025-03-01 04:00:00 长者1",
                                        "2025-03-01 03:00:00 长者1", "2025-03-01 02:00:00 长者1"}));
    EXPECT_EQ(family["recent"][0]["room_no"], "302");
    // The floor filter also drops the task of resident 99: it has no room, so its floor is NULL
    // and matches nothing.
    json caregiver = dashboard("caregiver");  // the floor "3 楼东区"
    EXPECT_EQ(execTimes(caregiver["recent"]),
              (std::vector<std::string>{"2025-03-12 07:00:00 长者2", "2025-03-12 06:00:00 长者2",
                                        "2025-03-12 05:00:00 长者2", "2025-03-12 04:00:00 长者2",
                                        "2025-03-12 03:00:00 长者2", "2025-03-12 02:00:00 长者2"}));
    EXPECT_EQ(dashboard("family_none")["recent"], json::array());

    // Everything else is the whole institution's, whoever asks.
    for (const json* other : {&family, &caregiver}) {
        // Works on copies, because the complete answers are still needed for the comparisons with
        // the long form below.
        json a = admin, o = *other;
        a.erase("recent");
        o.erase("recent");
        EXPECT_EQ(o, a);
    }
    expectSameFigures(admin, literalDashboard(db(), "2025-03-12"), "admin");
    expectSameFigures(family, literalDashboard(db(), "2025-03-12", " AND e.id=?", {1}), "family");
    expectSameFigures(caregiver, literalDashboard(db(), "2025-03-12", " AND r.floor=?", {"3 楼东区"}), "caregiver");
}

TEST_F(DashboardApi, AFigureThatCannotBeReadCountsAsZero) {
    setClock("2025-03-12 10:00:00");
    // Runs on the seeded data without emptying it, since the figure must be above zero beforehand
    // for its fall to zero to mean anything.
    json before = dashboard();
    ASSERT_GT(before["metrics"]["satisfaction_count"], 0);
    // With the table out of the way, queries on it fail outright, which is a different case from
    // an empty table. The request must still answer 200.
    exec("ALTER TABLE satisfaction RENAME TO satisfaction_away");
    json after = dashboard();
    EXPECT_EQ(after["metrics"]["satisfaction"], 0);
    EXPECT_EQ(after["metrics"]["satisfaction_count"], 0);
    // Puts the two lost figures back so that the rest can be compared in one step.
    after["metrics"]["satisfaction"] = before["metrics"]["satisfaction"];
    after["metrics"]["satisfaction_count"] = before["metrics"]["satisfaction_count"];
    EXPECT_EQ(after, before) << "the other figures stand";
    exec("ALTER TABLE satisfaction_away RENAME TO satisfaction");
}

TEST_F(DashboardApi, TheTaskTallyFollowsEveryChangeOfTheTasks) {
    empty();
    tasks(3, 1, "2025-03-12", "待执行");
    tasks(2, 1, "2025-03-11", "已完成");
    // Traced by date and status: this leaves two pending and one late on the 12th; the next update
    // carries both completed tasks to the 10th; the change of a remark moves nothing; the last
    // statement deletes one completed task, as those were written last.
    exec("UPDATE care_task SET status='超时' WHERE id=(SELECT MIN(id) FROM care_task)");
    exec("UPDATE care_task SET task_date='2025-03-10' WHERE status='已完成'");
    exec("UPDATE care_task SET observe='改' WHERE task_date='2025-03-12'");
    exec("DELETE FROM care_task WHERE id=(SELECT MAX(id) FROM care_task)");
    EXPECT_EQ(tallyDrift(db()), 0);
    EXPECT_EQ(num("SELECT SUM(tasks) FROM care_task_day WHERE task_date='2025-03-12' AND status='待执行'"), 2);

    // A database whose tasks came before the tally is counted once when the program starts, and only once.
    exec("DELETE FROM care_task_day");
    db::migrate(db(), assets::schemaSql());
    EXPECT_EQ(tallyDrift(db()), 0);
    EXPECT_GT(num("SELECT COUNT(*) FROM care_task_day"), 0);
    // A second run that counted again would double the sums, and the comparison would show the
    // difference.
    db::migrate(db(), assets::schemaSql());
    EXPECT_EQ(tallyDrift(db()), 0);
}

// ---- a generated institution: a year of use, figures against the long way ----

class GeneratedDashboard : public ApiFixture {
protected:
    // Does not call the base SetUp but fills db_, server_ and client_ itself, around a generated
    // file. The order matters: the file must exist before it is opened, the schema must be in
    // place before the server starts, and the client needs the port of the running server. When
    // the test is skipped, TearDown still runs, with db_ unset.
    void SetUp() override {
#ifndef HEARTHWELL_GEN
        GTEST_SKIP() << "needs the database generator (built with HEARTHWELL_BENCH=ON)";
#else
        dir_ = std::make_unique<TempDir>();
        auto data = dir_->path / "data";
        std::filesystem::create_directories(data);
        std::string file = (data / "hearthwell.db").string();
        // The generator's own "now" is 10:00 on the last day; the trend of that day runs back into February.
        std::string cmd = std::string(HEARTHWELL_GEN) + " --beds 10 --years 1 --end 2025-03-03 --quiet --out '" + file +
                          "' > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        db_ = db::Database::open(file);
        db::migrate(*db_, assets::schemaSql());
        api::StartOptions opts;
        opts.dataDir = dir_->str();
        server_ = api::Server::start(*db_, opts);
        client_ = std::make_unique<HttpClient>(server_->port());
#endif
    }
    void TearDown() override {
        util::useSystemClock();
        ApiFixture::TearDown();
    }
    // An empty name means the generated data holds no account of the wanted kind; reporting the
    // query here makes that visible before a login fails for a less obvious reason.
    std::string account(const std::string& sql) {
        std::string name = text(sql);
        EXPECT_FALSE(name.empty()) << sql;
        return name;
    }
};

TEST_F(GeneratedDashboard, EveryFigureEqualsItsLongForm) {
    EXPECT_EQ(tallyDrift(db()), 0) << "the generator's tasks went through the tally";
    std::string family = account(
        "SELECT u.username FROM sys_user u JOIN elder e ON e.id=u.elder_id WHERE u.role='family' AND "
        "u.status='启用' AND e.status='在住' ORDER BY u.id LIMIT 1");
    int64_t familyElder = num("SELECT elder_id FROM sys_user WHERE username=?", {family});
    // The floor must not be empty: a caregiver without one is not narrowed, and the scope would go
    // untested.
    std::string caregiver = account(
        "SELECT username FROM sys_user WHERE role='caregiver' AND status='启用' AND floor<>'' ORDER BY id LIMIT 1");
    std::string floor = text("SELECT floor FROM sys_user WHERE username=?", {caregiver});
    std::string tokens[] = {tokenFor("admin"), login(family, config::kInitialStaffPassword),
                            login(caregiver, config::kInitialStaffPassword)};

    // The generator's moment, the day's last second, the next day, and a month without bills yet.
    for (const char* moment :
         {"2025-03-03 10:00:00", "2025-03-03 23:59:59", "2025-03-04 00:00:00", "2025-04-01 08:00:00"}) {
        // The moments run forward, since each request can mark tasks late or missed in the same
        // database and the next one starts from those rows.
        util::setClockForTest(localMoment(moment));
        std::string today = std::string(moment).substr(0, 10);
        json answers[3];
        for (int i = 0; i < 3; ++i) {
            Reply r = get("/api/dashboard", tokens[i]);
            ASSERT_EQ(r.status, 200) << r.raw;
            answers[i] = r.data();
        }
        // Computed after the three requests, when the late tasks have already been re-marked, so
        // both sides read the same rows.
        expectSameFigures(answers[0], literalDashboard(db(), today), std::string(moment) + " admin");
        EXPECT_EQ(answers[1]["recent"], literalRecent(db(), " AND e.id=?", {familyElder})) << moment;
        EXPECT_EQ(answers[2]["recent"], literalRecent(db(), " AND r.floor=?", {floor})) << moment;
        // Without this, two empty lists would count as agreement.
        EXPECT_EQ(answers[1]["recent"].size(), 6u) << moment;
        // The rest is the whole institution's, whoever asks.
        for (json& a : answers) a.erase("recent");
        EXPECT_EQ(answers[1], answers[0]) << moment;
        EXPECT_EQ(answers[2], answers[0]) << moment;
    }
    // Answering for four different moments may have changed the status of many tasks; the tally
    // has to have followed each change.
    EXPECT_EQ(tallyDrift(db()), 0);
}

}  // namespace
}  // namespace hw::test
