// Billing, deposits and the discharge settlement: monthly bills per resident, payments against them,
// one deposit account per resident, the settlement that clears a leaving resident's debts from the
// deposit, and the figures of the finance page.
//
// Every fen must add up under any timing: a bill's payments sum to its paid_amount, a deposit's
// balance is received − refunded − used, and a resident is settled once. So each change reads what it
// decides on inside its own transaction, and its updates carry their condition (never past the
// total, never more out than in), whatever other requests do at the same moment.
#include <algorithm>
#include <map>

#include "api/access.h"
#include "api/beds.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "收费与结算";

// No single deposit or deduction is larger; keeps every sum of amounts far inside 64 bits.
constexpr int64_t kMaxFen = 1'000'000'000'000;  // 100 亿元

// A whole month's meal fee when the setting gives none.
constexpr int64_t kDefaultMealFee = 60000;

const Columns kPaymentColumns = {{"amount", Kind::Money, "收款金额"},
                                 {"method", Kind::Text, "收款方式"},
                                 {"voucher_no", Kind::Text, "凭证号"},
                                 {"note", Kind::Text, "备注"}};
const Columns kDepositColumns = {
    {"amount", Kind::Money, "金额"}, {"type", Kind::Text, "类型"}, {"note", Kind::Text, "备注"}};
const Columns kCheckoutColumns = {{"deduct", Kind::Money, "扣款金额"}, {"note", Kind::Text, "结算说明"}};

constexpr const char* kBadPeriod = "账期格式不正确，应为 YYYY-MM";

// "YYYY-MM" naming a real month; empty means the current month.
std::string periodOf(const std::string& text) {
    std::string p = trim(text);
    if (p.empty()) return thisMonth();
    if (p.size() != 7 || !util::parseDate(p + "-01")) fail(400, "VALIDATION", kBadPeriod);
    return p;
}

// A family account's figures cover its own resident only; `col` names the resident id column.
std::pair<std::string, Args> familyOnly(const Ctx& c, std::string_view col) {
    const Session& s = c.session();
    if (s.Role != "family") return {"", {}};
    if (s.ElderID <= 0) return {" AND 1=0", {}};
    return {" AND " + std::string(col) + "=?", {s.ElderID}};
}

json orEmpty(json v) {
    return v.is_null() ? json::array() : v;
}

constexpr const char* kBillFrom = "bill b LEFT JOIN elder e ON e.id=b.elder_id LEFT JOIN room r ON r.id=e.room_id";

void listBills(Ctx& c) {
    std::string period = periodOf(c.query("period"));
    Where w;
    w.add(" AND b.period=?", {period}).eq("b.status", c.filter("status"));
    w.like({"b.bill_no", "e.name", "r.room_no"}, c.query("q"));
    auto [scope, scopeArgs] = elderScope(c);
    w.add(scope, scopeArgs);
    auto [own, ownArgs] = familyOnly(c, "elder_id");
    Page p = c.page();

    json data = c.read("查询账单失败", [&](Conn& tx) {
        json d = listPage(tx,
                          "SELECT b.*,COALESCE(e.name,'') AS elder_name,COALESCE(e.elder_no,'') AS elder_no,"
                          "COALESCE(r.room_no,'') AS room_no",
                          kBillFrom, w, "b.status!='已收' DESC,b.id DESC", p, RowsAs::Text);
        d["period"] = period;
        // The figures beside the list are shown when they can be read.
        Args statArgs{period};
        statArgs.insert(statArgs.end(), ownArgs.begin(), ownArgs.end());
        d["stats"] = orNull([&] {
            return tx.one(
                "SELECT COUNT(*) AS count,COALESCE(SUM(CASE WHEN total>0 THEN total END),0) AS receivable,"
                "COALESCE(SUM(CASE WHEN total>0 THEN paid_amount END),0) AS received,"
                "COALESCE(SUM(CASE WHEN total>0 THEN total-paid_amount END),0) AS outstanding,"
                "SUM(status IN ('欠费','部分收')) AS arrears FROM bill WHERE period=?" +
                    own,
                statArgs);
        });
        d["deposit"] = orNull([&] {
            return tx.one(
                "SELECT COALESCE(SUM(balance),0) AS balance,COUNT(*) AS count FROM deposit WHERE balance>0" + own,
                ownArgs);
        });
        d["payments"] = orEmpty(orNull([&] {
            return tx.rowsJson(
                "SELECT p.*,b.bill_no,COALESCE(e.name,'') AS elder_name FROM payment p "
                "JOIN bill b ON b.id=p.bill_id LEFT JOIN elder e ON e.id=b.elder_id LEFT JOIN room r ON r.id=e.room_id "
                "WHERE 1=1" +
                    scope + " ORDER BY p.paid_at DESC,p.id DESC LIMIT 30",
                scopeArgs);
        }));
        return d;
    });
    c.ok(data);
}

// The care fee of a level: the setting "care_fee_" + level as a decimal integer, 0 when missing or
// not a number.
int64_t careFeeOf(const std::map<std::string, std::string>& settings, const std::string& level) {
    auto it = settings.find("care_fee_" + level);
    if (it == settings.end()) return 0;
    return util::parseInteger(it->second).value_or(0);
}

void generateBills(Ctx& c) {
    json b = c.bodyOrNull();
    const json& given = field(b, "period");
    if (!given.is_null() && !given.is_string()) fail(400, "VALIDATION", kBadPeriod);
    std::string period = periodOf(textOf(given));

    struct Run {
        int created = 0, skipped = 0;
    };
    Run run = c.write(
        "生成账单失败：",
        [&](Conn& tx) {
            std::map<std::string, std::string> settings;
            for (const auto& row : tx.rows(
                     "SELECT key,value FROM sys_config WHERE key='meal_fee' OR key LIKE 'care\\_fee\\_%' ESCAPE '\\'"))
                settings[textOf(row["key"])] = textOf(row["value"]);
            int64_t meal = util::parseInteger(settings["meal_fee"]).value_or(0);
            if (meal == 0) meal = kDefaultMealFee;

            // Who is billed already is read with the residents, from the month's bills at once (not
            // each resident's years of bills); each insert still carries the test.
            json residents = c.attempt("QUERY_FAILED", "读取在住长者失败", Reason::Hide, [&] {
                return tx.rows(
                    "SELECT e.id,e.care_level,COALESCE(r.monthly_fee,0) AS bed_fee,"
                    "e.id IN (SELECT elder_id FROM bill WHERE period=? AND total>0) AS billed "
                    "FROM elder e LEFT JOIN room r ON r.id=e.room_id WHERE e.status='在住' AND e.is_deleted=0 "
                    "ORDER BY e.id",
                    {period});
            });
            Run n;
            for (const auto& e : residents) {
                if (toInt(e["billed"]) != 0) {
                    ++n.skipped;
                    continue;
                }
                int64_t bed = toInt(e["bed_fee"]);
                int64_t care = careFeeOf(settings, trim(textOf(e["care_level"])));
                int64_t total = 0;
                if (__builtin_add_overflow(bed, care, &total) || __builtin_add_overflow(total, meal, &total))
                    throw db::Error(SQLITE_RANGE, "费用金额超出范围");
                // Only a resident without a bill of this month is billed, in the statement that bills
                // it: a second run, at once or later, skips everyone the first one billed.
                int64_t added = tx.exec(
                    "INSERT INTO bill(bill_no,elder_id,period,bed_fee,care_fee,meal_fee,medical_fee,other_fee,total,"
                    "status) SELECT 'SF-'||printf('%04d',(SELECT COALESCE(MAX(id),0)+1 FROM bill)),?1,?2,?3,?4,?5,0,0,"
                    "?6,'待收' WHERE NOT EXISTS(SELECT 1 FROM bill WHERE elder_id=?1 AND period=?2 AND total>0)",
                    {e["id"], period, bed, care, meal, total});
                ++(added > 0 ? n.created : n.skipped);
            }
            return n;
        },
        withReason);
    c.audit(kModule, "生成账单", period, "",
            "新生成 " + std::to_string(run.created) + " 户，跳过 " + std::to_string(run.skipped) + " 户");
    c.ok({{"created", run.created}, {"skipped", run.skipped}, {"period", period}});
}

// Applies `amount` to a bill inside the caller's transaction: never past its total. Returns false
// (and changes nothing) when it would be.
bool addPaid(Conn& tx, int64_t billId, int64_t amount, bool touch) {
    return tx.exec(std::string("UPDATE bill SET paid_amount=paid_amount+?1,"
                               "status=CASE WHEN paid_amount+?1<total THEN '部分收' ELSE '已收' END") +
                       (touch ? ",updated_at=datetime('now','localtime')" : "") +
                       " WHERE id=?2 AND paid_amount+?1<=total",
                   {amount, billId}) == 1;
}

void payBill(Ctx& c) {
    int64_t id = c.pathID();
    json b = c.bodyOrNull();
    int64_t amount = intField(b, "amount", "收款金额");
    if (amount < 1) fail(400, "VALIDATION", "收款金额必须大于 0");
    checkColumns(b, kPaymentColumns);
    std::string method = textOr(b, "method", "现金");
    std::string voucher = textField(b, "voucher_no");

    struct Paid {
        std::string billNo, status;
        int64_t before = 0, after = 0;
    };
    Paid paid = c.write("收款失败", [&](Conn& tx) {
        json bill = requireRow(tx, "SELECT bill_no,total,paid_amount FROM bill WHERE id=?", {id}, "账单不存在");
        int64_t total = toInt(bill["total"]), before = toInt(bill["paid_amount"]);
        int64_t due = total - before;
        if (due < 1) fail(400, "VALIDATION", "该账单已结清");
        if (amount > due) fail(400, "VALIDATION", "收款金额不能超过待收金额 " + yuanText(due) + " 元");
        c.attempt("SAVE_FAILED", "保存收款记录失败", Reason::Hide, [&] {
            tx.insert("INSERT INTO payment(bill_id,amount,paid_at,method,voucher_no,operator) VALUES(?,?,?,?,?,?)",
                      {id, amount, now(), method, voucher, c.session().Name});
        });
        bool applied =
            c.attempt("SAVE_FAILED", "更新账单失败", Reason::Hide, [&] { return addPaid(tx, id, amount, true); });
        if (!applied) fail(400, "VALIDATION", "收款金额不能超过待收金额 " + yuanText(due) + " 元");
        int64_t after = before + amount;
        return Paid{trim(textOf(bill["bill_no"])), after < total ? "部分收" : "已收", before, after};
    });
    c.audit(kModule, "收款", paid.billNo, "已收 " + yuanText(paid.before),
            "本次 " + yuanText(amount) + "，累计 " + yuanText(paid.after) + "，状态 " + paid.status);
    c.ok();
}

void listDeposits(Ctx& c) {
    auto [scope, scopeArgs] = elderScope(c);
    c.ok(c.read("查询押金失败", [&](Conn& tx) {
        return tx.rowsJson(
            "SELECT d.*,COALESCE(e.name,'') AS elder_name,COALESCE(e.elder_no,'') AS elder_no,"
            "COALESCE(r.room_no,'') AS room_no FROM deposit d LEFT JOIN elder e ON e.id=d.elder_id "
            "LEFT JOIN room r ON r.id=e.room_id WHERE 1=1" +
                scope + " ORDER BY d.balance DESC,d.id",
            scopeArgs);
    }));
}

void saveDeposit(Ctx& c) {
    json b = c.bodyOrNull();
    int64_t elderId = intField(b, "elder_id", "长者");
    int64_t amount = intField(b, "amount", "金额");
    if (elderId <= 0 || amount <= 0) fail(400, "VALIDATION", "请选择长者并填写大于 0 的金额");
    checkColumns(b, kDepositColumns);
    if (amount > kMaxFen) fail(400, "VALIDATION", "金额超出允许范围");
    std::string type = textOr(b, "type", "收取");
    std::string note = textField(b, "note");
    bool refund = type == "退还";

    int64_t balance = c.write("保存押金失败", [&](Conn& tx) {
        requireRow(tx, "SELECT 1 FROM elder WHERE id=?", {elderId}, "长者不存在", 400);
        // The account comes into being with its first change, in the same transaction.
        tx.exec("INSERT OR IGNORE INTO deposit(elder_id,amount_in,amount_out,balance,note) VALUES(?,0,0,0,'')",
                {elderId});
        if (refund) {
            // Never more out than came in.
            if (tx.exec("UPDATE deposit SET amount_out=amount_out+?1,balance=amount_in-amount_out-?1,note=?2,"
                        "updated_at=datetime('now','localtime') WHERE elder_id=?3 AND amount_out+?1<=amount_in",
                        {amount, note, elderId}) == 0)
                fail(400, "VALIDATION", "退还金额不能超过已收押金");
        } else {
            tx.exec(
                "UPDATE deposit SET amount_in=amount_in+?1,balance=amount_in+?1-amount_out,note=?2,"
                "updated_at=datetime('now','localtime') WHERE elder_id=?3",
                {amount, note, elderId});
        }
        return toInt(tx.scalar("SELECT balance FROM deposit WHERE elder_id=?", {elderId}));
    });
    c.audit(kModule, "押金" + type, std::to_string(elderId), "",
            yuanText(amount) + " 元，余额 " + yuanText(balance) + " 元");
    c.ok({{"balance", balance}});
}

void checkoutElder(Ctx& c) {
    json b = c.bodyOrNull();
    int64_t elderId = intField(b, "elder_id", "长者");
    if (elderId < 1) fail(400, "VALIDATION", "请选择退住长者");
    int64_t deduct = intField(b, "deduct", "扣款金额");
    if (deduct < 0) fail(400, "VALIDATION", "扣款金额不能为负数");
    checkColumns(b, kCheckoutColumns);
    if (deduct > kMaxFen) fail(400, "VALIDATION", "扣款金额超出允许范围");
    std::string note = textField(b, "note");

    struct Settlement {
        std::string target, before;
        int64_t outstanding = 0, used = 0, refund = 0;
    };
    // Everything the settlement decides on is read inside its transaction, so a resident is settled once.
    Settlement s = c.write("退住结算失败", [&](Conn& tx) {
        json e = requireRow(tx, "SELECT id,name,elder_no,bed_id,status FROM elder WHERE id=? AND is_deleted=0",
                            {elderId}, "长者不存在");
        std::string status = trim(textOf(e["status"]));
        if (status == "退住") fail(400, "VALIDATION", "该长者已办理退住");
        json deposit = tx.maybeOne("SELECT balance FROM deposit WHERE elder_id=?", {elderId});
        int64_t balance = deposit.is_null() ? 0 : toInt(deposit["balance"]);

        Settlement r{trim(textOf(e["elder_no"])) + " " + trim(textOf(e["name"])), status};
        std::string at = now();
        // The oldest debts first.
        json open = tx.rows(
            "SELECT id,total,paid_amount FROM bill WHERE elder_id=? AND total>0 AND status IN ('待收','部分收','欠费') "
            "ORDER BY id",
            {elderId});
        for (const auto& bill : open) {
            int64_t due = toInt(bill["total"]) - toInt(bill["paid_amount"]);
            if (due <= 0) continue;
            r.outstanding += due;
            int64_t apply = std::min(due, balance - r.used);
            if (apply <= 0) continue;
            int64_t billId = toInt(bill["id"]);
            tx.insert(
                "INSERT INTO payment(bill_id,amount,paid_at,method,voucher_no,operator) "
                "VALUES(?,?,?,'押金抵扣','退住结算',?)",
                {billId, apply, at, c.session().Name});
            if (!addPaid(tx, billId, apply, false)) throw db::Error(SQLITE_CONSTRAINT, "账单金额已变化");
            r.used += apply;
        }
        r.refund = std::max<int64_t>(0, balance - r.used - deduct);

        c.attempt("SAVE_FAILED", "更新押金失败", Reason::Hide, [&] {
            // The deduction is kept in full: beyond the deposit it leaves a negative balance.
            int64_t out = r.used + r.refund + deduct;
            tx.exec(
                "UPDATE deposit SET amount_out=amount_out+?1,balance=amount_in-amount_out-?1,refund_at=?2,note=?3,"
                "updated_at=datetime('now','localtime') WHERE elder_id=?4",
                {out, at, "退住结算：" + note, elderId});
        });
        c.attempt("SAVE_FAILED", "更新长者状态失败", Reason::Hide, [&] {
            tx.exec("UPDATE elder SET status='退住',updated_at=datetime('now','localtime') WHERE id=?", {elderId});
        });
        int64_t bed = toInt(e["bed_id"]);
        if (bed > 0) beds::release(tx, bed, elderId);
        return r;
    });
    c.audit(kModule, "退住结算", s.target, s.before,
            "欠费 " + yuanText(s.outstanding) + "，押金抵扣 " + yuanText(s.used) + "，退押金 " + yuanText(s.refund) +
                "，扣款 " + yuanText(deduct));
    c.ok({{"outstanding", s.outstanding}, {"used", s.used}, {"refund", s.refund}, {"deduct", deduct}});
}

void financeSummary(Ctx& c) {
    std::string month = thisMonth();
    auto [scope, scopeArgs] = elderScope(c);
    auto [own, ownArgs] = familyOnly(c, "elder_id");
    Args monthArgs{month};
    monthArgs.insert(monthArgs.end(), ownArgs.begin(), ownArgs.end());
    Args arrearsArgs{month};
    arrearsArgs.insert(arrearsArgs.end(), scopeArgs.begin(), scopeArgs.end());

    c.ok(c.read("查询收费汇总失败", [&](Conn& tx) {
        // Each part stands alone: one that cannot be read is missing, the rest is answered.
        json fees = orNull([&] {
            return tx.one(
                "SELECT COALESCE(SUM(bed_fee),0) AS bed,COALESCE(SUM(care_fee),0) AS care,"
                "COALESCE(SUM(meal_fee),0) AS meal,COALESCE(SUM(medical_fee),0) AS medical,"
                "COALESCE(SUM(other_fee),0) AS other,COALESCE(SUM(total),0) AS total,"
                "COALESCE(SUM(paid_amount),0) AS paid FROM bill WHERE period=? AND total>0" +
                    own,
                monthArgs);
        });
        json arrears = orEmpty(orNull([&] {
            return tx.rows(
                "SELECT b.bill_no,e.name AS elder_name,b.total-b.paid_amount AS outstanding,b.status FROM bill b "
                "LEFT JOIN elder e ON e.id=b.elder_id LEFT JOIN room r ON r.id=e.room_id "
                "WHERE b.period=? AND b.total>b.paid_amount" +
                    scope + " ORDER BY outstanding DESC,b.id LIMIT 10",
                arrearsArgs);
        }));
        json deposit = orNull(
            [&] { return tx.one("SELECT COALESCE(SUM(balance),0) AS balance FROM deposit WHERE 1=1" + own, ownArgs); });
        return json{{"month", month}, {"fees", fees}, {"arrears", arrears}, {"deposit", deposit}};
    }));
}

}  // namespace

void registerFinanceRoutes(Server& s) {
    s.get("/bills", session(), listBills);
    s.post("/bills/generate", gate("bills"), generateBills);
    s.post("/bills/:id/pay", gate("bills"), payBill);
    s.get("/deposits", session(), listDeposits);
    s.post("/deposits", gate("bills"), saveDeposit);
    s.post("/checkout", gate("bills"), checkoutElder);
    s.get("/finance/summary", session(), financeSummary);
}

}  // namespace hw::api
