// Resident records: list, options, detail, admission, editing, removal, contacts and assessments.
#include "api/auth.h"
#include "api/beds.h"
#include "api/idcard.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

const std::vector<std::string> kElderColumns = {
    "elder_no",   "name",         "gender",  "birth_date", "id_card", "room_id",   "bed_id",     "care_level", "status",
    "admit_date", "contract_end", "deposit", "diseases",   "allergy", "diet_type", "diet_taboo", "note"};
const std::vector<std::string> kContactColumns = {"elder_id", "name", "relation", "phone", "auth_scope", "is_primary"};
const std::vector<std::string> kAssessColumns = {"elder_id", "adl_score", "barthel", "fall_risk", "braden",
                                                 "swallow",  "mmse",      "level",   "assessor",  "note"};

constexpr std::string_view kModule = "长者档案";

void refuseOtherResident(const Ctx& c, int64_t id) {
    const Session& s = c.session();
    if (s.Role == "family" && (s.ElderID <= 0 || s.ElderID != id)) fail(403, "FORBIDDEN", "只能查看绑定长者的档案");
}

// Adds the age and, for roles that may not see it, masks the identity number.
void present(json& row, bool fullIdCard) {
    row["age"] = ageToday(textOf(row["birth_date"]));
    if (!fullIdCard && row["id_card"].is_string()) row["id_card"] = maskIdCard(row["id_card"].get<std::string>());
}

// Any database error of a write answers the endpoint's message followed by the error text.
template <class F>
auto savingWithReason(std::string_view message, F&& fn) {
    try {
        return fn();
    } catch (const db::Error& e) {
        fail(500, "SAVE_FAILED", std::string(message) + e.what());
    }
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
    w.eq("e.status", c.filter("status")).eq("e.care_level", c.filter("care_level")).eq("r.floor", c.filter("floor"));
    auto [scope, scopeArgs] = auth::elderScope(c);
    w.add(scope, scopeArgs);

    c.onDbError("QUERY_FAILED", "查询长者档案失败");
    Page p = c.page();
    json data = c.db().read([&](Conn& tx) {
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

void elderOptions(Ctx& c) {
    auto [scope, scopeArgs] = auth::elderScope(c);
    c.onDbError("QUERY_FAILED", "查询长者列表失败");
    c.ok(
        c.db().rows("SELECT e.id,e.name,e.elder_no,COALESCE(r.room_no,'') AS room_no,e.care_level,e.status "
                    "FROM elder e LEFT JOIN room r ON r.id=e.room_id WHERE e.is_deleted=0" +
                        scope + " ORDER BY e.elder_no",
                    scopeArgs));
}

void getElder(Ctx& c) {
    int64_t id = c.pathID();
    refuseOtherResident(c, id);
    c.onDbError("QUERY_FAILED", "查询长者档案失败");
    json data = c.db().read([&](Conn& tx) {
        json e = tx.maybeOne(
            "SELECT e.*,COALESCE(r.room_no,'') AS room_no,COALESCE(r.floor,'') AS floor,"
            "COALESCE(b.bed_no,'') AS bed_no FROM elder e LEFT JOIN room r ON r.id=e.room_id "
            "LEFT JOIN bed b ON b.id=e.bed_id WHERE e.id=? AND e.is_deleted=0",
            {id});
        if (e.is_null()) fail(404, "NOT_FOUND", "长者档案不存在");
        // The secondary parts are shown when they can be read; one failing leaves its part empty.
        auto part = [&](std::string_view sql) -> json {
            try {
                return tx.rows(sql, {id});
            } catch (const db::Error&) {
                return nullptr;
            }
        };
        json deposit;
        try {
            deposit = tx.maybeOne("SELECT * FROM deposit WHERE elder_id=?", {id});
        } catch (const db::Error&) {
        }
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

void createElder(Ctx& c) {
    json b = c.body("表单数据格式不正确");
    if (textField(b, "name").empty()) fail(400, "VALIDATION", "长者姓名不能为空");
    if (!field(b, "id_card").is_string() || !validIdCard(b["id_card"].get<std::string>()))
        fail(400, "VALIDATION", "身份证号格式或校验位不正确");
    if (textField(b, "birth_date").empty()) fail(400, "VALIDATION", "出生日期不能为空");
    int64_t bedId = toInt(field(b, "bed_id"));
    if (bedId < 1 || toInt(field(b, "room_id")) < 1) fail(400, "VALIDATION", "请选择房号与床位");

    json row = savingWithReason("保存长者档案失败：", [&] {
        return c.db().transaction([&](Conn& tx) {
            // The bed is checked under the write lock, so two admissions cannot take the same bed.
            json bed = beds::find(tx, bedId);
            if (bed.is_null()) fail(400, "VALIDATION", "床位不存在");
            if (!beds::freeState(bed)) fail(400, "VALIDATION", "只有空置或预留床位可以分配给新入住长者");
            if (beds::heldByOther(bed, 0)) fail(400, "VALIDATION", "床位已被占用");
            if (textField(b, "contact_name").empty() || textField(b, "contact_phone").empty())
                fail(400, "VALIDATION", "请填写至少一位监护人及联系电话");
            if (field(b, "contract_confirmed") != true) fail(400, "VALIDATION", "请确认已归档入住合同与监护人授权书");

            json v = b;
            v["elder_no"] = documentNumber(tx, "elder", "LR", 4);
            // The resident's room is always the room of the bed it occupies.
            v["room_id"] = bed["room_id"];
            v["bed_id"] = bedId;
            if (textField(v, "status").empty()) v["status"] = "在住";
            std::string admitDate = textField(v, "admit_date");
            if (admitDate.empty()) admitDate = today();
            v["admit_date"] = admitDate;
            int64_t deposit = toInt(field(b, "deposit"));
            if (v.contains("deposit")) v["deposit"] = deposit;
            int64_t id = insertRow(tx, "elder", v, kElderColumns);

            beds::occupy(tx, bedId, id, admitDate);
            tx.insert(
                "INSERT INTO elder_contact(elder_id,name,relation,phone,auth_scope,is_primary) VALUES(?,?,?,?,?,1)",
                {id, textField(b, "contact_name"), textField(b, "contact_relation"), textField(b, "contact_phone"),
                 textField(b, "contact_scope")});
            tx.exec(
                "INSERT INTO deposit(elder_id,amount_in,amount_out,balance,note) VALUES(?,?,0,?,'入住押金') "
                "ON CONFLICT(elder_id) DO UPDATE SET amount_in=excluded.amount_in,balance=excluded.balance,"
                "updated_at=datetime('now','localtime')",
                {id, deposit, deposit});
            return tx.one("SELECT * FROM elder WHERE id=?", {id});
        });
    });
    c.audit(kModule, "新增", textOf(row["elder_no"]) + " " + textOf(row["name"]), "", "建档并分配床位");
    c.ok(row);
}

void updateElder(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    b.erase("elder_no");
    json stored = savingWithReason("保存长者档案失败：", [&] {
        return c.db().transaction([&](Conn& tx) {
            json e = tx.maybeOne("SELECT elder_no,name,bed_id,is_deleted FROM elder WHERE id=?", {id});
            if (e.is_null()) fail(404, "NOT_FOUND", "长者档案不存在");
            if (b.contains("id_card")) {
                const json& v = b["id_card"];
                if (!v.is_string() || (!trim(v.get<std::string>()).empty() && !validIdCard(v.get<std::string>())))
                    fail(400, "VALIDATION", "身份证号格式或校验位不正确");
            }
            int64_t oldBed = toInt(e["bed_id"]);
            int64_t newBed = b.contains("bed_id") ? toInt(b["bed_id"]) : oldBed;
            if (b.contains("bed_id")) b["bed_id"] = newBed;
            if (b.contains("room_id")) b["room_id"] = toInt(b["room_id"]);
            bool moving = newBed != oldBed;
            if (newBed != 0 && (moving || b.contains("room_id"))) {
                json bed = beds::find(tx, newBed);
                if (moving) {
                    // A removed resident stays in the history; it cannot occupy a bed.
                    if (toInt(e["is_deleted"]) != 0 && newBed > 0) fail(400, "VALIDATION", "长者不存在");
                    if (bed.is_null() || !beds::freeState(bed))
                        fail(400, "VALIDATION", "目标床位不是空置状态，不能换床");
                    if (beds::heldByOther(bed, id)) fail(400, "VALIDATION", "床位已被占用");
                }
                // The resident's room follows the bed it occupies.
                if (!bed.is_null() && (moving || toInt(bed["elder_id"]) == id)) b["room_id"] = bed["room_id"];
            }
            updateRow(tx, "elder", id, b, kElderColumns, true);
            if (moving) {
                if (oldBed > 0) beds::release(tx, oldBed, id);
                if (newBed > 0) beds::occupy(tx, newBed, id, today());
                tx.insert("INSERT INTO bed_change(elder_id,from_bed,to_bed,reason,operator) VALUES(?,?,?,?,?)",
                          {id, std::to_string(oldBed), std::to_string(newBed), "档案调整换床", c.session().Name});
            }
            return e;
        });
    });
    c.audit(kModule, "修改", textOf(stored["elder_no"]) + " " + textOf(stored["name"]), "", "更新档案信息");
    c.ok();
}

void deleteElder(Ctx& c) {
    int64_t id = c.pathID();
    c.onDbError("SAVE_FAILED", "删除长者档案失败");
    json e = c.db().transaction([&](Conn& tx) {
        json e = tx.maybeOne("SELECT elder_no,name,status,bed_id FROM elder WHERE id=? AND is_deleted=0", {id});
        if (e.is_null()) fail(404, "NOT_FOUND", "长者档案不存在");
        if (textOf(e["status"]) == "在住") fail(400, "VALIDATION", "在住长者不能删除，请先办理退住结算");
        tx.exec("UPDATE elder SET is_deleted=1,updated_at=datetime('now','localtime') WHERE id=?", {id});
        int64_t bed = toInt(e["bed_id"]);
        if (bed > 0) beds::release(tx, bed, id);
        return e;
    });
    c.audit(kModule, "删除", textOf(e["elder_no"]) + " " + textOf(e["name"]), "正常档案", "转入历史库（软删除）");
    c.ok();
}

void addContact(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("家属姓名与联系电话不能为空", "VALIDATION");
    if (textField(b, "name").empty() || textField(b, "phone").empty())
        fail(400, "VALIDATION", "家属姓名与联系电话不能为空");
    json v = b;
    v["elder_id"] = id;
    if (v.contains("is_primary")) {
        const json& p = v["is_primary"];
        v["is_primary"] = (p.is_boolean() ? p.get<bool>() : toInt(p) != 0) ? 1 : 0;
    }
    c.onDbError("SAVE_FAILED", "保存家属信息失败");
    int64_t cid = c.db().transaction([&](Conn& tx) { return insertRow(tx, "elder_contact", v, kContactColumns); });
    c.audit(kModule, "新增家属", std::to_string(id), "", textField(b, "name") + " " + textField(b, "relation"));
    c.ok({{"id", cid}});
}

void deleteContact(Ctx& c) {
    auto cid = parsePositive(c.param("cid"));
    if (!cid) fail(400, "BAD_REQUEST", "参数不合法");
    c.onDbError("SAVE_FAILED", "删除家属信息失败");
    c.db().exec("DELETE FROM elder_contact WHERE id=?", {*cid});
    c.audit(kModule, "删除家属", std::to_string(*cid), "", "删除联系人");
    c.ok();
}

void addAssessment(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("评估数据格式不正确");
    std::string level = textField(b, "level");
    if (level.empty()) fail(400, "VALIDATION", "请选择评估结论（护理等级）");
    json v = b;
    v["elder_id"] = id;
    v["level"] = level;
    if (textField(b, "assessor").empty()) v["assessor"] = c.session().Name;
    c.onDbError("SAVE_FAILED", "保存评估记录失败");
    c.db().transaction([&](Conn& tx) {
        insertRow(tx, "assess", v, kAssessColumns);
        // The latest assessment decides the care level that billing and care plans read.
        tx.exec("UPDATE elder SET care_level=?,updated_at=datetime('now','localtime') WHERE id=?", {level, id});
    });
    c.audit(kModule, "护理评估", std::to_string(id), "", "评估结论：" + level);
    c.ok();
}

void listAssessments(Ctx& c) {
    int64_t id = c.pathID();
    refuseOtherResident(c, id);
    c.onDbError("QUERY_FAILED", "查询评估记录失败");
    c.ok(c.db().rows("SELECT * FROM assess WHERE elder_id=? ORDER BY assessed_at DESC,id DESC", {id}));
}

}  // namespace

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
