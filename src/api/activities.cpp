// Activities and the residents' attendance: the list with its registrations counted, scheduling,
// editing, deleting what has not started, and registering each resident present or absent.
#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "活动与回访";

const Columns kActivityColumns = {
    {"activity_no"},
    {"name", Kind::Text, "活动名称"},
    {"type", Kind::Text, "活动类型"},
    {"place", Kind::Text, "地点"},
    {"start_at", Kind::DateTime, "开始时间"},
    {"organizer", Kind::Text, "组织人"},
    {"expected", Kind::Integer, "计划人数"},
    {"actual", Kind::Integer, "实际人数"},
    {"elders", Kind::Text, "参与长者"},
    {"status", Kind::Text, "状态"},
    {"note", Kind::Text, "备注"},
};
const Columns kJoinColumns = {
    {"activity_id", Kind::Integer},   {"elder_id", Kind::Integer, "长者"},
    {"attended", Kind::Flag, "出勤"}, {"absence_reason", Kind::Text, "缺席原因"},
    {"note", Kind::Text, "备注"},
};

void listActivities(Ctx& c) {
    // The participant lists name other residents, and the page is not in the family menu.
    refuseFamily(c);
    Where w;
    w.eq("a.status", c.filter("status")).eq("a.type", c.filter("type")).month("a.start_at", c.query("month"));
    // The page's search box offers the place as well as the name and the organizer.
    w.like({"a.activity_no", "a.name", "a.place", "a.organizer"}, c.query("q"));
    // Asked for a page, one page and the count of all matches: years of activities are too many to send
    // at once for a table that shows fifty. Asked for none, every match.
    const bool paged = !trim(c.query("page")).empty() || !trim(c.query("page_size")).empty();
    const Page p = c.page();
    // Both read the tallies the triggers keep: the same figures as counting the registrations of
    // each activity and summing over every activity, at the cost of one lookup per row.
    const std::string select =
        "SELECT a.*,COALESCE((SELECT j.n FROM activity_join_tally j WHERE j.activity_id=a.id),0) AS join_count";
    // Over no activity at all the sums are null, as they would be over an empty table.
    auto stats = [](Conn& tx) {
        return tx.one(
            "SELECT COALESCE(SUM(n),0) AS total,SUM(CASE WHEN status='待开始' THEN n ELSE 0 END) AS upcoming,"
            "COALESCE(SUM(expected),0) AS expected,COALESCE(SUM(actual),0) AS actual FROM activity_tally");
    };
    if (!paged) {
        // Years of activities run to megabytes: sent in pieces rather than built whole.
        return c.okLongList("查询活动失败", {select, "activity a", w, "a.start_at", "a.id"}, [&](Conn& tx) {
            return json{{"stats", stats(tx)}};
        });
    }
    c.ok(c.read("查询活动失败", [&](Conn& tx) {
        json s = stats(tx);
        json answer = listPage(tx, select, "activity a", w, "a.start_at DESC,a.id DESC", p, RowsAs::Text);
        answer["stats"] = std::move(s);
        return answer;
    }));
}

void createActivity(Ctx& c) {
    json b = c.bodyOrNull();
    std::string name = textField(b, "name", "活动名称");
    if (name.empty() || textField(b, "start_at").empty()) fail(400, "VALIDATION", "活动名称与开始时间不能为空");
    checkColumns(b, kActivityColumns);
    json v = b;
    v["organizer"] = textOr(b, "organizer", c.session().Name);
    v["status"] = textOr(b, "status", "待开始");
    json stored = c.write("保存活动失败", [&](Conn& tx) {
        v["activity_no"] = documentNumber(tx, "activity", "HD", 4);
        int64_t id = insertRow(tx, "activity", v, kActivityColumns);
        return json{{"id", id}, {"no", v["activity_no"]}};
    });
    c.audit(kModule, "新增活动", textOf(stored["no"]), "", name);
    c.ok({{"id", stored["id"]}});
}

void updateActivity(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    b.erase("activity_no");
    checkColumns(b, kActivityColumns);
    c.write("保存活动失败", [&](Conn& tx) { updateRow(tx, "activity", id, b, kActivityColumns, false); });
    c.audit(kModule, "修改活动", std::to_string(id), "", "更新活动信息");
    c.ok();
}

void deleteActivity(Ctx& c) {
    int64_t id = c.pathID();
    // The registrations and the activity go together or not at all.
    std::string status = c.write("删除活动失败", [&](Conn& tx) {
        json a = requireRow(tx, "SELECT status FROM activity WHERE id=?", {id}, "活动不存在");
        std::string s = textOf(a["status"]);
        if (s == "进行中" || s == "已完成") fail(400, "VALIDATION", "已开始的活动不能删除");
        tx.exec("DELETE FROM activity_join WHERE activity_id=?", {id});
        tx.exec("DELETE FROM activity WHERE id=?", {id});
        return s;
    });
    c.audit(kModule, "删除活动", std::to_string(id), status, "删除未开始活动");
    c.ok();
}

void listJoins(Ctx& c) {
    int64_t id = c.pathID();
    auto [scope, scopeArgs] = elderScope(c);
    Args args = {id};
    args.insert(args.end(), scopeArgs.begin(), scopeArgs.end());
    c.ok(c.read("查询活动参与记录失败", [&](Conn& tx) {
        return tx.rowsJson(
            "SELECT j.*,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no FROM activity_join j "
            "LEFT JOIN elder e ON e.id=j.elder_id LEFT JOIN room r ON r.id=e.room_id WHERE j.activity_id=?" +
                scope + " ORDER BY j.id",
            args);
    }));
}

void registerJoin(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    int64_t elderId = intField(b, "elder_id", "长者");
    if (elderId <= 0) fail(400, "VALIDATION", "请选择参与长者");
    checkColumns(b, kJoinColumns);
    // A missing mark counts as absent; the column's own default would count it present.
    int attended = flagField(b, "attended");
    c.write("登记参与失败", [&](Conn& tx) {
        // One statement tests and inserts, so two simultaneous registrations cannot both pass.
        int64_t added = tx.exec(
            "INSERT INTO activity_join(activity_id,elder_id,attended,absence_reason,note) SELECT ?,?,?,?,? "
            "WHERE NOT EXISTS (SELECT 1 FROM activity_join WHERE activity_id=? AND elder_id=?)",
            {id, elderId, attended, textField(b, "absence_reason"), textField(b, "note"), id, elderId});
        if (added == 0) fail(400, "VALIDATION", "该长者已登记参加此活动");
        tx.exec(
            "UPDATE activity SET actual=(SELECT COUNT(*) FROM activity_join WHERE activity_id=? AND attended=1) "
            "WHERE id=?",
            {id, id});
    });
    c.audit(kModule, "活动登记", std::to_string(id), "", "登记长者参与");
    c.ok();
}

}  // namespace

void registerActivitiesRoutes(Server& s) {
    s.get("/activities", session(), listActivities);
    s.post("/activities", gate("activities"), createActivity);
    s.put("/activities/:id", gate("activities"), updateActivity);
    s.del("/activities/:id", gate("activities"), deleteActivity);
    s.get("/activities/:id/joins", session(), listJoins);
    s.post("/activities/:id/joins", gate("activities"), registerJoin);
}

}  // namespace hw::api
