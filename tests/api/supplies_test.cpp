// Supplies and stock flows over HTTP; after every test each item's stock equals its flows.
#include <gtest/gtest.h>

#include "support/stock.h"

namespace hw::test {
namespace {

// Wraps the requests and the stock query the tests repeat. A test creates its own item, moves it
// through flow and reads the result with qty straight from the table, so a wrong reply cannot hide
// a wrong row.
class SuppliesApi : public StockApi {
protected:
    std::string keeper() { return tokenFor("supply"); }
    Reply flow(int64_t id, json body) { return post("/api/supplies/" + std::to_string(id) + "/flow", body, keeper()); }
    // Returns 0 when creation fails. EXPECT is used because the ASSERT macros return without a
    // value and so work in void functions only.
    int64_t create(json body) {
        Reply r = post("/api/supplies", body, keeper());
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.status == 200 ? r.data()["id"].get<int64_t>() : 0;
    }
    int64_t qty(int64_t id) { return num("SELECT qty FROM supply WHERE id=?", {id}); }
};

// A quantity given at creation must show up as an incoming flow, or the stock would differ from
// the sum of its flows from the start. Here 5 is under the safety level of 10, so the item starts
// out low.
TEST_F(SuppliesApi, CreationWithAnOpeningStockWritesItsFlow) {
    int64_t low = create({{"name", " 棉签 "}, {"qty", 5}, {"safe_qty", 10}, {"price", 150}});
    json item = db().one("SELECT * FROM supply WHERE id=?", {low});
    EXPECT_EQ(item["code"], "WZ-009");
    EXPECT_EQ(item["status"], "低于安全库存");
    json flows = db().rows("SELECT * FROM supply_flow WHERE supply_id=?", {low});
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0]["type"], "入库");
    EXPECT_EQ(flows[0]["qty"], 5);
    EXPECT_EQ(flows[0]["note"], "新增物资期初入库");
    EXPECT_EQ(lastLog()["after_value"], "棉签");
    // Without a quantity there is no opening flow, and the item starts as normal although its
    // stock is empty.
    int64_t none = create({{"name", "口罩"}});
    EXPECT_EQ(num("SELECT COUNT(*) FROM supply_flow WHERE supply_id=?", {none}), 0);
    EXPECT_EQ(text("SELECT status FROM supply WHERE id=?", {none}), "正常");

    json before = db().rows("SELECT * FROM supply ORDER BY id");
    expectFailure(post("/api/supplies", {{"name", " "}}, keeper()), 400, "VALIDATION", "物资名称不能为空");
    expectFailure(post("/api/supplies", {{"name", "x"}, {"qty", -1}}, keeper()), 400, "VALIDATION", "数量不能为负数");
    expectFailure(post("/api/supplies", {{"name", "x"}, {"safe_qty", -1}}, keeper()), 400, "VALIDATION",
                  "数量不能为负数");
    // Prices are whole cents, so a fraction is refused, not rounded.
    expectFailure(post("/api/supplies", {{"name", "x"}, {"price", 1.5}}, keeper()), 400, "VALIDATION",
                  "单价须为整数（单位：分）");
    // The opening flow failing takes the item with it.
    db().exec("CREATE TRIGGER no_flow BEFORE INSERT ON supply_flow BEGIN SELECT RAISE(ABORT,'boom'); END");
    // The quantity matters here: an item created without one writes no flow and would not reach
    // the trigger.
    expectFailure(post("/api/supplies", {{"name", "纱布"}, {"qty", 3}}, keeper()), 500, "SAVE_FAILED", "保存物资失败");
    EXPECT_EQ(db().rows("SELECT * FROM supply ORDER BY id"), before);
}

// Stock is traced through each kind of flow: 12 - 3 = 9, + 1 = 10, - 4 = 6, - 6 = 0, + 20 = 20. An
// item is low only while its stock is under the safety level, so exactly 10 is normal again. The
// second step sends its quantity as text, which is accepted too.
TEST_F(SuppliesApi, FlowsMoveTheStockAndItsState) {
    int64_t id = create({{"name", "护理垫"}, {"qty", 12}, {"safe_qty", 10}});
    struct Step {
        json body;
        int64_t qty;
        const char* status;
    } steps[] = {
        {{{"type", "出库"}, {"qty", 3}, {"note", "2 楼领用"}}, 9, "低于安全库存"},
        {{{"type", "入库"}, {"qty", "1"}}, 10, "正常"},
        {{{"type", "报损"}, {"qty", 4}}, 6, "低于安全库存"},
        {{{"type", "出库"}, {"qty", 6}}, 0, "低于安全库存"},  // the whole stock
        {{{"type", "入库"}, {"qty", 20}, {"batch_no", "B7"}, {"expire_date", "2027-01-31"}}, 20, "正常"},
    };
    for (const auto& s : steps) {
        Reply r = flow(id, s.body);
        ASSERT_EQ(r.status, 200) << s.body << r.raw;
        EXPECT_EQ(r.data()["qty"], s.qty) << s.body;
        EXPECT_EQ(r.data()["status"], s.status) << s.body;
        EXPECT_EQ(qty(id), s.qty);
    }
    // The oldest matching entry is the first step, 12 down to 9; its note is appended in brackets
    // to the new stock.
    json log = db().one("SELECT * FROM sys_log WHERE action='出库' ORDER BY id LIMIT 1");
    EXPECT_EQ(log["before_value"], "12");
    EXPECT_EQ(log["after_value"], "9（2 楼领用）");

    json before = db().rows("SELECT * FROM supply_flow ORDER BY id");
    // One more than the 20 in stock, the smallest amount that must be refused.
    expectFailure(flow(id, {{"type", "出库"}, {"qty", 21}}), 400, "VALIDATION", "出库/报损数量不能超过当前库存");
    // The quantity is checked before the type: the same unknown type gives the quantity message
    // with 0 and the type message with 1.
    expectFailure(flow(id, {{"type", "盘点"}, {"qty", 0}}), 400, "VALIDATION", "数量必须大于 0");
    expectFailure(flow(id, {{"type", "盘点"}, {"qty", 1}}), 400, "VALIDATION", "请选择出入库类型");
    expectFailure(flow(999, {{"type", "入库"}, {"qty", 1}}), 404, "NOT_FOUND", "物资不存在");
    // An unreadable body counts as one without a quantity, so it gets that message and not a
    // format error.
    expectFailure(send("POST", "/api/supplies/1/flow", "nope", keeper()), 400, "VALIDATION", "数量必须大于 0");
    db().exec("CREATE TRIGGER no_flow BEFORE INSERT ON supply_flow BEGIN SELECT RAISE(ABORT,'boom'); END");
    expectFailure(flow(id, {{"type", "入库"}, {"qty", 1}}), 500, "SAVE_FAILED", "保存出入库记录失败");
    EXPECT_EQ(qty(id), 20);  // the stock change went back with the failed flow
    EXPECT_EQ(db().rows("SELECT * FROM supply_flow ORDER BY id"), before);
}

// Eight clients each take one piece from a stock of five. Checking the stock and lowering it have
// to be one step: if two requests both saw the last piece, both would succeed and the stock would
// fall to -1.
TEST_F(SuppliesApi, EightSimultaneousIssuesOfAStockOfFive) {
    int64_t id = create({{"name", "血糖试纸"}, {"qty", 5}});
    std::vector<int> status(8, 0);
    std::string token = keeper();
    parallel(8, [&](int i) {
        status[i] = newClient()
                        .send("POST", "/api/supplies/" + std::to_string(id) + "/flow",
                              json{{"type", "出库"}, {"qty", 1}}.dump(), token)
                        .status;
    });
    EXPECT_EQ(std::count(status.begin(), status.end(), 200), 5);
    // The three losers must get the ordinary refusal; a 500 from a busy database would fail here.
    EXPECT_EQ(std::count(status.begin(), status.end(), 400), 3);
    EXPECT_EQ(qty(id), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM supply_flow WHERE supply_id=? AND type='出库'", {id}), 5);
}

// Stock changes through flows alone, so the quantity and code in an edit are ignored while the
// safety level is taken. The state is worked out again from it: 8 was enough against 5 but is low
// against 9.
TEST_F(SuppliesApi, EditsNeverMoveTheStock) {
    int64_t id = create({{"name", "湿巾"}, {"qty", 8}, {"safe_qty", 5}});
    ASSERT_EQ(put("/api/supplies/" + std::to_string(id), {{"qty", 100}, {"code", "WZ-999"}, {"safe_qty", 9}}, keeper())
                  .status,
              200);
    EXPECT_EQ(qty(id), 8);
    EXPECT_NE(text("SELECT code FROM supply WHERE id=?", {id}), "WZ-999");
    EXPECT_EQ(text("SELECT status FROM supply WHERE id=?", {id}), "低于安全库存");
    // With the ignored quantity as its only field, the edit has nothing to save and is reported as
    // failed.
    expectFailure(put("/api/supplies/" + std::to_string(id), {{"qty", 1}}, keeper()), 500, "SAVE_FAILED",
                  "保存物资失败");
    expectFailure(send("PUT", "/api/supplies/1", "[]", keeper()), 400, "BAD_REQUEST", "表单数据格式不正确");
}

TEST_F(SuppliesApi, ListsWarningsFirstWithFigures) {
    Reply r = get("/api/supplies", keeper());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    int64_t warning = num("SELECT COUNT(*) FROM supply WHERE qty<safe_qty");
    EXPECT_EQ(d["stats"]["total"], 8);
    EXPECT_EQ(d["stats"]["warning"], warning);
    EXPECT_EQ(d["stats"]["value"], num("SELECT SUM(qty*price) FROM supply"));
    // If the first rows, as many as there are warnings, are all low, then no normal item stands
    // before a low one.
    for (int64_t i = 0; i < warning; ++i) EXPECT_LT(d["list"][i]["qty"], d["list"][i]["safe_qty"]);
    EXPECT_LE(d["flows"].size(), 30u);
    EXPECT_EQ(get("/api/supplies?status=预警", keeper()).data()["list"].size(), static_cast<size_t>(warning));
    // This filter value is expected to give eight items, the same number as the total above.
    EXPECT_EQ(get("/api/supplies?status=正常", keeper()).data()["list"].size(), 8u);
    int64_t id = create({{"name", "新品"}, {"qty", 1}});
    Reply flows = get("/api/supply-flows", keeper());
    ASSERT_EQ(flows.status, 200);
    // Creating the item with stock has just written the newest flow, which must come first in the
    // list.
    EXPECT_EQ(flows.data()[0]["supply_id"], id);
    EXPECT_EQ(flows.data()[0]["supply_name"], "新品");
    // Flows refer to their item through supply_id, so they go first. The inherited before_ is
    // cleared along with the tables.
    db().exec("DELETE FROM supply_flow");
    db().exec("DELETE FROM supply");
    before_.clear();
    EXPECT_EQ(get("/api/supplies", keeper()).data()["stats"], json({{"total", 0}, {"warning", nullptr}, {"value", 0}}));
}

// Pages outside the family menu that name staff (who moved stock, who kept a food sample).
TEST_F(SuppliesApi, FamilyMayNotReadStockFlowsOrFoodSamples) {
    for (const char* path : {"/api/supplies", "/api/supply-flows", "/api/meal-samples"})
        expectFailure(get(path, tokenFor("family_md001")), 403, "FORBIDDEN", "家属账号无权查看该数据");
    EXPECT_EQ(get("/api/supply-flows", keeper()).status, 200);
    EXPECT_EQ(get("/api/meal-samples", tokenFor("dietitian")).status, 200);
}

}  // namespace
}  // namespace hw::test
