// The start page ("工作台"): the day's figures, the week's care completion, the latest care work, the
// to-do items raised by fixed rules and the shortcuts, in one answer.
//
// Every computer opens it many times a day, so no figure walks history: each comes from one grouped
// pass over a small table, a range of an index, or the per-day task tally the triggers keep
// (care_task_day), and costs the same in the fifth year as in the first. The figures are read under one
// hold of the connection, so they agree with each other. The page never fails: a figure whose query
// fails counts as 0, a list whose query fails is empty.
#include <algorithm>
#include <cmath>
#include <map>

#include "api/access.h"
#include "api/care.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

// An integer column of a figure row; 0 when the row or the value is missing (a failed or empty read).
int64_t figure(const json& row, const char* key) {
    if (!row.is_object()) return 0;
    auto it = row.find(key);
    return it == row.end() ? 0 : toInt(*it);
}

// part / whole as a percentage with one decimal: the integer part of (1000·part/whole + 0.5), divided
// by 10; 0 when there is no whole.
double percentOneDecimal(int64_t part, int64_t whole) {
    if (whole == 0) return 0.0;
    return std::trunc(1000.0 * static_cast<double>(part) / static_cast<double>(whole) + 0.5) / 10.0;
}

// ---- the statements ----

// One pass over the residents, per care level: who lives in, who came and who left this month.
constexpr const char* kElderSql =
    "SELECT care_level,SUM(status='在住' AND is_deleted=0) AS living,SUM(substr(admit_date,1,7)=?) AS new_in,"
    "SUM(status='退住' AND substr(updated_at,1,7)=?) AS move_out FROM elder GROUP BY care_level";
constexpr const char* kBedSql = "SELECT COUNT(*) AS beds,SUM(status='在住') AS occupied FROM bed";
constexpr const char* kStaffSql =
    "SELECT COUNT(*) AS staff_on,SUM(post='护士') AS nurses,SUM(post IN ('医生','康复师')) AS doctors "
    "FROM staff WHERE status='在岗'";
// The week's tasks per day and status, from the tally.
constexpr const char* kTaskDaysSql =
    "SELECT task_date,status,SUM(tasks) AS tasks FROM care_task_day WHERE task_date>=? AND task_date<=? "
    "GROUP BY task_date,status";
// Today's abnormal readings by their time range; the prefix test keeps a text that is no real time out
// exactly as comparing its first ten characters would. (Named: without statistics the planner would
// take the index of every abnormal reading ever taken.)
constexpr const char* kVitalSql =
    "SELECT COUNT(DISTINCT elder_id) AS abnormal,COUNT(DISTINCT CASE WHEN handled=1 THEN elder_id END) AS handled "
    "FROM vital INDEXED BY idx_vital_abnormal_time WHERE measured_at>=? AND measured_at<? "
    "AND substr(measured_at,1,10)=? AND is_abnormal=1";
constexpr const char* kBillSql =
    "SELECT SUM(total) AS receivable,SUM(paid_amount) AS received FROM bill WHERE period=? AND total>0";
constexpr const char* kSatisfactionSql = "SELECT COUNT(*) AS n,SUM(score) AS total FROM satisfaction";
// The to-do counts. Dispensing records not handed out are the two index ranges on either side of
// "已发药" (status is never null), so the count never walks the years of records handed out.
constexpr const char* kTodoSql =
    "SELECT (SELECT COUNT(*) FROM drug_dispense WHERE status<'已发药')+"
    "(SELECT COUNT(*) FROM drug_dispense WHERE status>'已发药') AS dispense,"
    "(SELECT COUNT(*) FROM incident WHERE status IN ('待处理','整改中')) AS incidents,"
    "(SELECT COUNT(*) FROM bill WHERE status IN ('欠费','部分收')) AS bills,"
    "(SELECT COUNT(*) FROM care_plan WHERE status='待复评' OR (status='执行中' AND COALESCE(next_review,'')<>'' "
    "AND next_review<=?)) AS plans";

constexpr const char* kRecentColumns =
    "t.id,t.exec_at,t.item_name,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no,t.operator,"
    "t.observe,t.status";
// Everyone's latest completed tasks: the newest end of the completed-task index. (Named: without
// statistics the planner would take the status index and sort every completed task.)
const std::string kRecentSql = std::string("SELECT ") + kRecentColumns +
                               " FROM care_task t INDEXED BY idx_task_done_time LEFT JOIN elder e ON e.id=t.elder_id "
                               "LEFT JOIN room r ON r.id=e.room_id WHERE t.status='已完成' "
                               "ORDER BY t.exec_at DESC,t.id DESC LIMIT 6";
// Within a resident scope: the newest six of each resident in scope, then the newest six of those, so
// a floor or a resident whose last care lies years back costs a few index seeks per resident.
const std::string kScopedRecentSql =
    std::string("SELECT ") + kRecentColumns +
    " FROM elder e LEFT JOIN room r ON r.id=e.room_id JOIN care_task t ON t.id IN (SELECT d.id FROM care_task d "
    "INDEXED BY idx_task_done_elder WHERE d.elder_id=e.id AND d.status='已完成' ORDER BY d.exec_at DESC,d.id DESC "
    "LIMIT 6) WHERE 1=1{scope} ORDER BY t.exec_at DESC,t.id DESC LIMIT 6";

// ---- the fixed lists ----

struct Todo {
    const char* level;
    const char* title;  // "{}" is the count
    const char* desc;
    const char* action;
    const char* page;
};
// In the order they are tested.
const Todo kTodos[] = {
    {"danger", "{} 项护理任务超时或漏项", "已超过计划时间 30 分钟未确认，请及时补录并说明原因", "去处理", "carelog"},
    {"danger", "{} 位长者体征异常待处理", "异常阈值已触发，请在 2 小时内通知医生并记录处置措施", "查看", "vital"},
    {"warn", "{} 批摆药待核对或发药", "摆药完成后须双人核对签字，未核对不得发药", "核对", "med"},
    {"danger", "{} 起不良事件待评估或整改", "Ⅱ级及以上事件须 24 小时内告知监护人并启动原因分析", "处理", "incident"},
    {"warn", "{} 户账单欠费或部分收款", "逾期 15 天未缴将生成催缴任务，请及时跟进", "催缴", "fee"},
    {"warn", "{} 份照护计划待复评", "入住满 30 天、病情变化或发生Ⅱ级以上事件需复评", "复评", "careplan"},
};

json quickEntries() {
    struct Quick {
        const char *icon, *label, *page, *action;
    };
    static const Quick kQuick[] = {
        {"＋", "新增长者", "elder", "create"}, {"▤", "床位分配", "bed", ""},         {"✓", "护理执行", "carelog", ""},
        {"✚", "医嘱录入", "med", "create"},    {"❤", "体征录入", "vital", "create"}, {"¥", "月度结算", "fee", ""},
    };
    json out = json::array();
    for (const auto& q : kQuick)
        out.push_back({{"icon", q.icon}, {"label", q.label}, {"page", q.page}, {"action", q.action}});
    return out;
}

// ---- reading ----

struct Dates {
    std::string today, tomorrow, month;
    std::vector<std::string> week;  // six days before today … today
};

Dates datesNow() {
    Dates d;
    d.today = today();
    d.tomorrow = util::nextDay(d.today).value_or(d.today);
    d.month = d.today.substr(0, 7);
    for (int back = 6; back >= 0; --back) d.week.push_back(util::addDays(d.today, -back).value_or(d.today));
    return d;
}

struct DayCount {
    int64_t total = 0, done = 0, overdue = 0;
};

struct Read {
    json elders, beds, staff, vitals, bills, satisfaction, todos, recent;
    std::map<std::string, DayCount> days;
};

Read readFigures(Conn& tx, const Dates& d, const std::pair<std::string, Args>& scope) {
    Read r;
    auto one = [&](const char* sql, const Args& args) { return orNull([&] { return tx.maybeOne(sql, args); }); };
    r.elders = orNull([&] { return tx.rows(kElderSql, {d.month, d.month}); });
    r.beds = one(kBedSql, {});
    r.staff = one(kStaffSql, {});
    orNull([&] {
        for (const auto& row : tx.rows(kTaskDaysSql, {d.week.front(), d.today})) {
            DayCount& c = r.days[textOf(row["task_date"])];
            int64_t n = toInt(row["tasks"]);
            std::string status = textOf(row["status"]);
            c.total += n;
            if (status == "已完成") c.done += n;
            if (status == "超时" || status == "漏项") c.overdue += n;
        }
        return json();
    });
    r.vitals = one(kVitalSql, {d.today, d.tomorrow, d.today});
    r.bills = one(kBillSql, {d.month});
    r.satisfaction = one(kSatisfactionSql, {});
    r.todos = one(kTodoSql, {d.today});
    r.recent = orNull([&] {
        if (scope.first.empty()) return tx.rows(kRecentSql);
        std::string sql = kScopedRecentSql;
        sql.replace(sql.find("{scope}"), 7, scope.first);
        return tx.rows(sql, scope.second);
    });
    return r;
}

// ---- the answer ----

json answer(const Read& r, const Dates& d) {
    // Residents per level, largest group first (ties by name, so the order holds from call to call).
    std::vector<std::pair<std::string, int64_t>> groups;
    int64_t residents = 0, newIn = 0, moveOut = 0;
    if (r.elders.is_array())
        for (const auto& row : r.elders) {
            int64_t living = figure(row, "living");
            residents += living;
            newIn += figure(row, "new_in");
            moveOut += figure(row, "move_out");
            if (living > 0) groups.emplace_back(textOf(row["care_level"]), living);
        }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    int64_t largest = groups.empty() ? 1 : std::max<int64_t>(groups.front().second, 1);
    json levels = json::array();
    for (const auto& [name, value] : groups)
        levels.push_back({{"name", name}, {"value", value}, {"percent", value * 100 / largest}});

    json trend = json::array();
    for (const auto& day : d.week) {
        auto it = r.days.find(day);
        DayCount c = it == r.days.end() ? DayCount{} : it->second;
        trend.push_back({{"date", day},
                         {"label", day.substr(5)},
                         {"total", c.total},
                         {"done", c.done},
                         {"rate", c.total > 0 ? c.done * 100 / c.total : 0}});
    }
    DayCount today = r.days.count(d.today) ? r.days.at(d.today) : DayCount{};

    int64_t beds = figure(r.beds, "beds"), occupied = figure(r.beds, "occupied");
    int64_t abnormal = figure(r.vitals, "abnormal"), handled = figure(r.vitals, "handled");
    int64_t receivable = figure(r.bills, "receivable"), received = figure(r.bills, "received");
    int64_t surveys = figure(r.satisfaction, "n");
    int64_t satisfaction = 0;
    if (surveys > 0 && r.satisfaction.is_object() && r.satisfaction["total"].is_number())
        satisfaction = static_cast<int64_t>(std::floor(r.satisfaction["total"].get<double>() / surveys + 0.5));

    json metrics = {
        {"residents", residents},
        {"beds", beds},
        {"occupied", occupied},
        {"occupancy", percentOneDecimal(occupied, beds)},
        {"staff_on", figure(r.staff, "staff_on")},
        {"nurses", figure(r.staff, "nurses")},
        {"doctors", figure(r.staff, "doctors")},
        {"task_total", today.total},
        {"task_done", today.done},
        {"overdue", today.overdue},
        {"abnormal", abnormal},
        {"handled", handled},
        {"handled_left", abnormal - handled},
        {"new_in", newIn},
        {"move_out", moveOut},
        {"levels", static_cast<int64_t>(groups.size())},
        {"receivable", receivable},
        {"received", received},
        {"received_rate", percentOneDecimal(received, receivable)},
        {"satisfaction", satisfaction},
        {"satisfaction_count", surveys},
    };

    const int64_t counts[] = {today.overdue,
                              abnormal - handled,
                              figure(r.todos, "dispense"),
                              figure(r.todos, "incidents"),
                              figure(r.todos, "bills"),
                              figure(r.todos, "plans")};
    json todos = json::array();
    for (size_t i = 0; i < std::size(kTodos); ++i) {
        if (counts[i] <= 0) continue;
        const Todo& t = kTodos[i];
        todos.push_back({{"level", t.level},
                         {"title", fmt::format(fmt::runtime(t.title), counts[i])},
                         {"desc", t.desc},
                         {"action", t.action},
                         {"page", t.page}});
    }

    return {{"metrics", metrics}, {"levels", levels},
            {"trend", trend},     {"recent", r.recent.is_array() ? r.recent : json::array()},
            {"todos", todos},     {"quick", quickEntries()}};
}

void dashboard(Ctx& c) {
    // Late and missed tasks are marked first, so the overdue figures are current; a refresh that fails
    // leaves the marks as they were and the page still shows.
    try {
        c.write("刷新护理任务状态失败", [](Conn& tx) { care::refreshTaskStatuses(tx); });
    } catch (const Failure&) {
    }
    Dates d = datesNow();
    auto scope = elderScope(c);
    Read r;
    try {
        r = c.read("查询工作台数据失败", [&](Conn& tx) { return readFigures(tx, d, scope); });
    } catch (const Failure&) {
        // Not even the connection: every figure shows 0 and the lists are empty.
    }
    c.ok(answer(r, d));
}

}  // namespace

void registerDashboardRoutes(Server& s) {
    s.get("/dashboard", session(), dashboard);
}

}  // namespace hw::api
