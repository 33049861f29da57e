// Bills, payments, deposits and the discharge settlement over HTTP, on the demonstration data seeded
// on 2026-03-15; the money and bed invariants are checked after every test.
#include <algorithm>
#include <barrier>
#include <memory>
#include <optional>

#include "api/values.h"
#include "support/api_fixture.h"
#include "support/money.h"
#include "support/test_clock.h"

namespace hw::test {
namespace {

// The month in which the fixed clock stands and the demonstration bills lie. It is the default
// period of addBill and what the endpoints use when a request names none.
constexpr const char* kMonth = "2026-03";

// Drives billing, payment, deposit and settlement requests under a fixed clock, and gives the
// tests helpers to add residents and bills, to photograph the money tables, to make a write fail
// and to fire requests at the same instant. Amounts are whole fen throughout. Rows the helpers
// insert directly must stay consistent with each other, since the invariants are checked at the
// end of a test.
class FinanceApi : public MoneyApi {
protected:
    void SetUp() override {
        // Set before the base class prepares its data, so the seeding already sees 15 March 2026
        // and its bills land in kMonth.
        clock_ = std::make_unique<TestClock>("2026-03-15 10:00:00");
        MoneyApi::SetUp();
    }
    void TearDown() override {
        // The base teardown runs first, still under the fixed time; only then is the clock let go.
        MoneyApi::TearDown();
        clock_.reset();
    }

    std::string finance() { return tokenFor("finance"); }

    // A resident in residence without a bed, with a deposit account when `deposit` is given.
    int64_t addResident(std::optional<int64_t> deposit, const std::string& level = "自理") {
        // Counting the rows gives a fresh number: the first resident added to the eight seeded
        // ones becomes LR-T9.
        int64_t n = num("SELECT COUNT(*) FROM elder") + 1;
        db().exec(
            "INSERT INTO elder(elder_no,name,gender,birth_date,care_level,status) "
            "VALUES(?,?,'女','1940-01-01',?,'在住')",
            {"LR-T" + std::to_string(n), "测试长者" + std::to_string(n), level});
        int64_t id = num("SELECT MAX(id) FROM elder");
        // No value means no deposit row at all, which the service treats differently from an
        // account with balance 0.
        if (deposit)
            db().exec("INSERT INTO deposit(elder_id,amount_in,amount_out,balance,note) VALUES(?,?,0,?,'入住押金')",
                      {id, *deposit, *deposit});
        return id;
    }
    // A bill with its fee on the bed line; a paid part comes with its payment.
    int64_t addBill(int64_t elder, int64_t total, int64_t paid = 0, const std::string& status = "待收",
                    const std::string& period = kMonth) {
        int64_t n = num("SELECT COALESCE(MAX(id),0) FROM bill") + 1;
        // The whole total goes on the bed fee so that the fee lines still add up to the bill's
        // total.
        db().exec("INSERT INTO bill(bill_no,elder_id,period,bed_fee,total,paid_amount,status) VALUES(?,?,?,?,?,?,?)",
                  {"TB-" + std::to_string(n), elder, period, total, total, paid, status});
        int64_t id = num("SELECT MAX(id) FROM bill");
        // Keeps paid_amount equal to the sum of the payment rows. A refund record with a negative
        // paid part gets no payment.
        if (paid > 0) db().exec("INSERT INTO payment(bill_id,amount,method) VALUES(?,?,'现金')", {id, paid});
        return id;
    }
    json bill(int64_t id) { return db().one("SELECT * FROM bill WHERE id=?", {id}); }
    // Gives null when the resident has no account, which tests use to show that a refused refund
    // opened none.
    json deposit(int64_t elder) { return db().maybeOne("SELECT * FROM deposit WHERE elder_id=?", {elder}); }
    // Two snapshots are equal only if bills, payments, deposits, residents and beds are unchanged
    // and no finance log entry was added. The log is only counted, its texts are not compared.
    json snapshot() {
        return {db().rows("SELECT * FROM bill ORDER BY id"),
                db().rows("SELECT * FROM payment ORDER BY id"),
                db().rows("SELECT * FROM deposit ORDER BY id"),
                db().rows("SELECT * FROM elder ORDER BY id"),
                db().rows("SELECT * FROM bed ORDER BY id"),
                num("SELECT COUNT(*) FROM sys_log WHERE module='收费与结算'")};
    }
    // A trigger that makes every `event` on `table` fail, as a full disk or a broken file would.
    void breakWrites(const std::string& event, const std::string& table) {
        // RAISE(ABORT) makes the statement fail with the given text. The trigger is named after
        // the table alone, so a test must drop it before breaking the same table again.
        db().exec("CREATE TRIGGER broken_" + table + " BEFORE " + event + " ON " + table +
                  " BEGIN SELECT RAISE(ABORT,'磁盘已满'); END");
    }

    // Eight connections, opened beforehand, send their requests at the same instant, round after
    // round with one target per round; statuses by round. An unguarded read-then-write loses some round.
    static constexpr int kRounds = 6;
    static constexpr int kEach = 8;
    // Returns the statuses as [round][connection]. The callback runs on eight threads at once and
    // may therefore only read what it captures.
    std::vector<std::vector<int>> race(const std::function<Reply(HttpClient&, int round)>& send) {
        // Sized in full beforehand, so each thread writes its own element and no lock is needed.
        std::vector<std::vector<int>> status(kRounds, std::vector<int>(kEach));
        std::barrier sync(kEach);
        parallel(kEach, [&](int i) {
            HttpClient client(server().port());
            // A harmless first request opens the connection, so the time for connecting does not
            // spread out the requests of the first round.
            client.send("GET", "/api/health", "");
            for (int r = 0; r < kRounds; ++r) {
                // Holds each thread until all eight have arrived. As a thread comes back only
                // after its answer, a round starts when the previous one is completely finished.
                sync.arrive_and_wait();
                status[r][i] = send(client, r).status;
            }
        });
        return status;
    }
    static long countOf(const std::vector<int>& v, int status) { return std::count(v.begin(), v.end(), status); }

    // Held by pointer because the clock has to start in SetUp and end after the base teardown, not
    // with the fixture object.
    std::unique_ptr<TestClock> clock_;
};

// ---- money texts ----

TEST(YuanText, WholeFenAsYuanExactlyNegativesIncluded) {
    // The hard cases are -5, whose whole yuan part is 0 and would lose its sign, and INT64_MIN,
    // which has no positive counterpart in 64 bits. The extremes also rule out going through a
    // double, which cannot hold them exactly.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0.00"},
        {5, "0.05"},
        {-5, "-0.05"},
        {123456, "1234.56"},
        {-100000, "-1000.00"},
        {INT64_MAX, "92233720368547758.07"},
        {INT64_MIN, "-92233720368547758.08"},
    };
    for (const auto& [fen, text] : cases) EXPECT_EQ(api::yuanText(fen), text) << fen;
}

// ---- bill list ----

TEST_F(FinanceApi, BillListShowsThePeriodUnpaidFirstWithStatsDepositsAndPayments) {
    Reply r = get("/api/bills", finance());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["period"], kMonth);
    EXPECT_EQ(d["total"], 8);  // seven monthly bills and the settlement record of the moved-out resident
    std::vector<std::string> order;
    for (const auto& row : d["list"]) order.push_back(row["bill_no"]);
    // Two groups, each from the newest number down: 8, 7, 2 and then the settled bills 6, 5, 4, 3,
    // 1.
    EXPECT_EQ(order, (std::vector<std::string>{"SF-0008", "SF-0007", "SF-0002", "SF-0006", "SF-0005", "SF-0004",
                                               "SF-0003", "SF-0001"}));
    // The last of the eight rows is SF-0001, a settled bill whose resident still has a room.
    const json& first = d["list"][7];
    EXPECT_EQ(first["elder_no"], "LR-0001");
    EXPECT_EQ(first["elder_name"], text("SELECT name FROM elder WHERE id=1"));
    EXPECT_EQ(first["room_no"], "305");
    EXPECT_EQ(first["care_fee"], 180000);
    // SF-0008 belongs to the resident who moved out, and the missing room arrives as an empty
    // text, not as null.
    EXPECT_EQ(d["list"][0]["room_no"], "");

    // The refund record (total below 0) counts as a bill but not in the sums.
    EXPECT_EQ(
        d["stats"],
        json({{"count", 8}, {"receivable", 2610000}, {"received", 2000000}, {"outstanding", 610000}, {"arrears", 2}}));
    EXPECT_EQ(d["deposit"], json({{"balance", 1700000}, {"count", 8}}));
    ASSERT_EQ(d["payments"].size(), 6u);
    for (const auto& p : d["payments"]) {
        EXPECT_EQ(p["method"], "银行转账");
        EXPECT_EQ(p["voucher_no"], "PZ" + p["bill_no"].get<std::string>());
        EXPECT_FALSE(p["elder_name"].get<std::string>().empty());
    }

    // A valid month without bills is an empty answer and no error. The sums are 0 while arrears is
    // null.
    Reply none = get("/api/bills?period=2026-02", finance());
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(none.data()["total"], 0);
    EXPECT_EQ(none.data()["stats"],
              json({{"count", 0}, {"receivable", 0}, {"received", 0}, {"outstanding", 0}, {"arrears", nullptr}}));
}

TEST_F(FinanceApi, BillListFiltersAndPeriodFormat) {
    struct Case {
        std::string query;
        // The expected total ignores paging, so page_size=3 still reports 8. The search text is
        // matched literally: a lone percent sign finds nothing instead of everything, and the
        // quoted SQL condition is only text that no bill contains.
        int total;
    } cases[] = {
        {"status=%E5%B7%B2%E6%94%B6", 5},  // 已收
        {"status=%E5%85%A8%E9%83%A8", 8},  // 全部
        {"q=SF-0002", 1},
        {"q=%20302%20", 1},  // room number
        {"q=%25", 0},
        {"q=%27%20OR%201%3D1%20--", 0},
        {"period=2026-03&page_size=3", 8},
    };
    for (const auto& c : cases) {
        Reply r = get("/api/bills?" + c.query, finance());
        ASSERT_EQ(r.status, 200) << c.query << r.raw;
        EXPECT_EQ(r.data()["total"], c.total) << c.query;
    }
    EXPECT_EQ(get("/api/bills?page_size=3", finance()).data()["list"].size(), 3u);
    std::string name = text("SELECT name FROM elder WHERE id=4");
    // The name has to be percent-encoded to travel in the URL. It finds the bill of resident 4.
    EXPECT_EQ(get("/api/bills?q=" + util::percentEncode(name), finance()).data()["list"][0]["bill_no"], "SF-0004");
    // Covers months 13 and 00, a month of one digit, a missing hyphen and letters; the two digits
    // must also name a real month.
    for (const char* p : {"2026-13", "2026-1", "202601", "2026-00", "abcd-ef"})
        expectFailure(get(std::string("/api/bills?period=") + p, finance()), 400, "VALIDATION",
                      "账期格式不正确，应为 YYYY-MM");
}

// For a family account the figures shrink with the rows: receivable is the 3600.00 of its single
// bill, and a search for another resident's bill number finds nothing.
TEST_F(FinanceApi, FamilySeesOnlyItsResidentsBillsDepositsAndFigures) {
    std::string t = tokenFor("family_md001");
    Reply r = get("/api/bills", t);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["total"], 1);
    EXPECT_EQ(r.data()["list"][0]["bill_no"], "SF-0001");
    ASSERT_EQ(r.data()["payments"].size(), 1u);
    EXPECT_EQ(r.data()["payments"][0]["bill_no"], "SF-0001");
    EXPECT_EQ(r.data()["stats"]["count"], 1);
    EXPECT_EQ(r.data()["stats"]["receivable"], 360000);
    EXPECT_EQ(r.data()["deposit"], json({{"balance", 200000}, {"count", 1}}));
    EXPECT_EQ(get("/api/bills?q=SF-0002", t).data()["total"], 0);

    Reply deps = get("/api/deposits", t);
    ASSERT_EQ(deps.data().size(), 1u);
    EXPECT_EQ(deps.data()[0]["elder_id"], 1);

    Reply sum = get("/api/finance/summary", t);
    EXPECT_EQ(sum.data()["fees"]["total"], 360000);
    // SF-0001 is settled, so the debts of residents 2 and 7 must not show up here.
    EXPECT_EQ(sum.data()["arrears"], json::array());
    EXPECT_EQ(sum.data()["deposit"]["balance"], 200000);

    // A caregiver's floor narrows the rows, not the institution's figures.
    Reply floor = get("/api/bills", tokenFor("caregiver"));
    EXPECT_EQ(floor.data()["total"], 3);
    EXPECT_EQ(floor.data()["stats"]["count"], 8);
    EXPECT_EQ(floor.data()["payments"].size(), 2u);
}

TEST_F(FinanceApi, DepositListAndSummaryOfTheMonth) {
    Reply deps = get("/api/deposits", finance());
    ASSERT_EQ(deps.status, 200) << deps.raw;
    ASSERT_EQ(deps.data().size(), 8u);
    // Starts at the largest value so the first row passes. From then on a balance may equal the
    // one before it but not exceed it.
    int64_t last = INT64_MAX;
    for (const auto& d : deps.data()) {
        EXPECT_LE(d["balance"].get<int64_t>(), last);
        last = d["balance"].get<int64_t>();
        EXPECT_TRUE(d.contains("elder_name") && d.contains("elder_no") && d.contains("room_no")) << d.dump();
    }

    Reply r = get("/api/finance/summary", finance());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& s = r.data();
    EXPECT_EQ(s["month"], kMonth);
    // The lines add up: 770000 + 1480000 + 360000 = 2610000. The refund record is left out here
    // just as in the list's figures.
    EXPECT_EQ(s["fees"], json({{"bed", 770000},
                               {"care", 1480000},
                               {"meal", 360000},
                               {"medical", 0},
                               {"other", 0},
                               {"total", 2610000},
                               {"paid", 2000000}}));
    ASSERT_EQ(s["arrears"].size(), 2u);
    EXPECT_EQ(s["arrears"][0], json({{"bill_no", "SF-0002"},
                                     {"elder_name", text("SELECT name FROM elder WHERE id=2")},
                                     {"outstanding", 420000},
                                     {"status", "欠费"}}));
    // SF-0007 is 2900.00 with 1000.00 paid, so 190000 is open. With the 420000 of SF-0002 this
    // makes the 610000 that the bill list shows as outstanding.
    EXPECT_EQ(s["arrears"][1]["outstanding"], 190000);
    EXPECT_EQ(s["deposit"]["balance"], 1700000);
}

// ---- generation ----

TEST_F(FinanceApi, GenerationBillsEachResidentInResidenceOnce) {
    // The blanks around the period are trimmed, and the answer repeats it in the clean form.
    Reply r = post("/api/bills/generate", {{"period", " 2026-04 "}}, finance());
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data(), json({{"created", 6}, {"skipped", 0}, {"period", "2026-04"}}));
    // On leave (LR-0006) and moved out (LR-0008) are not billed.
    json bills = db().rows("SELECT * FROM bill WHERE period='2026-04' ORDER BY id");
    ASSERT_EQ(bills.size(), 6u);
    // Numbers go on from the seeded SF-0008, so six new bills run from 9 to 14.
    EXPECT_EQ(bills[0]["bill_no"], "SF-0009");
    EXPECT_EQ(bills[5]["bill_no"], "SF-0014");
    EXPECT_EQ(bills[0]["elder_id"], 1);
    EXPECT_EQ(bills[0]["bed_fee"], 120000);
    EXPECT_EQ(bills[0]["care_fee"], 180000);
    EXPECT_EQ(bills[0]["meal_fee"], 60000);
    // Bed 120000, care 180000 and meals 60000 make 360000.
    EXPECT_EQ(bills[0]["total"], 360000);
    EXPECT_EQ(bills[0]["paid_amount"], 0);
    EXPECT_EQ(bills[0]["status"], "待收");
    json log = lastLog();
    EXPECT_EQ(log["module"], "收费与结算");
    EXPECT_EQ(log["action"], "生成账单");
    EXPECT_EQ(log["target"], "2026-04");
    EXPECT_EQ(log["after_value"], "新生成 6 户，跳过 0 户");

    // A second run creates nothing and reports the six residents as skipped, so repeating the
    // request does not bill anybody twice.
    EXPECT_EQ(post("/api/bills/generate", {{"period", "2026-04"}}, finance()).data(),
              json({{"created", 0}, {"skipped", 6}, {"period", "2026-04"}}));
    // No period, or no readable body, is the current month, which the demonstration already billed.
    EXPECT_EQ(send("POST", "/api/bills/generate", "not json", finance()).data(),
              json({{"created", 0}, {"skipped", 6}, {"period", kMonth}}));

    // A settlement record (total 0 or less) is no bill of the month.
    addBill(1, -5000, -5000, "已退", "2026-05");
    // Resident 1 holds only the refund record in May and is still billed, which makes 6 created
    // and not 5.
    EXPECT_EQ(post("/api/bills/generate", {{"period", "2026-05"}}, finance()).data()["created"], 6);
}

TEST_F(FinanceApi, FeesFollowRoomCareLevelAndMealSetting) {
    struct Case {
        // A meal setting of 0, an empty one or one that is no number falls back to 60000, while "
        // 70000 " is trimmed and used. Care fees differ: there a text that is no number gives 0.
        std::string mealFee;
        int64_t meal;
    } meals[] = {{"0", 60000}, {"", 60000}, {"七百", 60000}, {" 70000 ", 70000}};
    // Remembered because resident 3 keeps the bed while the room is cleared below. The last line
    // puts the room back so that bed and resident agree again when the test ends.
    int64_t room3 = num("SELECT room_id FROM elder WHERE id=3");
    db().exec("UPDATE elder SET room_id=0 WHERE id=3");          // no room: bed fee 0
    db().exec("UPDATE elder SET care_level='特护' WHERE id=5");  // no care_fee_ setting: care fee 0
    db().exec("UPDATE sys_config SET value=' 95000 ' WHERE key='care_fee_自理'");
    db().exec("UPDATE sys_config SET value='很多' WHERE key='care_fee_介助'");
    // A resident is billed once a month, so each setting needs a month of its own, here April to
    // July. The "2026-0" prefix used below works for months of one digit only.
    int month = 4;
    for (const auto& c : meals) {
        db().exec("UPDATE sys_config SET value=? WHERE key='meal_fee'", {c.mealFee});
        std::string period = "2026-0" + std::to_string(month++);
        ASSERT_EQ(post("/api/bills/generate", {{"period", period}}, finance()).status, 200);
        json b3 = db().one("SELECT * FROM bill WHERE elder_id=3 AND period=?", {period});
        EXPECT_EQ(b3["bed_fee"], 0) << c.mealFee;
        EXPECT_EQ(b3["care_fee"], 95000);
        EXPECT_EQ(b3["meal_fee"], c.meal) << c.mealFee;
        // Without a room only care and meals remain, for example 95000 + 60000 = 155000.
        EXPECT_EQ(b3["total"], 95000 + c.meal);
        json b5 = db().one("SELECT * FROM bill WHERE elder_id=5 AND period=?", {period});
        EXPECT_EQ(b5["bed_fee"], 110000);
        EXPECT_EQ(b5["care_fee"], 0);
        // The mirror case, a room but no care fee: 110000 + 60000 = 170000, and 180000 with the
        // last setting.
        EXPECT_EQ(b5["total"], 110000 + c.meal);
    }
    db().exec("UPDATE elder SET care_level='介助' WHERE id=1");  // a setting that is no number gives 0
    ASSERT_EQ(post("/api/bills/generate", {{"period", "2026-09"}}, finance()).status, 200);
    // Resident 1 now has the level whose setting was changed to text above, and the bill is still
    // created, with a care fee of 0.
    EXPECT_EQ(num("SELECT care_fee FROM bill WHERE elder_id=1 AND period='2026-09'"), 0);
    db().exec("UPDATE elder SET room_id=? WHERE id=3", {room3});
}

TEST_F(FinanceApi, GenerationRefusesBadPeriodsAndRollsBackAFailure) {
    json before = snapshot();
    // A number and an object are sent as well as texts. The number 202601 must not be read as a
    // period, and none of these may fall back to the current month.
    for (json p : {json("2026-13"), json("2026-1"), json("202601"), json(202601), json("2026/04"), json::object()})
        expectFailure(post("/api/bills/generate", {{"period", p}}, finance()), 400, "VALIDATION",
                      "账期格式不正确，应为 YYYY-MM");
    EXPECT_EQ(snapshot(), before);

    // One transaction: a failing insert leaves no bill of the run behind.
    db().exec(
        "CREATE TRIGGER broken_bill BEFORE INSERT ON bill WHEN (SELECT COUNT(*) FROM bill WHERE period='2026-04')>=3 "
        "BEGIN SELECT RAISE(ABORT,'磁盘已满'); END");
    expectFailure(post("/api/bills/generate", {{"period", "2026-04"}}, finance()), 500, "SAVE_FAILED",
                  "生成账单失败：磁盘已满");
    // The trigger lets three bills in and fails on the fourth, so a count of 0 proves the first
    // three were taken back.
    EXPECT_EQ(num("SELECT COUNT(*) FROM bill WHERE period='2026-04'"), 0);
}

// ---- payment ----

TEST_F(FinanceApi, PaymentBoundaries) {
    // One bill amount, 1234.56, paid exactly, one fen short and one fen over.
    struct Case {
        int64_t amount;
        std::string status;  // "" when refused
    } cases[] = {{123456, "已收"}, {123455, "部分收"}, {123457, ""}};
    for (const auto& c : cases) {
        // A new bill for each case keeps the amounts independent of the case before.
        int64_t id = addBill(3, 123456);
        Reply r = post("/api/bills/" + std::to_string(id) + "/pay", {{"amount", c.amount}}, finance());
        if (c.status.empty()) {
            expectFailure(r, 400, "VALIDATION", "收款金额不能超过待收金额 1234.56 元");
            EXPECT_EQ(bill(id)["paid_amount"], 0);
            // The remaining checks expect a stored payment, which a refused amount does not have.
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(bill(id)["paid_amount"], c.amount);
        EXPECT_EQ(bill(id)["status"], c.status);
        json p = db().one("SELECT * FROM payment WHERE bill_id=?", {id});
        // No method was sent, so this is the default.
        EXPECT_EQ(p["method"], "现金");
        EXPECT_EQ(p["operator"], text("SELECT name FROM sys_user WHERE username='finance'"));
        EXPECT_EQ(p["paid_at"].get<std::string>().substr(0, 10), "2026-03-15");
    }
    // The refused third case writes no log entry, so the latest one belongs to the second case
    // with 1234.55.
    json log = lastLog();
    EXPECT_EQ(log["action"], "收款");
    EXPECT_EQ(log["before_value"], "已收 0.00");
    EXPECT_EQ(log["after_value"], "本次 1234.55，累计 1234.55，状态 部分收");
}

TEST_F(FinanceApi, PaymentsAccumulateUntilSettled) {
    // SF-0007: 2900.00 due, 1000.00 paid.
    Reply r = post("/api/bills/7/pay", {{"amount", 50000}, {"method", "微信"}, {"voucher_no", " WX-1 "}}, finance());
    ASSERT_EQ(r.status, 200) << r.raw;
    // 1000.00 from before and 500.00 now make 1500.00.
    EXPECT_EQ(bill(7)["paid_amount"], 150000);
    EXPECT_EQ(bill(7)["status"], "部分收");
    EXPECT_EQ(text("SELECT voucher_no FROM payment ORDER BY id DESC LIMIT 1"), "WX-1");
    EXPECT_EQ(text("SELECT method FROM payment ORDER BY id DESC LIMIT 1"), "微信");
    // Open are 290000 - 150000 = 140000, so this asks for one fen too many.
    expectFailure(post("/api/bills/7/pay", {{"amount", 140001}}, finance()), 400, "VALIDATION",
                  "收款金额不能超过待收金额 1400.00 元");
    // The amount may also come as digits in a text. It closes the bill exactly.
    ASSERT_EQ(post("/api/bills/7/pay", {{"amount", "140000"}}, finance()).status, 200);
    EXPECT_EQ(bill(7)["status"], "已收");
    EXPECT_EQ(lastLog()["target"], "SF-0007");
    EXPECT_EQ(lastLog()["after_value"], "本次 1400.00，累计 2900.00，状态 已收");
    // On a settled bill the answer is that it is settled, not that the amount exceeds an open sum
    // of 0.00.
    expectFailure(post("/api/bills/7/pay", {{"amount", 1}}, finance()), 400, "VALIDATION", "该账单已结清");
    expectFailure(post("/api/bills/1/pay", {{"amount", 1}}, finance()), 400, "VALIDATION", "该账单已结清");
}

TEST_F(FinanceApi, PaymentRefusalsChangeNothing) {
    // A missing amount, a text that is no number and an unreadable body end in the same message as
    // 0. A fraction and an object are told apart and get their own. A bill number of 0 is refused
    // as a parameter, whereas 999 is merely not found.
    struct Case {
        std::string path, body;
        int status;
        std::string code, message;
    } cases[] = {
        {"/api/bills/2/pay", R"({"amount":0})", 400, "VALIDATION", "收款金额必须大于 0"},
        {"/api/bills/2/pay", R"({"amount":-100})", 400, "VALIDATION", "收款金额必须大于 0"},
        {"/api/bills/2/pay", R"({"amount":"一百"})", 400, "VALIDATION", "收款金额必须大于 0"},
        {"/api/bills/2/pay", R"({})", 400, "VALIDATION", "收款金额必须大于 0"},
        {"/api/bills/2/pay", "not json", 400, "VALIDATION", "收款金额必须大于 0"},
        {"/api/bills/2/pay", R"({"amount":100.5})", 400, "VALIDATION", "收款金额须为整数（单位：分）"},
        {"/api/bills/2/pay", R"({"amount":{"v":1}})", 400, "VALIDATION", "收款金额格式不正确"},
        {"/api/bills/2/pay", R"({"amount":100,"method":["现金"]})", 400, "VALIDATION", "收款方式格式不正确"},
        {"/api/bills/2/pay", R"({"amount":100,"voucher_no":12})", 400, "VALIDATION", "凭证号须为文字"},
        {"/api/bills/999/pay", R"({"amount":100})", 404, "NOT_FOUND", "账单不存在"},
        {"/api/bills/0/pay", R"({"amount":100})", 400, "BAD_REQUEST", "参数不合法"},
        {"/api/bills/8/pay", R"({"amount":100})", 400, "VALIDATION", "该账单已结清"},  // the refund record
    };
    json before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        expectFailure(send("POST", c.path, c.body, finance()), c.status, c.code, c.message);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FinanceApi, WritesAreGatedToAdministrationAndFinance) {
    json before = snapshot();
    for (const char* who : {"nurse", "nurse_head", "caregiver", "family_md001"}) {
        std::string t = tokenFor(who);
        // The bodies would be acceptable from the finance role, so the role alone accounts for the
        // refusals.
        for (auto [path, body] :
             {std::pair{"/api/bills/generate", json::object()}, std::pair{"/api/bills/2/pay", json{{"amount", 100}}},
              std::pair{"/api/deposits", json{{"elder_id", 1}, {"amount", 100}}},
              std::pair{"/api/checkout", json{{"elder_id", 2}}}})
            expectFailure(post(path, body, t), 403, "FORBIDDEN", "当前角色无权执行该操作");
    }
    EXPECT_EQ(snapshot(), before);
    // The same payment goes through for the administrator.
    EXPECT_EQ(post("/api/bills/2/pay", {{"amount", 100}}, admin()).status, 200);
}

TEST_F(FinanceApi, FailedWritesRollBackTheWholePayment) {
    // A payment writes both a payment row and the bill. Whichever of the two fails, the other must
    // not remain.
    struct Case {
        std::string event, table, message;
    } cases[] = {{"INSERT", "payment", "保存收款记录失败"}, {"UPDATE", "bill", "更新账单失败"}};
    for (const auto& c : cases) {
        breakWrites(c.event, c.table);
        // Taken after the trigger is in place and just before the request, so the comparison
        // covers this request alone.
        json before = snapshot();
        expectFailure(post("/api/bills/2/pay", {{"amount", 100}}, finance()), 500, "SAVE_FAILED", c.message);
        EXPECT_EQ(snapshot(), before);
        // Left in place, the trigger on payment would also stop the second case and hide the
        // failure on bill.
        db().exec("DROP TRIGGER broken_" + c.table);
    }
}

// ---- deposits ----

TEST_F(FinanceApi, DepositsReceiveAndRefundWithinWhatCameIn) {
    Reply in =
        post("/api/deposits", {{"elder_id", 1}, {"amount", 50000}, {"type", "收取"}, {"note", "补交"}}, finance());
    ASSERT_EQ(in.status, 200) << in.raw;
    // 200000 from the seeding and 50000 received.
    EXPECT_EQ(in.data()["balance"], 250000);
    json log = lastLog();
    EXPECT_EQ(log["action"], "押金收取");
    EXPECT_EQ(log["target"], "1");
    EXPECT_EQ(log["after_value"], "500.00 元，余额 2500.00 元");
    EXPECT_EQ(deposit(1)["note"], "补交");

    expectFailure(post("/api/deposits", {{"elder_id", 1}, {"amount", 250001}, {"type", "退还"}}, finance()), 400,
                  "VALIDATION", "退还金额不能超过已收押金");
    Reply out = post("/api/deposits", {{"elder_id", 1}, {"amount", 250000}, {"type", "退还"}}, finance());
    ASSERT_EQ(out.status, 200) << out.raw;
    EXPECT_EQ(out.data()["balance"], 0);
    // Both columns are running totals and balance is their difference. A refund raises amount_out
    // and never lowers amount_in.
    EXPECT_EQ(deposit(1)["amount_in"], 250000);
    EXPECT_EQ(deposit(1)["amount_out"], 250000);
    EXPECT_EQ(lastLog()["action"], "押金退还");

    // A resident without an account: a refund creates none, a receipt opens it.
    int64_t fresh = addResident(std::nullopt);
    expectFailure(post("/api/deposits", {{"elder_id", fresh}, {"amount", 1}, {"type", "退还"}}, finance()), 400,
                  "VALIDATION", "退还金额不能超过已收押金");
    EXPECT_TRUE(deposit(fresh).is_null());
    // Sent without a type, which counts as a receipt, as the log entry below confirms.
    ASSERT_EQ(post("/api/deposits", {{"elder_id", fresh}, {"amount", 80000}}, finance()).status, 200);
    EXPECT_EQ(deposit(fresh)["amount_in"], 80000);
    EXPECT_EQ(deposit(fresh)["balance"], 80000);
    EXPECT_EQ(lastLog()["action"], "押金收取");
}

TEST_F(FinanceApi, DepositRefusalsChangeNothing) {
    // An unknown resident is answered with 400 here, unlike the settlement, which answers 404. The
    // last amounts show that a fraction, an oversized number and a wrong type are reported
    // separately from an amount of 0 or less.
    struct Case {
        std::string body, message;
    } cases[] = {
        {R"({"elder_id":0,"amount":100})", "请选择长者并填写大于 0 的金额"},
        {R"({"elder_id":1,"amount":0})", "请选择长者并填写大于 0 的金额"},
        {R"({"elder_id":1,"amount":-5})", "请选择长者并填写大于 0 的金额"},
        {R"({"amount":100})", "请选择长者并填写大于 0 的金额"},
        {"not json", "请选择长者并填写大于 0 的金额"},
        {R"({"elder_id":999,"amount":100})", "长者不存在"},
        {R"({"elder_id":1,"amount":1.5})", "金额须为整数（单位：分）"},
        {R"({"elder_id":1,"amount":10000000000000})", "金额超出允许范围"},
        {R"({"elder_id":[1],"amount":100})", "长者格式不正确"},
        {R"({"elder_id":1,"amount":100,"note":{}})", "备注格式不正确"},
    };
    json before = snapshot();
    for (const auto& c : cases)
        expectFailure(send("POST", "/api/deposits", c.body, finance()), 400, "VALIDATION", c.message);
    EXPECT_EQ(snapshot(), before);
}

// ---- settlement ----

TEST_F(FinanceApi, SettlementAppliesTheDepositToTheOldestDebtsFirst) {
    struct Case {
        std::string name;
        std::optional<int64_t> balance;                  // no deposit account when empty
        std::vector<std::pair<int64_t, int64_t>> bills;  // total, already paid
        int64_t deduct;
        // Outstanding is what was owed before the settlement, used is the smaller of the balance
        // and that debt, and refund is what is left after the deduction but not below 0. With
        // 500000, a debt of 100000 and a deduction of 30000 the refund is 370000.
        int64_t outstanding, used, refund;
        // Empty means the resident still has no account afterwards, which is not the same as a
        // balance of 0.
        std::optional<int64_t> endBalance;
        std::vector<std::string> statuses;
    } cases[] = {
        // The worked example: 3000.00 against 2000.00 and 1500.00 owed, 200.00 kept back.
        {"worked example", 300000, {{200000, 0}, {150000, 0}}, 20000, 350000, 300000, 0, -20000, {"已收", "部分收"}},
        {"deposit above the debts", 500000, {{200000, 0}, {150000, 0}}, 0, 350000, 350000, 150000, 0, {"已收", "已收"}},
        {"deduction within the rest", 500000, {{100000, 0}}, 30000, 100000, 100000, 370000, 0, {"已收"}},
        {"partly paid bill", 100000, {{300000, 250000}}, 0, 50000, 50000, 50000, 0, {"已收"}},
        {"no deposit account", std::nullopt, {{200000, 0}}, 0, 200000, 0, 0, std::nullopt, {"待收"}},
        {"no debts", 120000, {}, 0, 0, 0, 120000, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t e = addResident(c.balance);
        std::vector<int64_t> ids;
        // Bills are added in the order of the table, so the first has the lowest id and is the
        // oldest debt. The expected statuses rely on the same order.
        for (auto [total, paid] : c.bills) ids.push_back(addBill(e, total, paid, paid > 0 ? "部分收" : "待收"));
        Reply r = post("/api/checkout", {{"elder_id", e}, {"deduct", c.deduct}, {"note", "物品已清点"}}, finance());
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.data(),
                  json({{"outstanding", c.outstanding}, {"used", c.used}, {"refund", c.refund}, {"deduct", c.deduct}}));
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(bill(ids[i])["status"], c.statuses[i]) << i;
        // Counts only payments taken from the deposit, which leaves out the cash payment addBill
        // made for a partly paid bill. COALESCE covers residents without such a payment.
        EXPECT_EQ(num("SELECT COALESCE(SUM(amount),0) FROM payment WHERE method='押金抵扣' AND voucher_no='退住结算' "
                      "AND bill_id IN (SELECT id FROM bill WHERE elder_id=?)",
                      {e}),
                  c.used);
        json d = deposit(e);
        if (c.endBalance) {
            EXPECT_EQ(d["balance"], *c.endBalance);
            // The deduction leaves the account too, even when the balance does not cover it: in
            // the worked example 300000 + 0 + 20000 = 320000 against 300000 received gives -20000.
            EXPECT_EQ(d["amount_out"], c.used + c.refund + c.deduct);
            EXPECT_EQ(d["note"], "退住结算：物品已清点");
            EXPECT_EQ(d["refund_at"].get<std::string>().substr(0, 10), "2026-03-15");
        } else {
            EXPECT_TRUE(d.is_null());
        }
        EXPECT_EQ(text("SELECT status FROM elder WHERE id=?", {e}), "退住");
    }
    // The deposit after the worked example stands at -200.00; money texts keep the sign.
    ASSERT_EQ(post("/api/deposits", {{"elder_id", 9}, {"amount", 10000}}, finance()).status, 200);
    // Resident 9 is the first one added in the loop, after the eight seeded. -20000 + 10000 is
    // -10000, shown as -100.00.
    EXPECT_EQ(lastLog()["after_value"], "100.00 元，余额 -100.00 元");
}

TEST_F(FinanceApi, SettlementFreesTheBedAndIsDoneOnce) {
    int64_t bedOf2 = num("SELECT bed_id FROM elder WHERE id=2");
    Reply r = post("/api/checkout", {{"elder_id", 2}}, finance());
    ASSERT_EQ(r.status, 200) << r.raw;
    // LR-0002 owes SF-0002 in full (4200.00) and holds a deposit of 3000.00.
    EXPECT_EQ(r.data(), json({{"outstanding", 420000}, {"used", 300000}, {"refund", 0}, {"deduct", 0}}));
    // 3000.00 of the 4200.00 is covered, so the rest stays open on the bill although the resident
    // has left.
    EXPECT_EQ(bill(2)["status"], "部分收");
    json b = bed(bedOf2);
    EXPECT_EQ(b["status"], "空置");
    EXPECT_EQ(b["elder_id"], 0);
    EXPECT_TRUE(b["assign_date"].is_null());
    json e = elder(2);
    EXPECT_EQ(e["status"], "退住");
    EXPECT_EQ(e["bed_id"], bedOf2);  // the record keeps where the resident lived
    json log = lastLog();
    EXPECT_EQ(log["action"], "退住结算");
    EXPECT_EQ(log["target"], "LR-0002 " + text("SELECT name FROM elder WHERE id=2"));
    EXPECT_EQ(log["before_value"], "在住");
    EXPECT_EQ(log["after_value"], "欠费 4200.00，押金抵扣 3000.00，退押金 0.00，扣款 0.00");

    json before = snapshot();
    // The first settlement set the status to 退住, and that is what turns the second away. The
    // snapshot shows no second deduction or log entry.
    expectFailure(post("/api/checkout", {{"elder_id", 2}}, finance()), 400, "VALIDATION", "该长者已办理退住");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FinanceApi, SettlementLeavesABedHeldBySomeoneElse) {
    // LR-0006 is on leave and still names bed X; X has since gone to LR-0003, whose own bed is free.
    int64_t x = num("SELECT bed_id FROM elder WHERE id=6"), old = num("SELECT bed_id FROM elder WHERE id=3");
    // Three updates are needed to keep bed and resident in agreement: the old bed is emptied, bed
    // X names resident 3, and resident 3 names bed X and its room.
    db().exec("UPDATE bed SET status='空置',elder_id=0,assign_date=NULL WHERE id=?", {old});
    db().exec("UPDATE bed SET elder_id=3 WHERE id=?", {x});
    db().exec("UPDATE elder SET bed_id=?,room_id=? WHERE id=3", {x, roomOf(x)});
    ASSERT_EQ(post("/api/checkout", {{"elder_id", 6}}, finance()).status, 200);
    // A bed may be released only while it still names the resident who leaves. Going by the
    // resident's own bed_id alone would turn resident 3 out.
    EXPECT_EQ(bed(x)["elder_id"], 3);
    EXPECT_EQ(bed(x)["status"], "在住");
    EXPECT_EQ(lastLog()["before_value"], "请假");
}

TEST_F(FinanceApi, SettlementRefusalsChangeNothing) {
    // Prepares two special refusals: a removed resident must look like one who does not exist, and
    // a status with blanks around it must still count as moved out.
    db().exec("UPDATE elder SET is_deleted=1,status='请假' WHERE id=6");
    db().exec("UPDATE elder SET status=' 退住 ' WHERE id=5");
    struct Case {
        std::string body;
        int status;
        std::string code, message;
    } cases[] = {
        {R"({"elder_id":0})", 400, "VALIDATION", "请选择退住长者"},
        {"not json", 400, "VALIDATION", "请选择退住长者"},
        {R"({"elder_id":2,"deduct":-1})", 400, "VALIDATION", "扣款金额不能为负数"},
        {R"({"elder_id":2,"deduct":0.5})", 400, "VALIDATION", "扣款金额须为整数（单位：分）"},
        {R"({"elder_id":2,"deduct":10000000000000})", 400, "VALIDATION", "扣款金额超出允许范围"},
        {R"({"elder_id":2,"note":["x"]})", 400, "VALIDATION", "结算说明格式不正确"},
        {R"({"elder_id":999})", 404, "NOT_FOUND", "长者不存在"},
        {R"({"elder_id":6})", 404, "NOT_FOUND", "长者不存在"},  // removed
        {R"({"elder_id":8})", 400, "VALIDATION", "该长者已办理退住"},
        {R"({"elder_id":5})", 400, "VALIDATION", "该长者已办理退住"},
    };
    json before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        expectFailure(send("POST", "/api/checkout", c.body, finance()), c.status, c.code, c.message);
    }
    EXPECT_EQ(snapshot(), before);
    // Undone after the comparison, so that the residents match their beds again when the
    // invariants are checked.
    db().exec("UPDATE elder SET is_deleted=0 WHERE id=6");
    db().exec("UPDATE elder SET status='在住' WHERE id=5");
}

TEST_F(FinanceApi, AFailedSettlementStepRollsEverythingBack) {
    // The settlement touches five tables, and each is made to fail once. The messages differ for
    // the deposit and the resident, the other three share the general one.
    struct Case {
        std::string event, table, message;
    } cases[] = {
        {"INSERT", "payment", "退住结算失败"},   {"UPDATE", "bill", "退住结算失败"},
        {"UPDATE", "bed", "退住结算失败"},       {"UPDATE", "deposit", "更新押金失败"},
        {"UPDATE", "elder", "更新长者状态失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        breakWrites(c.event, c.table);
        json before = snapshot();
        expectFailure(post("/api/checkout", {{"elder_id", 2}}, finance()), 500, "SAVE_FAILED", c.message);
        EXPECT_EQ(snapshot(), before);
        db().exec("DROP TRIGGER broken_" + c.table);
    }
    // With the triggers gone the same resident can be settled, so the five failed attempts left
    // nothing that blocks another try.
    EXPECT_EQ(post("/api/checkout", {{"elder_id", 2}}, finance()).status, 200);
}

// ---- simultaneous requests ----

TEST_F(FinanceApi, SimultaneousPaymentsNeverOverpayOrGetLost) {
    std::vector<int64_t> bills;
    // In each round eight payments of 1000.00 meet a bill of 4000.00, so exactly four fit and four
    // must be refused.
    for (int k = 0; k < kRounds; ++k) bills.push_back(addBill(3, 400000));
    // The token is fetched once, before the threads start, and then only read by them.
    std::string t = finance();
    auto all = race([&](HttpClient& h, int k) {
        return h.send("POST", "/api/bills/" + std::to_string(bills[k]) + "/pay", R"({"amount":100000})", t);
    });
    for (int k = 0; k < kRounds; ++k) {
        SCOPED_TRACE(k);
        const auto& st = all[k];
        EXPECT_EQ(countOf(st, 200), 4);
        EXPECT_EQ(countOf(st, 400), 4);
        // Checked beside the number of payment rows: a lost update would leave fewer than 400000
        // here although four payments were stored.
        EXPECT_EQ(bill(bills[k])["paid_amount"], 400000);
        EXPECT_EQ(bill(bills[k])["status"], "已收");
        EXPECT_EQ(num("SELECT COUNT(*) FROM payment WHERE bill_id=?", {bills[k]}), 4);
    }
}

TEST_F(FinanceApi, SimultaneousSettlementsSettleOnce) {
    std::vector<int64_t> residents;
    std::vector<int64_t> bills;
    for (int k = 0; k < kRounds; ++k) {
        residents.push_back(addResident(300000));
        // The debt of 4200.00 is larger than the deposit of 3000.00, so a second settlement
        // slipping through would show up as another payment or a larger amount_out.
        bills.push_back(addBill(residents[k], 420000, 0, "欠费"));
    }
    std::string t = finance();
    auto all = race([&](HttpClient& h, int k) {
        return h.send("POST", "/api/checkout", json({{"elder_id", residents[k]}}).dump(), t);
    });
    for (int k = 0; k < kRounds; ++k) {
        SCOPED_TRACE(k);
        const auto& st = all[k];
        EXPECT_EQ(countOf(st, 200), 1);
        // The seven that come later find the resident already moved out.
        EXPECT_EQ(countOf(st, 400), kEach - 1);
        EXPECT_EQ(num("SELECT COUNT(*) FROM payment WHERE bill_id=?", {bills[k]}), 1);
        EXPECT_EQ(bill(bills[k])["paid_amount"], 300000);
        EXPECT_EQ(deposit(residents[k])["amount_out"], 300000);
        EXPECT_EQ(deposit(residents[k])["balance"], 0);
    }
    // One log entry for each round and none for a refused request.
    EXPECT_EQ(num("SELECT COUNT(*) FROM sys_log WHERE action='退住结算'"), kRounds);
}

TEST_F(FinanceApi, SimultaneousGenerationsBillEachResidentOnce) {
    // Forty added residents and the six seeded ones in residence make 46, which also makes the
    // runs long enough to overlap.
    for (int i = 0; i < 40; ++i) addResident(std::nullopt);
    std::string t = finance();
    std::vector<json> data(2);
    parallel(2, [&](int i) {
        data[i] = newClient().send("POST", "/api/bills/generate", R"({"period":"2026-04"})", t).body;
    });
    for (const auto& d : data) ASSERT_EQ(d.value("code", -1), 0) << d.dump();
    // How the two runs share the work is left open. Together they must create 46 bills and skip
    // 46, as each run looks at every one of the 46 residents.
    EXPECT_EQ(data[0]["data"]["created"].get<int>() + data[1]["data"]["created"].get<int>(), 46);
    EXPECT_EQ(data[0]["data"]["skipped"].get<int>() + data[1]["data"]["skipped"].get<int>(), 46);
    EXPECT_EQ(num("SELECT COUNT(*) FROM bill WHERE period='2026-04'"), 46);
    // Equal to the row count above, so no resident has two bills.
    EXPECT_EQ(num("SELECT COUNT(DISTINCT elder_id) FROM bill WHERE period='2026-04'"), 46);
}

TEST_F(FinanceApi, SimultaneousRefundsNeverTakeOutMoreThanCameIn) {
    std::vector<int64_t> residents;
    // Eight refunds of 500.00 are asked from 2000.00, so four succeed and the account ends at
    // exactly 0.
    for (int k = 0; k < kRounds; ++k) residents.push_back(addResident(200000));
    std::string t = finance();
    auto all = race([&](HttpClient& h, int k) {
        return h.send("POST", "/api/deposits",
                      json({{"elder_id", residents[k]}, {"amount", 50000}, {"type", "退还"}}).dump(), t);
    });
    for (int k = 0; k < kRounds; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(countOf(all[k], 200), 4);
        EXPECT_EQ(deposit(residents[k])["amount_out"], 200000);
        EXPECT_EQ(deposit(residents[k])["balance"], 0);
    }
}

TEST_F(FinanceApi, SimultaneousFirstDepositsAllCount) {
    std::vector<int64_t> residents;
    // Without an account, eight requests at once may each find none and want to open it.
    for (int k = 0; k < kRounds; ++k) residents.push_back(addResident(std::nullopt));
    std::string t = finance();
    auto all = race([&](HttpClient& h, int k) {
        return h.send("POST", "/api/deposits", json({{"elder_id", residents[k]}, {"amount", 10000}}).dump(), t);
    });
    for (int k = 0; k < kRounds; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(countOf(all[k], 200), kEach);
        // 8 × 10000 = 80000. If two requests opened the account separately or one overwrote the
        // other, part of the money would be missing from the row read here.
        EXPECT_EQ(deposit(residents[k])["amount_in"], kEach * 10000);
        EXPECT_EQ(deposit(residents[k])["balance"], kEach * 10000);
    }
}

}  // namespace
}  // namespace hw::test
