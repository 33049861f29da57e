// Family contacts: visits and other contacts with their stats, and the quarterly satisfaction surveys.
#include <fmt/format.h>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

// Serves the visit register and the satisfaction surveys: two lists and three writes, registered
// as routes at the end. Each write handler takes a JSON body, checks it against a column table,
// sets some values itself, and stores the row inside c.write before the audit entry and the reply.
// Both lists narrow their rows with elderScope and run their queries inside c.read. The handlers
// share no mutable state, only the constants and the database tables.
constexpr std::string_view kModule = "家属与回访";

// Used by createVisit and updateVisit alike, for the check of the body and for the write, so a
// change here reaches both.
const Columns kVisitColumns = {
    {"record_no"},
    {"elder_id", Kind::Integer, "长者"},
    {"visitor", Kind::Text, "来访人"},
    {"relation", Kind::Text, "关系"},
    {"phone", Kind::Text, "联系电话"},
    {"type", Kind::Text, "类型"},
    {"in_at", Kind::DateTime, "到访时间"},
    {"out_at", Kind::DateTime, "离开时间"},
    {"status", Kind::Text, "状态"},
    {"operator", Kind::Text, "登记人"},
    {"note", Kind::Text, "备注"},
};
const Columns kSurveyColumns = {
    {"elder_id", Kind::Integer, "长者"},  {"quarter", Kind::Text, "季度"},   {"score", Kind::Integer, "满意度评分"},
    {"feedback", Kind::Text, "反馈意见"}, {"visitor", Kind::Text, "回访人"}, {"visit_date", Kind::Date, "回访日期"},
};

// "2026Q2" for a date in April to June 2026.
std::string quarterOf(const std::string& date) {
    // Expects YYYY-MM-DD: characters 5 and 6 are the month, and std::stoi throws when they are not
    // digits.
    int month = std::stoi(date.substr(5, 2));
    // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2, December gives
    // 11 / 3 + 1 = 4.
    return date.substr(0, 4) + "Q" + std::to_string((month - 1) / 3 + 1);
}

void listVisits(Ctx& c) {
    Where w;
    w.eq("v.type", c.filter("type")).eq("v.status", c.filter("status"));
    // Filtered by type and status alone (no search, days or scope), the kept tally counts the rows:
    // counting a register of years on every page costs more than the page itself.
    Where tally;
    // The same two conditions as in `w`, without the `v.` prefix because the tally query has no
    // alias.
    tally.eq("type", c.filter("type")).eq("status", c.filter("status"));
    // Must be copied before the conditions below are added: it is the baseline that shows whether
    // any of them changed the SQL.
    const std::string byTypeAndStatus = w.sql;
    w.days("v.in_at", c.query("from"), c.query("to"));
    w.like({"v.visitor", "e.name", "r.room_no", "v.phone"}, c.query("q"));
    auto [scope, scopeArgs] = elderScope(c);
    w.add(scope, scopeArgs);
    const bool tallyCounts = w.sql == byTypeAndStatus;
    Page p = c.page();
    const std::string from = "visit v LEFT JOIN elder e ON e.id=v.elder_id LEFT JOIN room r ON r.id=e.room_id";
    json data = c.read("查询家属记录失败", [&](Conn& tx) {
        // A copy, because the count further down runs with `w.args` and must not receive the two
        // paging values.
        Args args = w.args;
        args.push_back(p.size);
        args.push_back(p.offset);
        // The id settles equal arrival times, so rows keep one order from page to page.
        json rows = tx.rows("SELECT v.*,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no FROM " +
                                from + w.sql + " ORDER BY v.in_at DESC,v.id DESC LIMIT ? OFFSET ?",
                            args);
        json total = orNull([&] {
            return tallyCounts ? tx.scalar("SELECT COALESCE(SUM(n),0) FROM visit_tally" + tally.sql, tally.args)
                               : tx.scalar("SELECT COUNT(*) FROM " + from + w.sql, w.args);
        });
        // The figures cover the whole register, whatever the filters and the scope; from the tally the
        // visit table keeps of itself: the same figures as counting its rows.
        json stats = tx.one(
            "SELECT COALESCE(SUM(n),0) AS total,"
            "CASE WHEN SUM(n)>0 THEN SUM(CASE WHEN type='探视' THEN n ELSE 0 END) END AS visits,"
            "CASE WHEN SUM(n)>0 THEN SUM(CASE WHEN type IN ('事件告知','月报推送') THEN n ELSE 0 END) END AS notices,"
            "CASE WHEN SUM(n)>0 THEN SUM(CASE WHEN status='待进行' THEN n ELSE 0 END) END AS pending FROM visit_tally");
        // AVG over no rows is NULL, hence the 0. Like the figures above, this covers the whole
        // table, not the caller's scope.
        json survey = tx.one("SELECT COALESCE(AVG(score),0) AS avg_score,COUNT(*) AS count FROM satisfaction");
        return json{{"list", std::move(rows)},
                    {"total", total.is_null() ? json(0) : total},
                    {"page", p.page},
                    {"page_size", p.size},
                    {"stats", std::move(stats)},
                    {"satisfaction", std::move(survey)}};
    });
    c.ok(std::move(data));
}

void createVisit(Ctx& c) {
    json b = c.bodyOrNull();
    if (intField(b, "elder_id", "长者") < 1 || textField(b, "visitor", "来访人").empty())
        fail(400, "VALIDATION", "长者与来访人不能为空");
    if (textField(b, "phone").empty() && textField(b, "type") == "探视")
        fail(400, "VALIDATION", "探视登记需填写联系电话");
    checkColumns(b, kVisitColumns);
    json v = b;
    v["in_at"] = textOr(b, "in_at", now());
    v["type"] = textOr(b, "type", "探视");
    v["status"] = textOr(b, "status", "已登记");
    // Set from the session after the copy, so an operator sent in the body is overwritten.
    v["operator"] = c.session().Name;
    json stored = c.write("保存家属登记失败", [&](Conn& tx) {
        // The number is drawn in the same write as the insert and replaces any record_no from the
        // body.
        v["record_no"] = documentNumber(tx, "visit", "JJ", 4);
        int64_t id = insertRow(tx, "visit", v, kVisitColumns);
        return json{{"id", id}, {"record_no", v["record_no"]}};
    });
    c.audit(kModule, "登记", textOf(stored["record_no"]), "", textOf(v["type"]) + "：" + textField(b, "visitor"));
    c.ok({{"id", stored["id"]}});
}

void updateVisit(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    // These three are columns of kVisitColumns, so they must go before the check and the update:
    // an edit cannot change the number, the resident or who registered the visit.
    b.erase("record_no");
    b.erase("elder_id");
    b.erase("operator");
    // The leaving time is the moment it is registered, not a time typed on the page.
    if (textField(b, "status") == "已离院") b["out_at"] = now();
    checkColumns(b, kVisitColumns);
    c.write("保存探视记录失败", [&](Conn& tx) { updateRow(tx, "visit", id, b, kVisitColumns, false); });
    c.audit(kModule, "修改", std::to_string(id), "", "更新家属/探视记录");
    c.ok();
}

void listSurveys(Ctx& c) {
    // The scope text is pasted straight after `WHERE 1=1`, so it has to be empty or start with
    // AND.
    auto [scope, scopeArgs] = elderScope(c);
    c.ok(c.read("查询满意度记录失败", [&](Conn& tx) {
        return tx.rowsJson(
            "SELECT s.*,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no FROM satisfaction s "
            "LEFT JOIN elder e ON e.id=s.elder_id LEFT JOIN room r ON r.id=e.room_id WHERE 1=1" +
                scope + " ORDER BY s.visit_date DESC,s.id DESC LIMIT 200",
            scopeArgs);
    }));
}

void createSurvey(Ctx& c) {
    json b = c.bodyOrNull();
    if (intField(b, "elder_id", "长者") < 1) fail(400, "VALIDATION", "请选择长者");
    int64_t score = intField(b, "score", "满意度评分");
    // Both ends are allowed: 0 and 100 pass, 101 is refused.
    if (score < 0 || score > 100) fail(400, "VALIDATION", "满意度评分须在 0—100 之间");
    checkColumns(b, kSurveyColumns);
    json v = b;
    // Read once, so the default quarter and the default date agree even when midnight passes in
    // between.
    std::string day = today();
    v["quarter"] = textOr(b, "quarter", quarterOf(day));
    v["visit_date"] = textOr(b, "visit_date", day);
    v["visitor"] = textOr(b, "visitor", c.session().Name);
    v["score"] = score;
    int64_t id =
        c.write("保存满意度记录失败", [&](Conn& tx) { return insertRow(tx, "satisfaction", v, kSurveyColumns); });
    c.audit(kModule, "满意度登记", std::to_string(id), "", fmt::format("{} 分", score));
    c.ok({{"id", id}});
}

}  // namespace

// Surveys are written under the same "visits" gate as visits, so changing that gate affects both.
// The lists ask only for a session.
void registerFamilyRoutes(Server& s) {
    s.get("/visits", session(), listVisits);
    s.post("/visits", gate("visits"), createVisit);
    s.put("/visits/:id", gate("visits"), updateVisit);
    s.get("/satisfactions", session(), listSurveys);
    s.post("/satisfactions", gate("visits"), createSurvey);
}

}  // namespace hw::api
