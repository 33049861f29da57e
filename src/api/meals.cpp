// Meals: the day's meal orders with their delivery, the day's menus, and the food-sample register.
#include <fmt/format.h>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "膳食管理";

// This list decides what a request can store: takeColumns copies just the names given here and
// ignores other keys in the body. The kind drives the check in checkColumns and the label opens
// its refusal; order_no has no label, since createOrder writes the number itself and updateOrder
// drops it.
const Columns kOrderColumns = {
    {"order_no"},
    {"order_date", Kind::Date, "配餐日期"},
    {"meal_type", Kind::Text, "餐次"},
    {"meal_name", Kind::Text, "餐别名称"},
    {"applicable", Kind::Text, "适用对象"},
    {"qty", Kind::Integer, "数量"},
    {"content", Kind::Text, "菜品"},
    {"serve_time", Kind::Time, "送餐时间"},
    {"status", Kind::Text, "状态"},
    {"note", Kind::Text, "备注"},
};
const Columns kPlanColumns = {{"plan_date", Kind::Date, "日期"},
                              {"meal_type", Kind::Text, "餐次"},
                              {"menu", Kind::Text, "食谱内容"},
                              {"note", Kind::Text, "备注"}};
const Columns kSampleColumns = {
    {"sample_date", Kind::Date, "留样日期"},
    {"meal_type", Kind::Text, "餐次"},
    {"sample_by", Kind::Text, "留样人"},
    {"batch_no", Kind::Text, "批次号"},
    {"keep_until", Kind::DateTime, "保存到期时间"},
    {"note", Kind::Text, "备注"},
};

// The filters narrow the list alone. The figures in stats cover the whole chosen day, so they stay
// the same while the user searches or filters.
void listOrders(Ctx& c) {
    std::string date = trim(c.query("date"));
    if (date.empty()) date = today();
    Where w;
    w.add(" AND order_date=?", {date});
    w.eq("status", c.filter("status")).eq("meal_type", c.filter("meal_type"));
    w.like({"order_no", "meal_name"}, c.query("q"));
    c.ok(c.read("查询配餐单失败", [&](Conn& tx) {
        // The comparison gives 0 for a waiting order and 1 for the others, so waiting orders come
        // first, each group in order of entry.
        json list = tx.rowsJson("SELECT * FROM meal_order" + w.sql + " ORDER BY status<>'待配送',id", w.args);
        // SUM over no rows is NULL in SQL. The quantity is turned into 0 for a day without orders,
        // while done and pending stay null.
        json stats = tx.one(
            "SELECT COUNT(*) AS total,COALESCE(SUM(qty),0) AS qty,SUM(status IN ('已配送','已执行')) AS done,"
            "SUM(status='待配送') AS pending FROM meal_order WHERE order_date=?",
            {date});
        // This counts residents, not orders, and does not depend on the date. A resident with an
        // ordinary diet and a non-empty taboo counts too, and one matching both conditions counts
        // once.
        json special = tx.one(
            "SELECT COUNT(*) AS special FROM elder WHERE status='在住' AND is_deleted=0 "
            "AND (diet_type<>'普通餐' OR diet_taboo<>'')");
        return json{
            {"list", std::move(list)}, {"date", date}, {"stats", std::move(stats)}, {"special", std::move(special)}};
    }));
}

void createOrder(Ctx& c) {
    json b = c.bodyOrNull();
    std::string name = textField(b, "meal_name", "餐别名称");
    int64_t qty = intField(b, "qty", "数量");
    if (name.empty() || qty <= 0) fail(400, "VALIDATION", "餐别名称与数量不能为空");
    // The body is checked before the defaults go into v, because insertRow checks just the
    // finished row.
    checkColumns(b, kOrderColumns);
    json v = b;
    v["order_date"] = textOr(b, "order_date", today());
    v["status"] = textOr(b, "status", "待配送");
    v["qty"] = qty;
    json stored = c.write("保存配餐单失败", [&](Conn& tx) {
        // The number comes from the table's highest id, so it is made in the same write as the
        // insert. With 6 as the highest id the order gets SS-007, replacing any order_no in the
        // body.
        v["order_no"] = documentNumber(tx, "meal_order", "SS", 3);
        return json{{"id", insertRow(tx, "meal_order", v, kOrderColumns)}, {"no", v["order_no"]}};
    });
    c.audit(kModule, "新增配餐", textOf(stored["no"]), "", fmt::format("{} ×{}", name, qty));
    c.ok({{"id", stored["id"]}});
}

void updateOrder(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.body("表单数据格式不正确");
    // Number and date stay as they were created. If no listed column is left after this, updateRow
    // throws instead of building an UPDATE with nothing to set.
    b.erase("order_no");
    b.erase("order_date");
    checkColumns(b, kOrderColumns);
    c.write("保存配餐单失败", [&](Conn& tx) { updateRow(tx, "meal_order", id, b, kOrderColumns, false); });
    c.audit(kModule, "修改配餐", std::to_string(id), "", "更新配餐信息");
    c.ok();
}

void deleteOrder(Ctx& c) {
    int64_t id = c.pathID();
    // Only an order still waiting goes; any other answers the same, with nothing deleted.
    c.write("删除配餐单失败",
            [&](Conn& tx) { tx.exec("DELETE FROM meal_order WHERE id=? AND status='待配送'", {id}); });
    c.audit(kModule, "删除配餐", std::to_string(id), "", "删除待配送配餐单");
    c.ok();
}

void deliverOrder(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    std::string status = textOr(b, "status", "已配送", "状态");
    std::string note = textField(b, "note", "备注");
    // The delivery note is appended to what is stored. COALESCE is needed because NULL joined to
    // text gives NULL, which would lose the new note.
    c.write("配送确认失败", [&](Conn& tx) {
        // One conditional update: a second confirmation finds nothing waiting.
        int64_t changed =
            tx.exec("UPDATE meal_order SET status=?,note=COALESCE(note,'')||? WHERE id=? AND status='待配送'",
                    {status, note, id});
        // No changed row means an unknown id or an order past the waiting state; both get this
        // refusal, and the audit entry below is not reached.
        if (changed == 0) fail(400, "VALIDATION", "该配餐单不是待配送状态");
    });
    c.audit(kModule, "配送", std::to_string(id), "待配送", status);
    c.ok();
}

void listPlans(Ctx& c) {
    std::string date = trim(c.query("date"));
    if (date.empty()) date = today();
    c.ok(c.read("查询食谱失败", [&](Conn& tx) {
        return tx.rowsJson("SELECT * FROM meal_plan WHERE plan_date=? ORDER BY id", {date});
    }));
}

void createPlan(Ctx& c) {
    json b = c.bodyOrNull();
    std::string mealType = textField(b, "meal_type", "餐次"), menu = textField(b, "menu", "食谱内容");
    if (mealType.empty() || menu.empty()) fail(400, "VALIDATION", "餐次与食谱内容不能为空");
    checkColumns(b, kPlanColumns);
    json v = b;
    // The default date is put into v because both the insert and the audit entry read it from
    // there.
    v["plan_date"] = textOr(b, "plan_date", today());
    int64_t id = c.write("保存食谱失败", [&](Conn& tx) { return insertRow(tx, "meal_plan", v, kPlanColumns); });
    c.audit(kModule, "新增食谱", textOf(v["plan_date"]), "", mealType + "：" + menu);
    c.ok({{"id", id}});
}

void deletePlan(Ctx& c) {
    int64_t id = c.pathID();
    // A menu has no state to respect here, so the id alone decides, unlike in deleteOrder.
    c.write("删除食谱失败", [&](Conn& tx) { tx.exec("DELETE FROM meal_plan WHERE id=?", {id}); });
    c.audit(kModule, "删除食谱", std::to_string(id), "", "删除食谱");
    c.ok();
}

void listSamples(Ctx& c) {
    // Who kept each sample is staff data, on a page the family menu does not have.
    refuseFamily(c);
    // The register is cut to its newest 100 samples; samples of one day are ordered by id, latest
    // entry first.
    c.ok(c.read("查询留样记录失败", [&](Conn& tx) {
        return tx.rowsJson("SELECT * FROM meal_sample ORDER BY sample_date DESC,id DESC LIMIT 100");
    }));
}

void createSample(Ctx& c) {
    json b = c.bodyOrNull();
    std::string mealType = textField(b, "meal_type", "餐次"), batch = textField(b, "batch_no", "批次号");
    if (mealType.empty() || batch.empty()) fail(400, "VALIDATION", "餐次与留样批次号不能为空");
    json v = b;
    v["sample_date"] = textOr(b, "sample_date", today());
    // The expiry has no default, unlike the sample date and the keeper, so leaving it empty is
    // refused. Its format is checked further down by checkColumns.
    if (textField(b, "keep_until", "保存到期时间").empty())
        fail(400, "VALIDATION", "请填写留样保存到期时间（不少于 48 小时）");
    // Without a name in the body, the signed-in user is recorded as the one who kept the sample.
    v["sample_by"] = textOr(b, "sample_by", c.session().Name);
    // The body as sent: a date or a name of the wrong kind is refused, not replaced by a default.
    checkColumns(b, kSampleColumns);
    int64_t id = c.write("保存留样记录失败", [&](Conn& tx) { return insertRow(tx, "meal_sample", v, kSampleColumns); });
    c.audit(kModule, "留样", batch, "", "留样登记：" + mealType);
    c.ok({{"id", id}});
}

}  // namespace

// Reading asks for a session, while each route that changes data goes through the "meals" gate.
// Delivery has its own path because it is a step from one state to the next, tied to the waiting
// state, and not a general edit.
void registerMealsRoutes(Server& s) {
    s.get("/meals", session(), listOrders);
    s.post("/meals", gate("meals"), createOrder);
    s.put("/meals/:id", gate("meals"), updateOrder);
    s.del("/meals/:id", gate("meals"), deleteOrder);
    s.post("/meals/:id/deliver", gate("meals"), deliverOrder);
    s.get("/meal-plans", session(), listPlans);
    s.post("/meal-plans", gate("meals"), createPlan);
    s.del("/meal-plans/:id", gate("meals"), deletePlan);
    s.get("/meal-samples", session(), listSamples);
    s.post("/meal-samples", gate("meals"), createSample);
}

}  // namespace hw::api
