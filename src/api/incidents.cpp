// Safety incidents: reporting in four levels, the guardian notification (due within 24 hours for the
// serious levels), cause analysis with corrective actions, and closing once the correction is accepted.
#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "安全与事件";

const Columns kIncidentColumns = {
    {"type", Kind::Text, "事件类型"},
    {"level", Kind::Text, "事件等级"},
    {"elder_id", Kind::Integer, "关联长者"},
    {"occur_at", Kind::DateTime, "发生时间"},
    {"place", Kind::Text, "发生地点"},
    {"description", Kind::Text, "事件经过"},
    {"status", Kind::Text, "状态"},
    {"handler", Kind::Text, "处理人"},
    {"notified_at", Kind::DateTime, "告知时间"},
    {"notice_receiver", Kind::Text, "告知对象"},
};
// A report also stores its number and its reporter, both set by the server.
const Columns kReportColumns = [] {
    Columns c = kIncidentColumns;
    // These two stay out of kIncidentColumns because that list also describes what an edit may
    // carry.
    c.push_back({"incident_no"});
    c.push_back({"reporter"});
    return c;
}();

constexpr const char* kRequired = "事件类型、发生时间与经过描述不能为空";
// Written with the single Roman numeral characters, not Latin letters. The overdue rule and the
// count of serious incidents compare with the same literals, so a change here must be made there
// too.
const std::vector<std::string> kLevels = {"Ⅰ级", "Ⅱ级", "Ⅲ级", "Ⅳ级"};

// Serious incidents whose guardian has not been told a day after they happened.
#define HW_NOTICE_OVERDUE                                                    \
    "(i.level IN ('Ⅰ级','Ⅱ级') AND COALESCE(i.notified_at,'')='' AND " \
    "datetime(i.occur_at)<datetime('now','localtime','-1 day'))"
// The overdue condition is pasted into both statements, so the flag on a row and the count in the
// figures follow one rule; both must therefore call the incident table "i". An unnotified Ⅰ级
// incident of 08:00 on 1 May is flagged once 08:00 on 2 May has passed.
constexpr const char* kListSelect =
    "SELECT i.*,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no,"
    "CASE WHEN " HW_NOTICE_OVERDUE
    " THEN 1 ELSE 0 END AS notice_overdue,"
    "(SELECT COUNT(*) FROM incident_action a WHERE a.incident_id=i.id) AS action_count";
// Over all incidents, whatever the list's filter.
constexpr const char* kStats = "SELECT COUNT(*) AS total,SUM(i.status!='已闭环') AS open,SUM(" HW_NOTICE_OVERDUE
                               ") AS notice_overdue,SUM(i.level IN ('Ⅰ级','Ⅱ级')) AS serious FROM incident i";
#undef HW_NOTICE_OVERDUE

// The level decides the 24-hour notification rule, so only the four levels are stored.
void checkLevel(const std::string& level) {
    if (!contains(kLevels, level)) fail(400, "VALIDATION", "事件等级应为 Ⅰ级、Ⅱ级、Ⅲ级 或 Ⅳ级");
}

// A resident named by an incident must exist.
void checkResident(Conn& tx, const json& body) {
    // An id of zero or below means no resident is named, and the lookup is skipped. Callers run
    // this inside their write transaction, together with the change that stores the id.
    int64_t elderId = intField(body, "elder_id", "关联长者");
    if (elderId > 0) requireRow(tx, "SELECT 1 FROM elder WHERE id=? AND is_deleted=0", {elderId}, "长者不存在", 400);
}

void listIncidents(Ctx& c) {
    Where w;
    w.eq("i.level", c.filter("level")).eq("i.status", c.filter("status")).eq("i.type", c.filter("type"));
    w.like({"i.incident_no", "i.description", "e.name", "i.place"}, c.query("q"));
    auto [scope, scopeArgs] = elderScope(c);
    w.add(scope, scopeArgs);
    Page p = c.page();
    json data = c.read("查询不良事件失败", [&](Conn& tx) {
        // The status comparison yields 1 for an unclosed incident and 0 for a closed one, so
        // descending order puts the unclosed ones first, the latest occurrence leading.
        json d = listPage(tx, kListSelect,
                          "incident i LEFT JOIN elder e ON e.id=i.elder_id LEFT JOIN room r ON r.id=e.room_id", w,
                          "i.status!='已闭环' DESC,i.occur_at DESC,i.id DESC", p, RowsAs::Text);
        // With no incidents stored, total is 0 while the three sums are SQL NULL.
        d["stats"] = tx.one(kStats);
        return d;
    });
    c.ok(data);
}

// Checks the form before opening the transaction, then fills in the server's values on a copy of
// the body and inserts that copy.
void reportIncident(Ctx& c) {
    json b = c.body("表单数据格式不正确");
    if (textField(b, "type", "事件类型").empty() || textField(b, "occur_at", "发生时间").empty() ||
        textField(b, "description", "事件经过").empty())
        fail(400, "VALIDATION", kRequired);
    std::string level = textOr(b, "level", "Ⅲ级", "事件等级");
    checkLevel(level);
    checkColumns(b, kIncidentColumns);
    // The defaults have to be put into the copy, since the insert takes its values from there; the
    // reporter comes from the session and replaces whatever the form sent under that key.
    json v = b;
    v["level"] = level;
    v["status"] = textOr(b, "status", "待处理", "状态");
    v["reporter"] = c.session().Name;

    auto [id, no] = c.write("上报不良事件失败", [&](Conn& tx) {
        checkResident(tx, b);
        // Drawn in the same transaction as the insert that uses it, and replaces a number sent by
        // the client.
        v["incident_no"] = documentNumber(tx, "incident", "SJ", 4);
        int64_t newId = insertRow(tx, "incident", v, kReportColumns);
        return std::pair{newId, v["incident_no"].get<std::string>()};
    });
    c.audit(kModule, "上报", no, "", level + " " + textField(b, "type"));
    c.ok({{"id", id}});
}

// A partial edit: the required fields and the level are tested just when their keys are present,
// so a body without them passes.
void updateIncident(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    b.erase("incident_no");
    // What a report must have, an edit may not take away.
    for (const char* key : {"type", "occur_at", "description"})
        if (b.contains(key) && textField(b, key).empty()) fail(400, "VALIDATION", kRequired);
    // A blank level is refused here, whereas a report without one gets Ⅲ级.
    if (b.contains("level")) checkLevel(textField(b, "level", "事件等级"));
    checkColumns(b, kIncidentColumns);
    c.write("保存事件失败", [&](Conn& tx) {
        requireRow(tx, "SELECT 1 FROM incident WHERE id=?", {id}, "事件不存在");
        checkResident(tx, b);
        updateRow(tx, "incident", id, b, kIncidentColumns, true);
    });
    c.audit(kModule, "修改", std::to_string(id), "", "更新事件信息");
    c.ok();
}

// "；告知记录：" and the note, or nothing for a blank note.
std::string noteSuffix(const std::string& note) {
    return note.empty() ? "" : "；告知记录：" + note;
}

// Records that the guardian was told. Setting notified_at is what takes a serious incident out of
// the overdue count. Telling again replaces the time and the receiver, while each note is added to
// the end of the description.
void notifyGuardian(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    std::string receiver = textField(b, "receiver", "告知对象");
    if (receiver.empty()) fail(400, "VALIDATION", "请填写告知对象");
    std::string note = textField(b, "note", "告知说明");
    std::string before = c.write("告知登记失败", [&](Conn& tx) {
        // Read before the update overwrites both columns, because the audit entry shows the
        // earlier notification.
        json i = requireRow(tx, "SELECT notified_at,notice_receiver FROM incident WHERE id=?", {id}, "事件不存在");
        std::string at = now();
        // In SQL, NULL joined to text is NULL, so without COALESCE a note added to an incident
        // lacking a description would be lost.
        tx.exec(
            "UPDATE incident SET notified_at=?,notice_receiver=?,description=COALESCE(description,'')||?,"
            "updated_at=? WHERE id=?",
            {at, receiver, noteSuffix(note), at, id});
        return textOf(i["notified_at"]).empty() ? std::string("未告知") : "已告知 " + textOf(i["notice_receiver"]);
    });
    c.audit(kModule, "家属告知", std::to_string(id), before, "已告知 " + receiver);
    c.ok();
}

// Files one cause with its corrective measure and moves the incident to 整改中. An incident can
// gather several actions; its handler becomes the owner named in the latest one filed before
// closing.
void addAction(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    std::string cause = textField(b, "cause", "原因分析");
    std::string measure = textField(b, "measure", "整改措施");
    if (cause.empty() || measure.empty()) fail(400, "VALIDATION", "原因分析与整改措施不能为空");
    std::string owner = textField(b, "owner", "责任人");
    std::string deadline = dateField(b, "deadline", "完成期限");
    // The action and the status change share one transaction, so an action is not stored with its
    // incident left in the earlier status.
    c.write("保存原因分析失败", [&](Conn& tx) {
        requireRow(tx, "SELECT 1 FROM incident WHERE id=?", {id}, "事件不存在");
        tx.insert("INSERT INTO incident_action(incident_id,cause,measure,owner,deadline) VALUES(?,?,?,?,?)",
                  {id, cause, measure, owner, deadline});
        // An action filed after closing is kept for the record; the incident stays closed.
        tx.exec(
            "UPDATE incident SET status='整改中',handler=?,updated_at=datetime('now','localtime') "
            "WHERE id=? AND status!='已闭环'",
            {owner, id});
    });
    c.audit(kModule, "原因分析", std::to_string(id), "", "整改责任人：" + owner);
    c.ok();
}

// Closes an incident that has at least one action on file. Closing again is accepted: it renews
// closed_at and appends the new note.
void closeIncident(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    std::string note = textField(b, "note", "验收结论");
    std::string before = c.write("事件闭环失败", [&](Conn& tx) {
        json i = requireRow(tx, "SELECT status FROM incident WHERE id=?", {id}, "事件不存在");
        // One action is enough, verified or not, since the closing itself marks the open ones as
        // verified below.
        if (!exists(tx, "SELECT 1 FROM incident_action WHERE incident_id=? LIMIT 1", {id}))
            fail(400, "VALIDATION", "未完成原因分析与整改措施，不能闭环");
        std::string at = now();
        tx.exec(
            "UPDATE incident SET status='已闭环',closed_at=?,updated_at=?,description=COALESCE(description,'')||? "
            "WHERE id=?",
            {at, at, noteSuffix(note), id});
        // Closing accepts every action not yet verified, also one filed after an earlier closing.
        tx.exec("UPDATE incident_action SET verify_at=?,verifier=? WHERE incident_id=? AND verify_at IS NULL",
                {at, c.session().Name, id});
        // The row was read before the update, so this is the status the incident had until now,
        // for the audit entry.
        return textOf(i["status"]);
    });
    c.audit(kModule, "闭环", std::to_string(id), before, "验证闭环：" + note);
    c.ok();
}

void listActions(Ctx& c) {
    int64_t id = c.pathID();
    // The route asks for no more than a session, so family accounts have to be turned away here,
    // before the query runs.
    refuseFamily(c);
    c.ok(c.read("查询整改记录失败", [&](Conn& tx) {
        // The incident itself is not looked up: an unknown id is answered like an incident without
        // actions.
        return tx.rows("SELECT * FROM incident_action WHERE incident_id=? ORDER BY id", {id});
    }));
}

}  // namespace

// Changes need the "incidents" gate, while the two reads need just a session and narrow access in
// their handlers: the list through elderScope, the actions through refuseFamily.
void registerIncidentsRoutes(Server& s) {
    s.get("/incidents", session(), listIncidents);
    s.post("/incidents", gate("incidents"), reportIncident);
    s.put("/incidents/:id", gate("incidents"), updateIncident);
    s.post("/incidents/:id/notify", gate("incidents"), notifyGuardian);
    s.post("/incidents/:id/action", gate("incidents"), addAction);
    s.post("/incidents/:id/close", gate("incidents"), closeIncident);
    s.get("/incidents/:id/actions", session(), listActions);
}

}  // namespace hw::api
