// Care plans in numbered versions and the care-item catalogue; the daily care tasks generated from
// the plans in force, their status refresh, confirmation and supplementary records; shift handovers.
#include "api/care.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <span>
#include <unordered_set>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"
#include "util/clock.h"

namespace hw::api {

namespace care {

std::vector<std::string> splitCareItems(std::string_view items) {
    static constexpr std::string_view kSeparators[] = {"、", "，", ",", "；", ";", "\n", "/"};
    std::vector<std::string> out;
    size_t start = 0;
    auto take = [&](size_t end) {
        std::string name = trim(items.substr(start, end - start));
        if (!name.empty()) out.push_back(std::move(name));
    };
    // Byte-wise matching is safe: a UTF-8 sequence never begins inside another character.
    for (size_t i = 0; i < items.size();) {
        size_t len = 0;
        for (auto sep : kSeparators)
            if (items.substr(i, sep.size()) == sep) {
                len = sep.size();
                break;
            }
        if (len == 0) {
            ++i;
            continue;
        }
        take(i);
        i += len;
        start = i;
    }
    take(items.size());
    return out;
}

std::string shiftOf(std::string_view time) {
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    size_t colon = time.size() == 4 ? 1 : time.size() == 5 ? 2 : 0;
    bool reads = colon > 0 && time[colon] == ':' && digit(time[0]) && (colon == 1 || digit(time[1])) &&
                 digit(time[colon + 1]) && digit(time[colon + 2]);
    if (!reads) return "早班";
    int hour = colon == 1 ? time[0] - '0' : (time[0] - '0') * 10 + (time[1] - '0');
    int minute = (time[colon + 1] - '0') * 10 + (time[colon + 2] - '0');
    if (hour > 23 || minute > 59) return "早班";
    if (hour >= 7 && hour <= 14) return "早班";
    if (hour >= 15 && hour <= 22) return "中班";
    return "夜班";
}

const std::vector<std::string>& defaultItems(std::string_view level) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> kByLevel = {
        {"专护", {"生命体征测量", "协助服药", "鼻饲喂食", "翻身拍背", "口腔护理", "皮肤护理", "夜间巡视"}},
        {"介护二级", {"生命体征测量", "协助服药", "协助进食", "翻身拍背", "压疮换药", "跌倒防范巡查"}},
        {"介护一级", {"生命体征测量", "协助服药", "协助进食", "翻身拍背", "协助如厕"}},
        {"介助", {"生命体征测量", "协助服药", "协助如厕", "跌倒防范巡查"}},
    };
    static const std::vector<std::string> kSelfCare = {"生命体征测量", "协助服药"};
    auto it = kByLevel.find(level);
    return it == kByLevel.end() ? kSelfCare : it->second;
}

std::string nextVersionNo(std::string_view planNo, int64_t n) {
    size_t at = planNo.find("-V");
    std::string_view base = at != std::string_view::npos && at > 0 ? planNo.substr(0, at) : planNo;
    return fmt::format("{}-V{}", base, n);
}

int64_t refreshTaskStatuses(Conn& tx) {
    std::string day = today();
    // "plan_time <" is the index range (every writer stores "YYYY-MM-DD HH:MM:SS", for which it says
    // the same as the datetime() comparison); datetime() keeps a time SQLite cannot read pending.
    int64_t moved = tx.exec(
        "UPDATE care_task SET status='超时',updated_at=datetime('now','localtime') "
        "WHERE status='待执行' AND task_date=? AND plan_time<datetime('now','localtime','-30 minutes') "
        "AND datetime(plan_time)<datetime('now','localtime','-30 minutes')",
        {day});
    moved += tx.exec(
        "UPDATE care_task SET status='漏项',updated_at=datetime('now','localtime') "
        "WHERE (status='待执行' OR status='超时') AND task_date<?",
        {day});
    return moved;
}

}  // namespace care

namespace {

constexpr std::string_view kPlanModule = "照护计划";
constexpr std::string_view kTaskModule = "护理执行记录";

const Columns kPlanColumns = {
    {"plan_no"},
    {"elder_id", Kind::Integer, "长者"},
    {"level", Kind::Text, "护理等级"},
    {"items", Kind::Text, "照护项目"},
    {"effective_from", Kind::Date, "生效日期"},
    {"maker", Kind::Text, "制定人"},
    {"status"},
    {"next_review", Kind::Date, "下次复评"},
    {"version", Kind::Integer},
    {"note", Kind::Text, "计划说明"},
};
const Columns kHandoverColumns = {
    {"shift", Kind::Text, "班次"},
    {"floor", Kind::Text, "楼层"},
    {"key_elders", Kind::Text, "重点长者"},
    {"pending", Kind::Text, "待处理事项"},
    {"stock_note", Kind::Text, "药品/耗材余量"},
    {"operator"},
};

// ---- care plans ----

// The lists join the resident and its room for their columns; only a search by name or room needs
// them in the count (the scope is a condition on the list's own resident column).
constexpr std::string_view kPlansWithResident =
    "care_plan p LEFT JOIN elder e ON e.id=p.elder_id LEFT JOIN room r ON r.id=e.room_id";
constexpr std::string_view kTasksWithResident =
    "care_task t LEFT JOIN elder e ON e.id=t.elder_id LEFT JOIN room r ON r.id=e.room_id";

// The figures over every plan. A version is due for review when it is "待复评", or when it is in force
// and its next review date (a non-empty text) is today (?1) or earlier; an archived version has been
// replaced and is never due. Archived versions pile up with the years, so nothing here walks them: the
// total is the table's count, each other figure an index range over the versions still open, the
// archived ones the difference. With no plan at all the figures but the total are null.
constexpr const char* kPlanStats =
    "SELECT total,CASE WHEN total THEN running END AS running,CASE WHEN total THEN due END AS due,"
    "CASE WHEN total THEN total-unarchived END AS archived FROM (SELECT "
    "(SELECT COUNT(*) FROM care_plan) AS total,"
    "(SELECT COUNT(*) FROM care_plan WHERE status='执行中') AS running,"
    "(SELECT COUNT(*) FROM care_plan WHERE status='待复评')+(SELECT COUNT(*) FROM care_plan "
    "WHERE status='执行中' AND next_review>'' AND next_review<=?1) AS due,"
    "(SELECT COUNT(*) FROM care_plan WHERE status<'已归档')+"
    "(SELECT COUNT(*) FROM care_plan WHERE status>'已归档') AS unarchived)";

void listPlans(Ctx& c) {
    std::string q = trim(c.query("q"));
    Where w;
    w.like({"p.plan_no", "e.name", "r.room_no"}, q);
    w.eq("p.status", c.filter("status")).eq("p.level", c.filter("level"));
    if (auto elderId = parsePositive(trim(c.query("elder_id")))) w.add(" AND p.elder_id=?", {*elderId});
    auto [scope, scopeArgs] = elderScopeOn(c, "p.elder_id");
    w.add(scope, scopeArgs);
    Page p = c.page();
    c.ok(c.read("查询照护计划失败", [&](Conn& tx) {
        json d = listPage(tx,
                          "SELECT p.*,e.name AS elder_name,e.elder_no AS elder_no,COALESCE(r.room_no,'') AS room_no,"
                          "e.care_level AS elder_level",
                          kPlansWithResident, w, "p.status='执行中' DESC,p.id DESC", p, RowsAs::Text);
        d["stats"] = tx.one(kPlanStats, {today()});
        return d;
    }));
}

void createPlan(Ctx& c) {
    json b = c.body("表单数据格式不正确");
    int64_t elderId = intField(b, "elder_id", "长者");
    std::string level = textField(b, "level", "护理等级"), items = textField(b, "items", "照护项目");
    if (elderId <= 0 || level.empty() || items.empty()) fail(400, "VALIDATION", "长者、护理等级与照护项目不能为空");
    json v = {{"elder_id", elderId},
              {"level", level},
              {"items", items},
              {"effective_from", dateField(b, "effective_from", "生效日期")},
              {"maker", textOr(b, "maker", c.session().Name, "制定人")},
              {"status", "执行中"},
              {"next_review", dateField(b, "next_review", "下次复评")},
              {"version", 1},
              {"note", textField(b, "note", "计划说明")}};
    if (textOf(v["effective_from"]).empty()) v["effective_from"] = today();

    std::string planNo;
    int64_t id = c.write("保存照护计划失败", [&](Conn& tx) {
        requireRow(tx, "SELECT 1 FROM elder WHERE id=? AND is_deleted=0", {elderId}, "长者不存在", 400);
        // Numbered from the largest row id under the write lock, so two creations never share one.
        planNo = documentNumber(tx, "care_plan", "HW", 4);
        v["plan_no"] = planNo;
        return insertRow(tx, "care_plan", v, kPlanColumns);
    });
    c.audit(kPlanModule, "新增", planNo, "", "护理等级 " + level);
    c.ok({{"id", id}, {"plan_no", planNo}});
}

// What a new version takes from the request; an empty text keeps the replaced version's value.
struct VersionChange {
    std::string level, items, nextReview, note;
};

struct NewVersion {
    int64_t id = 0;
    std::string planNo, oldPlanNo;
    int64_t version = 0, oldVersion = 0;
};

// Archives the version and writes its successor, inside the caller's transaction: when the insert
// fails (the number is taken) the archive is rolled back with it and the old version stays in force.
NewVersion writeVersion(Conn& tx, int64_t oldId, const VersionChange& change, const std::string& maker) {
    json old = requireRow(tx, "SELECT plan_no,elder_id,level,items,next_review,version FROM care_plan WHERE id=?",
                          {oldId}, "照护计划不存在");
    NewVersion out;
    out.oldPlanNo = trim(textOf(old["plan_no"]));
    out.oldVersion = toInt(old["version"]);
    out.version = out.oldVersion + 1;
    out.planNo = care::nextVersionNo(out.oldPlanNo, out.version);
    auto keep = [&](const std::string& given, const char* key) {
        return given.empty() ? trim(textOf(old[key])) : given;
    };
    tx.exec("UPDATE care_plan SET status='已归档',updated_at=datetime('now','localtime') WHERE id=?", {oldId});
    out.id = tx.insert(
        "INSERT INTO care_plan(plan_no,elder_id,level,items,effective_from,maker,status,next_review,version,note) "
        "VALUES(?,?,?,?,?,?,'执行中',?,?,?)",
        {out.planNo, old["elder_id"], keep(change.level, "level"), keep(change.items, "items"), today(), maker,
         keep(change.nextReview, "next_review"), out.version, change.note});
    return out;
}

void adjustPlan(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    VersionChange change{textField(b, "level", "护理等级"), textField(b, "items", "照护项目"),
                         dateField(b, "next_review", "下次复评"), "计划调整生成新版本"};
    // The page's change reason ("将写入新版本记录") goes into the new version's note.
    if (std::string reason = textField(b, "reason", "变更原因"); !reason.empty()) change.note += "：" + reason;
    NewVersion v =
        c.write("保存照护计划新版本失败", [&](Conn& tx) { return writeVersion(tx, id, change, c.session().Name); });
    c.audit(kPlanModule, "新增补录", v.oldPlanNo, fmt::format("版本 V{}", v.oldVersion), "生成新版本 " + v.planNo);
    c.ok({{"id", v.id}, {"plan_no", v.planNo}, {"version", v.version}});
}

void reviewPlan(Ctx& c) {
    int64_t id = c.pathID();
    // A body that cannot be read counts as empty.
    json b = c.bodyOrNull();
    VersionChange change{textField(b, "level", "护理等级"), textField(b, "items", "照护项目"),
                         dateField(b, "next_review", "下次复评"), "复评：" + textField(b, "note", "复评说明")};
    NewVersion v = c.write("保存复评计划失败", [&](Conn& tx) {
        // The reviewed version's date is not carried over: the next review is a month from today.
        if (change.nextReview.empty())
            change.nextReview = textOf(tx.scalar("SELECT date('now','localtime','+30 days')"));
        return writeVersion(tx, id, change, c.session().Name);
    });
    c.audit(kPlanModule, "复评", v.oldPlanNo, "", "复评生成 " + v.planNo);
    c.ok({{"id", v.id}, {"plan_no", v.planNo}});
}

void listItems(Ctx& c) {
    c.ok(c.read("查询护理项目失败", [](Conn& tx) { return tx.rows("SELECT * FROM care_item ORDER BY category,id"); }));
}

// ---- care tasks ----

// The status refresh before a read. Its failure leaves the statuses as they were and the read goes
// on: a list with yesterday's marks beats no list at all (the step has logged the reason).
void refreshBeforeReading(Ctx& c) {
    try {
        c.write("刷新护理任务状态失败", [](Conn& tx) { care::refreshTaskStatuses(tx); });
    } catch (const Failure&) {
    }
}

void listTasks(Ctx& c) {
    refreshBeforeReading(c);
    // Absent means today; present but empty matches no task.
    std::string date = c.hasQuery("date") ? trim(c.query("date")) : today();
    Where w;
    w.add(" AND t.task_date=?", {date});
    w.eq("t.shift", c.filter("shift")).eq("t.status", c.filter("status"));
    // The residents whose name or room matches are found among the residents first: the day's tasks
    // (ten thousand in a large home) are then searched, and counted, without joining each one.
    if (std::string q = trim(c.query("q")); !q.empty()) {
        std::string pattern = likePattern(q);
        w.add(
            " AND (t.item_name LIKE ? ESCAPE '\\' OR t.task_no LIKE ? ESCAPE '\\' OR t.elder_id IN "
            "(SELECT se.id FROM elder se LEFT JOIN room sr ON sr.id=se.room_id "
            "WHERE se.name LIKE ? ESCAPE '\\' OR sr.room_no LIKE ? ESCAPE '\\'))",
            {pattern, pattern, pattern, pattern});
    }
    auto elderId = parsePositive(trim(c.query("elder_id")));
    if (elderId) w.add(" AND t.elder_id=?", {*elderId});
    // Only the day, for everyone: its count is the day's figure below.
    const bool wholeDay = w.args.size() == 1;
    auto [scope, scopeArgs] = elderScopeOn(c, "t.elder_id");
    w.add(scope, scopeArgs);
    Page p = c.page();
    c.ok(c.read("查询护理任务失败", [&](Conn& tx) {
        // The day's figures from its summary rows (a few per status), whatever the filters and the scope.
        json stats = tx.one(
            "SELECT COALESCE(SUM(tasks),0) AS total,SUM(CASE WHEN status='已完成' THEN tasks ELSE 0 END) AS done,"
            "SUM(CASE WHEN status='待执行' THEN tasks ELSE 0 END) AS pending,"
            "SUM(CASE WHEN status IN ('超时','漏项') THEN tasks ELSE 0 END) AS overdue,"
            "SUM(CASE WHEN is_supplement=1 THEN tasks ELSE 0 END) AS supplement FROM care_task_day WHERE task_date=?",
            {date});
        std::optional<int64_t> total;
        if (wholeDay && scope.empty()) total = toInt(stats["total"]);
        // One resident's day comes from the resident's index and is sorted there ("+": not walked in
        // planned-time order through the whole day).
        json d =
            listPage(tx,
                     "SELECT t.*,COALESCE(e.name,'') AS elder_name,COALESCE(e.elder_no,'') AS elder_no,"
                     "COALESCE(e.care_level,'') AS care_level,COALESCE(r.room_no,'') AS room_no,"
                     "COALESCE(r.floor,'') AS floor",
                     kTasksWithResident, w, elderId ? "+t.plan_time,t.id" : "t.plan_time,t.id", p, RowsAs::Text, total);
        d["date"] = date;
        d["stats"] = std::move(stats);
        return d;
    }));
}

// One task to be generated, kept small: a day of a large home has ten thousand of them, and several
// requests may hold theirs at once. Its number and planned time follow from these fields.
struct PlannedTask {
    std::string itemName, point;  // the catalogue item and its time point "HH:MM"
    int64_t elderId = 0, planId = 0;
    size_t item = 0, time = 0;  // the item's position in the plan and the point's among its times, from 1
};

std::string taskNumber(const PlannedTask& t, std::string_view digits) {
    return fmt::format("HL-{}-P{}-{}-{}", digits, t.planId, t.item, t.time);
}

// The tasks of one plan on one day: per item (its position j) and per time point of the item's
// catalogue times (its position k, empty pieces counted too).
void planTasks(const json& plan, const std::map<std::string, std::string>& timesOf, std::vector<PlannedTask>& out) {
    int64_t planId = toInt(plan["id"]);
    std::vector<std::string> items = care::splitCareItems(trim(textOf(plan["items"])));
    if (items.empty()) items = care::defaultItems(trim(textOf(plan["level"])));
    for (size_t j = 0; j < items.size(); ++j) {
        auto it = timesOf.find(items[j]);
        std::string times = it == timesOf.end() || it->second.empty() ? "08:00" : it->second;
        size_t k = 0, start = 0;
        for (;;) {
            size_t comma = times.find(',', start);
            ++k;
            std::string point = trim(std::string_view(times).substr(start, comma - start));
            if (!point.empty()) out.push_back({items[j], std::move(point), toInt(plan["elder_id"]), planId, j + 1, k});
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
}

// Rows per transaction while generating: large enough to be quick, small enough that other requests
// get the connection between batches. Within one, the tasks go in by statements of many rows.
constexpr size_t kGenerateBatch = 2000;
constexpr size_t kRowsPerInsert = 50;

std::string insertTasksSql(size_t rows) {
    std::string sql =
        "INSERT OR IGNORE INTO care_task(task_no,elder_id,plan_id,item_name,shift,plan_time,task_date,status,"
        "is_supplement) VALUES";
    for (size_t i = 0; i < rows; ++i) sql += i ? ",(?,?,?,?,?,?,?,'待执行',0)" : "(?,?,?,?,?,?,?,'待执行',0)";
    return sql;
}

// Inserts the tasks whose numbers are new (an existing number is left as it is, so generating again
// adds only what is new); answers how many were added.
int64_t insertTasks(Conn& tx, std::span<const PlannedTask> tasks, const std::string& date, std::string_view digits) {
    static const std::string many = insertTasksSql(kRowsPerInsert), one = insertTasksSql(1);
    int64_t added = 0;
    Args args;
    auto add = [&](const PlannedTask& t) {
        args.insert(args.end(), {taskNumber(t, digits), t.elderId, t.planId, t.itemName, care::shiftOf(t.point),
                                 date + " " + t.point + ":00", date});
    };
    size_t i = 0;
    for (; i + kRowsPerInsert <= tasks.size(); i += kRowsPerInsert) {
        args.clear();
        for (size_t k = i; k < i + kRowsPerInsert; ++k) add(tasks[k]);
        added += tx.exec(many, args);
    }
    for (; i < tasks.size(); ++i) {
        args.clear();
        add(tasks[i]);
        added += tx.exec(one, args);
    }
    return added;
}

void generateTasks(Ctx& c) {
    json b = c.bodyOrNull();
    std::string date = dateField(b, "date", "任务日期");
    if (date.empty()) date = today();

    std::string digits = date;
    std::erase(digits, '-');
    // One generation at a time: each holds a day's planned tasks (megabytes in a large home) until its
    // inserts are done, and the inserts queue for the one writer anyway.
    static std::mutex generating;
    std::lock_guard one(generating);
    std::vector<PlannedTask> tasks;
    int64_t existing = 0;
    c.read("读取照护计划失败", [&](Conn& tx) {
        json plans = tx.rows(
            "SELECT p.id,p.elder_id,p.level,p.items FROM care_plan p JOIN elder e ON e.id=p.elder_id "
            "WHERE p.status='执行中' AND e.status='在住' AND e.is_deleted=0");
        if (plans.empty()) fail(400, "VALIDATION", "当前没有执行中的照护计划，无法生成护理任务");
        // Without the catalogue every item gets its one task at 08:00.
        std::map<std::string, std::string> timesOf;
        try {
            tx.each("SELECT item_name,times FROM care_item", {}, [&](const db::Row& r) {
                timesOf[trim(r.text(0))] = trim(r.text(1));
                return true;
            });
        } catch (const db::Error&) {
            timesOf.clear();
        }
        for (const auto& plan : plans) planTasks(plan, timesOf, tasks);
        // The day's numbers taken already, from one range of the number index: they would be ignored
        // anyway, so only the others go to the inserts (which still ignore a number taken meanwhile).
        std::string first = "HL-" + digits + "-P", last = "HL-" + digits + "-Q";
        std::unordered_set<std::string> taken;
        tx.each("SELECT task_no FROM care_task WHERE task_no>=? AND task_no<?", {first, last}, [&](const db::Row& r) {
            taken.emplace(r.text(0));
            return true;
        });
        existing = static_cast<int64_t>(
            std::erase_if(tasks, [&](const PlannedTask& t) { return taken.count(taskNumber(t, digits)) > 0; }));
    });

    int64_t created = 0, skipped = existing;
    for (size_t from = 0; from < tasks.size(); from += kGenerateBatch) {
        auto batch = std::span<const PlannedTask>(tasks).subspan(from, std::min(kGenerateBatch, tasks.size() - from));
        int64_t added = c.write("生成护理任务失败", [&](Conn& tx) { return insertTasks(tx, batch, date, digits); });
        created += added;
        skipped += static_cast<int64_t>(batch.size()) - added;
    }
    c.audit(kTaskModule, "生成任务", date, "", fmt::format("新增 {} 项，已存在 {} 项", created, skipped));
    c.ok({{"created", created}, {"skipped", skipped}, {"date", date}});
}

// Seconds from a local time "YYYY-MM-DD HH:MM:SS" to now on the program's clock; nullopt when the
// text does not read as one.
std::optional<int64_t> secondsSince(std::string_view stamp) {
    namespace chr = std::chrono;
    if (stamp.size() != 19 || !util::isDateTime(stamp)) return std::nullopt;
    auto at = [&](size_t pos) { return (stamp[pos] - '0') * 10 + (stamp[pos + 1] - '0'); };
    chr::local_seconds planned = chr::local_days{*util::parseDate(stamp.substr(0, 10))} + chr::hours{at(11)} +
                                 chr::minutes{at(14)} + chr::seconds{at(17)};
    std::tm n = util::localNow();
    chr::local_seconds current = chr::local_days{chr::year{n.tm_year + 1900} / (n.tm_mon + 1) / n.tm_mday} +
                                 chr::hours{n.tm_hour} + chr::minutes{n.tm_min} + chr::seconds{n.tm_sec};
    return (current - planned).count();
}

constexpr int64_t kLateAfter = 30 * 60;

void confirmTask(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    std::string observe = textField(b, "observe", "观察结果");
    if (observe.empty()) fail(400, "VALIDATION", "执行留痕需填写观察结果");
    std::string remark = textField(b, "remark", "备注");
    std::string taskNo = c.write("确认护理任务失败", [&](Conn& tx) {
        json t = requireRow(tx, "SELECT task_no,status,plan_time FROM care_task WHERE id=?", {id}, "护理任务不存在");
        std::string status = trim(textOf(t["status"]));
        if (status == "已完成") fail(400, "VALIDATION", "该任务已完成，如需修正请新增补录");
        // A task with a supplementary record already has its outcome.
        if (status == "已补录") fail(400, "VALIDATION", "该任务已补录，不能再确认执行");
        auto late = secondsSince(textOf(t["plan_time"]));
        std::string stored = remark;
        if (late && *late > kLateAfter) stored = remark.empty() ? "超时确认" : "超时确认；" + remark;
        std::string at = now();
        tx.exec("UPDATE care_task SET status='已完成',exec_at=?,operator=?,observe=?,remark=?,updated_at=? WHERE id=?",
                {at, c.session().Name, observe, stored, at, id});
        return textOf(t["task_no"]);
    });
    c.audit(kTaskModule, "确认", taskNo, "待执行", "已完成：" + observe);
    c.ok();
}

// The time the care was given, as the supplement dialog sends it; now when not sent.
std::string givenAt(const json& b) {
    std::string at = textField(b, "exec_at", "补录执行时间");
    if (at.empty()) return now();
    if (!util::isDateTime(at)) fail(400, "VALIDATION", "补录执行时间不是有效日期时间");
    if (at.size() == 16) at += ":00";
    if (at > now()) fail(400, "VALIDATION", "补录执行时间不能晚于当前时间");
    return at;
}

void supplementTask(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    std::string observe = textField(b, "observe", "观察结果"), reason = textField(b, "reason", "补录原因");
    if (observe.empty() || reason.empty()) fail(400, "VALIDATION", "补录需填写执行观察与补录原因");
    std::string execAt = givenAt(b);
    int64_t unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(util::currentTime().time_since_epoch()).count();
    json task = c.write("补录失败", [&](Conn& tx) {
        json t = requireRow(tx, "SELECT * FROM care_task WHERE id=?", {id}, "护理任务不存在");
        // One supplementary record per task: a second (or a concurrent one) is refused.
        if (trim(textOf(t["status"])) == "已补录") fail(400, "VALIDATION", "该任务已补录，不能重复补录");
        std::string no = textOf(t["task_no"]) + "-B" + std::to_string(unixSeconds % 100000);
        std::string at = now();
        tx.insert(
            "INSERT INTO care_task(task_no,elder_id,plan_id,item_name,shift,plan_time,task_date,status,exec_at,"
            "operator,observe,is_supplement,supplement_reason,created_at,updated_at) "
            "VALUES(?,?,?,?,?,?,?,'已完成',?,?,?,1,?,?,?)",
            {no, t["elder_id"], t["plan_id"], t["item_name"], t["shift"], t["plan_time"], t["task_date"], execAt,
             c.session().Name, observe, reason, at, at});
        tx.exec("UPDATE care_task SET status='已补录',updated_at=? WHERE id=?", {at, id});
        return t;
    });
    c.audit(kTaskModule, "漏项补录", textOf(task["task_no"]), trim(textOf(task["status"])), "补录原因：" + reason);
    c.ok();
}

// ---- handovers ----

void listHandovers(Ctx& c) {
    // Free-text notes about any resident, on a page the family menu does not have.
    refuseFamily(c);
    c.ok(c.read("查询交接班记录失败", [](Conn& tx) {
        return tx.rows("SELECT * FROM shift_handover ORDER BY handover_at DESC,id DESC LIMIT 50");
    }));
}

void createHandover(Ctx& c) {
    constexpr const char* kRule = "请选择班次并填写交接内容";
    json b = c.body(kRule, "VALIDATION");
    std::string shift = textField(b, "shift", "班次");
    if (shift.empty()) fail(400, "VALIDATION", kRule);
    json v = {{"shift", shift},
              {"floor", textOr(b, "floor", c.session().Floor, "楼层")},
              {"key_elders", textField(b, "key_elders", "重点长者")},
              {"pending", textField(b, "pending", "待处理事项")},
              {"stock_note", textField(b, "stock_note", "药品/耗材余量")},
              {"operator", c.session().Name}};
    int64_t id =
        c.write("保存交接班记录失败", [&](Conn& tx) { return insertRow(tx, "shift_handover", v, kHandoverColumns); });
    c.audit(kTaskModule, "交接班", shift, "", "提交交接班记录");
    c.ok({{"id", id}});
}

}  // namespace

void registerCareRoutes(Server& s) {
    s.get("/care-plans", session(), listPlans);
    s.post("/care-plans", gate("care_plans"), createPlan);
    s.put("/care-plans/:id", gate("care_plans"), adjustPlan);
    s.post("/care-plans/:id/review", gate("care_plans"), reviewPlan);
    s.get("/care-items", session(), listItems);
    s.get("/care-tasks", session(), listTasks);
    s.post("/care-tasks/generate", gate("care_tasks"), generateTasks);
    s.post("/care-tasks/:id/confirm", gate("care_tasks"), confirmTask);
    s.post("/care-tasks/:id/supplement", gate("care_tasks"), supplementTask);
    s.get("/handovers", session(), listHandovers);
    s.post("/handovers", gate("care_tasks"), createHandover);
}

}  // namespace hw::api
