// Incidents over HTTP on the demonstration data seeded at 2026-03-15 10:00, with the clock held there.
#include <memory>

#include "support/api_fixture.h"
#include "support/test_clock.h"

namespace hw::test {
namespace {

// Drives the incident endpoints through HTTP and then reads the tables directly, so a check does
// not rely on the endpoint that made the change. Tests file a fresh incident with report(), move
// it through notice, analysis and closing, and look at the row, its actions and the last log entry
// after a step. Refusals are bracketed by snapshot(), which must come out equal before and after.
// Times are compared exactly because the clock stands still until a test moves it, so clock_ has
// to exist before the base fixture starts and outlive its teardown.
class IncidentsApi : public ApiFixture {
protected:
    // The clock is put in place before the base SetUp, so whatever that sets up already sees the
    // held moment. In the other order the demonstration data would be dated by the real day, and
    // checks on exact times would fail.
    void SetUp() override {
        clock_ = std::make_unique<TestClock>("2026-03-15 10:00:00", false);
        ApiFixture::SetUp();
    }
    // Undoes SetUp in reverse: the base fixture goes down while the clock is still held, and time
    // is released last.
    void TearDown() override {
        ApiFixture::TearDown();
        clock_.reset();
    }

    std::string nurse() { return tokenFor("nurse"); }
    std::string nameOf(const std::string& user) { return text("SELECT name FROM sys_user WHERE username=?", {user}); }
    // Reads the whole row from the table, including columns the list may not return.
    json incident(int64_t id) { return db().one("SELECT * FROM incident WHERE id=?", {id}); }
    // A new incident reported by the nurse; its id.
    int64_t report(const json& body = json::object()) {
        // These three fields are the ones a report cannot lack. The caller's body is laid over
        // them key by key, so {"occur_at": ...} replaces the default time while type and
        // description stay, and a null is sent on as a null.
        json b = {{"type", "跌倒"}, {"occur_at", "2026-03-15 09:00:00"}, {"description", "走廊滑倒"}};
        b.update(body);
        Reply r = post("/api/incidents", b, nurse());
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so cannot
        // stand in a function that returns one. After a failed report the caller gets 0, and the
        // id is not read from a reply that has none.
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.status == 200 ? r.data()["id"].get<int64_t>() : 0;
    }
    std::string path(int64_t id, const std::string& tail = "") { return "/api/incidents/" + std::to_string(id) + tail; }
    // An array of three parts: the incident rows, the action rows and the number of log rows of
    // this module. Two equal snapshots therefore mean that neither data nor log entries were added
    // or changed. Sorting by id keeps the comparison independent of the order in which the
    // database returns rows.
    json snapshot() {
        return {db().rows("SELECT * FROM incident ORDER BY id"), db().rows("SELECT * FROM incident_action ORDER BY id"),
                num("SELECT COUNT(*) FROM sys_log WHERE module='安全与事件'")};
    }

    std::unique_ptr<TestClock> clock_;
};

// Covers the default list first, then filters, search and paging, and last the sort order with
// rows made for it. It relies on the six seeded incidents, three open and three closed.
TEST_F(IncidentsApi, ListShowsOpenIncidentsFirstWithFlagsCountsAndStats) {
    Reply r = get("/api/incidents", nurse());
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["total"], 6);
    std::vector<std::string> order;
    for (const auto& row : d["list"]) order.push_back(row["incident_no"]);
    EXPECT_EQ(order, (std::vector<std::string>{"SJ-0002", "SJ-0001", "SJ-0003", "SJ-0004", "SJ-0005", "SJ-0006"}));
    // Second in the list is SJ-0001, the open incident that has no action yet; SJ-0002 before it
    // has one, so both a zero and a non-zero action_count are seen.
    const json& fall = d["list"][1];
    EXPECT_EQ(fall["elder_name"], text("SELECT name FROM elder WHERE id=2"));
    EXPECT_EQ(fall["room_no"], "302");
    EXPECT_EQ(fall["action_count"], 0);
    EXPECT_EQ(fall["notice_overdue"], 0);
    EXPECT_EQ(d["list"][0]["action_count"], 1);
    EXPECT_EQ(d["stats"], json({{"total", 6}, {"open", 3}, {"notice_overdue", 0}, {"serious", 3}}));

    // The queries are percent-encoded UTF-8. An empty value or 全部 means no filter. The last case
    // searches for a literal percent sign: if it reached a LIKE pattern as a wildcard it would
    // match all six, so 0 shows that it is taken as plain text.
    struct Case {
        std::string query;
        int total;
    } cases[] = {
        {"level=%E2%85%A1%E7%BA%A7", 3},                // Ⅱ级
        {"status=%E5%B7%B2%E9%97%AD%E7%8E%AF", 3},      // 已闭环
        {"type=%E8%B7%8C%E5%80%92", 1},                 // 跌倒
        {"status=%E5%85%A8%E9%83%A8&level=&type=", 6},  // 全部 and empty filters
        {"q=SJ-0003", 1},                               // number
        {"q=%E5%8D%AB%E7%94%9F%E9%97%B4", 1},           // 卫生间: place
        {"q=%E5%90%B8%E7%97%B0", 1},                    // 吸痰: description
        {"q=%25", 0},
    };
    for (const auto& c : cases) {
        Reply f = get("/api/incidents?" + c.query, nurse());
        ASSERT_EQ(f.status, 200) << c.query;
        EXPECT_EQ(f.data()["total"], c.total) << c.query;
        EXPECT_EQ(f.data()["list"].size(), static_cast<size_t>(c.total)) << c.query;
        // The figures describe all incidents whatever the filter, so stats.total stays 6 even
        // where the list is empty.
        EXPECT_EQ(f.data()["stats"]["total"], 6) << c.query;
    }
    // The name is looked up instead of written out, and must be encoded before it goes into the
    // URL. Searching by resident adds a fourth searchable field to number, place and description.
    std::string name = text("SELECT name FROM elder WHERE id=4");
    Reply byName = get("/api/incidents?q=" + util::percentEncode(name), nurse());
    ASSERT_EQ(byName.data()["total"], 1);
    EXPECT_EQ(byName.data()["list"][0]["incident_no"], "SJ-0004");
    // With two rows a page, page 3 holds rows five and six, so index 1 is the sixth row of the
    // order checked above.
    EXPECT_EQ(get("/api/incidents?page_size=2&page=3", nurse()).data()["list"][1]["incident_no"], "SJ-0006");

    // Within each part the latest come first, and of two at the same moment the later report; a closed
    // incident moves to the closed part.
    int64_t early = report({{"occur_at", "2026-03-15 08:00:00"}}), late = report({{"occur_at", "2026-03-15 08:00:00"}});
    // The date of 2030 is later than that of the other incidents here. If time were compared
    // before status, SJ-0002 would come first in the list; it must instead head the closed part.
    db().exec("UPDATE incident SET status='已闭环',occur_at='2030-01-01 00:00:00' WHERE incident_no='SJ-0002'");
    std::vector<int64_t> ids;
    // Five rows are just enough: closing SJ-0002 leaves two seeded incidents open, the two new
    // ones make four, and the fifth place shows which closed incident comes first.
    Reply page = get("/api/incidents?page_size=5", nurse());
    for (const auto& row : page.data()["list"]) ids.push_back(row["id"]);
    // Both were reported for 08:00, so the id decides and the later report leads. The remaining
    // open incidents are then read in the expected order, and SJ-0002 closes the sequence.
    std::vector<int64_t> want = {late, early};
    for (const auto& row : db().rows("SELECT id FROM incident WHERE status<>'已闭环' AND id NOT IN (?,?) ORDER BY "
                                     "occur_at DESC,id DESC",
                                     {early, late}))
        want.push_back(row["id"]);
    want.push_back(num("SELECT id FROM incident WHERE incident_no='SJ-0002'"));
    EXPECT_EQ(ids, want);
}

// Scope narrows the list by resident, while the actions of an incident are refused to a family
// account by role.
TEST_F(IncidentsApi, ScopedAccountsSeeTheirResidentsIncidentsAndFamilyNoActions) {
    Reply floor = get("/api/incidents", tokenFor("caregiver"));
    ASSERT_EQ(floor.status, 200);
    EXPECT_EQ(floor.data()["total"], 3);  // LR-0001 and LR-0002 live on the caregiver's floor
    ASSERT_EQ(floor.data()["list"].size(), 3u);
    for (const auto& row : floor.data()["list"]) EXPECT_NE(row["elder_name"], "") << row.dump();
    // The figures are not narrowed by scope: the caregiver lists three incidents but still gets a
    // total of 6.
    EXPECT_EQ(floor.data()["stats"]["total"], 6);

    std::string family = tokenFor("family_md001");
    Reply own = get("/api/incidents", family);
    ASSERT_EQ(own.data()["total"], 1);
    EXPECT_EQ(own.data()["list"][0]["incident_no"], "SJ-0006");
    // The family account is refused for both incidents with the same message, so the answer does
    // not reveal whether an incident concerns its own resident. The caregiver below can read the
    // actions of incident 6, so the refusal is not due to missing data.
    for (int id : {6, 1}) expectFailure(get(path(id, "/actions"), family), 403, "FORBIDDEN", "家属账号无权查看该数据");
    EXPECT_EQ(get(path(6, "/actions"), tokenFor("caregiver")).data().size(), 1u);
}

TEST_F(IncidentsApi, ReportSetsNumberLevelStatusAndReporter) {
    // Mixes what the server must overrule with what it must tidy: an empty level becomes Ⅲ级, the
    // reporter sent is replaced by the name of the signed-in user, the blanks around the place go,
    // and a null resident is kept as null.
    int64_t id = report({{"level", ""}, {"reporter", "别人"}, {"elder_id", nullptr}, {"place", " 3 楼走廊 "}});
    json i = incident(id);
    // Six incidents are seeded, so the next number is SJ-0007, and the second report below gets
    // SJ-0008.
    EXPECT_EQ(i["incident_no"], "SJ-0007");
    EXPECT_EQ(i["level"], "Ⅲ级");
    EXPECT_EQ(i["status"], "待处理");
    EXPECT_EQ(i["reporter"], nameOf("nurse"));
    EXPECT_EQ(i["place"], "3 楼走廊");
    EXPECT_TRUE(i["elder_id"].is_null());
    // A new incident holds an empty string here, not null, unlike closed_at and verify_at, which
    // are null until they are set.
    EXPECT_EQ(i["notified_at"], "");
    json log = lastLog();
    EXPECT_EQ(log["module"], "安全与事件");
    EXPECT_EQ(log["action"], "上报");
    EXPECT_EQ(log["target"], "SJ-0007");
    EXPECT_EQ(log["after_value"], "Ⅲ级 跌倒");

    // A level that is sent is kept, and the type is trimmed before it is stored and logged: " 烫伤 "
    // gives "Ⅱ级 烫伤".
    int64_t second = report({{"level", "Ⅱ级"}, {"elder_id", 2}, {"type", " 烫伤 "}});
    EXPECT_EQ(incident(second)["incident_no"], "SJ-0008");
    EXPECT_EQ(lastLog()["after_value"], "Ⅱ级 烫伤");
}

TEST_F(IncidentsApi, ReportAndEditRefusalsChangeNothing) {
    constexpr const char* kRequired = "事件类型、发生时间与经过描述不能为空";
    json ok = {{"type", "跌倒"}, {"occur_at", "2026-03-15 09:00"}, {"description", "走廊滑倒"}};
    // Copies the base body, replaces one key and returns the text, so a case differs from the base
    // in that key alone. The base itself is not modified between cases.
    auto with = [&](const std::string& key, json v) {
        json b = ok;
        b[key] = std::move(v);
        return b.dump();
    };
    // Bodies are raw text, so that malformed JSON and arrays can be sent as well. A required field
    // of the wrong type, such as type 3, is answered like a missing one. A PUT that names nothing
    // but incident_no has no editable field left and answers SAVE_FAILED. Id 0 is refused as a
    // parameter, while 999 is well formed and not found.
    struct Case {
        std::string method, path, body;
        int status;
        std::string code, message;
    } cases[] = {
        {"POST", "/api/incidents", with("description", "   "), 400, "VALIDATION", kRequired},
        {"POST", "/api/incidents", with("type", ""), 400, "VALIDATION", kRequired},
        {"POST", "/api/incidents", with("occur_at", nullptr), 400, "VALIDATION", kRequired},
        {"POST", "/api/incidents", with("type", 3), 400, "VALIDATION", kRequired},
        {"POST", "/api/incidents", "[1]", 400, "BAD_REQUEST", "表单数据格式不正确"},
        {"POST", "/api/incidents", "not json", 400, "BAD_REQUEST", "表单数据格式不正确"},
        {"POST", "/api/incidents", with("occur_at", "昨天夜里"), 400, "VALIDATION", "发生时间不是有效日期时间"},
        {"POST", "/api/incidents", with("occur_at", "2026-02-30 09:00"), 400, "VALIDATION", "发生时间不是有效日期时间"},
        {"POST", "/api/incidents", with("level", "Ⅴ级"), 400, "VALIDATION", "事件等级应为 Ⅰ级、Ⅱ级、Ⅲ级 或 Ⅳ级"},
        {"POST", "/api/incidents", with("elder_id", 999), 400, "VALIDATION", "长者不存在"},
        {"POST", "/api/incidents", with("place", 12), 400, "VALIDATION", "发生地点须为文字"},
        {"POST", "/api/incidents", with("description", json::object()), 400, "VALIDATION", "事件经过格式不正确"},
        {"PUT", "/api/incidents/1", R"({"description":" "})", 400, "VALIDATION", kRequired},
        {"PUT", "/api/incidents/1", R"({"level":"二级"})", 400, "VALIDATION", "事件等级应为 Ⅰ级、Ⅱ级、Ⅲ级 或 Ⅳ级"},
        {"PUT", "/api/incidents/1", R"({"notified_at":"刚才"})", 400, "VALIDATION", "告知时间不是有效日期时间"},
        {"PUT", "/api/incidents/1", "[]", 400, "BAD_REQUEST", "表单数据格式不正确"},
        {"PUT", "/api/incidents/1", R"({"incident_no":"SJ-9999"})", 500, "SAVE_FAILED", "保存事件失败"},
        {"PUT", "/api/incidents/999", R"({"place":"x"})", 404, "NOT_FOUND", "事件不存在"},
        {"PUT", "/api/incidents/0", R"({"place":"x"})", 400, "BAD_REQUEST", "参数不合法"},
    };
    // Taken once before the loop and compared once after it, so a stray write in any of the cases
    // is caught; the trace names the request whose answer was wrong.
    json before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        expectFailure(send(c.method, c.path, c.body, nurse()), c.status, c.code, c.message);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(IncidentsApi, EditChangesTheGivenFieldsButNeverTheNumber) {
    // The number is sent along with editable fields: it is dropped without failing the request,
    // and the others are saved. Sent alone it is an error, as the refusals show.
    Reply r = put("/api/incidents/1",
                  {{"incident_no", "SJ-9999"}, {"place", "302 房"}, {"level", "Ⅰ级"}, {"handler", "张护长"}}, nurse());
    ASSERT_EQ(r.status, 200) << r.raw;
    json i = incident(1);
    EXPECT_EQ(i["incident_no"], "SJ-0001");
    EXPECT_EQ(i["place"], "302 房");
    EXPECT_EQ(i["level"], "Ⅰ级");
    EXPECT_EQ(i["handler"], "张护长");
    // Equal to the held clock, which shows that the edit stamps the row with the server's time.
    EXPECT_EQ(i["updated_at"], "2026-03-15 10:00:00");
    EXPECT_EQ(lastLog()["action"], "修改");
    EXPECT_EQ(lastLog()["after_value"], "更新事件信息");
}

TEST_F(IncidentsApi, NoticeIsOverdueForSeriousLevelsFromOneDayAfterTheEvent) {
    // Both serious incidents happened exactly 24 hours before the held time. The minor one is two
    // weeks old, so its age would make it overdue if its level did not exempt it.
    int64_t serious = report({{"level", "Ⅱ级"}, {"occur_at", "2026-03-14 10:00:00"}});
    int64_t first = report({{"level", "Ⅰ级"}, {"occur_at", "2026-03-14 10:00:00"}});
    int64_t minor = report({{"level", "Ⅲ级"}, {"occur_at", "2026-03-01 10:00:00"}});
    // Maps incident id to its flag, with the count from the stats stored under key 0, which no
    // stored incident uses. Fifty rows a page take in all nine incidents, six seeded and three
    // new.
    auto flags = [&] {
        std::map<int64_t, int> out;
        Reply r = get("/api/incidents?page_size=50", nurse());
        for (const auto& row : r.data()["list"]) out[row["id"].get<int64_t>()] = row["notice_overdue"].get<int>();
        out[0] = r.data()["stats"]["notice_overdue"].get<int>();
        return out;
    };
    // The limit lies between the second and the third case: at 10:00:00 the age is 24 hours and
    // still in time, one second later both serious incidents are overdue. The count of 2, even in
    // April, shows that none of the seeded incidents adds to it.
    struct Case {
        std::string now;
        int serious, first, minor, count;
    } cases[] = {
        {"2026-03-15 09:59:59", 0, 0, 0, 0},
        {"2026-03-15 10:00:00", 0, 0, 0, 0},  // exactly 24 hours: still in time
        {"2026-03-15 10:00:01", 1, 1, 0, 2},
        {"2026-04-20 08:00:00", 1, 1, 0, 2},
    };
    for (const auto& c : cases) {
        clock_->set(c.now, false);
        auto f = flags();
        EXPECT_EQ(f[serious], c.serious) << c.now;
        EXPECT_EQ(f[first], c.first) << c.now;
        EXPECT_EQ(f[minor], c.minor) << c.now;
        EXPECT_EQ(f[0], c.count) << c.now;
    }
    // The clock still stands at the last case, 2026-04-20, so a late notice clears the flag too;
    // the incident without one stays overdue and the count falls from 2 to 1.
    ASSERT_EQ(post(path(serious, "/notify"), {{"receiver", "李建国（儿子）"}}, nurse()).status, 200);
    auto f = flags();
    EXPECT_EQ(f[serious], 0);
    EXPECT_EQ(f[first], 1);
    EXPECT_EQ(f[0], 1);
}

TEST_F(IncidentsApi, NotificationRecordsWhoAndWhenAndAppendsTheNote) {
    int64_t id = report({{"level", "Ⅱ级"}});
    // A blank, missing or non-text receiver and an unreadable body all end in the same message, so
    // here a malformed body is not reported as BAD_REQUEST.
    for (const char* body : {R"({"receiver":"  "})", R"({"note":"电话"})", "not json", R"({"receiver":5})"})
        expectFailure(send("POST", path(id, "/notify"), body, nurse()), 400, "VALIDATION", "请填写告知对象");
    expectFailure(post(path(999, "/notify"), {{"receiver", "家属"}}, nurse()), 404, "NOT_FOUND", "事件不存在");

    ASSERT_EQ(
        post(path(id, "/notify"), {{"receiver", "李建国（儿子）"}, {"note", "电话告知，家属表示理解"}}, nurse()).status,
        200);
    json i = incident(id);
    EXPECT_EQ(i["notified_at"], "2026-03-15 10:00:00");
    EXPECT_EQ(i["notice_receiver"], "李建国（儿子）");
    // The note is added to the description behind a fixed label, and the original text stays in
    // front. Notifying does not change the status.
    EXPECT_EQ(i["description"], "走廊滑倒；告知记录：电话告知，家属表示理解");
    EXPECT_EQ(i["status"], "待处理");
    json log = lastLog();
    EXPECT_EQ(log["action"], "家属告知");
    // The log names this incident by its id, whereas the entry for a report carries its number.
    EXPECT_EQ(log["target"], std::to_string(id));
    EXPECT_EQ(log["before_value"], "未告知");
    EXPECT_EQ(log["after_value"], "已告知 李建国（儿子）");

    // Moving the clock on by 90 minutes makes the second notice distinguishable. It replaces time
    // and receiver, while a blank note leaves the description as it was, without an empty label.
    clock_->set("2026-03-15 11:30:00", false);
    ASSERT_EQ(post(path(id, "/notify"), {{"receiver", "李建华（女儿）"}, {"note", "   "}}, nurse()).status, 200);
    i = incident(id);
    EXPECT_EQ(i["notified_at"], "2026-03-15 11:30:00");
    EXPECT_EQ(i["notice_receiver"], "李建华（女儿）");
    EXPECT_EQ(i["description"], "走廊滑倒；告知记录：电话告知，家属表示理解");
    EXPECT_EQ(lastLog()["before_value"], "已告知 李建国（儿子）");
}

TEST_F(IncidentsApi, AnalysisThenClosingVerifiesTheActions) {
    int64_t id = report();
    // Taken after the report, so the new incident belongs to the baseline. Closing without an
    // action and the invalid analyses below must leave it as it is.
    json before = snapshot();
    expectFailure(post(path(id, "/close"), {{"note", "验收合格"}}, nurse()), 400, "VALIDATION",
                  "未完成原因分析与整改措施，不能闭环");
    for (const char* body : {R"({"cause":"地面湿滑"})", R"({"measure":"防滑垫","cause":" "})", "not json"})
        expectFailure(send("POST", path(id, "/action"), body, nurse()), 400, "VALIDATION",
                      "原因分析与整改措施不能为空");
    expectFailure(post(path(id, "/action"),
                       {{"cause", "地面湿滑"}, {"measure", "铺防滑垫"}, {"deadline", "2026-02-30"}}, nurse()),
                  400, "VALIDATION", "完成期限不是有效日期");
    expectFailure(post(path(999, "/action"), {{"cause", "a"}, {"measure", "b"}}, nurse()), 404, "NOT_FOUND",
                  "事件不存在");
    expectFailure(post(path(999, "/close"), json::object(), nurse()), 404, "NOT_FOUND", "事件不存在");
    EXPECT_EQ(snapshot(), before);

    ASSERT_EQ(
        post(path(id, "/action"),
             {{"cause", "地面湿滑"}, {"measure", "铺防滑垫"}, {"owner", "张护长"}, {"deadline", "2026-03-20"}}, nurse())
            .status,
        200);
    // Filing the analysis does two things to the incident: the status becomes 整改中 and the action's
    // owner becomes its handler. The action itself stays unverified until the closing.
    EXPECT_EQ(incident(id)["status"], "整改中");
    EXPECT_EQ(incident(id)["handler"], "张护长");
    EXPECT_EQ(lastLog()["after_value"], "整改责任人：张护长");
    Reply actions = get(path(id, "/actions"), nurse());
    ASSERT_EQ(actions.data().size(), 1u);
    EXPECT_EQ(actions.data()[0]["deadline"], "2026-03-20");
    EXPECT_TRUE(actions.data()[0]["verify_at"].is_null());

    // Three days later, so that closed_at and verify_at can be traced to the closing and not to
    // the report or the analysis.
    clock_->set("2026-03-18 16:00:00", false);
    ASSERT_EQ(post(path(id, "/close"), {{"note", "验收合格"}}, nurse()).status, 200);
    json i = incident(id);
    EXPECT_EQ(i["status"], "已闭环");
    EXPECT_EQ(i["closed_at"], "2026-03-18 16:00:00");
    // The closing note is appended with the same label as a notice, so both kinds of remark
    // collect in the description.
    EXPECT_EQ(i["description"], "走廊滑倒；告知记录：验收合格");
    json a = db().one("SELECT * FROM incident_action WHERE incident_id=?", {id});
    EXPECT_EQ(a["verify_at"], "2026-03-18 16:00:00");
    EXPECT_EQ(a["verifier"], nameOf("nurse"));
    json log = lastLog();
    EXPECT_EQ(log["action"], "闭环");
    EXPECT_EQ(log["before_value"], "整改中");
    EXPECT_EQ(log["after_value"], "验证闭环：验收合格");

    // An action filed after closing is kept, unverified, and the incident stays closed.
    ASSERT_EQ(
        post(path(id, "/action"), {{"cause", "复查"}, {"measure", "再培训"}, {"owner", "王护士"}}, nurse()).status,
        200);
    EXPECT_EQ(incident(id)["status"], "已闭环");
    // The later action names another owner, yet the handler stays: on a closed incident an action
    // changes neither status nor handler.
    EXPECT_EQ(incident(id)["handler"], "张护长");
    EXPECT_EQ(num("SELECT COUNT(*) FROM incident_action WHERE incident_id=? AND verify_at IS NULL", {id}), 1);
    // The count takes in verified and unverified actions alike, one of each here.
    EXPECT_EQ(get("/api/incidents?q=" + text("SELECT incident_no FROM incident WHERE id=?", {id}), nurse())
                  .data()["list"][0]["action_count"],
              2);
}

TEST_F(IncidentsApi, AnalysisAndClosingStandOrFallWhole) {
    int64_t id = report();
    // The trigger makes any update of an incident fail. Filing an analysis writes to both tables,
    // so if the new action were kept while the status change failed, the count below would be 1.
    db().exec("CREATE TRIGGER broken_incident BEFORE UPDATE ON incident BEGIN SELECT RAISE(ABORT,'磁盘已满'); END");
    expectFailure(post(path(id, "/action"), {{"cause", "a"}, {"measure", "b"}}, nurse()), 500, "SAVE_FAILED",
                  "保存原因分析失败");
    EXPECT_EQ(num("SELECT COUNT(*) FROM incident_action WHERE incident_id=?", {id}), 0);
    db().exec("DROP TRIGGER broken_incident");

    // Closing is refused while there is no action, so one has to be filed before the second
    // trigger goes in. That trigger breaks the verification of the actions, and the incident must
    // then stay open with no closing time.
    ASSERT_EQ(post(path(id, "/action"), {{"cause", "a"}, {"measure", "b"}}, nurse()).status, 200);
    db().exec(
        "CREATE TRIGGER broken_action BEFORE UPDATE ON incident_action BEGIN SELECT RAISE(ABORT,'磁盘已满'); END");
    expectFailure(post(path(id, "/close"), json::object(), nurse()), 500, "SAVE_FAILED", "事件闭环失败");
    EXPECT_EQ(incident(id)["status"], "整改中");
    EXPECT_TRUE(incident(id)["closed_at"].is_null());
}

// Four roles try the five writing routes, twenty requests in all, and the unchanged snapshot shows
// that none left a row or a log entry.
TEST_F(IncidentsApi, WritesAreGatedToTheIncidentRoles) {
    json before = snapshot();
    for (const char* who : {"caregiver", "finance", "family_md001", "rehab"}) {
        std::string t = tokenFor(who);
        // The shared body has what a notice and an analysis require, so validation cannot be the
        // reason there. It lacks the fields of a report, and 403 is still expected: the role is
        // judged before the content.
        for (auto [method, p] :
             {std::pair{"POST", "/api/incidents"}, std::pair{"PUT", "/api/incidents/1"},
              std::pair{"POST", "/api/incidents/1/notify"}, std::pair{"POST", "/api/incidents/1/action"},
              std::pair{"POST", "/api/incidents/1/close"}})
            expectFailure(send(method, p, R"({"receiver":"x","cause":"a","measure":"b"})", t), 403, "FORBIDDEN",
                          "当前角色无权执行该操作");
    }
    EXPECT_EQ(snapshot(), before);
    // The counterpart: these roles get through on one of the same routes, so the refusals above
    // are not a general failure.
    for (const char* who : {"nurse_head", "doctor", "admin"})
        EXPECT_EQ(post("/api/incidents/1/notify", {{"receiver", "家属"}}, tokenFor(who)).status, 200) << who;
}

}  // namespace
}  // namespace hw::test
