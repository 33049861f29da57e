// Supplies: items with their stock and safety stock, and the stock flows (receipts, issues,
// write-offs). Every change of stock is a flow, written in the same transaction as the new stock.
#include <fmt/format.h>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "物资与后勤";

const Columns kSupplyColumns = {
    {"code"},
    {"name", Kind::Text, "物资名称"},
    {"category", Kind::Text, "类别"},
    {"unit", Kind::Text, "单位"},
    {"spec", Kind::Text, "规格"},
    {"qty", Kind::Integer, "数量"},
    {"safe_qty", Kind::Integer, "安全库存"},
    {"price", Kind::Money, "单价"},
    {"supplier", Kind::Text, "供应商"},
    {"status", Kind::Text, "状态"},
};
// What an edit may change: the stock itself moves only through flows.
const Columns kSupplyEditColumns = {
    {"name", Kind::Text, "物资名称"},   {"category", Kind::Text, "类别"},        {"unit", Kind::Text, "单位"},
    {"spec", Kind::Text, "规格"},       {"safe_qty", Kind::Integer, "安全库存"}, {"price", Kind::Money, "单价"},
    {"supplier", Kind::Text, "供应商"},
};
const Columns kFlowColumns = {
    {"qty", Kind::Integer, "数量"},        {"type", Kind::Text, "类型"}, {"batch_no", Kind::Text, "批号"},
    {"expire_date", Kind::Date, "有效期"}, {"note", Kind::Text, "备注"},
};

constexpr const char* kFlowSelect =
    "SELECT f.*,COALESCE(s.name,'') AS supply_name FROM supply_flow f LEFT JOIN supply s ON s.id=f.supply_id "
    "ORDER BY f.created_at DESC,f.id DESC LIMIT ?";

std::string statusFor(int64_t qty, int64_t safeQty) {
    return qty < safeQty ? "低于安全库存" : "正常";
}

void listSupplies(Ctx& c) {
    // The latest flows name who moved the stock (staff data), on a page the family menu does not have.
    refuseFamily(c);
    Where w;
    w.eq("category", c.filter("category"));
    if (trim(c.query("status")) == "预警") w.add(" AND qty<safe_qty");
    w.like({"code", "name", "supplier"}, c.query("q"));
    c.ok(c.read("查询物资失败", [&](Conn& tx) {
        json list = tx.rowsJson("SELECT * FROM supply" + w.sql + " ORDER BY qty<safe_qty DESC,code", w.args);
        json stats = tx.one(
            "SELECT COUNT(*) AS total,SUM(qty<safe_qty) AS warning,COALESCE(SUM(qty*price),0) AS value FROM supply");
        return json{{"list", std::move(list)}, {"stats", std::move(stats)}, {"flows", tx.rowsJson(kFlowSelect, {30})}};
    }));
}

void createSupply(Ctx& c) {
    json b = c.bodyOrNull();
    std::string name = textField(b, "name", "物资名称");
    if (name.empty()) fail(400, "VALIDATION", "物资名称不能为空");
    int64_t qty = intField(b, "qty", "数量"), safeQty = intField(b, "safe_qty", "安全库存");
    if (qty < 0 || safeQty < 0) fail(400, "VALIDATION", "数量不能为负数");
    checkColumns(b, kSupplyColumns);
    json v = b;
    v["qty"] = qty;
    v["safe_qty"] = safeQty;
    v["status"] = statusFor(qty, safeQty);
    // The item and its opening stock stand or fall together: every unit in stock came by a flow.
    json stored = c.write("保存物资失败", [&](Conn& tx) {
        v["code"] = documentNumber(tx, "supply", "WZ", 3);
        int64_t id = insertRow(tx, "supply", v, kSupplyColumns);
        if (qty > 0)
            tx.insert(
                "INSERT INTO supply_flow(supply_id,type,qty,operator,note) VALUES(?,'入库',?,?,'新增物资期初入库')",
                {id, qty, c.session().Name});
        return json{{"id", id}, {"code", v["code"]}};
    });
    c.audit(kModule, "新增物资", textOf(stored["code"]), "", name);
    c.ok({{"id", stored["id"]}});
}

void updateSupply(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    checkColumns(b, kSupplyEditColumns);
    c.write("保存物资失败", [&](Conn& tx) {
        updateRow(tx, "supply", id, b, kSupplyEditColumns, true);
        // A new safety stock decides the state of the stock that is there.
        if (b.contains("safe_qty"))
            tx.exec("UPDATE supply SET status=CASE WHEN qty<safe_qty THEN '低于安全库存' ELSE '正常' END WHERE id=?",
                    {id});
    });
    c.audit(kModule, "修改物资", std::to_string(id), "", "更新物资信息");
    c.ok();
}

void supplyFlow(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    int64_t qty = intField(b, "qty", "数量");
    if (qty <= 0) fail(400, "VALIDATION", "数量必须大于 0");
    std::string type = textField(b, "type", "类型");
    if (type != "入库" && type != "出库" && type != "报损") fail(400, "VALIDATION", "请选择出入库类型");
    checkColumns(b, kFlowColumns);
    std::string note = textField(b, "note"), batch = textField(b, "batch_no"), expire = textField(b, "expire_date");
    const bool receipt = type == "入库";

    // The stock is read, checked and changed inside the transaction: two flows at once cannot both pass
    // the check against the same old stock, and the stock never goes below 0.
    json result = c.write("出入库失败", [&](Conn& tx) {
        json item = requireRow(tx, "SELECT code,qty,safe_qty FROM supply WHERE id=?", {id}, "物资不存在");
        int64_t changed = c.attempt("SAVE_FAILED", "更新库存失败", Reason::Hide, [&] {
            return receipt ? tx.exec("UPDATE supply SET qty=qty+?,updated_at=datetime('now','localtime') WHERE id=?",
                                     {qty, id})
                           : tx.exec(
                                 "UPDATE supply SET qty=qty-?,updated_at=datetime('now','localtime') "
                                 "WHERE id=? AND qty>=?",
                                 {qty, id, qty});
        });
        if (changed == 0) fail(400, "VALIDATION", "出库/报损数量不能超过当前库存");
        json now = c.attempt("SAVE_FAILED", "更新库存失败", Reason::Hide, [&] {
            tx.exec("UPDATE supply SET status=CASE WHEN qty<safe_qty THEN '低于安全库存' ELSE '正常' END WHERE id=?",
                    {id});
            return tx.one("SELECT qty,status FROM supply WHERE id=?", {id});
        });
        c.attempt("SAVE_FAILED", "保存出入库记录失败", Reason::Hide, [&] {
            return tx.insert(
                "INSERT INTO supply_flow(supply_id,type,qty,batch_no,expire_date,operator,note) VALUES(?,?,?,?,?,?,?)",
                {id, type, qty, batch, expire, c.session().Name, note});
        });
        return json{{"qty", now["qty"]}, {"status", now["status"]}, {"code", item["code"]}, {"before", item["qty"]}};
    });
    c.audit(kModule, type, trim(textOf(result["code"])), std::to_string(toInt(result["before"])),
            fmt::format("{}（{}）", toInt(result["qty"]), note));
    c.ok({{"qty", result["qty"]}, {"status", result["status"]}});
}

void listFlows(Ctx& c) {
    refuseFamily(c);
    c.ok(c.read("查询出入库记录失败", [&](Conn& tx) { return tx.rowsJson(kFlowSelect, {200}); }));
}

}  // namespace

void registerSuppliesRoutes(Server& s) {
    s.get("/supplies", session(), listSupplies);
    s.post("/supplies", gate("supplies"), createSupply);
    s.put("/supplies/:id", gate("supplies"), updateSupply);
    s.post("/supplies/:id/flow", gate("supplies"), supplyFlow);
    s.get("/supply-flows", session(), listFlows);
}

}  // namespace hw::api
