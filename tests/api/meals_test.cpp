// Meal orders, menus and food samples over HTTP against the seeded demonstration data.
#include <gtest/gtest.h>

#include "support/api_fixture.h"

namespace hw::test {
namespace {

// Exercises orders, menus and food samples as the dietitian, and reads the tables to see what was
// stored. The clock is not held here, so expected dates come from api::today() and not from fixed
// text. Tests take an order through creation, delivery, editing and deletion, and use orders() to
// show that refused requests left the table alone. Some rows are written by SQL to create states
// that the endpoints would not easily give, such as a null note or a date far ahead.
class MealsApi : public ApiFixture {
protected:
    std::string cook() { return tokenFor("dietitian"); }
    // Complete rows in id order, so that two calls can be compared directly.
    json orders() { return db().rows("SELECT * FROM meal_order ORDER BY id"); }
};

TEST_F(MealsApi, OrdersOfADayWaitingFirstWithDayStatsAndSpecialDiets) {
    std::string day = api::today();
    Reply r = get("/api/meals", cook());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["date"], day);
    ASSERT_EQ(d["list"].size(), 7u);
    // The waiting order comes before SS-001 although it was not the first one numbered, so status
    // outranks the number in the sort.
    EXPECT_EQ(d["list"][0]["status"], "待配送");
    EXPECT_EQ(d["list"][1]["order_no"], "SS-001");
    json stats = {{"total", 7}, {"qty", 179}, {"done", 6}, {"pending", 1}};
    EXPECT_EQ(d["stats"], stats);
    // The expected figure is counted from the resident table: living in, not deleted, and with a
    // diet other than the ordinary one or any taboo. A resident with both is counted once.
    EXPECT_EQ(d["special"]["special"], num("SELECT COUNT(*) FROM elder WHERE status='在住' AND is_deleted=0 AND "
                                           "(diet_type<>'普通餐' OR diet_taboo<>'')"));
    // Filters narrow the list, not the day's figures.
    Reply delivered = get("/api/meals?status=已配送&q=餐", cook());
    for (const auto& o : delivered.data()["list"]) EXPECT_EQ(o["status"], "已配送");
    // Same figures as without a filter, including the one pending order that the filtered list
    // leaves out.
    EXPECT_EQ(delivered.data()["stats"], stats);
    // A day without orders gives 0 for total and quantity but null for done and pending, since an
    // SQL SUM over no rows is null. A client has to cope with both.
    Reply empty = get("/api/meals?date=2000-01-01", cook());
    EXPECT_EQ(empty.data()["stats"], json({{"total", 0}, {"qty", 0}, {"done", nullptr}, {"pending", nullptr}}));
}

TEST_F(MealsApi, OrderNumbersDefaultsAndRefusals) {
    // Gives the table a row with id 9 whose own number has no digits. The next order is expected
    // to be SS-010, one past that id in three digits, so the number cannot have been read from
    // SS-X.
    db().exec(
        "INSERT INTO meal_order(id,order_no,order_date,meal_type,meal_name,qty) "
        "VALUES(9,'SS-X','2026-01-01','午餐','x',1)");
    // No date and no status are sent: the order falls on today and waits for delivery. The
    // quantity comes as the text "8" and is stored as a number, and the name loses its blanks
    // before it is stored and logged.
    Reply r = post("/api/meals", {{"meal_type", "午餐"}, {"meal_name", " 普通餐 "}, {"qty", "8"}}, cook());
    ASSERT_EQ(r.status, 200) << r.raw;
    json o = db().one("SELECT * FROM meal_order WHERE id=?", {r.data()["id"]});
    EXPECT_EQ(o["order_no"], "SS-010");
    EXPECT_EQ(o["order_date"], api::today());
    EXPECT_EQ(o["status"], "待配送");
    EXPECT_EQ(o["qty"], 8);
    EXPECT_EQ(lastLog()["after_value"], "普通餐 ×8");
    EXPECT_EQ(lastLog()["target"], "SS-010");

    json before = orders();
    // A quantity of 0 counts as missing, as does a blank name. An array as the body gets this
    // message too, whereas the edit of an order answers it with BAD_REQUEST.
    for (const char* body : {R"({"meal_type":"午餐","meal_name":"普通餐","qty":0})", R"({"meal_type":"午餐","qty":3})",
                             R"({"meal_type":"午餐","meal_name":"  ","qty":3})", "[]"})
        expectFailure(send("POST", "/api/meals", body, cook()), 400, "VALIDATION", "餐别名称与数量不能为空");
    expectFailure(post("/api/meals", {{"meal_name", "普通餐"}, {"qty", 2}}, cook()), 500, "SAVE_FAILED",
                  "保存配餐单失败");  // the meal slot is required by the table
    expectFailure(
        post("/api/meals", {{"meal_type", "午餐"}, {"meal_name", "x"}, {"qty", 2}, {"serve_time", "25:00"}}, cook()),
        400, "VALIDATION", "送餐时间不是有效时间");
    // The body is a valid order, so the role alone accounts for the refusal.
    expectFailure(post("/api/meals", {{"meal_type", "午餐"}, {"meal_name", "x"}, {"qty", 2}}, tokenFor("nurse")), 403,
                  "FORBIDDEN", "当前角色无权执行该操作");
    EXPECT_EQ(orders(), before);
}

TEST_F(MealsApi, DeliveryIsConfirmedOnceAndOnlyWaitingOrdersAreDeleted) {
    int64_t waiting = num("SELECT id FROM meal_order WHERE status='待配送'");
    // Joining text to a null gives null in SQL, so the delivery note would be lost if the old note
    // were not treated as empty. The check below expects exactly the new text.
    db().exec("UPDATE meal_order SET note=NULL WHERE id=?", {waiting});
    ASSERT_EQ(post("/api/meals/" + std::to_string(waiting) + "/deliver", {{"note", "已送达"}}, cook()).status, 200);
    json o = db().one("SELECT status,note FROM meal_order WHERE id=?", {waiting});
    EXPECT_EQ(o["status"], "已配送");
    EXPECT_EQ(o["note"], "已送达");
    EXPECT_EQ(lastLog()["before_value"], "待配送");
    EXPECT_EQ(lastLog()["after_value"], "已配送");
    // The first delivery took the order out of 待配送, and a second one finds nothing to confirm. An
    // order that does not exist gets the same answer, not a 404.
    expectFailure(post("/api/meals/" + std::to_string(waiting) + "/deliver", json::object(), cook()), 400, "VALIDATION",
                  "该配餐单不是待配送状态");
    expectFailure(post("/api/meals/999/deliver", json::object(), cook()), 400, "VALIDATION", "该配餐单不是待配送状态");

    // Deleting a delivered order leaves it and still answers success with its log row.
    ASSERT_EQ(del("/api/meals/" + std::to_string(waiting), cook()).status, 200);
    // The row survives because the order is already delivered. The reply alone does not tell
    // whether anything was removed, so the table has to be asked.
    EXPECT_EQ(num("SELECT COUNT(*) FROM meal_order WHERE id=?", {waiting}), 1);
    EXPECT_EQ(lastLog()["action"], "删除配餐");
    // A fresh order is still waiting, so here the same call does remove the row.
    Reply fresh = post("/api/meals", {{"meal_type", "晚餐"}, {"meal_name", "软食"}, {"qty", 2}}, cook());
    ASSERT_EQ(del("/api/meals/" + std::to_string(fresh.data()["id"].get<int64_t>()), cook()).status, 200);
    EXPECT_EQ(num("SELECT COUNT(*) FROM meal_order WHERE id=?", {fresh.data()["id"]}), 0);

    // A delivery with its own status; an edit of an order.
    Reply other = post("/api/meals", {{"meal_type", "晚餐"}, {"meal_name", "软食"}, {"qty", 2}}, cook());
    std::string path = "/api/meals/" + std::to_string(other.data()["id"].get<int64_t>());
    // A status in the body replaces the usual 已配送.
    ASSERT_EQ(post(path + "/deliver", {{"status", "已执行"}}, cook()).status, 200);
    EXPECT_EQ(text("SELECT status FROM meal_order WHERE id=?", {other.data()["id"]}), "已执行");
    // Editing is possible after delivery too. The order number in the body is passed over without
    // an error as long as another field can be saved.
    ASSERT_EQ(put(path, {{"qty", 5}, {"order_no", "SS-999"}}, cook()).status, 200);
    EXPECT_EQ(num("SELECT qty FROM meal_order WHERE id=?", {other.data()["id"]}), 5);
    EXPECT_NE(text("SELECT order_no FROM meal_order WHERE id=?", {other.data()["id"]}), "SS-999");
    // With no known field in the body there is nothing to save, which is reported as a failed save
    // and not as a validation error.
    expectFailure(put(path, {{"unknown", 1}}, cook()), 500, "SAVE_FAILED", "保存配餐单失败");
    expectFailure(send("PUT", path, "[]", cook()), 400, "BAD_REQUEST", "表单数据格式不正确");
}

TEST_F(MealsApi, MenusAndSamples) {
    // No date is sent, and the log target below shows that the menu was entered for today.
    Reply plan = post("/api/meal-plans", {{"meal_type", "早餐"}, {"menu", "小米粥"}}, cook());
    ASSERT_EQ(plan.status, 200) << plan.raw;
    EXPECT_EQ(lastLog()["target"], api::today());
    EXPECT_EQ(lastLog()["after_value"], "早餐：小米粥");
    Reply plans = get("/api/meal-plans", cook());
    ASSERT_EQ(plans.status, 200);
    // The new menu is expected at the end of the list, while the newest sample is expected at the
    // front of its own.
    EXPECT_EQ(plans.data().back()["menu"], "小米粥");
    for (const char* body : {R"({"meal_type":"早餐"})", R"({"menu":"粥"})", "oops"})
        expectFailure(send("POST", "/api/meal-plans", body, cook()), 400, "VALIDATION", "餐次与食谱内容不能为空");
    ASSERT_EQ(del("/api/meal-plans/" + std::to_string(plan.data()["id"].get<int64_t>()), cook()).status, 200);
    // Unlike a delivered meal order, the menu is really gone after the delete.
    EXPECT_EQ(num("SELECT COUNT(*) FROM meal_plan WHERE id=?", {plan.data()["id"]}), 0);

    expectFailure(post("/api/meal-samples", {{"meal_type", "午餐"}}, cook()), 400, "VALIDATION",
                  "餐次与留样批次号不能为空");
    // With meal and batch given, the next requirement shows: a time until which the sample is kept
    // has no default and must be sent.
    expectFailure(post("/api/meal-samples", {{"meal_type", "午餐"}, {"batch_no", "B1"}}, cook()), 400, "VALIDATION",
                  "请填写留样保存到期时间（不少于 48 小时）");
    // Values of the wrong kind are refused rather than replaced by today or the current user.
    size_t samplesBefore = db().rows("SELECT id FROM meal_sample").size();
    json good = {{"meal_type", "午餐"}, {"batch_no", "B0"}, {"keep_until", "2030-01-03 12:00:00"}};
    // Each case puts one wrong value into a copy of the good body. A number is not read as a date
    // even when its digits would form one, as 20300101 does, and a day that does not exist is
    // refused as well.
    struct Bad {
        const char* key;
        json value;
        const char* message;
    } bad[] = {{"sample_date", 20300101, "留样日期不是有效日期"},
               {"sample_date", "2030-02-30", "留样日期不是有效日期"},
               {"sample_by", 7, "留样人须为文字"}};
    for (const auto& c : bad) {
        json body = good;
        body[c.key] = c.value;
        expectFailure(post("/api/meal-samples", body, cook()), 400, "VALIDATION", c.message);
    }
    // Comparing the number of rows is enough here, because the refused requests could only have
    // added samples.
    EXPECT_EQ(db().rows("SELECT id FROM meal_sample").size(), samplesBefore);
    Reply s = post("/api/meal-samples",
                   {{"meal_type", "午餐"}, {"batch_no", "B1"}, {"keep_until", "2030-01-03 12:00:00"}}, cook());
    ASSERT_EQ(s.status, 200) << s.raw;
    json row = db().one("SELECT * FROM meal_sample WHERE id=?", {s.data()["id"]});
    // Date and person were left out, so they are filled in from today and the signed-in account.
    // This is the default that the wrong values above must not trigger.
    EXPECT_EQ(row["sample_by"], text("SELECT name FROM sys_user WHERE username='dietitian'"));
    EXPECT_EQ(row["sample_date"], api::today());
    EXPECT_EQ(lastLog()["after_value"], "留样登记：午餐");
    // Entered last and dated 2099, past any sample made here, so it has to lead the list.
    db().exec("INSERT INTO meal_sample(sample_date,meal_type,batch_no) VALUES('2099-01-01','晚餐','NEWEST')");
    Reply samples = get("/api/meal-samples", cook());
    EXPECT_EQ(samples.data()[0]["batch_no"], "NEWEST");
}

}  // namespace
}  // namespace hw::test
