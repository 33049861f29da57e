// Resident records: list, options, detail, admission, editing, removal, contacts and assessments.
#include "api/access.h"
#include "api/beds.h"
#include "api/routes.h"
#include "api/server.h"
#include "util/idcard.h"

namespace hw::api {

namespace {

// The column list handed to checkColumns, insertRow and updateRow for residents. elder_no is on it
// because createElder stores a generated number through insertRow; for the same reason updateElder
// has to drop that key from the body.
const Columns kElderColumns = {
    {"elder_no"},
    {"name", Kind::Text, "姓名"},
    {"gender", Kind::Text, "性别"},
    {"birth_date", Kind::Date, "出生日期"},
    {"id_card", Kind::Text, "身份证号"},
    {"room_id", Kind::Integer, "房间"},
    {"bed_id", Kind::Integer, "床位"},
    {"care_level", Kind::Text, "护理等级"},
    {"status", Kind::Text, "状态"},
    {"admit_date", Kind::Date, "入住日期"},
    {"contract_end", Kind::Date, "合同到期日"},
    {"deposit", Kind::Money, "押金"},
    {"diseases", Kind::Text, "疾病"},
    {"allergy", Kind::Text, "过敏史"},
    {"diet_type", Kind::Text, "饮食类型"},
    {"diet_taboo", Kind::Text, "饮食禁忌"},
    {"note", Kind::Text, "备注"},
};
// elder_id has no label because it comes from the path and not from a form field; addContact
// overwrites whatever the body holds under that key.
const Columns kContactColumns = {{"elder_id", Kind::Integer},
                                 {"name", Kind::Text, "家属姓名"},
                                 {"relation", Kind::Text, "关系"},
                                 {"phone", Kind::Text, "联系电话"},
                                 {"auth_scope", Kind::Text, "授权范围"},
                                 {"is_primary", Kind::Flag, "主要联系人"}};
const Columns kAssessColumns = {{"elder_id", Kind::Integer},
                                {"adl_score", Kind::Integer, "ADL 评分"},
                                {"barthel", Kind::Integer, "Barthel 指数"},
                                {"fall_risk", Kind::Text, "跌倒风险"},
                                {"braden", Kind::Integer, "Braden 评分"},
                                {"swallow", Kind::Text, "吞咽评估"},
                                {"mmse", Kind::Integer, "MMSE 评分"},
                                {"level", Kind::Text, "评估结论"},
                                {"assessor", Kind::Text, "评估人"},
                                {"note", Kind::Text, "备注"}};

constexpr std::string_view kModule = "长者档案";

constexpr std::string_view kOwnResidentOnly = "只能查看绑定长者的档案";

// Adds the age and, for roles that may not see it, masks the identity number.
void present(json& row, bool fullIdCard) {
    // The age is worked out for each answer, so it follows the calendar. The list and the detail
    // both pass their rows through here after reading, which keeps the masking the same in both;
    // an id_card that is not a string is left as it is.
    row["age"] = util::ageToday(textOf(row["birth_date"]));
    if (!fullIdCard && row["id_card"].is_string()) row["id_card"] = util::maskIdCard(row["id_card"].get<std::string>());
}

// A birth date that has not come yet, or a contract that ends before the resident arrives.
void checkDates(const std::string& birthDate, const std::string& admitDate, const std::string& contractEnd) {
    // Dates are compared as text, which gives calendar order for the year-month-day form. Blank
    // dates skip their check and equal dates pass: admission 2025-03-01 with contract end
    // 2025-03-01 is accepted, 2025-02-28 is refused.
    if (!birthDate.empty() && birthDate > today()) fail(400, "VALIDATION", "出生日期不能晚于今天");
    if (!contractEnd.empty() && !admitDate.empty() && contractEnd < admitDate)
        fail(400, "VALIDATION", "合同到期日不能早于入住日期");
}

void listElders(Ctx& c) {
    bool full = seesFullIdCard(c.session().Role);
    Where w;
    w.add(" AND e.is_deleted=0");
    // A masked number must not be searchable, or repeated searches would reveal it digit by digit.
    if (full) {
        w.like({"e.name", "e.elder_no", "r.room_no", "e.id_card"}, c.query("q"));
    } else {
        w.like({"e.name", "e.elder_no", "r.room_no"}, c.query("q"));
    }
    // The floor belongs to the joined room, so choosing a floor also drops residents who have no
    // room.
    w.eq("e.status", c.filter("status")).eq("e.care_level", c.filter("care_level")).eq("r.floor", c.filter("floor"));
    auto [scope, scopeArgs] = elderScope(c);
    w.add(scope, scopeArgs);

    Page p = c.page();
    json data = c.read("查询长者档案失败", [&](Conn& tx) {
        // The left joins keep residents without a room or bed in the list, with empty text in
        // those columns.
        return listPage(tx,
                        "SELECT e.id,e.elder_no,e.name,e.gender,e.birth_date,e.id_card,e.room_id,e.bed_id,e.care_level,"
                        "e.status,e.admit_date,e.contract_end,e.deposit,e.diseases,e.allergy,e.diet_type,e.diet_taboo,"
                        "COALESCE(r.room_no,'') AS room_no,COALESCE(b.bed_no,'') AS bed_no,"
                        "COALESCE(r.floor,'') AS floor",
                        "elder e LEFT JOIN room r ON r.id=e.room_id LEFT JOIN bed b ON b.id=e.bed_id", w, "e.elder_no",
                        p);
    });
    for (auto& row : data["list"]) present(row, full);
    c.ok(data);
}

// Fills pickers, so it has no paging and selects no identity number, which is why the rows skip
// present. It keeps residents of every status and drops only removed ones. The scope text is
// spliced into the WHERE clause and its arguments are bound alongside, so the two must travel
// together.
void elderOptions(Ctx& c) {
    auto [scope, scopeArgs] = elderScope(c);
    c.ok(c.read("查询长者列表失败", [&](Conn& tx) {
        return tx.rows(
            "SELECT e.id,e.name,e.elder_no,COALESCE(r.room_no,'') AS room_no,e.care_level,e.status "
            "FROM elder e LEFT JOIN room r ON r.id=e.room_id WHERE e.is_deleted=0" +
                scope + " ORDER BY e.elder_no",
            scopeArgs);
    }));
}

void getElder(Ctx& c) {
    int64_t id = c.pathID();
    // Checked before the read, so a refused caller causes no query for the record.
    requireOwnResident(c, id, kOwnResidentOnly);
    json data = c.read("查询长者档案失败", [&](Conn& tx) {
        // This row decides the whole answer: without it the request ends with the not-found
        // message, whereas the parts below may each fail and come back as null.
        json e = requireRow(tx,
                            "SELECT e.*,COALESCE(r.room_no,'') AS room_no,COALESCE(r.floor,'') AS floor,"
                            "COALESCE(b.bed_no,'') AS bed_no FROM elder e LEFT JOIN room r ON r.id=e.room_id "
                            "LEFT JOIN bed b ON b.id=e.bed_id WHERE e.id=? AND e.is_deleted=0",
                            {id}, "长者档案不存在");
        // The secondary parts are shown when they can be read; one failing leaves its part empty.
        auto part = [&](std::string_view sql) { return orNull([&] { return tx.rows(sql, {id}); }); };
        json deposit = orNull([&] { return tx.maybeOne("SELECT * FROM deposit WHERE elder_id=?", {id}); });
        return json{
            {"elder", e},
            {"contacts", part("SELECT * FROM elder_contact WHERE elder_id=? ORDER BY is_primary DESC,id")},
            {"assesses", part("SELECT * FROM assess WHERE elder_id=? ORDER BY assessed_at DESC,id DESC LIMIT 10")},
            {"deposit", deposit},
            {"bills", part("SELECT id,bill_no,period,total,paid_amount,status FROM bill WHERE elder_id=? "
                           "ORDER BY period DESC,id DESC LIMIT 12")},
        };
    });
    present(data["elder"], seesFullIdCard(c.session().Role));
    c.ok(data);
}

// Admission in one transaction: the resident, the bed, the first contact and the deposit are
// written together or not at all. What the form alone can settle is checked first, without holding
// the database; the bed has to be checked inside.
void createElder(Ctx& c) {
    json b = c.body("表单数据格式不正确");
    if (textField(b, "name", "姓名").empty()) fail(400, "VALIDATION", "长者姓名不能为空");
    // The type test guards the get, which throws a JSON type error for a number or null.
    if (!field(b, "id_card").is_string() || !util::validIdCard(b["id_card"].get<std::string>()))
        fail(400, "VALIDATION", "身份证号格式或校验位不正确");
    std::string birthDate = dateField(b, "birth_date", "出生日期");
    if (birthDate.empty()) fail(400, "VALIDATION", "出生日期不能为空");
    int64_t bedId = intField(b, "bed_id", "床位");
    // A room must be chosen, but its value is only tested here; the stored room is taken from the
    // bed.
    if (bedId < 1 || intField(b, "room_id", "房间") < 1) fail(400, "VALIDATION", "请选择房号与床位");
    checkColumns(b, kElderColumns);
    // One value serves the date check, the resident's row and the bed's occupancy, so the three
    // agree even if midnight passes during the request.
    std::string admitDate = textOr(b, "admit_date", today());
    checkDates(birthDate, admitDate, textField(b, "contract_end"));

    json row = c.write(
        "保存长者档案失败：",
        [&](Conn& tx) {
            // The bed is checked under the write lock, so two admissions cannot take the same bed.
            json bed = beds::find(tx, bedId);
            // These checks stand ahead of the inserts, so a refused form never reaches them.
            if (bed.is_null()) fail(400, "VALIDATION", "床位不存在");
            if (!beds::freeState(bed)) fail(400, "VALIDATION", "只有空置或预留床位可以分配给新入住长者");
            // The new resident has no id yet, so 0 is passed in its place.
            if (beds::heldByOther(bed, 0)) fail(400, "VALIDATION", "床位已被占用");
            if (textField(b, "contact_name").empty() || textField(b, "contact_phone").empty())
                fail(400, "VALIDATION", "请填写至少一位监护人及联系电话");
            // Compared with JSON true, so a missing value, 1 or the text "true" is refused as
            // well.
            if (field(b, "contract_confirmed") != true) fail(400, "VALIDATION", "请确认已归档入住合同与监护人授权书");

            // The values decided here go into a copy, and b stays as the client sent it.
            json v = b;
            // Taken inside the transaction that inserts the row, so number and resident are saved
            // together.
            v["elder_no"] = documentNumber(tx, "elder", "LR", 4);
            // The resident's room is always the room of the bed it occupies.
            v["room_id"] = bed["room_id"];
            v["bed_id"] = bedId;
            if (textField(v, "status").empty()) v["status"] = "在住";
            v["admit_date"] = admitDate;
            // The key is replaced only if the form sent it; otherwise the elder row gets no
            // deposit value from here. The deposit table below gets its row in both cases.
            int64_t deposit = intField(b, "deposit", "押金");
            if (v.contains("deposit")) v["deposit"] = deposit;
            int64_t id = insertRow(tx, "elder", v, kElderColumns);

            // The bed, contact and deposit rows all refer to the new id, so the resident must be
            // inserted first.
            beds::occupy(tx, bedId, id, admitDate);
            tx.insert(
                "INSERT INTO elder_contact(elder_id,name,relation,phone,auth_scope,is_primary) VALUES(?,?,?,?,?,1)",
                {id, textField(b, "contact_name"), textField(b, "contact_relation"), textField(b, "contact_phone"),
                 textField(b, "contact_scope")});
            // amount_out is the literal 0, so three arguments fill the remaining places: for a
            // deposit of 5000, amount_in is 5000 and balance is 5000.
            tx.exec(
                "INSERT INTO deposit(elder_id,amount_in,amount_out,balance,note) VALUES(?,?,0,?,'入住押金') "
                "ON CONFLICT(elder_id) DO UPDATE SET amount_in=excluded.amount_in,balance=excluded.balance,"
                "updated_at=datetime('now','localtime')",
                {id, deposit, deposit});
            // Read back so that the answer and the audit line show the row as stored, including
            // the generated number and column defaults.
            return tx.one("SELECT * FROM elder WHERE id=?", {id});
        },
        withReason);
    // Reached only after the write has succeeded, so a refused admission leaves no log line.
    c.audit(kModule, "新增", textOf(row["elder_no"]) + " " + textOf(row["name"]), "", "建档并分配床位");
    c.ok(row);
}

// An edit may carry only some fields, so each rule weighs the body against the stored row.
// Changing bed_id here is also how a resident moves: the old bed is released, the new one occupied
// and the move recorded, all in the transaction that saves the record.
void updateElder(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    b.erase("elder_no");
    json stored = c.write(
        "保存长者档案失败：",
        [&](Conn& tx) {
            // Removed residents are found too, unlike in getElder, so their record can still be
            // corrected; is_deleted is read for the bed rule further down.
            json e = requireRow(
                tx, "SELECT elder_no,name,bed_id,is_deleted,birth_date,admit_date,contract_end FROM elder WHERE id=?",
                {id}, "长者档案不存在");
            // Unlike at admission, a blank number passes; any other text must be a valid number.
            if (b.contains("id_card")) {
                const json& v = b["id_card"];
                if (!v.is_string() || (!trim(v.get<std::string>()).empty() && !util::validIdCard(v.get<std::string>())))
                    fail(400, "VALIDATION", "身份证号格式或校验位不正确");
            }
            checkColumns(b, kElderColumns);
            // The dates as they will stand after this edit.
            auto after = [&](const char* key) { return b.contains(key) ? textField(b, key) : textOf(e[key]); };
            checkDates(after("birth_date"), after("admit_date"), after("contract_end"));
            int64_t oldBed = toInt(e["bed_id"]);
            // Without bed_id in the body the new bed equals the old one, so nothing moves. 0
            // stands for no bed.
            int64_t newBed = b.contains("bed_id") ? intField(b, "bed_id", "床位") : oldBed;
            if (b.contains("bed_id")) b["bed_id"] = newBed;
            if (b.contains("room_id")) b["room_id"] = intField(b, "room_id", "房间");
            bool moving = newBed != oldBed;
            // The bed is also looked up when only room_id was sent: if the resident holds that
            // bed, the room sent is replaced by the bed's own room. With no bed, the room is
            // stored as sent.
            if (newBed != 0 && (moving || b.contains("room_id"))) {
                json bed = beds::find(tx, newBed);
                if (moving) {
                    // A removed resident stays in the history; it cannot occupy a bed.
                    if (toInt(e["is_deleted"]) != 0 && newBed > 0) fail(400, "VALIDATION", "长者不存在");
                    // Tested only for a move, since a resident staying put is in a bed that is
                    // already taken. A negative or unknown bed id ends here too, provided the
                    // lookup finds no row.
                    if (bed.is_null() || !beds::freeState(bed))
                        fail(400, "VALIDATION", "目标床位不是空置状态，不能换床");
                    if (beds::heldByOther(bed, id)) fail(400, "VALIDATION", "床位已被占用");
                }
                // The resident's room follows the bed it occupies.
                if (!bed.is_null() && (moving || toInt(bed["elder_id"]) == id)) b["room_id"] = bed["room_id"];
            }
            updateRow(tx, "elder", id, b, kElderColumns, true);
            // Moving from bed 7 to 12 releases 7, occupies 12 and records "7" to "12". Moving to 0
            // only releases, and a first bed only occupies; both still get a bed_change row.
            if (moving) {
                if (oldBed > 0) beds::release(tx, oldBed, id);
                if (newBed > 0) beds::occupy(tx, newBed, id, today());
                tx.insert("INSERT INTO bed_change(elder_id,from_bed,to_bed,reason,operator) VALUES(?,?,?,?,?)",
                          {id, std::to_string(oldBed), std::to_string(newBed), "档案调整换床", c.session().Name});
            }
            // The row as read before the edit, so the audit line names the resident by the old
            // name even when the edit changed it.
            return e;
        },
        withReason);
    c.audit(kModule, "修改", textOf(stored["elder_no"]) + " " + textOf(stored["name"]), "", "更新档案信息");
    c.ok();
}

// Removal only sets is_deleted, so contacts, assessments and bills keep a resident to refer to.
// The row read first supplies the status to test, the bed to release and the name for the audit
// line.
void deleteElder(Ctx& c) {
    int64_t id = c.pathID();
    json removed = c.write("删除长者档案失败", [&](Conn& tx) {
        json e = requireRow(tx, "SELECT elder_no,name,status,bed_id FROM elder WHERE id=? AND is_deleted=0", {id},
                            "长者档案不存在");
        // Tested in the same transaction as the update, so the status cannot change between the
        // two.
        if (textOf(e["status"]) == "在住") fail(400, "VALIDATION", "在住长者不能删除，请先办理退住结算");
        tx.exec("UPDATE elder SET is_deleted=1,updated_at=datetime('now','localtime') WHERE id=?", {id});
        int64_t bed = toInt(e["bed_id"]);
        if (bed > 0) beds::release(tx, bed, id);
        return e;
    });
    c.audit(kModule, "删除", textOf(removed["elder_no"]) + " " + textOf(removed["name"]), "正常档案",
            "转入历史库（软删除）");
    c.ok();
}

void addContact(Ctx& c) {
    int64_t id = c.pathID();
    // An unreadable body gets the same code and message as blank fields, so the client handles one
    // case.
    json b = c.body("家属姓名与联系电话不能为空", "VALIDATION");
    if (textField(b, "name").empty() || textField(b, "phone").empty())
        fail(400, "VALIDATION", "家属姓名与联系电话不能为空");
    json v = b;
    // The resident comes from the path; an elder_id in the body is overwritten.
    v["elder_id"] = id;
    checkColumns(v, kContactColumns);
    int64_t cid =
        c.write("保存家属信息失败", [&](Conn& tx) { return insertRow(tx, "elder_contact", v, kContactColumns); });
    c.audit(kModule, "新增家属", std::to_string(id), "", textField(b, "name") + " " + textField(b, "relation"));
    c.ok({{"id", cid}});
}

void deleteContact(Ctx& c) {
    // The route names this parameter cid, so it is parsed here, with the same code and message
    // that pathID uses for a bad id.
    auto cid = parsePositive(c.param("cid"));
    if (!cid) fail(400, "BAD_REQUEST", "参数不合法");
    // Deleting an id that is already gone matches no row and is no database error, so a repeated
    // request also answers ok.
    c.write("删除家属信息失败", [&](Conn& tx) { tx.exec("DELETE FROM elder_contact WHERE id=?", {*cid}); });
    c.audit(kModule, "删除家属", std::to_string(*cid), "", "删除联系人");
    c.ok();
}

// Saves the assessment and copies its conclusion to the resident in one transaction, so the care
// level cannot drift from the record that set it.
void addAssessment(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("评估数据格式不正确");
    std::string level = textField(b, "level");
    if (level.empty()) fail(400, "VALIDATION", "请选择评估结论（护理等级）");
    json v = b;
    v["elder_id"] = id;
    // The text that was checked is stored here and in the resident's care_level, so both hold the
    // same value.
    v["level"] = level;
    // A blank assessor becomes the name of the signed-in user.
    if (textField(b, "assessor").empty()) v["assessor"] = c.session().Name;
    checkColumns(v, kAssessColumns);
    c.write("保存评估记录失败", [&](Conn& tx) {
        insertRow(tx, "assess", v, kAssessColumns);
        // The latest assessment decides the care level that billing and care plans read.
        tx.exec("UPDATE elder SET care_level=?,updated_at=datetime('now','localtime') WHERE id=?", {level, id});
    });
    c.audit(kModule, "护理评估", std::to_string(id), "", "评估结论：" + level);
    c.ok();
}

void listAssessments(Ctx& c) {
    int64_t id = c.pathID();
    requireOwnResident(c, id, kOwnResidentOnly);
    c.ok(c.read("查询评估记录失败", [&](Conn& tx) {
        // The full history, where getElder stops at ten. The id settles the order of assessments
        // with the same time.
        return tx.rows("SELECT * FROM assess WHERE elder_id=? ORDER BY assessed_at DESC,id DESC", {id});
    }));
}

}  // namespace

// The read routes ask only for a session, and their handlers narrow what is seen through
// elderScope or requireOwnResident; a new read route needs one of these as well. The routes that
// change data are registered behind the "elders" gate, and their handlers make no such check
// themselves.
void registerEldersRoutes(Server& s) {
    s.get("/elders", session(), listElders);
    s.get("/elder-options", session(), elderOptions);
    s.get("/elders/:id", session(), getElder);
    s.post("/elders", gate("elders"), createElder);
    s.put("/elders/:id", gate("elders"), updateElder);
    s.del("/elders/:id", gate("elders"), deleteElder);
    s.post("/elders/:id/contacts", gate("elders"), addContact);
    s.del("/contacts/:cid", gate("elders"), deleteContact);
    s.post("/elders/:id/assess", gate("elders"), addAssessment);
    s.get("/elders/:id/assesses", session(), listAssessments);
}

}  // namespace hw::api
