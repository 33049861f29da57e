// The eight statistical reports: one grouped query and one summary query each, computed on every
// request from the live tables, shown as a table and downloadable as CSV.
#include <algorithm>

#include "api/access.h"
#include "api/csv.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

struct Column {
    const char* key;
    const char* label;
};

// What a report's queries are bound to, worked out once per request.
struct Period {
    std::string month;     // "YYYY-MM", the local month
    std::string firstDay;  // "YYYY-MM-01"
};

struct Report {
    const char* type;
    const char* title;
    std::vector<Column> columns;
    // Grouped rows; "{scope}" is replaced by the session's resident scope (reports over residents only).
    const char* rowsSql;
    const char* summarySql;
    // The arguments of each query, in placeholder order (the scope's own follow the row arguments).
    Args (*rowArgs)(const Period&);
    Args (*summaryArgs)(const Period&);
};

Args none(const Period&) {
    return {};
}
Args month(const Period& p) {
    return {p.month};
}
Args firstDay(const Period& p) {
    return {p.firstDay};
}
Args monthTwice(const Period& p) {
    return {p.month, p.month};
}

const std::vector<Report>& reports() {
    static const std::vector<Report> table = {
        {"elder-stats",
         "长者统计",
         {{"care_level", "护理等级"},
          {"total", "人数"},
          {"in_house", "在住"},
          {"male", "男"},
          {"female", "女"},
          {"avg_age", "平均年龄"},
          {"new_month", "本月新入住"}},
         "SELECT care_level, COUNT(*) AS total, "
         "SUM(CASE WHEN status='在住' THEN 1 ELSE 0 END) AS in_house, "
         "SUM(CASE WHEN gender='男' THEN 1 ELSE 0 END) AS male, "
         "SUM(CASE WHEN gender='女' THEN 1 ELSE 0 END) AS female, "
         "ROUND(AVG((julianday('now','localtime')-julianday(birth_date))/365.25),1) AS avg_age, "
         "SUM(CASE WHEN substr(admit_date,1,7)=? THEN 1 ELSE 0 END) AS new_month "
         "FROM elder WHERE is_deleted=0 GROUP BY care_level ORDER BY total DESC",
         "SELECT COUNT(*) AS total, SUM(CASE WHEN status='在住' THEN 1 ELSE 0 END) AS in_house, "
         "SUM(CASE WHEN status='请假' THEN 1 ELSE 0 END) AS leave_count, "
         "SUM(CASE WHEN status='退住' THEN 1 ELSE 0 END) AS out_count FROM elder WHERE is_deleted=0",
         month,
         none},
        {"occupancy",
         "床位使用率",
         {{"floor", "楼层"}, {"beds", "床位数"}, {"occupied", "在住"}, {"free", "空置"}, {"rate", "使用率"}},
         "SELECT r.floor AS floor, COUNT(*) AS beds, "
         "SUM(CASE WHEN b.status='在住' THEN 1 ELSE 0 END) AS occupied, "
         "SUM(CASE WHEN b.status='空置' THEN 1 ELSE 0 END) AS free, "
         "ROUND(SUM(CASE WHEN b.status='在住' THEN 1 ELSE 0 END)*100.0/COUNT(*),1) AS rate "
         "FROM bed b JOIN room r ON r.id=b.room_id GROUP BY r.floor ORDER BY r.floor",
         "SELECT COUNT(*) AS beds, SUM(CASE WHEN status='在住' THEN 1 ELSE 0 END) AS occupied, "
         "SUM(CASE WHEN status='空置' THEN 1 ELSE 0 END) AS free FROM bed",
         none,
         none},
        {"care-workload",
         "护理工作量",
         {{"operator", "执行人"},
          {"done", "完成项"},
          {"supplement", "补录"},
          {"late", "超时确认"},
          {"elders", "服务长者"},
          {"days", "出勤天数"}},
         // From the per-operator summary the task triggers keep (schema.sql): a month of tasks is
         // hundreds of thousands of rows, its summary a few thousand. "month >= this month" selects
         // the same tasks as "task_date >= its first day".
         "SELECT w.operator AS operator, w.done AS done, w.supplement AS supplement, w.late AS late, "
         "w.elders AS elders, d.days AS days FROM "
         "(SELECT operator, SUM(done) AS done, SUM(supplement) AS supplement, SUM(late) AS late, "
         "COUNT(DISTINCT elder_id) AS elders FROM care_work_elder WHERE month>=? GROUP BY operator) w "
         "JOIN (SELECT operator, COUNT(DISTINCT task_date) AS days FROM care_work_day WHERE month>=? "
         "GROUP BY operator) d ON d.operator=w.operator ORDER BY done DESC",
         // The day summaries of the task triggers: a row exists only while it counts tasks, so no rows
         // means no tasks (total 0, the rest null).
         "SELECT COALESCE(SUM(tasks),0) AS total, SUM(CASE WHEN status='已完成' THEN tasks ELSE 0 END) AS done, "
         "SUM(CASE WHEN status IN ('超时','漏项') THEN tasks ELSE 0 END) AS overdue, "
         "SUM(CASE WHEN is_supplement=1 THEN tasks ELSE 0 END) AS supplement FROM care_task_day WHERE task_date>=?",
         monthTwice,
         firstDay},
        {"vitals",
         "体征异常统计",
         {{"elder_name", "长者"},
          {"room_no", "房号"},
          {"abnormal", "异常次数"},
          {"unhandled", "未处置"},
          {"last_at", "最近异常时间"}},
         // From the per-resident tally the reading triggers keep (schema.sql): one row per resident with
         // abnormal readings instead of every abnormal reading of the history. Residents of equal counts
         // come in resident order, as grouping the readings gave them.
         "SELECT e.name AS elder_name, COALESCE(r.room_no,'') AS room_no, t.abnormal AS abnormal, "
         "t.unhandled AS unhandled, t.last_at AS last_at "
         "FROM vital_alert_tally t LEFT JOIN elder e ON e.id=t.elder_id LEFT JOIN room r ON r.id=e.room_id "
         "WHERE 1=1{scope} ORDER BY abnormal DESC, t.elder_id",
         // No abnormal reading: no tally rows, so 0 readings, 0 residents and a null sum of the unhandled.
         "SELECT COALESCE(SUM(abnormal),0) AS abnormal, SUM(unhandled) AS unhandled, COUNT(elder_id) AS elders "
         "FROM vital_alert_tally",
         none,
         none},
        {"incidents",
         "不良事件报表",
         {{"type", "事件类型"},
          {"level", "等级"},
          {"count", "发生数"},
          {"closed", "已闭环"},
          {"open", "未闭环"},
          {"overdue", "超时未告知"}},
         "SELECT type, level, COUNT(*) AS count, SUM(CASE WHEN status='已闭环' THEN 1 ELSE 0 END) AS closed, "
         "SUM(CASE WHEN status='已闭环' THEN 0 ELSE 1 END) AS open, "
         "SUM(CASE WHEN level IN ('Ⅰ级','Ⅱ级') AND COALESCE(notified_at,'')='' "
         "AND datetime(occur_at)<datetime('now','localtime','-1 day') THEN 1 ELSE 0 END) AS overdue "
         "FROM incident GROUP BY type, level ORDER BY count DESC",
         "SELECT COUNT(*) AS total, SUM(CASE WHEN status='已闭环' THEN 1 ELSE 0 END) AS closed, "
         "SUM(CASE WHEN status='已闭环' THEN 0 ELSE 1 END) AS open FROM incident",
         none,
         none},
        {"fee-summary",
         "收费汇总",
         {{"period", "账期"},
          {"bed", "床位费"},
          {"care", "护理费"},
          {"meal", "餐费"},
          {"medical", "医疗费"},
          {"other", "其他"},
          {"total", "应收"},
          {"paid", "实收"},
          {"outstanding", "欠费"}},
         // The 12 newest periods are found along the period index first, so only their bills are summed
         // (grouping every bill of the whole history to keep 12 periods grew with the years).
         "SELECT period, SUM(bed_fee) AS bed, SUM(care_fee) AS care, SUM(meal_fee) AS meal, "
         "SUM(medical_fee) AS medical, SUM(other_fee) AS other, SUM(total) AS total, SUM(paid_amount) AS paid, "
         "SUM(total-paid_amount) AS outstanding FROM bill WHERE total>0 AND period IN "
         "(SELECT DISTINCT period FROM bill WHERE total>0 ORDER BY period DESC LIMIT 12) "
         "GROUP BY period ORDER BY period DESC",
         "SELECT COALESCE(SUM(total),0) AS total, COALESCE(SUM(paid_amount),0) AS paid, "
         "COALESCE(SUM(total-paid_amount),0) AS outstanding, "
         "SUM(CASE WHEN status IN ('欠费','部分收') THEN 1 ELSE 0 END) AS arrears "
         "FROM bill WHERE total>0 AND period=?",
         none,
         month},
        {"satisfaction",
         "满意度统计",
         {{"quarter", "季度"},
          {"score", "平均分"},
          {"count", "样本数"},
          {"excellent", "90 分以上"},
          {"low", "80 分以下"}},
         "SELECT quarter, ROUND(AVG(score),1) AS score, COUNT(*) AS count, "
         "SUM(CASE WHEN score>=90 THEN 1 ELSE 0 END) AS excellent, "
         "SUM(CASE WHEN score<80 THEN 1 ELSE 0 END) AS low FROM satisfaction GROUP BY quarter ORDER BY quarter DESC",
         "SELECT ROUND(AVG(score),1) AS avg_score, COUNT(*) AS count FROM satisfaction",
         none,
         none},
        {"supplies",
         "物资库存与预警",
         {{"code", "编码"},
          {"name", "物资"},
          {"category", "类别"},
          {"qty", "库存"},
          {"safe_qty", "安全库存"},
          {"value", "库存金额（分）"}},
         "SELECT code, name, category, qty, safe_qty, qty*price AS value, "
         "CASE WHEN qty<safe_qty THEN 1 ELSE 0 END AS warning FROM supply ORDER BY warning DESC, name",
         "SELECT COUNT(*) AS total, SUM(CASE WHEN qty<safe_qty THEN 1 ELSE 0 END) AS warning, "
         "COALESCE(SUM(qty*price),0) AS value FROM supply",
         none,
         none},
    };
    return table;
}

const Report* findReport(const std::string& type) {
    for (const auto& r : reports())
        if (type == r.type) return &r;
    return nullptr;
}

// The one row of a summary query as [{key, value}] sorted by key; [] when the query fails.
json summaryList(db::Database& d, const std::string& sql, const Args& args) {
    json out = json::array();
    try {
        json row = d.maybeOne(sql, args);
        if (!row.is_object()) return out;
        std::vector<std::string> keys;
        for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) out.push_back({{"key", k}, {"value", row[k]}});
    } catch (const db::Error&) {
        return json::array();
    }
    return out;
}

struct Built {
    const Report* report;
    json result;
};

// reportData: the report of a type, or 400 for an unknown type or a failed row query.
Built buildReport(Ctx& c, const std::string& type) {
    const Report* r = findReport(type);
    if (!r) fail(400, "BAD_REQUEST", "报表类型不存在");
    std::string day = today();
    Period p{day.substr(0, 7), day.substr(0, 7) + "-01"};

    std::string sql = r->rowsSql;
    Args args = r->rowArgs(p);
    if (auto at = sql.find("{scope}"); at != std::string::npos) {
        auto [fragment, scopeArgs] = elderScope(c);
        sql.replace(at, 7, fragment);
        args.insert(args.end(), scopeArgs.begin(), scopeArgs.end());
    }
    json rows;
    try {
        rows = c.db().rows(sql, args);
    } catch (const db::Error& e) {
        fail(400, "BAD_REQUEST", e.what());
    }
    if (!rows.is_array()) rows = json::array();

    json columns = json::array();
    for (const auto& col : r->columns) columns.push_back({{"key", col.key}, {"label", col.label}});
    json result = {{"type", type},
                   {"title", r->title},
                   {"summary", summaryList(c.db(), r->summarySql, r->summaryArgs(p))},
                   {"columns", columns},
                   {"rows", rows}};
    return {r, std::move(result)};
}

void reportData(Ctx& c) {
    // Institution-wide figures on residents and on staff's work, on a page the family menu does not have.
    refuseFamily(c);
    c.ok(buildReport(c, c.param("type")).result);
}

// exportReport: the report as a CSV file named after its title.
void exportReport(Ctx& c) {
    csv::ensureExportAllowed(c);
    Built b = buildReport(c, c.param("type"));
    const Report& r = *b.report;
    const json& rows = b.result["rows"];

    std::string body(csv::kBom);
    std::vector<db::Value> line;
    for (const auto& col : r.columns) line.emplace_back(col.label);
    csv::appendLine(body, line.data(), line.size());
    for (const auto& row : rows) {
        line.clear();
        for (const auto& col : r.columns) {
            auto it = row.find(col.key);
            line.push_back(it == row.end() ? db::Value(nullptr) : *it);
        }
        csv::appendLine(body, line.data(), line.size());
    }
    c.audit("统计报表", "导出", r.title, "", "导出 " + std::to_string(rows.size()) + " 行");
    c.download(std::string(r.title) + ".csv", csv::kContentType, std::move(body));
}

}  // namespace

void registerReportsRoutes(Server& s) {
    s.get("/reports/:type", session(), reportData);
    s.get("/reports/:type/export", session(), exportReport);
}

}  // namespace hw::api
