/*
 * Drives the report endpoints over HTTP and compares the JSON views and CSV downloads with rows in
 * the test's own database. A test usually signs in through the fixture, reshapes tables through
 * db() where the demonstration data is not enough, requests /api/reports/<type> or its /export,
 * and checks the columns, rows and summary. Several tests also count rows of sys_log, because a
 * successful download leaves an audit row while a refusal or a plain view leaves none. Expected
 * figures are tied to the demonstration data or to rows inserted just before the request, so a
 * change to the seed data means changing the numbers here too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "api/server.h"
#include "config/build_settings.h"
#include "support/api_fixture.h"
#include "support/raw_socket.h"

namespace hw::api {
namespace {

using test::ApiFixture;
using test::Reply;

// The value as the HTTP client hands it out, already decoded. The failure test compares it with ""
// to show that a header was not sent.
std::string header(const Reply& r, const std::string& name) {
    return r.headers.value(name);
}

// The answer's header block exactly as sent: the HTTP client percent-decodes header values when it
// reads them, which would hide the encoding of filename*.
std::string rawHeaders(int port, const std::string& path, const std::string& token) {
    // "Connection: close" asks the server to end the connection after the answer, so the exchange
    // has a definite end.
    std::string got =
        test::rawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n");
    // The status line stays in front, so even the first header is preceded by \r\n. The last
    // header loses its line end, so a search pattern that ends in \r\n cannot match it. Without a
    // blank line find gives npos and the whole answer is returned.
    return got.substr(0, got.find("\r\n\r\n"));
}

// Keeps the order of the list, so comparing the result with a vector checks the order as well as
// the content. at() and get() throw when an entry lacks the field or holds something other than a
// string, which fails the test.
std::vector<std::string> keysOf(const json& list, const char* field) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x.at(field).get<std::string>());
    return out;
}

// Takes the first entry with the key. Some summary values are legitimately null, so a missing key
// has to be distinguishable from a null value: it records a failure of its own.
json summaryValue(const json& report, const std::string& key) {
    for (const auto& s : report["summary"])
        if (s["key"] == key) return s["value"];
    // ADD_FAILURE does not leave the function, and the ASSERT macros cannot be used in one that
    // returns a value. The test goes on with null but is already marked failed, even if the caller
    // expects null.
    ADD_FAILURE() << "no summary key " << key;
    return nullptr;
}

// Both lists are compared in order: columns in the order the report presents them, summary keys
// alphabetically.
TEST_F(ApiFixture, ReportsHaveTheirTitlesColumnsAndSortedSummaryKeys) {
    struct Case {
        std::string type, title;
        std::vector<std::string> columns, summary;
    };
    const Case cases[] = {
        {"elder-stats",
         "长者统计",
         {"care_level", "total", "in_house", "male", "female", "avg_age", "new_month"},
         {"in_house", "leave_count", "out_count", "total"}},
        {"occupancy", "床位使用率", {"floor", "beds", "occupied", "free", "rate"}, {"beds", "free", "occupied"}},
        {"care-workload",
         "护理工作量",
         {"operator", "done", "supplement", "late", "elders", "days"},
         {"done", "overdue", "supplement", "total"}},
        {"vitals",
         "体征异常统计",
         {"elder_name", "room_no", "abnormal", "unhandled", "last_at"},
         {"abnormal", "elders", "unhandled"}},
        {"incidents",
         "不良事件报表",
         {"type", "level", "count", "closed", "open", "overdue"},
         {"closed", "open", "total"}},
        {"fee-summary",
         "收费汇总",
         {"period", "bed", "care", "meal", "medical", "other", "total", "paid", "outstanding"},
         {"arrears", "outstanding", "paid", "total"}},
        {"satisfaction", "满意度统计", {"quarter", "score", "count", "excellent", "low"}, {"avg_score", "count"}},
        {"supplies",
         "物资库存与预警",
         {"code", "name", "category", "qty", "safe_qty", "value"},
         {"total", "value", "warning"}},
    };
    std::string token = tokenFor("admin");
    for (const auto& c : cases) {
        Reply r = get("/api/reports/" + c.type, token);
        // A fatal check, since the lines below read the answer's data. It ends the whole test, so
        // later types are not tried after a failure.
        ASSERT_EQ(r.status, 200) << c.type << r.raw;
        const json& d = r.data();
        EXPECT_EQ(d["type"], c.type);
        EXPECT_EQ(d["title"], c.title);
        EXPECT_EQ(keysOf(d["columns"], "key"), c.columns) << c.type;
        EXPECT_EQ(keysOf(d["summary"], "key"), c.summary) << c.type;
        ASSERT_TRUE(d["rows"].is_array()) << c.type;
        EXPECT_FALSE(d["rows"].empty()) << c.type << ": the demonstration data fills every report";
        // Only the presence of each column's key is checked, so a null value passes. Rows may
        // carry more than the columns: supplies rows also have "warning", which is not a column.
        for (const auto& row : d["rows"])
            for (const auto& col : c.columns) EXPECT_TRUE(row.contains(col)) << c.type << " " << col;
    }
}

// The type must match exactly: another case, a trailing space (%20) and an empty type are refused
// just like an unknown word.
TEST_F(ApiFixture, UnknownReportTypeIsRefused) {
    std::string token = tokenFor("admin");
    for (std::string type : {"nope", "", "ELDER-STATS", "elder-stats%20"}) {
        Reply r = get("/api/reports/" + type, token);
        EXPECT_EQ(r.status, 400) << type;
        EXPECT_EQ(r.code(), "BAD_REQUEST") << type;
        EXPECT_EQ(r.body["message"], "报表类型不存在") << type;
    }
    // The type is valid here, so the 401 comes from the missing token alone.
    EXPECT_EQ(get("/api/reports/elder-stats").status, 401);
}

TEST_F(ApiFixture, ReportRowsAgreeWithTheirSummaries) {
    std::string token = tokenFor("admin");
    json elders = get("/api/reports/elder-stats", token).data();
    // Starting at INT64_MAX lets the first row pass the descending check, whatever its size.
    int64_t total = 0, inHouse = 0, lastTotal = INT64_MAX;
    for (const auto& row : elders["rows"]) {
        total += row["total"].get<int64_t>();
        inHouse += row["in_house"].get<int64_t>();
        EXPECT_LE(row["total"].get<int64_t>(), lastTotal) << "largest group first";
        lastTotal = row["total"].get<int64_t>();
        EXPECT_EQ(row["male"].get<int64_t>() + row["female"].get<int64_t>(), row["total"].get<int64_t>());
    }
    EXPECT_EQ(summaryValue(elders, "total"), total);
    EXPECT_EQ(summaryValue(elders, "in_house"), inHouse);

    // Supplies: five of the eight seeded items are under their safety stock; they come first, by name.
    json supplies = get("/api/reports/supplies", token).data();
    EXPECT_EQ(summaryValue(supplies, "total"), 8);
    EXPECT_EQ(summaryValue(supplies, "warning"), 5);
    // Quantity times price for each of the eight seeded items, in fen as the CSV heading says: 268
    // * 3800 = 1018400 for the first, 4239000 in all.
    int64_t value = 268 * 3800 + 412 * 2600 + 186 * 1800 + 96 * 4500 + 42 * 16800 + 58 * 3500 + 26 * 12000 + 18 * 9000;
    EXPECT_EQ(summaryValue(supplies, "value"), value);
    const json& rows = supplies["rows"];
    ASSERT_EQ(rows.size(), 8u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["warning"], i < 5 ? 1 : 0) << i;
        // The price is not among the report's columns, so it is read from the table by the item's
        // code.
        EXPECT_EQ(rows[i]["value"], rows[i]["qty"].get<int64_t>() *
                                        toInt(db().scalar("SELECT price FROM supply WHERE code=?", {rows[i]["code"]})));
        // Names ascend within each group only. Rows 0 to 4 are the warnings and rows 5 to 7 the
        // rest, so the order starts again at 5 and that pair is not compared. The comparison is by
        // UTF-8 bytes.
        if (i > 0 && i != 5) {
            EXPECT_LT(rows[i - 1]["name"].get<std::string>(), rows[i]["name"].get<std::string>());
        }
    }

    // Occupancy: every bed on a floor is counted, the rate is a percentage to one decimal.
    json occ = get("/api/reports/occupancy", token).data();
    int64_t beds = 0;
    for (const auto& row : occ["rows"]) {
        beds += row["beds"].get<int64_t>();
        // 100.0 makes the division a floating-point one. Seven of nine beds would be 77.77…, which
        // the next line rounds through 778 / 10 to 77.8.
        double rate = row["occupied"].get<int64_t>() * 100.0 / row["beds"].get<int64_t>();
        EXPECT_NEAR(row["rate"].get<double>(), std::round(rate * 10) / 10, 1e-9);
    }
    EXPECT_EQ(summaryValue(occ, "beds"), beds);
}

// Pins which summary values turn null when there is nothing to add up and which become 0. A json
// null does not compare equal to 0, so the checks tell the two apart.
TEST_F(ApiFixture, SumsOverNoRowsAreNullAndRowsAnEmptyArray) {
    db().exec("DELETE FROM care_task");
    db().exec("DELETE FROM supply_flow");
    db().exec("DELETE FROM supply");
    db().exec("DELETE FROM satisfaction");
    std::string token = tokenFor("admin");

    json care = get("/api/reports/care-workload", token).data();
    EXPECT_EQ(care["rows"], json::array());
    EXPECT_EQ(summaryValue(care, "total"), 0);
    for (const char* k : {"done", "overdue", "supplement"}) EXPECT_TRUE(summaryValue(care, k).is_null()) << k;

    json supplies = get("/api/reports/supplies", token).data();
    EXPECT_EQ(supplies["rows"], json::array());
    EXPECT_EQ(summaryValue(supplies, "total"), 0);
    // Within one summary "warning" is null while "total" and "value" are 0, so a reader of the
    // report has to cope with both.
    EXPECT_TRUE(summaryValue(supplies, "warning").is_null());
    EXPECT_EQ(summaryValue(supplies, "value"), 0);

    json sat = get("/api/reports/satisfaction", token).data();
    EXPECT_EQ(sat["rows"], json::array());
    EXPECT_TRUE(summaryValue(sat, "avg_score").is_null());
    EXPECT_EQ(summaryValue(sat, "count"), 0);

    // The raw answer carries [] and not null.
    Reply raw = get("/api/reports/supplies", token);
    EXPECT_NE(raw.raw.find("\"rows\":[]"), std::string::npos) << raw.raw;

    // The download of an empty report is the byte-order mark and the heading line.
    Reply csv = get("/api/reports/supplies/export", token);
    ASSERT_EQ(csv.status, 200) << csv.raw;
    // The \xBF escape ends because the next character is not a hexadecimal digit. A heading that
    // began with 0-9 or a-f would be swallowed into the escape and need a separate literal.
    EXPECT_EQ(csv.raw, "\xEF\xBB\xBF编码,物资,类别,库存,安全库存,库存金额（分）\r\n");
}

TEST_F(ApiFixture, FeeSummaryShowsTheTwelveNewestPositivePeriodsAndThisMonthsFigures) {
    db().exec("DELETE FROM payment");
    db().exec("DELETE FROM bill");
    // The first seven characters of the date are YYYY-MM, the form in which bill.period is stored.
    std::string month = today().substr(0, 7);
    db().transaction([&](Conn& tx) {
        // Fourteen old periods, 1999-11 … 2000-12; 2000-12 has two bills.
        std::vector<std::string> periods = {"1999-11", "1999-12", "2000-12"};
        // Adds 2000-01 to 2000-12, so 2000-12 is in the list twice: fifteen bills over fourteen
        // periods. The counter n keeps their numbers distinct, T-1 to T-15.
        for (int m = 1; m <= 12; ++m) periods.push_back(fmt::format("2000-{:02d}", m));
        int n = 0;
        for (const auto& p : periods)
            tx.exec(
                "INSERT INTO bill(bill_no,elder_id,period,bed_fee,care_fee,meal_fee,medical_fee,other_fee,total,"
                "paid_amount,status) VALUES(?,1,?,100,200,300,0,-50,550,500,'部分收')",
                {"T-" + std::to_string(++n), p});
        // Refunds and settlements (total ≤ 0) are not revenue.
        tx.exec(
            "INSERT INTO bill(bill_no,elder_id,period,total,paid_amount,status) "
            "VALUES('T-R',1,'2999-01',-800,0,'已退')");
        // The only bill of this month with a positive total, wholly unpaid. It supplies the newest
        // row and, further down, the whole summary.
        tx.exec("INSERT INTO bill(bill_no,elder_id,period,total,paid_amount,status) VALUES('T-M',1,?,1000,0,'欠费')",
                {month});
        // A zero bill in the same month must change neither the month's figures nor the number of
        // arrears.
        tx.exec("INSERT INTO bill(bill_no,elder_id,period,total,paid_amount,status) VALUES('T-Z',1,?,0,0,'已退')",
                {month});
    });
    json d = get("/api/reports/fee-summary", tokenFor("finance")).data();
    const json& rows = d["rows"];
    ASSERT_EQ(rows.size(), 12u);
    // Were the refund of 2999-01 counted as a period, it would stand here instead.
    EXPECT_EQ(rows[0]["period"], month);
    EXPECT_EQ(rows[0]["total"], 1000);
    EXPECT_EQ(rows[0]["outstanding"], 1000);
    // Zero-padded YYYY-MM strings sort as text in the order of time.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_GT(rows[i - 1]["period"].get<std::string>(), rows[i]["period"].get<std::string>());
    EXPECT_EQ(rows[1]["period"], "2000-12");
    // Two bills are added up: bed 2 * 100, other 2 * -50, total 2 * 550 = 1100, paid 2 * 500 =
    // 1000, which leaves 100 outstanding.
    EXPECT_EQ(rows[1]["bed"], 200);
    EXPECT_EQ(rows[1]["other"], -100);
    EXPECT_EQ(rows[1]["total"], 1100);
    EXPECT_EQ(rows[1]["paid"], 1000);
    EXPECT_EQ(rows[1]["outstanding"], 100);
    // This month takes row 0 and 2000-12 down to 2000-02 fill rows 1 to 11. The limit of twelve
    // cuts off 2000-01 and both periods of 1999.
    EXPECT_EQ(rows[11]["period"], "2000-02");

    // The summary covers the current month alone: the 100 still outstanding for 2000-12, shown in
    // the rows, is not in it.
    EXPECT_EQ(summaryValue(d, "total"), 1000);
    EXPECT_EQ(summaryValue(d, "paid"), 0);
    EXPECT_EQ(summaryValue(d, "outstanding"), 1000);
    EXPECT_EQ(summaryValue(d, "arrears"), 1);

    // With no bill left this month the sums are 0, unlike the care workload sums, which become
    // null.
    db().exec("DELETE FROM bill WHERE period=?", {month});
    json empty = get("/api/reports/fee-summary", tokenFor("finance")).data();
    for (const char* k : {"total", "paid", "outstanding"}) EXPECT_EQ(summaryValue(empty, k), 0) << k;
}

// The rows are limited to the residents the account may see, while the summary is the same for all
// accounts: the caregiver gets two names but still reads 4 abnormal records.
TEST_F(ApiFixture, VitalsReportRowsFollowTheResidentScope) {
    struct Case {
        std::string account;
        std::set<std::string> names;
    };
    // Abnormal readings: LR-0001 (305) and LR-0002 (302) on "3 楼东区", LR-0004 (208), LR-0007 (403).
    const Case cases[] = {
        {"admin", {"张秀英", "李德明", "刘振华", "黄桂英"}},
        {"caregiver", {"张秀英", "李德明"}},
    };
    for (const auto& c : cases) {
        json d = get("/api/reports/vitals", tokenFor(c.account)).data();
        std::set<std::string> names;
        // A set, so neither the order of the rows nor a repeated name matters here.
        for (const auto& row : d["rows"]) names.insert(row["elder_name"].get<std::string>());
        EXPECT_EQ(names, c.names) << c.account;
        // The summary covers every abnormal record.
        EXPECT_EQ(summaryValue(d, "abnormal"), 4) << c.account;
        EXPECT_EQ(summaryValue(d, "elders"), 4) << c.account;
        EXPECT_EQ(summaryValue(d, "unhandled"), 2) << c.account;
    }
    // A caregiver of a floor where nobody lives sees no rows.
    db().exec("UPDATE sys_user SET floor='9 楼' WHERE username='caregiver'");
    // Signs in after the update, so the session begins with the new floor.
    std::string empty = login("caregiver", hw::config::kInitialStaffPassword);
    EXPECT_EQ(get("/api/reports/vitals", empty).data()["rows"], json::array());

    // A reading of a resident who no longer exists: name null, room empty.
    db().exec(
        "INSERT INTO vital(record_no,elder_id,is_abnormal,handled,measured_at) VALUES('TJ-X',9999,1,0,'2001-01-01 "
        "08:00:00')");
    json all = get("/api/reports/vitals", tokenFor("admin")).data();
    // Without this flag the loop would also pass when the orphaned reading is dropped from the
    // report and no row has a null name.
    bool found = false;
    for (const auto& row : all["rows"])
        if (row["elder_name"].is_null()) {
            found = true;
            EXPECT_EQ(row["room_no"], "");
            EXPECT_EQ(row["last_at"], "2001-01-01 08:00:00");
        }
    EXPECT_TRUE(found);
}

TEST_F(ApiFixture, FamilyAccountsReadNoReport) {
    // The family menu has no report page, and every report counts other residents or names staff.
    std::string family = tokenFor("family_md001");
    // The unknown type "nope" also gives 403, not the 400 an admin gets, so the role is checked
    // before the type.
    for (std::string type : {"elder-stats", "occupancy", "care-workload", "vitals", "incidents", "fee-summary",
                             "satisfaction", "supplies", "nope"}) {
        Reply r = get("/api/reports/" + type, family);
        EXPECT_EQ(r.status, 403) << type;
        EXPECT_EQ(r.code(), "FORBIDDEN") << type;
        EXPECT_EQ(r.body["message"], "家属账号无权查看该数据") << type;
    }
    // Every other role reads them (the auditor's demonstration account is disabled).
    for (const char* account :
         {"admin", "nurse_head", "nurse", "caregiver", "doctor", "rehab", "dietitian", "social", "finance", "supply"})
        EXPECT_EQ(get("/api/reports/care-workload", tokenFor(account)).status, 200) << account;
}

// Times are relative to now, so the result does not depend on the date of the run. Only A1 is
// overdue: level Ⅱ, three days old and with no notification. A2 has been notified and closed, A3
// is just an hour old, and A4 has a level that does not count however old it is.
TEST_F(ApiFixture, IncidentReportCountsOverdueNotifications) {
    db().exec("DELETE FROM incident_action");
    db().exec("DELETE FROM incident");
    db().exec(
        "INSERT INTO incident(incident_no,type,level,occur_at,status,notified_at) VALUES"
        "('A1','跌倒','Ⅱ级',datetime('now','localtime','-3 days'),'待处理',''),"
        "('A2','跌倒','Ⅱ级',datetime('now','localtime','-3 days'),'已闭环','2020-01-01 00:00:00'),"
        "('A3','跌倒','Ⅱ级',datetime('now','localtime','-1 hours'),'整改中',''),"
        "('A4','烫伤','Ⅲ级',datetime('now','localtime','-9 days'),'待处理','')");
    json d = get("/api/reports/incidents", tokenFor("nurse")).data();
    ASSERT_EQ(d["rows"].size(), 2u);
    const json& fall = d["rows"][0];
    EXPECT_EQ(fall["type"], "跌倒");
    EXPECT_EQ(fall["count"], 3);
    EXPECT_EQ(fall["closed"], 1);
    // Anything not closed is open, so A3 (整改中) counts along with A1: 3 - 1 = 2.
    EXPECT_EQ(fall["open"], 2);
    EXPECT_EQ(fall["overdue"], 1);
    EXPECT_EQ(d["rows"][1]["overdue"], 0) << "level Ⅲ is never overdue";
    EXPECT_EQ(summaryValue(d, "total"), 4);
    EXPECT_EQ(summaryValue(d, "closed"), 1);
    EXPECT_EQ(summaryValue(d, "open"), 3);
}

// The two queries of a report fail differently: a broken summary query only empties the summary, a
// broken row query fails the request. The schema is changed to provoke each case.
TEST_F(ApiFixture, FailedQueriesOfAReport) {
    std::string token = tokenFor("admin");
    auto audits = [&] { return toInt(db().scalar("SELECT COUNT(*) FROM sys_log WHERE module='统计报表'")); };

    // The summary reads the bill status, the rows do not: the report still answers, with no summary.
    db().exec("ALTER TABLE bill RENAME COLUMN status TO status_x");
    Reply fee = get("/api/reports/fee-summary", token);
    ASSERT_EQ(fee.status, 200) << fee.raw;
    EXPECT_EQ(fee.data()["summary"], json::array());
    EXPECT_FALSE(fee.data()["rows"].empty());

    // A failing row query is a 400 with the database's own text, for the view and the download alike.
    db().exec("DROP TABLE satisfaction");
    for (std::string path : {"/api/reports/satisfaction", "/api/reports/satisfaction/export"}) {
        Reply r = get(path, token);
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(r.code(), "BAD_REQUEST") << path;
        // The dropped table's name in the message shows that the database's error text is passed
        // on.
        EXPECT_NE(r.body["message"].get<std::string>().find("satisfaction"), std::string::npos) << r.raw;
        // An error must not carry the download header, or a browser would save it as a file.
        EXPECT_EQ(header(r, "Content-Disposition"), "") << path;
    }
    // Neither the successful view above nor the failed download has written an audit row.
    EXPECT_EQ(audits(), 0);
}

TEST_F(ApiFixture, CareWorkloadCountsThisMonthsConfirmedTasksPerOperator) {
    db().exec("DELETE FROM care_task");
    std::string first = today().substr(0, 7) + "-01";
    // The 1st and 2nd always fall in the same month, and the day before the 1st never does, so the
    // test works on any day: 2024-03-01 gives 2024-03-02 and 2024-02-29. Run on the 1st, it also
    // needs the report to count the whole month and not stop at today.
    std::string second = db().scalar("SELECT date(?,'+1 day')", {first}).get<std::string>();
    std::string lastMonth = db().scalar("SELECT date(?,'-1 day')", {first}).get<std::string>();
    struct Task {
        std::string date, status, remark;
        // json rather than a string, so that a task can be stored with a null operator as well as
        // an empty one.
        json operatorName;
        int elder, supplement;
    };
    const Task tasks[] = {
        {first, "已完成", "超时确认：夜间巡视", "护理员甲", 1, 0},
        {second, "已完成", "", "护理员甲", 1, 0},
        {second, "已补录", "", "护理员甲", 2, 1},
        {first, "已完成", "", "护理员乙", 3, 0},
        {first, "已完成", "", "", 3, 0},          // no operator: not in the rows
        {first, "已完成", "", nullptr, 3, 0},     // no operator either
        {first, "待执行", "", "护理员乙", 3, 0},  // not confirmed
        {first, "超时", "", "", 4, 0},
        {second, "漏项", "", "", 4, 0},
        {lastMonth, "已完成", "", "护理员甲", 5, 0},  // last month: in neither rows nor summary
    };
    int n = 0;
    for (const auto& t : tasks)
        db().exec(
            "INSERT INTO care_task(task_no,elder_id,item_name,shift,plan_time,task_date,status,operator,remark,"
            "is_supplement) VALUES(?,?,'翻身拍背','早班','08:00',?,?,?,?,?)",
            {"W-" + std::to_string(++n), t.elder, t.date, t.status, t.operatorName, t.remark, t.supplement});

    json d = get("/api/reports/care-workload", tokenFor("admin")).data();
    const json& rows = d["rows"];
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    struct Row {
        std::string op;
        int done, supplement, late, elders, days;
    };
    // 护理员甲 has two 已完成 and one 已补录, so 3 done, of which 1 supplement. The remark beginning 超时确认
    // makes 1 late; residents 1 and 2 and the two dates give 2 and 2. For 护理员乙 the 待执行 task adds
    // nothing.
    const Row want[] = {{"护理员甲", 3, 1, 1, 2, 2}, {"护理员乙", 1, 0, 0, 1, 1}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]["operator"], want[i].op) << i;
        EXPECT_EQ(rows[i]["done"], want[i].done) << i;
        EXPECT_EQ(rows[i]["supplement"], want[i].supplement) << i;
        EXPECT_EQ(rows[i]["late"], want[i].late) << i;
        EXPECT_EQ(rows[i]["elders"], want[i].elders) << i;
        EXPECT_EQ(rows[i]["days"], want[i].days) << i;
    }
    // Ten tasks less last month's one. The tasks without an operator count here although they have
    // no row.
    EXPECT_EQ(summaryValue(d, "total"), 9);
    // Here 已补录 is not part of "done", unlike in the rows: two of 护理员甲, one of 护理员乙 and two without
    // an operator make 5. The overdue 2 are 超时 and 漏项, and with one supplement and one pending
    // task the 9 are accounted for.
    EXPECT_EQ(summaryValue(d, "done"), 5);
    EXPECT_EQ(summaryValue(d, "overdue"), 2);
    EXPECT_EQ(summaryValue(d, "supplement"), 1);
}

TEST_F(ApiFixture, ReportExportIsACsvDownloadWithAnAuditRow) {
    std::string token = tokenFor("nurse_head");
    Reply r = get("/api/reports/elder-stats/export", token);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(header(r, "Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
    // The pattern starts and ends with a line break, so the complete header line has to match: a
    // plain ASCII name as the fallback and the report's title percent-encoded in UTF-8. This is a
    // second download of the same report.
    EXPECT_NE(rawHeaders(server().port(), "/api/reports/elder-stats/export", token)
                  .find("\r\nContent-Disposition: attachment; filename=\"hearthwell-export.csv\"; "
                        "filename*=UTF-8''%E9%95%BF%E8%80%85%E7%BB%9F%E8%AE%A1.csv\r\n"),
              std::string::npos);
    const std::string heading = "\xEF\xBB\xBF护理等级,人数,在住,男,女,平均年龄,本月新入住\r\n";
    // rfind from position 0 can only match at the very start, which makes this a prefix test.
    ASSERT_EQ(r.raw.rfind(heading, 0), 0u) << r.raw;

    // One line per row, the values of the columns in order; averages keep their decimal, whole ones lose ".0".
    json rows = get("/api/reports/elder-stats", token).data()["rows"];
    std::string expected = heading;
    for (const auto& row : rows) {
        // An average of 82.0 is expected as "82", one of 82.5 as "82.5".
        double avg = row["avg_age"].get<double>();
        std::string avgText =
            avg == std::trunc(avg) ? std::to_string(static_cast<int64_t>(avg)) : fmt::format("{}", avg);
        expected += fmt::format("{},{},{},{},{},{},{}\r\n", row["care_level"].get<std::string>(),
                                row["total"].get<int64_t>(), row["in_house"].get<int64_t>(), row["male"].get<int64_t>(),
                                row["female"].get<int64_t>(), avgText, row["new_month"].get<int64_t>());
    }
    EXPECT_EQ(r.raw, expected);

    // The newest row is still that of a download although the view was requested after it, so
    // viewing a report is not logged.
    json log = db().one("SELECT * FROM sys_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["username"], "nurse_head");
    EXPECT_EQ(log["module"], "统计报表");
    EXPECT_EQ(log["action"], "导出");
    EXPECT_EQ(log["target"], "长者统计");
    EXPECT_EQ(log["before_value"], "");
    EXPECT_EQ(log["after_value"], fmt::format("导出 {} 行", rows.size()));
}

// The counter is read after both refusals and again after one successful download, so the final 1
// belongs to that download alone.
TEST_F(ApiFixture, ReportExportRefusalsWriteNoAuditRow) {
    auto logs = [&] { return toInt(db().scalar("SELECT COUNT(*) FROM sys_log WHERE module='统计报表'")); };
    Reply fam = get("/api/reports/nope/export", tokenFor("family_md001"));
    EXPECT_EQ(fam.status, 403);
    EXPECT_EQ(fam.body["message"], "家属账号不允许导出报表") << "family is refused before the type is checked";
    Reply bad = get("/api/reports/nope/export", tokenFor("finance"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body["message"], "报表类型不存在");
    EXPECT_EQ(logs(), 0);
    // Every other role may download a report.
    Reply ok = get("/api/reports/supplies/export", tokenFor("dietitian"));
    EXPECT_EQ(ok.status, 200);
    // The same kind of header that the raw exchange shows percent-encoded; the client's decoding
    // gives the title in plain characters.
    EXPECT_NE(header(ok, "Content-Disposition").find("filename*=UTF-8''物资库存与预警.csv"), std::string::npos)
        << "as the client decodes it";
    EXPECT_EQ(logs(), 1);
}

// Text that starts with =, @ or - gets a leading apostrophe, so that a spreadsheet shows it
// instead of evaluating it. Numbers are left alone: -3 and -750 stay numeric despite their minus
// sign.
TEST_F(ApiFixture, ReportExportGuardsFormulaLikeText) {
    db().exec("DELETE FROM supply_flow");
    db().exec("DELETE FROM supply");
    db().exec(
        "INSERT INTO supply(code,name,category,qty,safe_qty,price) VALUES"
        "('=1+1','@SUM(A1)','-护理',-3,0,250),('WZ-9','纸巾, 大包','\"特\"',5,1,100)");
    Reply r = get("/api/reports/supplies/export", tokenFor("admin"));
    ASSERT_EQ(r.status, 200);
    // The values are -3 * 250 = -750 and 5 * 100 = 500. The first item is below its safety stock
    // (-3 < 0) and so comes first. A field with a comma or a quote is put in quotes and its inner
    // quotes are doubled, so "特" becomes """特""".
    EXPECT_EQ(r.raw,
              "\xEF\xBB\xBF编码,物资,类别,库存,安全库存,库存金额（分）\r\n"
              "'=1+1,'@SUM(A1),'-护理,-3,0,-750\r\n"
              "WZ-9,\"纸巾, 大包\",\"\"\"特\"\"\",5,1,500\r\n");
}

}  // namespace
}  // namespace hw::api
