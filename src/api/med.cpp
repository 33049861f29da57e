// Doctor orders (written, reviewed, stopped) and medication dispensing under a two-person check:
// set out with two signatures, checked, handed out only while the order is still in force.
#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "医嘱与用药";
constexpr const char* kBadForm = "表单数据格式不正确";
constexpr const char* kOrderSaveFailed = "保存医嘱失败";
// Shared by createOrder and updateOrder, so that an empty drug or dose is refused in the same
// words in both.
constexpr const char* kOrderRequired = "长者、药品名称与剂量不能为空";

// Columns for a new order. order_no and status have no label because createOrder sets both itself,
// whatever the body holds.
const Columns kOrderColumns = {
    {"order_no"},
    {"elder_id", Kind::Integer, "长者"},
    {"drug", Kind::Text, "药品名称"},
    {"dose", Kind::Text, "剂量"},
    {"route", Kind::Text, "给药途径"},
    {"time_points", Kind::Text, "给药时间"},
    {"order_type", Kind::Text, "医嘱类型"},
    {"start_date", Kind::Date, "开始日期"},
    {"end_date", Kind::Date, "结束日期"},
    {"status"},
    {"doctor", Kind::Text, "开嘱医师"},
    {"nurse", Kind::Text, "审核人"},
    {"co_signer", Kind::Text, "第二医师"},
    {"is_psych", Kind::Flag, "精神类药品"},
    {"note", Kind::Text, "备注"},
};
// An edit never changes the resident, the number, the state or the reviewer.
const Columns kOrderEditColumns = {
    {"drug", Kind::Text, "药品名称"},       {"dose", Kind::Text, "剂量"},
    {"route", Kind::Text, "给药途径"},      {"time_points", Kind::Text, "给药时间"},
    {"order_type", Kind::Text, "医嘱类型"}, {"start_date", Kind::Date, "开始日期"},
    {"end_date", Kind::Date, "结束日期"},   {"doctor", Kind::Text, "开嘱医师"},
    {"co_signer", Kind::Text, "第二医师"},  {"is_psych", Kind::Flag, "精神类药品"},
    {"note", Kind::Text, "备注"},
};
// Used for checking alone: createDispense writes its INSERT out in full, as most of its values
// come from the order, the clock or the signatures and not from these two fields.
const Columns kDispenseColumns = {{"qty", Kind::Integer, "数量"}, {"note", Kind::Text, "备注"}};

// The stored text is trimmed before it is compared. The key can name another column, which
// handOutRefusal uses to test the state of the joined order.
bool hasStatus(const json& row, std::string_view status, const char* key = "status") {
    return trim(textOf(row[key])) == status;
}

// Dates are compared as text, which gives the right order for zero-padded year-month-day values.
// An empty side leaves the period open, and a start and end on the same day are accepted.
void checkPeriod(const std::string& start, const std::string& end) {
    if (!start.empty() && !end.empty() && end < start) fail(400, "VALIDATION", "结束日期不能早于开始日期");
}

// The two signatures of a two-person check, trimmed: both present and two different people
// ("张三" and "张三 " are one person, "   " is no signature).
std::pair<std::string, std::string> twoCheckers(const json& body, const char* refusal) {
    std::string first = textField(body, "checker1", "核对人 1");
    std::string second = textField(body, "checker2", "核对人 2");
    if (first.empty() || second.empty() || first == second) fail(400, "VALIDATION", refusal);
    return {first, second};
}

// ---- orders ----

void listOrders(Ctx& c) {
    refuseFamily(c);
    Where w;
    // The search reaches into the joined tables, so a search term keeps both joins in the count as
    // well. When no condition names e or r, countFrom leaves them out of it.
    w.like({"o.order_no", "o.drug", "e.name", "r.room_no"}, c.query("q"));
    auto status = c.filter("status");
    w.eq("o.status", status).eq("o.order_type", c.filter("order_type"));
    auto [scope, scopeArgs] = elderScope(c);
    w.add(scope, scopeArgs);
    Page p = c.page();
    // The local variable hides the function of the same name, hence the qualified call. The value
    // picks the day for the dispensing figures below.
    std::string today = api::today();
    json data = c.read("查询医嘱失败", [&](Conn& tx) {
        // Pending orders first: the index on (status='待审核', id) yields that order, so a page never
        // sorts the whole table. Under a status filter every row has the same first key.
        json d = listPage(tx, "SELECT o.*,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no",
                          "doctor_order o LEFT JOIN elder e ON e.id=o.elder_id LEFT JOIN room r ON r.id=e.room_id", w,
                          status ? "o.id DESC" : "o.status='待审核' DESC,o.id DESC", p, RowsAs::Text);
        // Stopped orders pile up with the years: the total is the table's count and each figure an
        // index range, so none walks them. With no order at all the figures but the total are null.
        d["stats"] = tx.one(
            "SELECT total,CASE WHEN total THEN pending END AS pending,CASE WHEN total THEN active END AS active,"
            "CASE WHEN total THEN psych END AS psych FROM (SELECT (SELECT COUNT(*) FROM doctor_order) AS total,"
            "(SELECT COUNT(*) FROM doctor_order WHERE status='待审核') AS pending,"
            "(SELECT COUNT(*) FROM doctor_order WHERE status='已审核') AS active,"
            "(SELECT COUNT(*) FROM doctor_order WHERE is_psych=1) AS psych)");
        // These figures describe today's dispensing and ignore the filters and the page. On a day
        // with no records the total is 0 and the sums are null.
        d["dispense_stats"] = tx.one(
            "SELECT COUNT(*) AS total,SUM(status='待核对') AS unchecked,SUM(status='已核对') AS checked,"
            "SUM(status='已发药') AS done FROM drug_dispense WHERE dispense_date=?",
            {today});
        return d;
    });
    c.ok(data);
}

void createOrder(Ctx& c) {
    json b = c.body(kBadForm);
    int64_t elderId = intField(b, "elder_id", "长者");
    std::string drug = textField(b, "drug", "药品名称");
    std::string dose = textField(b, "dose", "剂量");
    if (elderId <= 0 || drug.empty() || dose.empty()) fail(400, "VALIDATION", kOrderRequired);
    // A psychotropic order needs the second doctor's signature. An edit can still set the flag or
    // clear the signature afterwards, so reviewOrder tests the same rule on the stored row.
    if (flagField(b, "is_psych", "精神类药品") == 1 && textField(b, "co_signer", "第二医师").empty())
        fail(400, "VALIDATION", "精神类药品需填写第二医师签名");
    checkColumns(b, kOrderColumns);
    // The default start is settled before the period is checked. An order sent without a start and
    // with yesterday as its end is therefore refused, because it would begin today.
    std::string start = textOr(b, "start_date", today());
    checkPeriod(start, textField(b, "end_date"));
    json v = b;
    v["elder_id"] = elderId;
    if (textField(b, "doctor").empty()) v["doctor"] = c.session().Name;
    // A new order starts as pending even if the body names another state, so it has to pass
    // reviewOrder before anything can be dispensed from it.
    v["status"] = "待审核";
    v["start_date"] = start;

    json made = c.write(kOrderSaveFailed, [&](Conn& tx) {
        // The resident is looked up in the same write as the insert. A resident marked as deleted
        // counts as missing, and the answer is 400 because the fault lies in the form and not in
        // the address.
        requireRow(tx, "SELECT 1 FROM elder WHERE id=? AND is_deleted=0", {elderId}, "长者不存在", 400);
        // The number is taken from the table's highest id just before the insert: with 11 as the
        // highest id, this order becomes YX-012.
        v["order_no"] = documentNumber(tx, "doctor_order", "YX", 3);
        return json{{"id", insertRow(tx, "doctor_order", v, kOrderColumns)}, {"order_no", v["order_no"]}};
    });
    c.audit(kModule, "开嘱", textOf(made["order_no"]), "", drug + " " + dose);
    c.ok(made);
}

void updateOrder(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    // The order of the tests decides which refusal the user sees: a missing order first, then one
    // that is no longer pending, and after that an unusable form.
    std::string orderNo = c.write(kOrderSaveFailed, [&](Conn& tx) {
        json o = requireRow(tx, "SELECT order_no,status,start_date,end_date FROM doctor_order WHERE id=?", {id},
                            "医嘱不存在");
        if (!hasStatus(o, "待审核")) fail(400, "VALIDATION", "已审核医嘱不可修改，请先停嘱后重新开具");
        if (b.is_null()) fail(400, "BAD_REQUEST", kBadForm);
        b.erase("order_no");
        b.erase("status");
        // A key that is absent leaves the stored drug or dose alone; a key that is present must
        // not be empty.
        for (const char* key : {"drug", "dose"})
            if (b.contains(key) && textField(b, key).empty()) fail(400, "VALIDATION", kOrderRequired);
        checkColumns(b, kOrderEditColumns);
        // The period is checked as it will stand after the edit, taking the sent value or else the
        // stored one. If the stored start is the 10th and just an end on the 1st of that month is
        // sent, the edit is refused.
        auto after = [&](const char* key) { return b.contains(key) ? textField(b, key) : textOf(o[key]); };
        checkPeriod(after("start_date"), after("end_date"));
        // updateRow looks for the id alone, so the test for the pending state has to stay in the
        // same write before it.
        updateRow(tx, "doctor_order", id, b, kOrderEditColumns, true);
        return textOf(o["order_no"]);
    });
    c.audit(kModule, "修改", orderNo, "", "更新待审核医嘱");
    c.ok();
}

void reviewOrder(Ctx& c) {
    int64_t id = c.pathID();
    json reviewed = c.write(kOrderSaveFailed, [&](Conn& tx) {
        json o = requireRow(tx,
                            "SELECT o.order_no,o.status,o.is_psych,o.co_signer,COALESCE(e.name,'') AS elder_name "
                            "FROM doctor_order o LEFT JOIN elder e ON e.id=o.elder_id WHERE o.id=?",
                            {id}, "医嘱不存在");
        if (!hasStatus(o, "待审核")) fail(400, "VALIDATION", "该医嘱不是待审核状态");
        // The decision rests on the stored flag and signature and not on the request, so edits
        // made since the order was written are taken into account.
        if (toInt(o["is_psych"]) == 1 && trim(textOf(o["co_signer"])).empty())
            fail(400, "VALIDATION", "精神类药品需第二医师签名后方可审核");
        // The reviewer's name comes from the session, not from the body. The state is repeated in
        // the condition, so the statement cannot touch an order that is no longer pending.
        tx.exec(
            "UPDATE doctor_order SET status='已审核',nurse=?,updated_at=datetime('now','localtime') "
            "WHERE id=? AND status='待审核'",
            {c.session().Name, id});
        // This is the row as read before the update; the audit entry needs its number and the
        // resident's name.
        return o;
    });
    c.audit(kModule, "审核", textOf(reviewed["order_no"]), "待审核",
            "已审核（" + textOf(reviewed["elder_name"]) + "）");
    c.ok();
}

void stopOrder(Ctx& c) {
    int64_t id = c.pathID();
    std::string reason = textField(c.bodyOrNull(), "reason", "停嘱原因");
    if (reason.empty()) fail(400, "VALIDATION", "停嘱必须填写原因");
    std::string orderNo = c.write(kOrderSaveFailed, [&](Conn& tx) {
        json o = requireRow(tx, "SELECT order_no,status FROM doctor_order WHERE id=?", {id}, "医嘱不存在");
        // A pending order is not stopped but can still be edited, and a stopped one cannot be
        // stopped again, which keeps its first end date and reason.
        if (!hasStatus(o, "已审核")) fail(400, "VALIDATION", "仅已审核医嘱可以停嘱");
        // Stopping replaces any planned end date with today and adds the reason after the existing
        // note. The new state also blocks later steps: createDispense refuses the order, and
        // administerDispense refuses records already set out from it.
        tx.exec(
            "UPDATE doctor_order SET status='已停嘱',end_date=?,note=COALESCE(note,'')||'；停嘱原因：'||?,"
            "updated_at=datetime('now','localtime') WHERE id=? AND status='已审核'",
            {today(), reason, id});
        return textOf(o["order_no"]);
    });
    c.audit(kModule, "停嘱", orderNo, "已审核", "已停嘱：" + reason);
    c.ok();
}

// ---- dispensing ----

void listDispenses(Ctx& c) {
    refuseFamily(c);
    Where w;
    // The day's index serves every filter ("+": a status names a large part of all the years' rows).
    w.add(" AND d.dispense_date=?", {c.day("date", "摆药日期")});
    w.eq("+d.status", c.filter("status"));
    w.like({"d.dispense_no", "e.name", "o.drug"}, c.query("q"));
    auto [scope, scopeArgs] = elderScope(c);
    w.add(scope, scopeArgs);
    // A whole day's round (hundreds of rows) goes out unchanged: written as text while it is read, in
    // the order of the day's index read backwards (what is still to hand out first, then newest first).
    c.ok(c.read("查询摆药记录失败", [&](Conn& tx) {
        // The outer joins keep a record in the round even if its resident, room or order cannot be
        // found. The missing texts then come out as empty strings and the psychotropic flag as 0.
        return tx.rowsJson(
            "SELECT d.*,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no,"
            "COALESCE(o.drug,'') AS drug,COALESCE(o.dose,'') AS dose,COALESCE(o.route,'') AS route,"
            "COALESCE(o.time_points,'') AS time_points,COALESCE(o.is_psych,0) AS is_psych "
            "FROM drug_dispense d LEFT JOIN elder e ON e.id=d.elder_id LEFT JOIN room r ON r.id=e.room_id "
            "LEFT JOIN doctor_order o ON o.id=d.order_id" +
                w.sql + " ORDER BY d.status<>'已发药' DESC,d.id DESC",
            w.args);
    }));
}

void createDispense(Ctx& c) {
    json b = c.bodyOrNull();
    int64_t orderId = intField(b, "order_id", "医嘱");
    if (orderId <= 0) fail(400, "VALIDATION", "请选择医嘱");
    // The signatures are tested before the database is touched, so a form with one signature is
    // refused without looking up the order.
    auto [checker1, checker2] = twoCheckers(b, "摆药需两名不同人员双人核对");
    json done = c.write("保存摆药记录失败", [&](Conn& tx) {
        json o = requireRow(tx,
                            "SELECT o.elder_id,o.status,o.drug,o.is_psych,COALESCE(e.name,'') AS elder_name "
                            "FROM doctor_order o LEFT JOIN elder e ON e.id=o.elder_id WHERE o.id=?",
                            {orderId}, "医嘱不存在", 400);
        // Dispensing starts from a reviewed order. administerDispense asks again at hand-out,
        // since the order may be stopped in between.
        if (!hasStatus(o, "已审核")) fail(400, "VALIDATION", "仅已审核医嘱可以摆药");
        checkColumns(b, kDispenseColumns);
        // A quantity below one is raised to one: 0 or -3 is stored as 1, while 2 stays 2. The
        // check above has already refused values that are not whole numbers.
        int64_t qty = std::max<int64_t>(intField(b, "qty"), 1);
        std::string note = textField(b, "note");
        // The remark about the special cabinet is added to the user's note. Trimming removes the
        // leading space that is left when that note is empty.
        if (toInt(o["is_psych"]) == 1) note = trim(note + " 精神类药品专柜登记");
        // Four digits here: with 56 as the highest id, the record is numbered BY-0057.
        std::string no = documentNumber(tx, "drug_dispense", "BY", 4);
        // The record begins as checked, because both signatures came with this request;
        // checkDispense serves records that are still waiting for theirs. The resident is copied
        // from the order, so the body cannot attach the medicine to someone else.
        tx.insert(
            "INSERT INTO drug_dispense(dispense_no,order_id,elder_id,dispense_date,qty,checker1,checker2,status,note) "
            "VALUES(?,?,?,?,?,?,?,'已核对',?)",
            {no, orderId, o["elder_id"], today(), qty, checker1, checker2, note});
        return json{{"dispense_no", no}, {"elder_name", o["elder_name"]}, {"drug", o["drug"]}};
    });
    std::string no = done["dispense_no"];
    c.audit(kModule, "摆药核对", no, "", textOf(done["elder_name"]) + " " + textOf(done["drug"]) + "，双人核对");
    c.ok({{"dispense_no", no}});
}

void checkDispense(Ctx& c) {
    int64_t id = c.pathID();
    auto [checker1, checker2] = twoCheckers(c.bodyOrNull(), "需两名不同人员双人核对");
    c.write("核对失败", [&](Conn& tx) {
        // The state in the condition decides between simultaneous checks.
        if (tx.exec("UPDATE drug_dispense SET checker1=?,checker2=?,status='已核对' WHERE id=? AND status='待核对'",
                    {checker1, checker2, id}) == 0)
            fail(400, "VALIDATION", "该记录不是待核对状态");
    });
    c.audit(kModule, "双人核对", std::to_string(id), "待核对", "已核对");
    c.ok();
}

// Why a record may not be handed out, or nullptr when it may.
const char* handOutRefusal(const json& d) {
    // The tests run from the record to its order, and the first one that fails supplies the
    // message.
    if (!hasStatus(d, "已核对")) return "未完成双人核对，不得发药";
    // The stored signatures are tested again by the rule of twoCheckers, so a record that came to
    // be marked as checked without two different names is still held back.
    std::string first = trim(textOf(d["checker1"])), second = trim(textOf(d["checker2"]));
    if (first.empty() || second.empty() || first == second) return "核对签名不完整，不得发药";
    // If the order cannot be found, the outer join leaves its state null, which is refused like a
    // stopped order.
    if (!hasStatus(d, "已审核", "order_status")) return "医嘱已停嘱或未审核，不能发药";
    return nullptr;
}

void administerDispense(Ctx& c) {
    int64_t id = c.pathID();
    json given = c.write("发药确认失败", [&](Conn& tx) {
        // Used twice: before the update to give a precise refusal, and after a lost race to see
        // what has changed.
        auto read = [&] {
            return requireRow(tx,
                              "SELECT d.dispense_no,d.status,d.checker1,d.checker2,o.status AS order_status,"
                              "COALESCE(o.drug,'') AS drug,COALESCE(e.name,'') AS elder_name FROM drug_dispense d "
                              "LEFT JOIN doctor_order o ON o.id=d.order_id LEFT JOIN elder e ON e.id=d.elder_id "
                              "WHERE d.id=?",
                              {id}, "摆药记录不存在");
        };
        json d = read();
        if (const char* refusal = handOutRefusal(d)) fail(400, "VALIDATION", refusal);
        // One statement decides: the record still checked and its order still in force. A hand-out that
        // lost the race finds the record already given and is told so; the first one's name and time stay.
        int64_t changed = tx.exec(
            "UPDATE drug_dispense SET status='已发药',administered_at=?,administrator=? WHERE id=? "
            "AND status='已核对' AND (SELECT status FROM doctor_order WHERE id=drug_dispense.order_id)='已审核'",
            {now(), c.session().Name, id});
        if (changed == 0) {
            const char* refusal = handOutRefusal(read());
            // The fallback is needed because the two tests can differ: handOutRefusal trims the
            // stored states, while the SQL compares them exactly. A state stored with a trailing
            // space passes the first and fails the second.
            fail(400, "VALIDATION", refusal ? refusal : "未完成双人核对，不得发药");
        }
        // The row was read before the update, which is enough for the audit entry, as it uses just
        // the number, the resident and the drug.
        return d;
    });
    c.audit(kModule, "发药", textOf(given["dispense_no"]), "已核对",
            textOf(given["elder_name"]) + " " + textOf(given["drug"]) + " 已发药");
    c.ok();
}

}  // namespace

// Orders and dispensing have separate gates, so each handler must be registered under the one for
// its own step. The two lists ask for a session here and turn family accounts away themselves.
void registerMedRoutes(Server& s) {
    s.get("/orders", session(), listOrders);
    s.post("/orders", gate("orders"), createOrder);
    s.put("/orders/:id", gate("orders"), updateOrder);
    s.post("/orders/:id/audit", gate("orders"), reviewOrder);
    s.post("/orders/:id/stop", gate("orders"), stopOrder);
    s.get("/dispenses", session(), listDispenses);
    s.post("/dispenses", gate("dispenses"), createDispense);
    s.post("/dispenses/:id/check", gate("dispenses"), checkDispense);
    s.post("/dispenses/:id/administer", gate("dispenses"), administerDispense);
}

}  // namespace hw::api
