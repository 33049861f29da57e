// Doctor orders and dispensing over HTTP against the seeded demonstration data.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/api_fixture.h"
#include "support/health.h"
#include "util/text.h"

namespace hw::test {
namespace {

using util::percentEncode;

// Follows doctor orders and the dispensing records made from them, checking what is stored after
// the replies. An order starts as 待审核, becomes 已审核 on review and 已停嘱 when stopped; a record set
// out over HTTP starts as 已核对 and ends as 已发药. The two meet at the hand-out, which needs a checked
// record and an order still in effect. newOrder() and setOut() bring a test to that point, and
// allAtOnce() makes requests compete for one record. Lookup, snapshot and client helpers come from
// the base fixtures.
class MedApi : public HealthApi {
protected:
    // An empty action yields the path of the order itself, without a trailing slash, as the edit
    // needs it.
    std::string orderPath(int64_t id, const char* action = "") {
        return "/api/orders/" + std::to_string(id) + (*action ? std::string("/") + action : "");
    }
    std::string dispensePath(int64_t id, const char* action) {
        return "/api/dispenses/" + std::to_string(id) + "/" + action;
    }
    // A new order for resident 1, reviewed when asked; its id.
    int64_t newOrder(bool reviewed = true, int psych = 0) {
        json body = {{"elder_id", 1}, {"drug", "阿司匹林肠溶片"}, {"dose", "100mg"}, {"is_psych", psych}};
        // A psychotropic order is refused without a second signature, so the helper supplies one
        // whenever psych is set.
        if (psych) body["co_signer"] = "王医师";
        Reply r = post("/api/orders", body, admin());
        EXPECT_EQ(r.status, 200) << r.raw;
        int64_t id = r.data()["id"];
        if (reviewed) {
            // The order is written as admin and reviewed by the nurse, through the same endpoint
            // the tests examine. Without the review it stays 待审核 and cannot be set out.
            EXPECT_EQ(post(orderPath(id, "audit"), json::object(), tokenFor("nurse")).status, 200);
        }
        return id;
    }
    // A record set out for the order; its id.
    int64_t setOut(int64_t order, const std::string& c1 = "苏晓丽", const std::string& c2 = "高婷婷") {
        // The default signatures are two different names, which the endpoint insists on. The order
        // must already be reviewed.
        Reply r = post("/api/dispenses", {{"order_id", order}, {"qty", 2}, {"checker1", c1}, {"checker2", c2}},
                       tokenFor("nurse"));
        EXPECT_EQ(r.status, 200) << r.raw;
        // The reply carries the record's number and no id, so the id is looked up by that number.
        return dispenseId(r.data().value("dispense_no", ""));
    }
    // Sends the requests while the database is held, so that all of them are in the handlers, waiting
    // for it, when it is released: the moment a check-then-write without one statement would lose.
    void allAtOnce(int n, const std::function<void(int)>& fn) {
        // Set inside the database callback, so the flag turns true only once the database is held.
        // The caller spins until then; otherwise the first requests could be through before there
        // is anything to wait for.
        std::atomic<bool> held{false};
        std::thread holder([&] {
            db().read([&](db::Conn&) {
                held = true;
                // The 200 milliseconds are the time the requests have to arrive and queue up
                // behind this reader.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
        });
        while (!held) std::this_thread::yield();
        parallel(n, fn);
        // The thread uses held by reference and must have ended before this function returns.
        // Destroying a std::thread that has not been joined would also terminate the program.
        holder.join();
    }
    // Fetches the row past the API, so a wrong list or reply cannot hide a wrong state.
    json dispense(int64_t id) { return db().one("SELECT * FROM drug_dispense WHERE id=?", {id}); }
    json order(int64_t id) { return db().one("SELECT * FROM doctor_order WHERE id=?", {id}); }
};

// ---- the order list ----

TEST_F(MedApi, OrderListPutsPendingFirstWithStatsOfAllOrdersAndTodaysDispensing) {
    Reply r = get("/api/orders", tokenFor("doctor"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["total"], 8);
    EXPECT_EQ(d["page"], 1);
    EXPECT_EQ(d["page_size"], 20);
    std::vector<std::string> numbers;
    for (const auto& row : d["list"]) numbers.push_back(row["order_no"]);
    // The two orders waiting for review lead, and within either part the newer number comes first.
    // YX-008 is the newest of all and still stands third because it is already reviewed.
    EXPECT_EQ(numbers, (std::vector<std::string>{"YX-007", "YX-005", "YX-008", "YX-006", "YX-004", "YX-003", "YX-002",
                                                 "YX-001"}));
    EXPECT_EQ(d["list"][2]["elder_name"], text("SELECT name FROM elder WHERE elder_no='LR-0002'"));
    EXPECT_EQ(d["list"][7]["room_no"], "305");
    EXPECT_TRUE(d["list"][0].contains("co_signer"));
    // Two pending and six active make up the eight. The psychotropic order is counted in addition
    // to its state, so the figures overlap.
    EXPECT_EQ(d["stats"], json({{"total", 8}, {"pending", 2}, {"active", 6}, {"psych", 1}}));
    // The three records of the day stand one in each state: waiting for the check, checked, handed
    // out.
    EXPECT_EQ(d["dispense_stats"], json({{"total", 3}, {"unchecked", 1}, {"checked", 1}, {"done", 1}}));

    // Paging keeps the same order.
    Reply second = get("/api/orders?page=2&page_size=3", admin());
    // At three rows a page, page 2 begins with the fourth order of the list above.
    EXPECT_EQ(second.data()["list"][0]["order_no"], "YX-006");

    // With nothing to count the sums are null; a record of another day is not today's.
    db().exec("UPDATE drug_dispense SET dispense_date='2020-01-01'");
    // Removing the orders leaves the sums with no rows, and an SQL SUM over none is null, while
    // the count is 0. The records still exist but were moved to 2020, which empties the day's
    // figures in the same way.
    db().exec("DELETE FROM doctor_order");
    Reply empty = get("/api/orders", admin());
    EXPECT_EQ(empty.data()["stats"],
              json({{"total", 0}, {"pending", nullptr}, {"active", nullptr}, {"psych", nullptr}}));
    EXPECT_EQ(empty.data()["dispense_stats"]["total"], 0);
    EXPECT_EQ(empty.data()["dispense_stats"]["done"], nullptr);
}

TEST_F(MedApi, OrderListFiltersAreBoundAndTheScopeApplies) {
    // Blanks around the search text are dropped. The percent sign and the underscore are LIKE
    // wildcards and would match all eight orders if passed through as such, so 0 means they are
    // searched for as characters. The text with the quote is likewise just a value that no order
    // contains.
    struct Case {
        std::string query;
        int total;
    } cases[] = {
        {"", 8},
        {"status=" + percentEncode("全部"), 8},
        {"status=" + percentEncode("已审核"), 6},
        {"status=" + percentEncode("待审核"), 2},
        {"order_type=" + percentEncode("长期"), 7},
        {"order_type=" + percentEncode("临时"), 1},
        {"order_type=" + percentEncode("长期医嘱"), 0},  // the page's wording is not the stored one
        {"q=YX-00", 8},
        {"q=" + percentEncode(" 阿司匹林 "), 1},
        {"q=305", 2},  // room of LR-0001
        {"q=" + percentEncode(text("SELECT name FROM elder WHERE elder_no='LR-0002'")), 2},
        {"q=%25", 0},
        {"q=_", 0},
        {"q=" + percentEncode("' OR 1=1 --"), 0},
        {"status=" + percentEncode("已审核") + "&q=YX-00", 6},
    };
    for (const auto& c : cases) {
        Reply r = get("/api/orders?" + c.query, admin());
        ASSERT_EQ(r.status, 200) << c.query << " " << r.raw;
        EXPECT_EQ(r.data()["total"], c.total) << c.query;
        // All eight orders fit on the default page of twenty, so list length and total must agree.
        EXPECT_EQ(r.data()["list"].size(), static_cast<size_t>(c.total)) << c.query;
        // The figures ignore the filter and keep describing all orders.
        EXPECT_EQ(r.data()["stats"]["total"], 8) << c.query;
    }
    // A caregiver with a floor sees that floor's residents only.
    int64_t onFloor =
        num("SELECT COUNT(*) FROM doctor_order o JOIN elder e ON e.id=o.elder_id JOIN room r ON r.id=e.room_id "
            "WHERE r.floor='3 楼东区'");
    // These two bounds make the comparison below meaningful: with none or all of the orders on the
    // floor, a missing restriction or an empty list could pass unnoticed.
    ASSERT_GT(onFloor, 0);
    ASSERT_LT(onFloor, 8);
    EXPECT_EQ(get("/api/orders", tokenFor("caregiver")).data()["total"], onFloor);
}

// Refused by role on the whole list, even though the account belongs to a resident with data of
// its own kind in other lists.
TEST_F(MedApi, FamilyMayNotReadOrdersDispensingOrVitalSigns) {
    std::string t = tokenFor("family_md001");
    for (const char* path : {"/api/orders", "/api/dispenses", "/api/vitals"})
        expectFailure(get(path, t), 403, "FORBIDDEN", "家属账号无权查看该数据");
}

// ---- writing, editing, reviewing, stopping ----

TEST_F(MedApi, WritingAnOrderNumbersItAndSetsDoctorStateAndStartDate) {
    // Combines usable values with ones the writer may not decide. The resident id arrives as text
    // and is converted, drug and dose are trimmed, and the number, the state and the unknown key
    // are passed over without an error.
    json body = {{"elder_id", "2"},     {"drug", " 苯磺酸氨氯地平片 "}, {"dose", "5mg "},
                 {"route", "口服"},     {"time_points", "08:00"},       {"order_type", "长期医嘱"},
                 {"order_no", "X-1"},   {"status", "已审核"},           {"nurse", ""},
                 {"unknown", "ignored"}};
    Reply r = post("/api/orders", body, tokenFor("doctor"));
    ASSERT_EQ(r.status, 200) << r.raw;
    // Eight orders are seeded, so the next is YX-009; the X-1 in the body has no effect.
    EXPECT_EQ(r.data()["order_no"], "YX-009");
    json o = order(r.data()["id"]);
    EXPECT_EQ(o["elder_id"], 2);
    EXPECT_EQ(o["drug"], "苯磺酸氨氯地平片");
    // The body asked for 已审核. Were that accepted, an order could take effect without passing the
    // review.
    EXPECT_EQ(o["status"], "待审核");
    // No prescriber was sent, so the name of the signed-in doctor is entered, and the start date
    // falls on today in the same way.
    EXPECT_EQ(o["doctor"], "孙建国");
    EXPECT_EQ(o["start_date"], api::today());
    EXPECT_EQ(o["is_psych"], 0);
    json log = lastLog();
    EXPECT_EQ(log["module"], "医嘱与用药");
    EXPECT_EQ(log["action"], "开嘱");
    EXPECT_EQ(log["target"], "YX-009");
    EXPECT_EQ(log["before_value"], "");
    // The log is written from the trimmed values: "5mg " appears as 5mg.
    EXPECT_EQ(log["after_value"], "苯磺酸氨氯地平片 5mg");

    // A named prescriber and start date stay; a psychotropic order carries its second signature.
    Reply psych = post("/api/orders",
                       {{"elder_id", 3},
                        {"drug", "佐匹克隆片"},
                        {"dose", "7.5mg"},
                        {"doctor", "王医师"},
                        {"start_date", "2030-01-02"},
                        {"is_psych", true},
                        {"co_signer", "李医师"}},
                       admin());
    ASSERT_EQ(psych.status, 200) << psych.raw;
    json p = order(psych.data()["id"]);
    EXPECT_EQ(psych.data()["order_no"], "YX-010");
    // Written by admin, yet the prescriber named in the body stands: the account's name is a
    // default and does not override. The flag sent as true is stored as 1.
    EXPECT_EQ(p["doctor"], "王医师");
    EXPECT_EQ(p["start_date"], "2030-01-02");
    EXPECT_EQ(p["is_psych"], 1);
}

TEST_F(MedApi, OrderRefusalsComeInOrderAndChangeNothing) {
    // Builds a complete order, lets the case spoil it and returns the text. An empty change, as
    // used for the role check below, gives the valid body.
    auto with = [](std::function<void(json&)> f) {
        json b = {{"elder_id", 1}, {"drug", "阿司匹林"}, {"dose", "100mg"}};
        f(b);
        return b.dump();
    };
    const char* required = "长者、药品名称与剂量不能为空";
    // Besides the messages, the cases fix the order of judgement. A resident id of 0 or "abc" and
    // a drug that is no text count as missing. Only a second signature lets the check reach the
    // value of the psychotropic flag: 2 without one is answered with the missing signature, 2 with
    // one as neither yes nor no.
    struct Case {
        std::string body;
        std::string code, message;
    } cases[] = {
        {"[1]", "BAD_REQUEST", "表单数据格式不正确"},
        {"{bad", "BAD_REQUEST", "表单数据格式不正确"},
        {with([](json& b) { b["elder_id"] = 0; }), "VALIDATION", required},
        {with([](json& b) { b["elder_id"] = "abc"; }), "VALIDATION", required},
        {with([](json& b) { b["drug"] = "   "; }), "VALIDATION", required},
        {with([](json& b) { b["drug"] = 5; }), "VALIDATION", required},
        {with([](json& b) { b.erase("dose"); }), "VALIDATION", required},
        // The required fields come before the psychotropic rule.
        {with([](json& b) {
             // Two faults at once, an empty dose and a missing second signature; the answer must
             // name the required fields.
             b["dose"] = "";
             b["is_psych"] = 1;
         }),
         "VALIDATION", required},
        {with([](json& b) { b["is_psych"] = 1; }), "VALIDATION", "精神类药品需填写第二医师签名"},
        {with([](json& b) {
             // The flag as the text "1" counts as set, and a signature made of one full-width
             // blank counts as empty.
             b["is_psych"] = "1";
             b["co_signer"] = "　";
         }),
         "VALIDATION", "精神类药品需填写第二医师签名"},
        {with([](json& b) { b["is_psych"] = 2; }), "VALIDATION", "精神类药品需填写第二医师签名"},
        {with([](json& b) {
             b["is_psych"] = 2;
             b["co_signer"] = "李医师";
         }),
         "VALIDATION", "精神类药品须为是或否"},
        {with([](json& b) { b["start_date"] = "2025-02-30"; }), "VALIDATION", "开始日期不是有效日期"},
        {with([](json& b) { b["route"] = json::object(); }), "VALIDATION", "给药途径格式不正确"},
        {with([](json& b) {
             // Neighbouring days, as February 2025 has 28: the end lies a single day before the
             // start, the narrowest case that must be refused.
             b["start_date"] = "2025-03-01";
             b["end_date"] = "2025-02-28";
         }),
         "VALIDATION", "结束日期不能早于开始日期"},
        {with([](json& b) { b["elder_id"] = 999; }), "VALIDATION", "长者不存在"},
    };
    json before = snapshot();
    for (const auto& c : cases) {
        Reply r = send("POST", "/api/orders", c.body, admin());
        EXPECT_EQ(r.status, 400) << c.body << " " << r.raw;
        EXPECT_EQ(r.code(), c.code) << c.body;
        EXPECT_EQ(r.body.value("message", ""), c.message) << c.body;
    }
    // These roles send a body that is valid for a doctor, so the role is what stops them. The head
    // nurse is among them, although the nurse may review orders.
    for (const char* who : {"nurse_head", "caregiver", "family_md001"})
        expectFailure(post("/api/orders", json::parse(with([](json&) {})), tokenFor(who)), 403, "FORBIDDEN",
                      "当前角色无权执行该操作");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(MedApi, OnlyAPendingOrderIsEditedAndNeverItsResidentNumberStateOrReviewer) {
    // YX-005 is one of the two seeded orders still waiting for review, the state in which an edit
    // is allowed.
    int64_t id = orderId("YX-005");
    json before = order(id);
    // Editable and protected fields are sent together. The request succeeds, the first are saved,
    // and resident, number, state and reviewer are left as they were without any message.
    Reply r = put(orderPath(id),
                  {{"drug", "布洛芬混悬液"},
                   {"dose", "10ml"},
                   {"elder_id", 2},
                   {"nurse", "某人"},
                   {"order_no", "X"},
                   {"status", "已审核"},
                   {"note", " 饭后 "}},
                  tokenFor("doctor"));
    ASSERT_EQ(r.status, 200) << r.raw;
    json o = order(id);
    EXPECT_EQ(o["drug"], "布洛芬混悬液");
    EXPECT_EQ(o["note"], "饭后");
    EXPECT_EQ(o["elder_id"], before["elder_id"]);
    EXPECT_EQ(o["nurse"], before["nurse"]);
    EXPECT_EQ(o["order_no"], "YX-005");
    EXPECT_EQ(o["status"], "待审核");
    EXPECT_EQ(lastLog()["action"], "修改");
    EXPECT_EQ(lastLog()["target"], "YX-005");
    EXPECT_EQ(lastLog()["after_value"], "更新待审核医嘱");

    // Taken after the successful edit, so that the refusals below are measured against the edited
    // order.
    json snap = snapshot();
    expectFailure(put(orderPath(999), {{"drug", "x"}}, admin()), 404, "NOT_FOUND", "医嘱不存在");
    expectFailure(put(orderPath(orderId("YX-001")), {{"drug", "x"}}, admin()), 400, "VALIDATION",
                  "已审核医嘱不可修改，请先停嘱后重新开具");
    // The state is judged before the body.
    expectFailure(send("PUT", orderPath(orderId("YX-001")), "[]", admin()), 400, "VALIDATION",
                  "已审核医嘱不可修改，请先停嘱后重新开具");
    // The same array as above, now on a pending order: the state passes, and so the body is what
    // gets refused.
    expectFailure(send("PUT", orderPath(id), "[]", admin()), 400, "BAD_REQUEST", "表单数据格式不正确");
    expectFailure(put(orderPath(id), {{"drug", " "}}, admin()), 400, "VALIDATION", "长者、药品名称与剂量不能为空");
    // Only the end date is sent, so it is compared with a start date that the body does not
    // contain. Checking the sent fields alone would let this through.
    expectFailure(put(orderPath(id), {{"end_date", "2000-01-01"}}, admin()), 400, "VALIDATION",
                  "结束日期不能早于开始日期");
    // With nothing but protected fields there is no change to save, and that is an error; mixed
    // with editable ones they were merely passed over.
    expectFailure(put(orderPath(id), {{"elder_id", 3}, {"status", "已停嘱"}}, admin()), 500, "SAVE_FAILED",
                  "保存医嘱失败");
    EXPECT_EQ(snapshot(), snap);
}

TEST_F(MedApi, ReviewTakesThePendingOrderIntoEffectUnderTheReviewersName) {
    int64_t id = orderId("YX-007");
    Reply r = post(orderPath(id, "audit"), json::object(), tokenFor("nurse"));
    ASSERT_EQ(r.status, 200) << r.raw;
    json o = order(id);
    EXPECT_EQ(o["status"], "已审核");
    // The reviewer's name is taken from the account that made the request; the body is empty.
    EXPECT_EQ(o["nurse"], "苏晓丽");
    json log = lastLog();
    EXPECT_EQ(log["action"], "审核");
    EXPECT_EQ(log["target"], "YX-007");
    EXPECT_EQ(log["before_value"], "待审核");
    EXPECT_EQ(log["after_value"], "已审核（" + text("SELECT name FROM elder WHERE elder_no='LR-0005'") + "）");

    // The first review took the order out of 待审核, so a second one is refused and cannot replace
    // the reviewer's name.
    expectFailure(post(orderPath(id, "audit"), json::object(), admin()), 400, "VALIDATION", "该医嘱不是待审核状态");
    expectFailure(post(orderPath(999, "audit"), json::object(), admin()), 404, "NOT_FOUND", "医嘱不存在");
    expectFailure(post("/api/orders/abc/audit", json::object(), admin()), 400, "BAD_REQUEST", "参数不合法");

    // A psychotropic order whose second signature an edit removed is refused at review.
    int64_t psych = newOrder(false, 1);
    // The edit itself accepts a blank second signature. This is why the review has to check for it
    // again and cannot rely on the check made when the order was written.
    ASSERT_EQ(put(orderPath(psych), {{"co_signer", "  "}}, admin()).status, 200);
    expectFailure(post(orderPath(psych, "audit"), json::object(), admin()), 400, "VALIDATION",
                  "精神类药品需第二医师签名后方可审核");
    EXPECT_EQ(order(psych)["status"], "待审核");
    // Once signed again the same order passes, so the refusal did not block it for good.
    ASSERT_EQ(put(orderPath(psych), {{"co_signer", "李医师"}}, admin()).status, 200);
    EXPECT_EQ(post(orderPath(psych, "audit"), json::object(), admin()).status, 200);
}

TEST_F(MedApi, StoppingNeedsAReasonAndAnOrderInEffect) {
    // Order 999 does not exist, and the answer is still about the reason: the reason is judged
    // before the order is looked up. With a reason given, the same id answers 404.
    expectFailure(post(orderPath(999, "stop"), {{"reason", "  "}}, admin()), 400, "VALIDATION", "停嘱必须填写原因");
    expectFailure(send("POST", orderPath(999, "stop"), "not json", admin()), 400, "VALIDATION", "停嘱必须填写原因");
    expectFailure(post(orderPath(999, "stop"), {{"reason", "好转"}}, admin()), 404, "NOT_FOUND", "医嘱不存在");
    expectFailure(post(orderPath(orderId("YX-005"), "stop"), {{"reason", "好转"}}, admin()), 400, "VALIDATION",
                  "仅已审核医嘱可以停嘱");

    int64_t id = orderId("YX-003");
    // A null note must count as empty, since joining text to a null gives null in SQL and the
    // reason would be lost. The result begins with the separator because nothing stands in front
    // of it.
    db().exec("UPDATE doctor_order SET note=NULL WHERE id=?", {id});
    Reply r = post(orderPath(id, "stop"), {{"reason", " 出血风险 "}}, tokenFor("doctor"));
    ASSERT_EQ(r.status, 200) << r.raw;
    json o = order(id);
    EXPECT_EQ(o["status"], "已停嘱");
    // Stopping also ends the order today, whatever end date was planned.
    EXPECT_EQ(o["end_date"], api::today());
    EXPECT_EQ(o["note"], "；停嘱原因：出血风险");
    EXPECT_EQ(lastLog()["action"], "停嘱");
    EXPECT_EQ(lastLog()["before_value"], "已审核");
    EXPECT_EQ(lastLog()["after_value"], "已停嘱：出血风险");

    // A note already there is kept in front; a stopped order is final.
    int64_t other = orderId("YX-006");
    db().exec("UPDATE doctor_order SET note='吸入后漱口' WHERE id=?", {other});
    ASSERT_EQ(post(orderPath(other, "stop"), {{"reason", "改药"}}, admin()).status, 200);
    EXPECT_EQ(order(other)["note"], "吸入后漱口；停嘱原因：改药");
    // No way leads back from 已停嘱: neither another stop nor a review is accepted, so resuming a
    // drug takes a new order.
    expectFailure(post(orderPath(other, "stop"), {{"reason", "改药"}}, admin()), 400, "VALIDATION",
                  "仅已审核医嘱可以停嘱");
    expectFailure(post(orderPath(other, "audit"), json::object(), admin()), 400, "VALIDATION", "该医嘱不是待审核状态");
}

// ---- dispensing ----

TEST_F(MedApi, SettingOutRecordsACheckedRecordWithTrimmedSignatures) {
    // The local name hides the fixture's order() within this test, so the order is read by SQL
    // further down.
    int64_t order = orderId("YX-003");
    // The order id comes as text, a quantity of 0 is stored as 1, and one signature has a leading
    // blank while the other ends in a full-width one.
    Reply r = post("/api/dispenses",
                   {{"order_id", std::to_string(order)}, {"qty", 0}, {"checker1", " 苏晓丽"}, {"checker2", "高婷婷　"}},
                   tokenFor("nurse"));
    ASSERT_EQ(r.status, 200) << r.raw;
    // The whole reply is compared, so it holds the number and nothing else. Three records are
    // seeded, which makes this one BY-0004.
    EXPECT_EQ(r.data(), json({{"dispense_no", "BY-0004"}}));
    json d = dispense(dispenseId("BY-0004"));
    EXPECT_EQ(d["order_id"], order);
    // The request did not name a resident; it is taken from the order.
    EXPECT_EQ(d["elder_id"], num("SELECT elder_id FROM doctor_order WHERE id=?", {order}));
    EXPECT_EQ(d["dispense_date"], api::today());
    EXPECT_EQ(d["qty"], 1);
    EXPECT_EQ(d["checker1"], "苏晓丽");
    EXPECT_EQ(d["checker2"], "高婷婷");
    // Both signatures are given at setting out, so the record skips 待核对 and can be handed out
    // next.
    EXPECT_EQ(d["status"], "已核对");
    EXPECT_EQ(d["note"], "");
    EXPECT_TRUE(d["administered_at"].is_null());
    json log = lastLog();
    EXPECT_EQ(log["action"], "摆药核对");
    EXPECT_EQ(log["target"], "BY-0004");
    EXPECT_EQ(log["after_value"],
              text("SELECT name FROM elder WHERE elder_no='LR-0002'") + " 阿司匹林肠溶片 100mg，双人核对");

    // A psychotropic order's record carries the register remark.
    int64_t psych = orderId("YX-008");
    // The same order may be set out more than once a day: this call and the next both succeed and
    // make two records.
    Reply p = post("/api/dispenses", {{"order_id", psych}, {"checker1", "甲"}, {"checker2", "乙"}}, admin());
    ASSERT_EQ(p.status, 200) << p.raw;
    EXPECT_EQ(dispense(dispenseId("BY-0005"))["note"], "精神类药品专柜登记");
    Reply p2 =
        post("/api/dispenses",
             {{"order_id", psych}, {"qty", 3}, {"checker1", "甲"}, {"checker2", "乙"}, {"note", "睡前"}}, admin());
    json d2 = dispense(dispenseId(p2.data()["dispense_no"]));
    // A note that was sent stays in front, and the remark follows after a blank; with no note the
    // remark stands alone.
    EXPECT_EQ(d2["note"], "睡前 精神类药品专柜登记");
    EXPECT_EQ(d2["qty"], 3);
}

TEST_F(MedApi, SettingOutRefusalsComeInOrderAndChangeNothing) {
    // One order for each state that matters: in effect, not yet reviewed, and, after the update
    // below, stopped.
    int64_t active = orderId("YX-003"), pending = orderId("YX-005"), stopped = orderId("YX-006");
    db().exec("UPDATE doctor_order SET status='已停嘱',end_date='2025-01-01' WHERE id=?", {stopped});
    // The parameters are json values so that a case can pass a number, a text or a null in any of
    // the three places.
    auto body = [&](json order, json c1, json c2) {
        return json{{"order_id", order}, {"checker1", c1}, {"checker2", c2}}.dump();
    };
    const char* two = "摆药需两名不同人员双人核对";
    // The order of judgement is: an order chosen, two different signatures, the order found, the
    // order in effect. Signatures are compared after trimming, so "张三" and "张三 " are one person.
    // Tab and line feed count as blanks, and a number is no signature. The text "abc" is refused
    // as a quantity, whereas a 0 is taken as 1.
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"not json", "请选择医嘱"},
        {"[]", "请选择医嘱"},
        {body(0, "甲", "乙"), "请选择医嘱"},
        {body("x", "甲", "乙"), "请选择医嘱"},
        {body(active, "", "乙"), two},
        {body(active, "甲", nullptr), two},
        {body(active, "   ", "乙"), two},
        {body(active, "甲", "\t\n"), two},
        {body(active, 12, "乙"), two},
        {body(active, "张三", "张三"), two},
        {body(active, "张三", "张三 "), two},
        {body(active, "　张三", "张三"), two},  // a full-width blank typed by the input method
        // The signatures are judged before the order is looked up.
        {body(999, "张三", "张三"), two},
        {body(999, "甲", "乙"), "医嘱不存在"},
        {body(pending, "甲", "乙"), "仅已审核医嘱可以摆药"},
        {body(stopped, "甲", "乙"), "仅已审核医嘱可以摆药"},
        {json{{"order_id", active}, {"checker1", "甲"}, {"checker2", "乙"}, {"qty", "abc"}}.dump(), "数量须为数字"},
    };
    json before = snapshot();
    for (const auto& c : cases) {
        Reply r = send("POST", "/api/dispenses", c.body, admin());
        EXPECT_EQ(r.status, 400) << c.body << " " << r.raw;
        EXPECT_EQ(r.code(), "VALIDATION") << c.body;
        EXPECT_EQ(r.body.value("message", ""), c.message) << c.body;
    }
    EXPECT_EQ(snapshot(), before);
}

// Both records are in the state their action needs, BY-0003 waiting and BY-0002 checked, so the
// role alone decides. Reading the list stays open to the doctor.
TEST_F(MedApi, ADoctorMayWriteOrdersButNotDispense) {
    std::string doctor = tokenFor("doctor");
    json before = snapshot();
    expectFailure(
        post("/api/dispenses", {{"order_id", orderId("YX-003")}, {"checker1", "甲"}, {"checker2", "乙"}}, doctor), 403,
        "FORBIDDEN", "当前角色无权执行该操作");
    expectFailure(post(dispensePath(dispenseId("BY-0003"), "check"), {{"checker1", "甲"}, {"checker2", "乙"}}, doctor),
                  403, "FORBIDDEN", "当前角色无权执行该操作");
    expectFailure(post(dispensePath(dispenseId("BY-0002"), "administer"), json::object(), doctor), 403, "FORBIDDEN",
                  "当前角色无权执行该操作");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(get("/api/dispenses", doctor).status, 200);
}

// The names are judged as on setting out: trimmed first, full-width blanks included, then required
// to be present and different.
TEST_F(MedApi, TheCheckTakesTwoDifferentTrimmedNames) {
    struct Case {
        json body;
        bool accepted;
    } cases[] = {
        {{{"checker1", "张三"}, {"checker2", "李四"}}, true},
        {{{"checker1", " 张三 "}, {"checker2", "李四　"}}, true},
        {{{"checker1", "张三"}, {"checker2", "张三 "}}, false},
        {{{"checker1", "张三"}, {"checker2", "　张三"}}, false},
        {{{"checker1", "   "}, {"checker2", "李四"}}, false},
        {{{"checker1", "张三"}}, false},
        {{{"checker1", "张三"}, {"checker2", 7}}, false},
        {json::array(), false},
    };
    int64_t id = dispenseId("BY-0003");
    for (const auto& c : cases) {
        // Puts the record back to unchecked before a case; after an accepted one the next would
        // otherwise fail for its state and not for its names.
        db().exec("UPDATE drug_dispense SET status='待核对',checker1='',checker2='' WHERE id=?", {id});
        Reply r = post(dispensePath(id, "check"), c.body, tokenFor("nurse"));
        if (c.accepted) {
            ASSERT_EQ(r.status, 200) << c.body.dump() << " " << r.raw;
            json d = dispense(id);
            EXPECT_EQ(d["status"], "已核对");
            EXPECT_EQ(d["checker1"], "张三");
            EXPECT_EQ(d["checker2"], "李四");
            json log = lastLog();
            EXPECT_EQ(log["action"], "双人核对");
            // This entry names the record by its id, while those for setting out and handing out
            // use its number. A search of the log by number therefore misses the check.
            EXPECT_EQ(log["target"], std::to_string(id));
            EXPECT_EQ(log["before_value"], "待核对");
            EXPECT_EQ(log["after_value"], "已核对");
        } else {
            expectFailure(r, 400, "VALIDATION", "需两名不同人员双人核对");
            // A refused check must not advance the record, otherwise it could be handed out
            // without two signatures.
            EXPECT_EQ(dispense(id)["status"], "待核对") << c.body.dump();
        }
    }
}

// Each state of a record against each action, with the order in and out of force.
TEST_F(MedApi, CheckAndHandOutFollowTheRecordsStateAndTheOrders) {
    // An empty expected message stands for success throughout the table.
    const std::string ok = "";
    // Either action gets its expected answer per row. The check looks at the record's state alone
    // and succeeds even when the order is stopped. The hand-out judges the state first, then the
    // signatures, then the order: with equal names and a stopped order the answer is about the
    // signatures. A missing order is treated like one not in effect.
    struct Case {
        const char* status;
        const char *checker1, *checker2;
        const char* orderStatus;  // nullptr: the order is missing
        std::string check, administer;
    } cases[] = {
        {"待核对", "", "", "已审核", ok, "未完成双人核对，不得发药"},
        {"待核对", "甲", "乙", "已停嘱", ok, "未完成双人核对，不得发药"},
        {"已核对", "甲", "乙", "已审核", "该记录不是待核对状态", ok},
        {"已核对", "甲", "乙", "待审核", "该记录不是待核对状态", "医嘱已停嘱或未审核，不能发药"},
        {"已核对", "甲", "乙", "已停嘱", "该记录不是待核对状态", "医嘱已停嘱或未审核，不能发药"},
        {"已核对", "甲", "乙", nullptr, "该记录不是待核对状态", "医嘱已停嘱或未审核，不能发药"},
        {"已核对", "甲", " ", "已审核", "该记录不是待核对状态", "核对签名不完整，不得发药"},
        {"已核对", "甲", "甲 ", "已停嘱", "该记录不是待核对状态", "核对签名不完整，不得发药"},
        {"已发药", "甲", "乙", "已审核", "该记录不是待核对状态", "未完成双人核对，不得发药"},
    };
    // Also hides the fixture's order() here; the value is the id that the record points to unless
    // a case wants the order missing.
    int64_t order = orderId("YX-002");
    int64_t id = dispenseId("BY-0002");
    for (const auto& c : cases) {
        std::string label = std::string(c.status) + "/" + (c.orderStatus ? c.orderStatus : "none") + "/" + c.checker2;
        for (const char* action : {"check", "administer"}) {
            // A record already handed out is set up with a time and a person as well, so that it
            // looks like one that went through the endpoint.
            bool given = std::string_view(c.status) == "已发药";
            // Id 999 stands for the missing order, so no row may have that id when the record is
            // pointed at it.
            db().exec("DELETE FROM doctor_order WHERE id=999");
            db().exec(
                "UPDATE drug_dispense SET status=?,checker1=?,checker2=?,order_id=?,administered_at=?,"
                "administrator=? WHERE id=?",
                {c.status, c.checker1, c.checker2, c.orderStatus ? order : 999,
                 given ? json("2025-01-01 08:00:00") : json(nullptr), given ? "甲" : "", id});
            if (c.orderStatus)
                db().exec("UPDATE doctor_order SET status=?,end_date='2025-01-01' WHERE id=?", {c.orderStatus, order});
            // Taken after the set-up, so that it contains the prepared state and a difference can
            // come from the request alone.
            json before = snapshot();
            bool check = std::string_view(action) == "check";
            Reply r = check
                          ? post(dispensePath(id, action), {{"checker1", "丙"}, {"checker2", "丁"}}, tokenFor("nurse"))
                          : post(dispensePath(id, action), json::object(), tokenFor("nurse"));
            const std::string& expected = check ? c.check : c.administer;
            if (expected.empty()) {
                EXPECT_EQ(r.status, 200) << label << " " << action << " " << r.raw;
                json d = dispense(id);
                EXPECT_EQ(d["status"], check ? "已核对" : "已发药") << label;
                if (!check) {
                    EXPECT_EQ(d["administrator"], "苏晓丽");
                    // The clock is not held in this test, so only the date part, the first ten
                    // characters, is compared.
                    EXPECT_EQ(d["administered_at"].get<std::string>().substr(0, 10), api::today());
                    json log = lastLog();
                    EXPECT_EQ(log["action"], "发药");
                    EXPECT_EQ(log["target"], "BY-0002");
                    EXPECT_EQ(log["before_value"], "已核对");
                    EXPECT_EQ(log["after_value"], text("SELECT name FROM elder WHERE id=1") + " 二甲双胍 0.5g 已发药");
                }
            } else {
                expectFailure(r, 400, "VALIDATION", expected);
                EXPECT_EQ(snapshot(), before) << label << " " << action;
            }
            // Leave the record as the invariants want it before the next case.
            db().exec(
                "UPDATE drug_dispense SET status='已核对',checker1='甲',checker2='乙',order_id=?,"
                "administered_at=NULL,administrator='' WHERE id=?",
                {order, id});
            // The order is shared by the cases and has to be in effect again, or a later case
            // would inherit a stopped one.
            db().exec("UPDATE doctor_order SET status='已审核' WHERE id=?", {order});
        }
    }
    expectFailure(post(dispensePath(999, "administer"), json::object(), admin()), 404, "NOT_FOUND", "摆药记录不存在");
    // A missing record is answered by the check as one in the wrong state, with 400, and by the
    // hand-out as not found, with 404.
    expectFailure(post(dispensePath(999, "check"), {{"checker1", "甲"}, {"checker2", "乙"}}, admin()), 400,
                  "VALIDATION", "该记录不是待核对状态");
}

TEST_F(MedApi, AnOrderStoppedAfterSettingOutCannotBeHandedOut) {
    int64_t order = newOrder();
    int64_t id = setOut(order);
    // The record was set out and checked while the order was in effect, so nothing in the record
    // itself shows the stop. The hand-out has to look at the order's present state.
    ASSERT_EQ(post(orderPath(order, "stop"), {{"reason", "过敏"}}, tokenFor("doctor")).status, 200);
    expectFailure(post(dispensePath(id, "administer"), json::object(), tokenFor("nurse")), 400, "VALIDATION",
                  "医嘱已停嘱或未审核，不能发药");
    // The refused record keeps its state and is not withdrawn by the stop.
    EXPECT_EQ(dispense(id)["status"], "已核对");

    // Handed out before the stop, a second hand-out is refused for the record's state.
    int64_t again = setOut(newOrder());
    ASSERT_EQ(post(dispensePath(again, "administer"), json::object(), tokenFor("nurse")).status, 200);
    expectFailure(post(dispensePath(again, "administer"), json::object(), admin()), 400, "VALIDATION",
                  "未完成双人核对，不得发药");
    // The second attempt came from admin, and the name of the nurse who handed the drug out must
    // survive it.
    EXPECT_EQ(dispense(again)["administrator"], "苏晓丽");
}

TEST_F(MedApi, SimultaneousHandOutsOfOneRecordLetExactlyOneThrough) {
    const int n = 16;
    // Two accounts take turns, even requests as the nurse and odd ones as admin, so the stored
    // name tells which kind of request won. The tokens are fetched beforehand, so that signing in
    // is no part of the race.
    std::vector<std::string> tokens = {tokenFor("nurse"), admin()};
    // A race may turn out well by chance, so it is run eight times, with a fresh record each time
    // because a record can be handed out once.
    for (int round = 0; round < 8; ++round) {
        int64_t id = setOut(newOrder());
        // Sized in advance: a request writes only to its own element, so the threads need no lock
        // and the vectors are not reallocated under them.
        std::vector<int> status(n, 0);
        std::vector<std::string> message(n);
        allAtOnce(n, [&](int i) {
            // A separate client per request, so that the requests do not share one connection
            // object between threads.
            Reply r = newClient().send("POST", dispensePath(id, "administer"), "{}", tokens[i % 2]);
            status[i] = r.status;
            if (r.body.is_object()) message[i] = r.body.value("message", "");
        });
        ASSERT_EQ(std::count(status.begin(), status.end(), 200), 1) << "round " << round;
        int winner = static_cast<int>(std::find(status.begin(), status.end(), 200) - status.begin());
        for (int i = 0; i < n; ++i)
            if (i != winner) {
                EXPECT_EQ(status[i], 400);
                // The losers find the record already in 已发药 and get the ordinary refusal for that
                // state, not a server error.
                EXPECT_EQ(message[i], "未完成双人核对，不得发药");
            }
        json d = dispense(id);
        // If request 5 wins, 5 % 2 is 1 and the name must be the admin's. Any other name would
        // mean that a losing request had still written to the record.
        EXPECT_EQ(d["administrator"], winner % 2 == 0 ? "苏晓丽" : "周院长");
        // One log row as well: the log must follow the change that took effect, not the attempts.
        EXPECT_EQ(num("SELECT COUNT(*) FROM sys_log WHERE action='发药' AND target=?", {d["dispense_no"]}), 1);
    }
}

TEST_F(MedApi, SimultaneousChecksOfOneRecordLetExactlyOneThrough) {
    // One round with eight requests under one account; here the names in the body tell them apart.
    const int n = 8;
    int64_t id = dispenseId("BY-0003");
    std::string token = tokenFor("nurse");
    std::vector<int> status(n, 0);
    allAtOnce(n, [&](int i) {
        json body = {{"checker1", "核对甲" + std::to_string(i)}, {"checker2", "核对乙" + std::to_string(i)}};
        status[i] = newClient().send("POST", dispensePath(id, "check"), body.dump(), token).status;
    });
    ASSERT_EQ(std::count(status.begin(), status.end(), 200), 1);
    int winner = static_cast<int>(std::find(status.begin(), status.end(), 200) - status.begin());
    // Both names must carry the winner's index. A pair such as 甲2 with 乙5 would mean that two
    // checks had been mixed in one record.
    EXPECT_EQ(dispense(id)["checker1"], "核对甲" + std::to_string(winner));
    EXPECT_EQ(dispense(id)["checker2"], "核对乙" + std::to_string(winner));
}

TEST_F(MedApi, DispensingListShowsOneDayNotYetGivenFirst) {
    Reply r = get("/api/dispenses", tokenFor("nurse"));
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_TRUE(r.data().is_array());
    std::vector<std::string> numbers;
    for (const auto& row : r.data()) numbers.push_back(row["dispense_no"]);
    // The two records not yet handed out come first, the newer one leading, and BY-0001, already
    // given, stands last.
    EXPECT_EQ(numbers, (std::vector<std::string>{"BY-0003", "BY-0002", "BY-0001"}));
    const json& first = r.data()[0];
    // Drug, dose, route and times are not entered when a record is set out; the list brings them
    // in from the order.
    EXPECT_EQ(first["drug"], "布洛芬缓释胶囊");
    EXPECT_EQ(first["dose"], "0.3g");
    EXPECT_EQ(first["route"], "口服");
    EXPECT_EQ(first["time_points"], "必要时");
    EXPECT_EQ(first["is_psych"], 0);
    EXPECT_EQ(first["elder_name"], text("SELECT name FROM elder WHERE elder_no='LR-0007'"));
    EXPECT_TRUE(first.contains("administered_at"));

    // An empty date means today, as does leaving it out. The search covers the record's number,
    // the drug and the resident's name, and the percent sign is again taken as a character.
    struct Case {
        std::string query;
        size_t rows;
    } cases[] = {
        {"date=" + api::today(), 3},
        {"date=2020-01-01", 0},
        {"date=", 3},
        {"status=" + percentEncode("已核对"), 1},
        {"status=" + percentEncode("全部"), 3},
        {"q=BY-0002", 1},
        {"q=" + percentEncode("二甲双胍"), 1},
        {"q=" + percentEncode(text("SELECT name FROM elder WHERE elder_no='LR-0001'")), 2},
        {"q=%25", 0},
    };
    for (const auto& c : cases) {
        Reply l = get("/api/dispenses?" + c.query, admin());
        ASSERT_EQ(l.status, 200) << c.query << " " << l.raw;
        EXPECT_EQ(l.data().size(), c.rows) << c.query;
    }
    // A date that cannot exist is an error, while a valid day without records, such as 2020-01-01,
    // gives an empty list.
    expectFailure(get("/api/dispenses?date=2025-13-01", admin()), 400, "VALIDATION", "摆药日期不是有效日期");

    // What is still to hand out comes first, newest first, then what has been handed out, newest first.
    db().exec("UPDATE drug_dispense SET status='已发药' WHERE dispense_no='BY-0003'");
    // Lists the numbers in the order received; the query is passed with its question mark, or
    // empty for the default list.
    auto numbersOf = [&](const std::string& query) {
        std::vector<std::string> out;
        Reply listed = get("/api/dispenses" + query, admin());
        for (const auto& row : listed.data()) out.push_back(row["dispense_no"]);
        return out;
    };
    // BY-0002 is now the one record still to be given and moves ahead of the newer BY-0003.
    EXPECT_EQ(numbersOf(""), (std::vector<std::string>{"BY-0002", "BY-0003", "BY-0001"}));
    EXPECT_EQ(numbersOf("?status=" + percentEncode("已发药")), (std::vector<std::string>{"BY-0003", "BY-0001"}));
    // Back to waiting, so the last part starts from the seeded state.
    db().exec("UPDATE drug_dispense SET status='待核对' WHERE dispense_no='BY-0003'");

    // A record whose order is gone still lists, with empty order fields.
    db().exec("UPDATE drug_dispense SET order_id=999 WHERE dispense_no='BY-0003'");
    json gone = get("/api/dispenses?q=BY-0003", admin()).data()[0];
    // An empty string and a 0 take the place of nulls, so a reader of the list need not treat such
    // a record specially. An inner join would have dropped the row altogether.
    EXPECT_EQ(gone["drug"], "");
    EXPECT_EQ(gone["is_psych"], 0);
    // Points the record back at its own order, so that the test does not leave it without one.
    db().exec("UPDATE drug_dispense SET order_id=? WHERE dispense_no='BY-0003'", {orderId("YX-005")});
}

}  // namespace
}  // namespace hw::test
