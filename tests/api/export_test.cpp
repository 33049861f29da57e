/*
 * Drives the CSV export endpoints over HTTP and checks the status, the headers, the exact bytes of
 * the file and the audit row left in sys_log. A test shapes the tables through db(), takes a
 * token, sends the request, then compares the body with literal lines or, for tasks, with a file
 * built from one joined query. Taking a token logs a login, so it has to come before any step that
 * relies on which log row is newest. The last two tests change the database while a download is
 * running, to show what later batches see and how a broken stream ends.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "api/csv.h"
#include "api/server.h"
#include "support/api_fixture.h"

namespace hw::api {
namespace {

using test::Reply;

// The seeded auditor account is disabled; these tests need it as a working account.
class ExportApi : public test::ApiFixture {
protected:
    void SetUp() override {
        // The base fixture goes first: the update below needs its database and the seeded audit
        // row.
        ApiFixture::SetUp();
        db().exec("UPDATE sys_user SET status='启用' WHERE username='audit'");
    }

    // Tests take this before and after a request and compare the difference, so rows already in
    // the table do not matter.
    int64_t count(const std::string& sql, const Args& args = {}) { return toInt(db().scalar(sql, args)); }
};

std::string header(const Reply& r, const std::string& name) {
    return r.headers.value(name);
}

// Splits on CR LF only, so a bare LF inside a quoted cell stays within its line. The final CR LF
// adds no empty entry: "a\r\nb\r\n" gives two lines, so a file has one line per row plus the
// heading. An empty body gives an empty vector.
std::vector<std::string> lines(const std::string& body) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find("\r\n", at);
        if (end == std::string::npos) {
            // A tail without CR LF is kept like any other line, so the result cannot show whether
            // the file was properly ended; that has to be checked on the raw body.
            out.push_back(body.substr(at));
            break;
        }
        out.push_back(body.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

TEST_F(ExportApi, RoleTable) {
    const std::vector<std::string> modules = {"elders", "tasks", "vitals", "incidents", "bills", "logs", "nope"};
    // Negative, so that it can sit among real statuses in the table and still be told apart from
    // the plain 403 of a role without access.
    constexpr int Fam = -403;  // 403 with the family message
    struct Case {
        std::string account;
        std::vector<int> status;  // per module above
    };
    // The last column fixes the order of the checks. A caregiver may export nothing yet gets 400
    // for "nope", so the module name is checked before the role; the family account gets 403 even
    // there, so the family check comes before both.
    const Case cases[] = {
        {"admin", {200, 200, 200, 200, 200, 200, 400}},        {"nurse_head", {200, 200, 200, 200, 200, 403, 400}},
        {"nurse", {200, 200, 200, 200, 403, 403, 400}},        {"caregiver", {403, 403, 403, 403, 403, 403, 400}},
        {"doctor", {403, 403, 200, 200, 403, 403, 400}},       {"rehab", {403, 403, 403, 403, 403, 403, 400}},
        {"dietitian", {403, 403, 403, 403, 403, 403, 400}},    {"social", {403, 403, 403, 403, 403, 403, 400}},
        {"finance", {403, 403, 403, 403, 200, 403, 400}},      {"supply", {403, 403, 403, 403, 403, 403, 400}},
        {"family_md001", {Fam, Fam, Fam, Fam, Fam, Fam, Fam}}, {"audit", {200, 200, 200, 200, 200, 200, 400}},
    };
    for (const auto& c : cases) {
        std::string token = tokenFor(c.account);
        for (size_t i = 0; i < modules.size(); ++i) {
            // Only export rows are counted, which keeps other log entries out of the before and
            // after comparison.
            int64_t before = count("SELECT COUNT(*) FROM sys_log WHERE module='数据导出'");
            Reply r = get("/api/export/" + modules[i], token);
            std::string what = c.account + " " + modules[i];
            int want = c.status[i] == Fam ? 403 : c.status[i];
            ASSERT_EQ(r.status, want) << what << " " << r.raw.substr(0, 200);
            int64_t after = count("SELECT COUNT(*) FROM sys_log WHERE module='数据导出'");
            if (want == 200) {
                // rfind with position 0 can match only at the start, so this is a prefix test for
                // the UTF-8 byte order mark.
                EXPECT_EQ(r.raw.rfind("\xEF\xBB\xBF", 0), 0u) << what;
                EXPECT_EQ(after, before + 1) << what;
                continue;
            }
            EXPECT_EQ(after, before) << what << ": a refusal writes no audit row";
            // Fam has to be tested first, because want is 403 for both kinds of refusal.
            const char* message = c.status[i] == Fam ? "家属账号不允许导出报表"
                                  : want == 403      ? "当前角色无权导出该数据"
                                                     : "不支持导出的模块";
            EXPECT_EQ(r.code(), want == 400 ? "BAD_REQUEST" : "FORBIDDEN") << what;
            EXPECT_EQ(r.body["message"], message) << what;
        }
    }
    // With no token the request stops at 401, before any role or module rule applies.
    EXPECT_EQ(get("/api/export/bills").status, 401);
}

TEST_F(ExportApi, FinanceDownloadsBills) {
    // Resident 9999 does not exist and period 1999-01 sorts after the other bills. The total is
    // 700 - 5000 = -4300, so the exported fee columns, which leave out the 700, add up to -5000
    // and not to the exported total.
    db().exec(
        "INSERT INTO bill(bill_no,elder_id,period,bed_fee,care_fee,meal_fee,medical_fee,other_fee,total,paid_amount,"
        "status) VALUES('SF-9999',9999,'1999-01',0,0,0,700,-5000,-4300,0,'已退')");
    Reply r = get("/api/export/bills", tokenFor("finance"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(header(r, "Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
    // Clients that understand filename* prefer it and save the name with the module in it; the
    // others fall back to the fixed plain name.
    EXPECT_EQ(header(r, "Content-Disposition"),
              "attachment; filename=\"hearthwell-export.csv\"; filename*=UTF-8''hearthwell-bills.csv");
    auto ls = lines(r.raw);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0], "\xEF\xBB\xBF账单号,长者,账期,床位费(分),护理费(分),餐费(分),其他(分),应收(分),实收(分),状态");
    EXPECT_EQ(r.raw.substr(r.raw.size() - 2), "\r\n") << "the last line ends with CR LF too";
    int64_t bills = count("SELECT COUNT(*) FROM bill");
    // One line per bill plus the heading. This must hold before ls[1] and ls.back() can be read as
    // data rows.
    ASSERT_EQ(static_cast<int64_t>(ls.size()), bills + 1);
    // Oldest period last; no resident gives an empty name; the medical fee is not exported; negative amounts
    // are numbers, not formulas.
    EXPECT_EQ(ls.back(), "SF-9999,,1999-01,0,0,0,-5000,-4300,0,已退");
    // Newest period first, then the higher id first.
    json first = db().one("SELECT bill_no FROM bill ORDER BY period DESC, id DESC LIMIT 1");
    // The bill number is the first cell, so the text before the first comma is compared.
    EXPECT_EQ(ls[1].substr(0, ls[1].find(',')), first["bill_no"]);

    // The newest log row is the export's own, because the login for the token was logged before
    // the request ran.
    json log = db().one("SELECT * FROM sys_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["username"], "finance");
    EXPECT_EQ(log["module"], "数据导出");
    EXPECT_EQ(log["action"], "导出");
    EXPECT_EQ(log["target"], "bills");
    EXPECT_EQ(log["before_value"], "");
    EXPECT_EQ(log["after_value"], fmt::format("导出 {} 行", bills));

    Reply refused = get("/api/export/elders", tokenFor("finance"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["message"], "当前角色无权导出该数据");
}

TEST_F(ExportApi, EldersAndVitalsCells) {
    db().exec("UPDATE elder SET is_deleted=1 WHERE elder_no='LR-0003'");
    // Doubled quotes are SQL escaping; the stored text is =cmd|' /C calc'!A0. The comma in the
    // diseases forces quotes around that cell, while the allergy text only needs the leading
    // apostrophe that stops a spreadsheet from running it.
    db().exec("UPDATE elder SET allergy='=cmd|'' /C calc''!A0', diseases='高血压, 糖尿病' WHERE elder_no='LR-0002'");
    Reply r = get("/api/export/elders", tokenFor("nurse"));
    ASSERT_EQ(r.status, 200);
    auto ls = lines(r.raw);
    EXPECT_EQ(ls[0], "\xEF\xBB\xBF档案号,姓名,性别,年龄,房号,护理等级,状态,入住日期,疾病,过敏史");
    EXPECT_EQ(static_cast<int64_t>(ls.size()), 1 + count("SELECT COUNT(*) FROM elder WHERE is_deleted=0"));
    EXPECT_EQ(r.raw.find("LR-0003"), std::string::npos) << "deleted residents are not exported";
    // Guards ls[1] and ls[2] below, which hold LR-0001 and LR-0002.
    ASSERT_GE(ls.size(), 3u);
    EXPECT_EQ(ls[1].rfind("LR-0001,张秀英,女,", 0), 0u) << ls[1];
    // Whole years: the seeded resident is 82 by the calendar; the 365.25-day year may put it a day short.
    std::string age = ls[1].substr(std::string("LR-0001,张秀英,女,").size(), 2);
    EXPECT_TRUE(age == "82" || age == "81") << ls[1];
    EXPECT_NE(ls[1].find(",305,介护一级,在住,2024-03-12,"), std::string::npos) << ls[1];
    EXPECT_NE(ls[2].find(",\"高血压, 糖尿病\",'=cmd|' /C calc'!A0"), std::string::npos) << ls[2];

    // A reading with no resident, so both name and room come out empty. Its date in 2000 puts it
    // last, and 37.0 is expected as 37 while 5.25 keeps its decimals.
    db().exec(
        "INSERT INTO vital(record_no,elder_id,bp_sys,bp_dia,heart_rate,temp,spo2,glucose,measured_at,is_abnormal,"
        "abnormal_note) VALUES('TJ-9001',9999,120,80,70,37.0,98,5.25,'2000-01-01 08:00:00',0,'')");
    Reply v = get("/api/export/vitals", tokenFor("doctor"));
    ASSERT_EQ(v.status, 200);
    auto vl = lines(v.raw);
    EXPECT_EQ(vl[0], "\xEF\xBB\xBF记录号,长者,房号,血压,心率,体温,血氧,血糖,测量时间,异常,备注");
    json m = db().one("SELECT measured_at FROM vital WHERE record_no='TJ-0001'");
    // Without this flag the test would pass when TJ-0001 is missing from the file altogether.
    bool seen = false;
    for (const auto& l : vl)
        if (l.rfind("TJ-0001,", 0) == 0) {
            seen = true;
            // The two pressure columns become one cell, 148/86, and the abnormal flag is written
            // as a word.
            EXPECT_EQ(
                l, "TJ-0001,张秀英,305,148/86,78,36.6,96,8.2," + m["measured_at"].get<std::string>() + ",是,血压偏高");
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(vl.back(), "TJ-9001,,,120/80,70,37,98,5.25,2000-01-01 08:00:00,否,") << "oldest last";
}

// Tasks spread over three dates with interleaved ids, so that batch boundaries fall inside a date.
void addTasks(db::Database& d, int n, const std::string& observe = "") {
    // One transaction for all rows, so that tens of thousands of inserts do not each pay for a
    // commit.
    d.transaction([&](Conn& tx) {
        for (int i = 0; i < n; ++i) {
            // A multiple of 7 wins over a multiple of 5, so row 35 gets the formula. Row 5 gets
            // the text with a comma, resident 6 and 2030-01-03; row 0 gets the formula, the
            // unknown resident 9999, no operator and 2030-01-01. A non-empty observe replaces the
            // text in all rows, which is how the streaming tests make the file large.
            std::string text = observe.empty() ? (i % 7 == 0   ? "=HYPERLINK(\"x\")"
                                                  : i % 5 == 0 ? "好, 平稳"
                                                               : "")
                                               : observe;
            tx.exec(
                "INSERT INTO care_task(task_no,elder_id,item_name,shift,plan_time,task_date,status,operator,observe) "
                "VALUES(?,?,?,'早班',?,?,'已完成',?,?)",
                {fmt::format("X-{:06d}", i), i % 11 == 0 ? 9999 : 1 + i % 7, "翻身拍背", "2030-01-01 08:00:00",
                 fmt::format("2030-01-0{}", 1 + i % 3), i % 13 == 0 ? db::Value(nullptr) : db::Value("护理员甲"),
                 text});
        }
    });
}

// The task file as one query with the joins would give it.
std::string wholeTaskFile(db::Database& d, size_t* rowCount = nullptr) {
    // The headings must match the endpoint's text exactly, since the files are compared byte for
    // byte.
    const std::vector<std::string> headings = {"任务号",   "日期", "长者",   "护理项目", "班次",
                                               "计划时间", "状态", "执行人", "观察结果"};
    auto rows = d.read([](Conn& c) {
        // The left join keeps tasks whose resident has no record and gives them an empty name.
        // Ordering by id within a date leaves no ties, so there is just one correct file.
        return csv::queryOrdered(c,
                                 "SELECT t.task_no, t.task_date, COALESCE(e.name,''), t.item_name, t.shift, "
                                 "t.plan_time, t.status, t.operator, t.observe FROM care_task t LEFT JOIN elder e "
                                 "ON e.id=t.elder_id ORDER BY t.task_date DESC, t.id DESC");
    });
    if (rowCount) *rowCount = rows.size();
    return csv::writeCSV(headings, rows);
}

TEST_F(ExportApi, StreamedTasksMatchTheWholeFile) {
    addTasks(db(), 4500);
    Reply r = get("/api/export/tasks", tokenFor("audit"));
    ASSERT_EQ(r.status, 200);
    // Chunked transfer means the length is not announced up front; the file is sent while it is
    // still being read.
    EXPECT_EQ(header(r, "Transfer-Encoding"), "chunked");

    size_t rows = 0;
    std::string whole = wholeTaskFile(db(), &rows);
    // Checks the reference itself: the join has neither dropped nor repeated a task.
    ASSERT_EQ(rows, static_cast<size_t>(count("SELECT COUNT(*) FROM care_task")));
    EXPECT_EQ(r.raw.size(), whole.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full; the size
    // check above gives the first hint.
    EXPECT_TRUE(r.raw == whole) << "streamed file differs from the whole file";

    auto ls = lines(r.raw);
    std::string newest = db().one("SELECT task_no FROM care_task ORDER BY task_date DESC, id DESC LIMIT 1")["task_no"];
    // Row 4499 leaves 2 when divided by 3, so the last task inserted also falls on the newest
    // date, 2030-01-03.
    EXPECT_EQ(ls[1].rfind(newest + ",2030-01-03,", 0), 0u) << ls[1];
    // The apostrophe has to end up inside the quotes. Added after quoting, it would stand before
    // the opening quote and the cell would no longer be parsed as quoted.
    EXPECT_NE(r.raw.find(",\"'=HYPERLINK(\"\"x\"\")\"\r\n"), std::string::npos) << "formula guarded, then quoted";

    json log = db().one("SELECT * FROM sys_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["target"], "tasks");
    EXPECT_EQ(log["after_value"], fmt::format("导出 {} 行", rows));
}

// A day's tasks are read along their run of ids when the run is short, else along the day's index;
// either way the file is the one the joined query gives, whatever the layout of the ids.
TEST_F(ExportApi, TaskDaysInAnyLayoutOfIds) {
    struct Part {
        int rows;
        const char* day;
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;  // inserted in this order
    };
    // In the second case the six rows of 2030-03-02 are numbered 0 to 2 and 7003 to 7005, with
    // another day's 7000 rows between them. In the third, five rows of one day split the run of
    // another.
    const Case cases[] = {
        {"one day per run, batches ending inside a day",
         {{4100, "2030-02-03"}, {2000, "2030-02-02"}, {1, "2030-02-01"}}},
        {"a day whose ids lie far apart", {{3, "2030-03-02"}, {7000, "2030-03-01"}, {3, "2030-03-02"}}},
        {"a day inside another day's run", {{2500, "2030-04-01"}, {5, "2030-04-03"}, {2500, "2030-04-01"}}},
    };
    std::string token = tokenFor("admin");
    for (const auto& c : cases) {
        db().exec("DELETE FROM care_task");
        db().transaction([&](Conn& tx) {
            // Counts on across the parts, so task numbers do not repeat when a day comes back.
            // Every fourth row has a comma, quotes and a bare line feed in its text, which puts
            // line breaks inside quoted cells.
            int n = 0;
            for (const auto& part : c.parts)
                for (int i = 0; i < part.rows; ++i, ++n)
                    tx.exec(
                        "INSERT INTO care_task(task_no,elder_id,item_name,plan_time,task_date,status,observe) "
                        "VALUES(?,?,'翻身','08:00',?,'待执行',?)",
                        {fmt::format("D-{:06d}", n), 1 + n % 9, part.day, n % 4 ? "平稳" : "好, \"稳\"\n次日复查"});
        });
        Reply r = get("/api/export/tasks", token);
        ASSERT_EQ(r.status, 200) << c.what;
        EXPECT_TRUE(r.raw == wholeTaskFile(db())) << c.what;
    }
}

TEST_F(ExportApi, DownloadsAreNotCompressed) {
    // Brotli at the HTTP layer's level would take minutes for a large list.
    for (std::string path : {"/api/export/tasks", "/api/reports/elder-stats/export"}) {
        // The client offers three encodings, so a plain answer is the server's choice and not the
        // lack of an offer.
        Reply r = send("GET", path, "", tokenFor("admin"), {{"Accept-Encoding", "gzip, deflate, br"}});
        ASSERT_EQ(r.status, 200) << path;
        EXPECT_EQ(header(r, "Content-Encoding"), "") << path;
        EXPECT_EQ(r.raw.rfind("\xEF\xBB\xBF", 0), 0u) << path;
    }
}

TEST_F(ExportApi, EmptyListGivesTheHeadingOnly) {
    db().exec("DELETE FROM care_task");
    Reply r = get("/api/export/tasks", tokenFor("admin"));
    ASSERT_EQ(r.status, 200);
    // No rows is still a success: the heading line ends with CR LF, and the audit row below
    // records 0 rows.
    EXPECT_EQ(r.raw, "\xEF\xBB\xBF任务号,日期,长者,护理项目,班次,计划时间,状态,执行人,观察结果\r\n");
    EXPECT_EQ(db().one("SELECT after_value FROM sys_log ORDER BY id DESC LIMIT 1")["after_value"], "导出 0 行");
}

TEST_F(ExportApi, LogExportHoldsTheNewest5000Rows) {
    std::string token = tokenFor("audit");  // its login row comes before the ones below
    // One time for every row: the insert loop may cross a second boundary.
    std::string at = now();
    db().transaction([&](Conn& tx) {
        for (int i = 0; i < 6000; ++i)
            tx.exec(
                "INSERT INTO sys_log(username,module,action,target,after_value,ip,created_at) "
                "VALUES('u','m','a',?,?,'1',?)",
                {fmt::format("t{}", i), i % 2 ? "-1" : "+ok", at});
    });
    // The id of t5999, the last row inserted; the checks on order and on the audit row build on
    // it.
    int64_t top = count("SELECT MAX(id) FROM sys_log");
    Reply r = get("/api/export/logs", token);
    ASSERT_EQ(r.status, 200);
    auto ls = lines(r.raw);
    ASSERT_EQ(ls.size(), 5001u);
    EXPECT_EQ(ls[0], "\xEF\xBB\xBF时间,操作人,模块,动作,对象,内容,IP");
    json newest = db().one("SELECT created_at FROM sys_log WHERE id=?", {top});
    // All rows share one time, so only the id can put t5999 first. Here "-1" is text and gets the
    // apostrophe, unlike the negative amounts in the bills file.
    EXPECT_EQ(ls[1], newest["created_at"].get<std::string>() + ",u,m,a,t5999,'-1,1");
    // 5000 rows counted down from t5999 end at t1000; the 1000 older ones are left out.
    EXPECT_EQ(ls[5000], newest["created_at"].get<std::string>() + ",u,m,a,t1000,'+ok,1");
    json log = db().one("SELECT * FROM sys_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(log["id"], top + 1) << "the export's own row comes after the file";
    EXPECT_EQ(log["target"], "logs");
    EXPECT_EQ(log["after_value"], "导出 5000 行");
}

TEST_F(ExportApi, FailedQueryAnswers500AndWritesNoAuditRow) {
    // A column each module's query reads, renamed away; the session is taken first (its login is logged).
    struct Case {
        std::string module, alter;
    };
    const Case cases[] = {
        {"elders", "ALTER TABLE elder RENAME COLUMN allergy TO allergy_x"},
        {"tasks", "ALTER TABLE care_task RENAME COLUMN observe TO observe_x"},
        {"vitals", "ALTER TABLE vital RENAME COLUMN abnormal_note TO abnormal_note_x"},
        {"incidents", "ALTER TABLE incident RENAME COLUMN place TO place_x"},
        {"bills", "ALTER TABLE bill RENAME COLUMN other_fee TO other_fee_x"},
    };
    std::string token = tokenFor("admin");
    for (const auto& c : cases) {
        // The renames are not undone, so later cases run with the earlier ones in place; each case
        // breaks a different table.
        db().exec(c.alter);
        int64_t before = count("SELECT COUNT(*) FROM sys_log WHERE module='数据导出'");
        Reply r = get("/api/export/" + c.module, token);
        // The status goes out before the body, so a 500 is possible only if the query fails before
        // any of the file is sent. For the streamed tasks, that means the first batch is read
        // before the answer starts.
        EXPECT_EQ(r.status, 500) << c.module << " " << r.raw.substr(0, 200);
        EXPECT_EQ(r.code(), "QUERY_FAILED") << c.module;
        EXPECT_EQ(r.body["message"], "导出查询失败") << c.module;
        EXPECT_EQ(header(r, "Content-Disposition"), "") << c.module << ": a failure is not a download";
        EXPECT_EQ(count("SELECT COUNT(*) FROM sys_log WHERE module='数据导出'"), before) << c.module;
    }
}

TEST_F(ExportApi, RenameDuringDownloadReachesTheLaterBatches) {
    // Far more than the socket buffers hold: the batches after the first are read after the rename.
    addTasks(db(), 30000, std::string(600, 'x'));
    std::string before = db().one("SELECT name FROM elder WHERE id=1")["name"];
    std::string token = tokenFor("admin");
    bool renamed = false;
    std::string file;
    // The callback runs as pieces arrive, so the rename happens on the first piece while the rest
    // is still to come. Returning true keeps the download going.
    Reply res = client_->stream("/api/export/tasks", token, [&](std::string_view piece) {
        file.append(piece);
        if (!renamed) {
            renamed = true;
            db().exec("UPDATE elder SET name='改名后' WHERE id=1");
        }
        return true;
    });
    ASSERT_TRUE(res.complete);
    // Residents 1..7 take turns; 9999 has no record.
    auto ls = lines(file);
    size_t lastOld = 0, firstNew = 0;
    for (size_t i = 1; i < ls.size(); ++i) {
        // The commas on both sides make the name match as a whole cell.
        if (ls[i].find("," + before + ",") != std::string::npos) lastOld = i;
        if (!firstNew && ls[i].find(",改名后,") != std::string::npos) firstNew = i;
    }
    EXPECT_GT(firstNew, 0u) << "the later batches show the new name";
    // The last old name must come before the first new one; a mix would mean that a later batch
    // still used a name read earlier.
    EXPECT_LT(lastOld, firstNew) << "no batch after the rename shows the old name";
}

TEST_F(ExportApi, FailureMidStreamBreaksTheDownload) {
    // Far more than the socket buffers hold, so the server is still reading batches when the table goes.
    addTasks(db(), 60000, std::string(600, 'x'));
    std::string token = tokenFor("admin");
    bool dropped = false;
    size_t received = 0;
    Reply res = client_->stream("/api/export/tasks", token, [&](std::string_view piece) {
        received += piece.size();
        if (!dropped) {
            dropped = true;
            // Dropping the table on the first piece makes a later batch fail when the 200 and part
            // of the file are already sent, so the server can no longer answer with an error
            // status.
            db().exec("DROP TABLE care_task");
        }
        return true;
    });
    EXPECT_TRUE(dropped);
    // A chunked body ends with a closing chunk; without it the client can tell that the file is
    // not whole.
    EXPECT_FALSE(res.complete) << "a download cut short must not end like a complete one";
    // The observe texts alone come to 60000 * 600 = 36,000,000 bytes, so a full file would be
    // larger than this.
    EXPECT_LT(received, 60000u * 600);
    // The server goes on serving.
    EXPECT_EQ(get("/api/health").status, 200);
}

}  // namespace
}  // namespace hw::api
