// Vital signs over HTTP against the seeded demonstration data: judging, the day list, focus,
// handling and one resident's trend.
#include <chrono>

#include "config/build_settings.h"
#include "support/api_fixture.h"
#include "support/health.h"
#include "util/clock.h"
#include "util/text.h"

namespace hw::test {
namespace {

using util::percentEncode;

// Drives the vital-sign endpoints through HTTP and compares their replies with rows read straight
// from the database. Readings come in two ways: posted, so that the server judges and numbers
// them, or inserted by a helper that sets the abnormal flag itself, which lets the list and trend
// tests choose times and flags freely. Tests that compare times pin the clock before they ask for
// the current time, and the teardown releases it. Tests that need exact counts for the week or the
// trend first delete the seeded readings.
class VitalsApi : public HealthApi {
protected:
    // Runs even when an assertion ends a test early, so tests here may pin the clock without
    // restoring it.
    void TearDown() override {
        util::useSystemClock();
        HealthApi::TearDown();
    }
    // A reading of resident 1 inserted directly: id.
    int64_t reading(const std::string& at, int abnormal, int64_t elder = 1) {
        // The flag is stored as given and nothing is judged: abnormal rows get 170/80 and the
        // others 120/80, all at 36.5. The number is built from the highest id plus one, and its T-
        // prefix keeps it apart from the TJ- numbers the server gives out.
        return db().read([&](db::Conn& c) {
            return c.insert(
                "INSERT INTO vital(record_no,elder_id,bp_sys,bp_dia,temp,measured_at,is_abnormal) "
                "VALUES('T-'||(SELECT COALESCE(MAX(id),0)+1 FROM vital),?,?,80,36.5,?,?)",
                {elder, abnormal ? 170 : 120, at, abnormal});
        });
    }
    // Sorted, so that two results compare by content whatever order the server or the query
    // returns them in.
    std::vector<int64_t> ids(const json& rows, const char* key = "id") {
        std::vector<int64_t> out;
        for (const auto& r : rows) out.push_back(r[key].get<int64_t>());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<int64_t> idsOf(const std::string& sql, const db::Args& args = {}) { return ids(db().rows(sql, args)); }
};

// ---- judging ----

TEST_F(VitalsApi, ReadingsAreJudgedAgainstTheThresholdsInForce) {
    struct Case {
        // Pressure is written as upper limits, then lower ones. A part that can't be read falls
        // back on its own: "150" sets systolic 150 and leaves diastolic at 100, so 140/99 is
        // normal, while "x/95" keeps systolic 160 and makes 159/95 abnormal. Spaces around the
        // numbers are ignored, and an unreadable temperature limit counts as 37.5.
        std::string bp, temp;  // the two settings
        // The limits differ at the edge: a pressure equal to the upper limit is already abnormal
        // (160), while a temperature of 37.5, an oxygen value of 93 and a glucose of 11.1 or 3.9
        // are still normal. Zero means not taken, so 0/0 is not judged, but systolic 120 alone is
        // judged as 120/0 and comes out low.
        json reading;
        int abnormal;
        // Findings are joined in a fixed order, pressure, temperature, oxygen, glucose, and the
        // entrant's trimmed note comes last. Temperature and glucose show one decimal, so 38.26
        // reads 38.3 and 15 reads 15.0.
        std::string note;
    } cases[] = {
        {"160/100,90/60", "37.5", {{"bp_sys", 160}, {"bp_dia", 90}}, 1, "血压 160/90 mmHg 超过阈值"},
        {"160/100,90/60", "37.5", {{"bp_sys", 159}, {"bp_dia", 99}}, 0, ""},
        {"160/100,90/60", "37.5", {{"bp_sys", 120}, {"bp_dia", 100}}, 1, "血压 120/100 mmHg 超过阈值"},
        {"160/100,90/60", "37.5", {{"bp_sys", 85}, {"bp_dia", 70}}, 1, "血压偏低 85/70 mmHg"},
        {"160/100,90/60", "37.5", {{"bp_sys", 120}, {"bp_dia", 59}}, 1, "血压偏低 120/59 mmHg"},
        {"160/100,90/60", "37.5", {{"bp_sys", 120}}, 1, "血压偏低 120/0 mmHg"},
        {"160/100,90/60", "37.5", {{"bp_sys", 0}, {"bp_dia", 0}, {"temp", 36.5}}, 0, ""},
        {"160/100,90/60",
         "37.5",
         {{"bp_sys", 170}, {"bp_dia", 55}},
         1,
         "血压 170/55 mmHg 超过阈值；血压偏低 170/55 mmHg"},
        {"160/100,90/60", "37.5", {{"temp", 37.5}}, 0, ""},
        {"160/100,90/60", "37.5", {{"temp", 37.6}}, 1, "体温 37.6℃ 超过阈值"},
        {"160/100,90/60", "37.5", {{"temp", "38"}}, 1, "体温 38.0℃ 超过阈值"},
        {"160/100,90/60", "37.5", {{"temp", 35.5}}, 0, ""},
        {"160/100,90/60", "37.5", {{"temp", 35.4}}, 1, "体温偏低 35.4℃"},
        {"160/100,90/60", "37.5", {{"spo2", 92}}, 1, "血氧 92% 低于 93%"},
        {"160/100,90/60", "37.5", {{"spo2", 1}}, 1, "血氧 1% 低于 93%"},
        {"160/100,90/60", "37.5", {{"spo2", 93}}, 0, ""},
        {"160/100,90/60", "37.5", {{"spo2", 0}, {"heart_rate", 70}}, 0, ""},
        {"160/100,90/60", "37.5", {{"glucose", 11.1}}, 0, ""},
        {"160/100,90/60", "37.5", {{"glucose", 3.9}}, 0, ""},
        {"160/100,90/60", "37.5", {{"glucose", 11.2}}, 1, "血糖 11.2 mmol/L 偏高"},
        {"160/100,90/60", "37.5", {{"glucose", 3.8}}, 1, "血糖 3.8 mmol/L 偏低"},
        {"160/100,90/60", "37.5", {{"heart_rate", 150}, {"weight", 200}}, 0, ""},  // never judged
        {"160/100,90/60", "37.5", {{"bp_sys", 120}, {"bp_dia", 80}, {"note", "饭后"}}, 0, "饭后"},
        {"160/100,90/60", "37.5", {{"spo2", 90}, {"note", " 吸氧后复测 "}}, 1, "血氧 90% 低于 93%；吸氧后复测"},
        {"160/100,90/60",
         "37.5",
         {{"bp_sys", 180}, {"bp_dia", 110}, {"temp", 38.26}, {"spo2", 88}, {"glucose", 15}, {"note", "夜间"}},
         1,
         "血压 180/110 mmHg 超过阈值；体温 38.3℃ 超过阈值；血氧 88% 低于 93%；血糖 15.0 mmol/L 偏高；夜间"},
        // The settings are read at every save.
        {"150/95,90/60", "37.5", {{"bp_sys", 150}, {"bp_dia", 80}}, 1, "血压 150/80 mmHg 超过阈值"},
        {"150/95,90/60", "37.5", {{"bp_sys", 149}, {"bp_dia", 94}}, 0, ""},
        {"abc", "37.5", {{"bp_sys", 159}, {"bp_dia", 99}}, 0, ""},
        {"abc", "37.5", {{"bp_sys", 160}, {"bp_dia", 99}}, 1, "血压 160/99 mmHg 超过阈值"},
        {"150", "37.5", {{"bp_sys", 140}, {"bp_dia", 99}}, 0, ""},
        {"150", "37.5", {{"bp_sys", 150}, {"bp_dia", 99}}, 1, "血压 150/99 mmHg 超过阈值"},
        {"x/95", "37.5", {{"bp_sys", 159}, {"bp_dia", 95}}, 1, "血压 159/95 mmHg 超过阈值"},
        {" 140 / 90 ", "37.5", {{"bp_sys", 140}, {"bp_dia", 70}}, 1, "血压 140/70 mmHg 超过阈值"},
        {"", "", {{"bp_sys", 159}, {"bp_dia", 99}, {"temp", 37.5}}, 0, ""},
        {"160/100", "38", {{"temp", 38}}, 0, ""},
        {"160/100", "38", {{"temp", 38.1}}, 1, "体温 38.1℃ 超过阈值"},
        {"160/100", "abc", {{"temp", 37.6}}, 1, "体温 37.6℃ 超过阈值"},
    };
    std::string t = tokenFor("nurse");
    for (const auto& c : cases) {
        // Both settings are written for every case, so no case inherits the limits of the one
        // before it.
        db().exec("UPDATE sys_config SET value=? WHERE key='bp_threshold'", {c.bp});
        db().exec("UPDATE sys_config SET value=? WHERE key='temp_threshold'", {c.temp});
        json body = c.reading;
        body["elder_id"] = 1;
        Reply r = post("/api/vitals", body, t);
        // Stops here on a refusal, because the lines below read fields that only a successful
        // reply has.
        ASSERT_EQ(r.status, 200) << body.dump() << " " << r.raw;
        EXPECT_EQ(r.data()["is_abnormal"], c.abnormal) << body.dump() << " with " << c.bp;
        EXPECT_EQ(r.data()["abnormal_note"], c.note) << body.dump() << " with " << c.bp;
        // The stored row must agree with the reply, as the lists read the row later.
        json row = db().one("SELECT * FROM vital WHERE record_no=?", {r.data()["record_no"]});
        EXPECT_EQ(row["is_abnormal"], c.abnormal);
        EXPECT_EQ(row["abnormal_note"], c.note);
        // The log holds a dash where there is no note to show.
        EXPECT_EQ(lastLog()["after_value"], c.note.empty() ? "-" : c.note);
    }
}

TEST_F(VitalsApi, EntryStoresTheReadingsUnderANewNumberAndTheEntrantsName) {
    // Resident and glucose are sent as text, and the time has outer spaces and no seconds: the
    // values must be stored as numbers and the time as 07:30:00.
    Reply r = post("/api/vitals",
                   {{"elder_id", "2"},
                    {"bp_sys", 128},
                    {"bp_dia", 78},
                    {"heart_rate", 72},
                    {"temp", 36.6},
                    {"spo2", 97},
                    {"glucose", "5.6"},
                    {"weight", 58.5},
                    {"measured_at", " 2025-03-04 07:30 "}},
                   tokenFor("caregiver"));
    ASSERT_EQ(r.status, 200) << r.raw;
    // Compares the whole object, so an extra field in the reply fails too. The seed ends at
    // TJ-0007, which makes this number 0008.
    EXPECT_EQ(r.data(), json({{"record_no", "TJ-0008"}, {"is_abnormal", 0}, {"abnormal_note", ""}}));
    json v = db().one("SELECT * FROM vital WHERE record_no='TJ-0008'");
    EXPECT_EQ(v["elder_id"], 2);
    EXPECT_EQ(v["bp_sys"], 128);
    EXPECT_EQ(v["heart_rate"], 72);
    EXPECT_DOUBLE_EQ(v["temp"].get<double>(), 36.6);
    EXPECT_DOUBLE_EQ(v["glucose"].get<double>(), 5.6);
    EXPECT_DOUBLE_EQ(v["weight"].get<double>(), 58.5);
    EXPECT_EQ(v["measured_at"], "2025-03-04 07:30:00");
    // The body names no operator; the name comes from the account behind the token.
    EXPECT_EQ(v["operator"], "唐桂芳");
    EXPECT_EQ(v["handled"], 0);
    // Empty until someone handles the reading, which is a separate request.
    EXPECT_TRUE(v["handled_at"].is_null());
    json log = lastLog();
    EXPECT_EQ(log["module"], "体征与健康");
    EXPECT_EQ(log["action"], "录入");
    EXPECT_EQ(log["target"], "TJ-0008");

    // Without a time the reading is measured now.
    util::setClockForTest(std::chrono::system_clock::now());
    std::string now = api::now();
    Reply later = post("/api/vitals", {{"elder_id", 1}, {"spo2", 96}, {"measured_at", ""}}, tokenFor("nurse"));
    ASSERT_EQ(later.status, 200) << later.raw;
    // The number goes on from the previous entry, although the resident is another one.
    EXPECT_EQ(later.data()["record_no"], "TJ-0009");
    EXPECT_EQ(text("SELECT measured_at FROM vital WHERE record_no='TJ-0009'"), now);
}

TEST_F(VitalsApi, EntryRefusalsChangeNothing) {
    struct Case {
        // Kept as raw text rather than json, so that a body that doesn't parse can be sent as
        // well. The cases also fix which complaint wins: the resident is asked for first.
        // Unreadable text such as "abc" counts as no measure when it stands alone, but is reported
        // by field name once another measure is present. Weight and diastolic pressure by
        // themselves don't count as a measure.
        std::string body;
        std::string message;
    } cases[] = {
        {"not json", "请选择长者"},
        {R"({"bp_sys":120})", "请选择长者"},
        {R"({"elder_id":0,"bp_sys":120})", "请选择长者"},
        {R"({"elder_id":"x","bp_sys":120})", "请选择长者"},
        {R"({"elder_id":1})", "请至少录入一项体征数据"},
        {R"({"elder_id":1,"weight":60,"bp_dia":80})", "请至少录入一项体征数据"},
        {R"({"elder_id":1,"bp_sys":"abc"})", "请至少录入一项体征数据"},
        {R"({"elder_id":1,"temp":{}})", "体温格式不正确"},
        {R"({"elder_id":1,"bp_sys":[120]})", "收缩压格式不正确"},
        {R"({"elder_id":1,"temp":36.5,"bp_sys":"abc"})", "收缩压须为数字"},
        {R"({"elder_id":1,"temp":36.5,"measured_at":"2025-02-30 08:00"})", "测量时间不是有效日期时间"},
        {R"({"elder_id":1,"temp":36.5,"measured_at":"昨天"})", "测量时间不是有效日期时间"},
        {R"({"elder_id":1,"temp":36.5,"note":5})", "备注须为文字"},
        {R"({"elder_id":1,"temp":36.5,"glucose":-1})", "血糖不能为负数"},
        {R"({"elder_id":1,"temp":36.5,"bp_dia":-80})", "舒张压不能为负数"},
        {R"({"elder_id":999,"temp":36.5})", "长者不存在"},
    };
    json before = snapshot();
    for (const auto& c : cases) {
        Reply r = send("POST", "/api/vitals", c.body, admin());
        EXPECT_EQ(r.status, 400) << c.body << " " << r.raw;
        EXPECT_EQ(r.code(), "VALIDATION") << c.body;
        // The default keeps a reply without a message from throwing, so the mismatch is reported
        // with its body.
        EXPECT_EQ(r.body.value("message", ""), c.message) << c.body;
    }
    // The body is valid, so the role alone causes the refusal.
    for (const char* who : {"family_md001", "rehab", "finance"})
        expectFailure(post("/api/vitals", {{"elder_id", 1}, {"temp", 36.5}}, tokenFor(who)), 403, "FORBIDDEN",
                      "当前角色无权执行该操作");
    // Covers the role refusals as well as the bad bodies.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(VitalsApi, HandlingRegistersTheMeasureForAbnormalRecordsOnly) {
    // Looked up by record number, since the path needs the row id.
    int64_t abnormal = num("SELECT id FROM vital WHERE record_no='TJ-0002'");
    int64_t normal = num("SELECT id FROM vital WHERE record_no='TJ-0003'");
    std::string path = "/api/vitals/" + std::to_string(abnormal) + "/handle";
    json before = snapshot();
    expectFailure(post(path, {{"note", "  "}}, admin()), 400, "VALIDATION", "请填写处置措施");
    // A body that can't be parsed is treated like a blank note.
    expectFailure(send("POST", path, "[", admin()), 400, "VALIDATION", "请填写处置措施");
    expectFailure(post("/api/vitals/" + std::to_string(normal) + "/handle", {{"note", "复测"}}, admin()), 400,
                  "VALIDATION", "仅异常体征需要处置登记");
    // An unknown id gets the same answer as a normal reading; only an id that isn't positive, as
    // in the zero below, is refused as a bad parameter.
    expectFailure(post("/api/vitals/999/handle", {{"note", "复测"}}, admin()), 400, "VALIDATION",
                  "仅异常体征需要处置登记");
    expectFailure(post("/api/vitals/0/handle", {{"note", "复测"}}, admin()), 400, "BAD_REQUEST", "参数不合法");
    expectFailure(post(path, {{"note", "复测"}}, tokenFor("family_md001")), 403, "FORBIDDEN", "当前角色无权执行该操作");
    EXPECT_EQ(snapshot(), before);

    // Pinned so that the stored handling time can be compared for equality below.
    util::setClockForTest(std::chrono::system_clock::now());
    ASSERT_EQ(post(path, {{"note", " 已通知医生 "}}, tokenFor("caregiver")).status, 200);
    json v = db().one("SELECT * FROM vital WHERE id=?", {abnormal});
    EXPECT_EQ(v["handled"], 1);
    EXPECT_EQ(v["handle_note"], "已通知医生");
    EXPECT_EQ(v["handled_at"], api::now());
    json log = lastLog();
    EXPECT_EQ(log["action"], "异常处置");
    // The target here is the row id, whereas an entry is logged under its record number.
    EXPECT_EQ(log["target"], std::to_string(abnormal));
    EXPECT_EQ(log["before_value"], "未处理");
    EXPECT_EQ(log["after_value"], "已通知医生");

    // A second handling replaces the first.
    util::setClockForTest(std::chrono::system_clock::now() + std::chrono::hours(1));
    // The clock now stands an hour later, so a handling time left over from the first call can't
    // pass the check below.
    ASSERT_EQ(post(path, {{"note", "复测正常"}}, admin()).status, 200);
    EXPECT_EQ(text("SELECT handle_note FROM vital WHERE id=?", {abnormal}), "复测正常");
    EXPECT_EQ(text("SELECT handled_at FROM vital WHERE id=?", {abnormal}), api::now());
}

// ---- the day list ----

TEST_F(VitalsApi, DayListPutsAbnormalFirstWithTheDaysStatsAndFilters) {
    Reply r = get("/api/vitals", tokenFor("nurse"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    // No date was asked for, so the reply must name the day it chose.
    EXPECT_EQ(d["date"], api::today());
    EXPECT_EQ(d["total"], 7);
    std::vector<std::string> numbers;
    for (const auto& row : d["list"]) numbers.push_back(row["record_no"]);
    // Abnormal first, each group newest first.
    EXPECT_EQ(numbers,
              (std::vector<std::string>{"TJ-0006", "TJ-0001", "TJ-0002", "TJ-0004", "TJ-0005", "TJ-0007", "TJ-0003"}));
    // The first row is TJ-0006 and the second TJ-0001, as the order above fixes, so the joined
    // resident and room columns can be checked by position.
    EXPECT_EQ(d["list"][0]["elder_name"], text("SELECT name FROM elder WHERE elder_no='LR-0007'"));
    EXPECT_EQ(d["list"][1]["room_no"], "305");
    EXPECT_EQ(d["list"][1]["care_level"], text("SELECT care_level FROM elder WHERE id=1"));
    // With seven residents for seven readings, each resident has exactly one.
    EXPECT_EQ(d["stats"], json({{"total", 7}, {"abnormal", 4}, {"unhandled", 2}, {"elders", 7}}));
    EXPECT_TRUE(d["focus"].is_array());

    // Only abnormal=1 and handled=0 narrow the list; the other values of these two leave all 7, as
    // do an empty date and a resident that is empty or zero. handled=0 returns the 2 readings that
    // the stats count as unhandled. q=%25 is an encoded percent sign and must match literally: as
    // a wildcard it would return all 7. With page_size=2 the total still counts every match, not
    // the page.
    struct Case {
        std::string query;
        int total;
    } cases[] = {
        {"abnormal=1", 4},
        {"abnormal=0", 7},
        {"abnormal=" + percentEncode("全部"), 7},
        {"handled=0", 2},
        {"handled=1", 7},
        {"elder_id=1", 1},
        {"elder_id=0", 7},
        {"elder_id=", 7},
        {"q=TJ-0004", 1},
        {"q=305", 1},
        {"q=" + percentEncode(text("SELECT name FROM elder WHERE elder_no='LR-0002'")), 1},
        {"q=%25", 0},
        {"date=2020-01-01", 0},
        {"date=", 7},
        {"page_size=2", 7},
    };
    for (const auto& c : cases) {
        Reply l = get("/api/vitals?" + c.query, admin());
        ASSERT_EQ(l.status, 200) << c.query << " " << l.raw;
        EXPECT_EQ(l.data()["total"], c.total) << c.query;
        // The stats cover the whole day whatever the filters.
        if (c.query.rfind("date=2020", 0) != 0) {
            // Skipped for the 2020 query, the one case that moves to another day.
            EXPECT_EQ(l.data()["stats"]["total"], 7) << c.query;
        }
    }
    Reply past = get("/api/vitals?date=2020-01-01", admin());
    // On a day without readings the two counts are 0, but the abnormal and unhandled figures are
    // null, so a client has to expect both.
    EXPECT_EQ(past.data()["stats"], json({{"total", 0}, {"abnormal", nullptr}, {"unhandled", nullptr}, {"elders", 0}}));
    EXPECT_EQ(past.data()["date"], "2020-01-01");
    expectFailure(get("/api/vitals?date=2025-02-30", admin()), 400, "VALIDATION", "监测日期不是有效日期");
    // A malformed resident id is a bad parameter, while the malformed date above is a validation
    // error with its own text.
    expectFailure(get("/api/vitals?elder_id=abc", admin()), 400, "BAD_REQUEST", "参数不合法");

    // A caregiver with a floor sees that floor only.
    int64_t onFloor =
        num("SELECT COUNT(*) FROM vital v JOIN elder e ON e.id=v.elder_id JOIN room r ON r.id=e.room_id "
            "WHERE r.floor='3 楼东区'");
    // The expected count has no date condition, which works because all the seeded readings belong
    // to today.
    EXPECT_EQ(get("/api/vitals", tokenFor("caregiver")).data()["total"], onFloor);
}

// The day is a range on measured_at and focus narrows by the same column first: both must give the
// rows of the day's text and of date() on every reading.
TEST_F(VitalsApi, DayRangeAndFocusGiveTheSameRowsAsTheTextTests) {
    using namespace std::chrono;
    // 2025-03-10 12:00 local time.
    std::tm tm{};
    // Years count from 1900 and months from 0, so 125 and 2 mean March 2025.
    tm.tm_year = 125;
    tm.tm_mon = 2;
    tm.tm_mday = 10;
    tm.tm_hour = 12;
    // Lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    util::setClockForTest(system_clock::from_time_t(std::mktime(&tm)));
    ASSERT_EQ(api::today(), "2025-03-10");
    // Leaves only the readings below, so the counts are exact.
    db().exec("DELETE FROM vital");
    // Times sit on both sides of midnight around March 5 and around March 3, the first day of the
    // week that counts. The bare "2025-03-05" sorts before "2025-03-05 00:00:00", so a range that
    // started at midnight written out in full would lose it.
    for (const char* at :
         {"2025-03-04 23:59:59", "2025-03-05", "2025-03-05 00:00:00", "2025-03-05 10:00:00", "2025-03-05 23:59:59",
          "2025-03-06 00:00:00", "2025-03-02 23:59:59", "2025-03-03 00:00:00", "2025-03-03 00:00:01"})
        reading(at, 1);
    for (const char* at : {"2025-03-02 08:00:00", "2025-03-04 08:00:00", "2025-03-09 08:00:00"}) reading(at, 1, 2);
    for (const char* at : {"2025-03-02 08:00:00", "2025-03-01 08:00:00", "2025-03-02 23:00:00"}) reading(at, 1, 3);
    // Resident 4 has enough readings in the week, but all are normal, so they must not count.
    for (const char* at : {"2025-03-08 08:00:00", "2025-03-09 08:00:00", "2025-03-10 08:00:00"}) reading(at, 0, 4);
    reading("2025-03-05 09:00:00", 0, 4);

    // Takes in the neighbouring days, to catch a reading that slips over an edge, and March 7,
    // which has none.
    for (const char* day : {"2025-03-05", "2025-03-04", "2025-03-06", "2025-03-03", "2025-03-07"}) {
        // The large page keeps the whole day on one page, so the ids can be compared completely.
        Reply r = get(std::string("/api/vitals?page_size=200&date=") + day, admin());
        ASSERT_EQ(r.status, 200) << r.raw;
        auto expected = idsOf("SELECT id FROM vital WHERE substr(measured_at,1,10)=?", {day});
        EXPECT_EQ(ids(r.data()["list"]), expected) << day;
        EXPECT_EQ(r.data()["stats"]["total"], expected.size()) << day;
    }

    json focus = get("/api/vitals", admin()).data()["focus"];
    // The slower reference: date() is applied to every reading. Seven days before March 10 is
    // March 3, and that day counts from its first second.
    json expected = db().rows(
        "SELECT elder_id,COUNT(*) AS times FROM vital WHERE is_abnormal=1 "
        "AND date(measured_at)>=date('now','localtime','-7 days') GROUP BY elder_id HAVING COUNT(*)>=3 "
        "ORDER BY elder_id");
    ASSERT_EQ(focus.size(), expected.size()) << focus.dump();
    // Also guards the focus[0] lines below against an empty list.
    ASSERT_EQ(focus.size(), 1u) << focus.dump();  // resident 1; resident 2 has two in the week, 3 none, 4 normal
    EXPECT_EQ(focus[0]["elder_id"], 1);
    EXPECT_EQ(focus[0]["times"], expected[0]["times"]);
    // Resident 1 has nine readings, and only the one from March 2 at 23:59:59 is too old.
    EXPECT_EQ(focus[0]["times"], 8);
    EXPECT_EQ(focus[0]["room_no"], "305");
    EXPECT_EQ(focus[0]["elder_name"], text("SELECT name FROM elder WHERE id=1"));

    // The focus list follows the scope, whatever the list's date.
    EXPECT_EQ(get("/api/vitals?date=2020-01-01", admin()).data()["focus"].size(), 1u);
    std::string floor = text("SELECT r.floor FROM elder e JOIN room r ON r.id=e.room_id WHERE e.id=1");
    // The altered floor name matches no room of this resident, so the caregiver's scope no longer
    // includes them.
    db().exec("UPDATE sys_user SET floor=? WHERE username='caregiver'", {floor + "x"});
    // Logs in after the change, so the session starts with the new floor.
    std::string other = login("caregiver", config::kInitialStaffPassword);
    EXPECT_EQ(get("/api/vitals", other).data()["focus"].size(), 0u);
}

// ---- one resident's trend ----

TEST_F(VitalsApi, TrendListsOneResidentsReadingsInTimeOrderWithBoundsAndMarks) {
    using namespace std::chrono;
    // Keeps the day fixed, so the test gives the same result when it runs across midnight.
    util::setClockForTest(system_clock::now());
    db().exec("DELETE FROM vital");
    std::string t = api::today();
    // Lets the database do the date arithmetic, so month and year ends come out right: day(3,
    // "07:00:00") is seven o'clock three days ago.
    auto day = [&](int back, const char* time) {
        return db().scalar("SELECT date(?, ?)", {t, "-" + std::to_string(back) + " days"}).get<std::string>() + " " +
               time;
    };
    reading(day(30, "08:00:00"), 0);  // outside the default 30 days
    // The window counts today as one of its days, so 30 days reach back 29 and this is the oldest
    // reading inside.
    reading(day(29, "08:00:00"), 1);
    reading(day(3, "20:00:00"), 0);
    // Inserted after the evening reading of the same day, so sorting by id instead of by time
    // would give the wrong order.
    int64_t early = reading(day(3, "07:00:00"), 0);
    reading(day(1, "08:00:00"), 1, 2);  // another resident
    // Changes the values but leaves the stored flag at 0, which lets the test tell the flag from
    // the marks.
    db().exec("UPDATE vital SET spo2=90,temp=35.2,glucose=12 WHERE id=?", {early});

    Reply r = get("/api/vitals/trend?elder_id=1", tokenFor("nurse"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data();
    EXPECT_EQ(d["elder_id"], 1);
    EXPECT_EQ(d["elder_name"], text("SELECT name FROM elder WHERE id=1"));
    EXPECT_EQ(d["days"], 30);
    // The helper adds a space even before an empty time, hence the cut to ten characters.
    EXPECT_EQ(d["from"], day(29, "").substr(0, 10));
    EXPECT_EQ(d["thresholds"], json({{"bp_sys", 160},
                                     {"bp_dia", 100},
                                     {"bp_sys_low", 90},
                                     {"bp_dia_low", 60},
                                     {"temp", 37.5},
                                     {"temp_low", 35.5},
                                     {"spo2_low", 93},
                                     {"glucose", 11.1},
                                     {"glucose_low", 3.9}}));
    // One array per measure, in time order; a measure not taken is a gap.
    const json& rd = d["readings"];
    // Leaves out the reading from 30 days back and the one of resident 2.
    EXPECT_EQ(d["count"], 3);
    EXPECT_EQ(rd["measured_at"], json({day(29, "08:00:00"), day(3, "07:00:00"), day(3, "20:00:00")}));
    EXPECT_EQ(rd["bp_sys"], json({170, 120, 120}));
    EXPECT_EQ(rd["bp_dia"], json({80, 80, 80}));
    EXPECT_EQ(rd["temp"], json({36.5, 35.2, 36.5}));
    // A measure that wasn't taken keeps its place as null, so that index i means the same reading
    // in every array.
    EXPECT_EQ(rd["spo2"], json({nullptr, 90, nullptr}));
    EXPECT_EQ(rd["glucose"], json({nullptr, 12.0, nullptr}));
    EXPECT_EQ(rd["heart_rate"], json({nullptr, nullptr, nullptr}));
    // The flag comes back as stored: the middle reading says 0 although three of its values are
    // out of bounds.
    EXPECT_EQ(rd["is_abnormal"], json({1, 0, 0}));
    EXPECT_EQ(rd["abnormal_note"], json({"", "", ""}));
    // Marks follow from the values and the bounds: 170 reaches 160, and in the middle reading 35.2
    // is under 35.5, 90 under 93 and 12 over 11.1. A reading within bounds gets an empty list, not
    // null.
    EXPECT_EQ(rd["marks"], json({json({"bp"}), json({"temp", "spo2", "glucose"}), json::array()}));
    EXPECT_FALSE(rd.contains("operator"));

    auto count = [&](const std::string& q) {
        return get("/api/vitals/trend?elder_id=1" + q, admin()).data()["count"].get<size_t>();
    };
    // One more day brings in the reading from 30 days back. Four days are today and the three
    // before, which hold two readings, and today alone has none. An empty value means the default
    // of 30.
    EXPECT_EQ(count("&days=31"), 4u);
    EXPECT_EQ(count("&days=4"), 2u);
    EXPECT_EQ(count("&days=1"), 0u);
    EXPECT_EQ(count("&days=365"), 4u);
    EXPECT_EQ(count("&days="), 3u);

    // The bounds follow the settings.
    db().exec("UPDATE sys_config SET value='150/95,90/60' WHERE key='bp_threshold'");
    EXPECT_EQ(get("/api/vitals/trend?elder_id=1", admin()).data()["thresholds"]["bp_sys"], 150);

    // No readings: an empty list.
    Reply none = get("/api/vitals/trend?elder_id=3", admin());
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(none.data()["count"], 0);
    // Still an array when nothing was found, so a client can loop over it without a null check.
    EXPECT_EQ(none.data()["readings"]["measured_at"], json::array());
}

TEST_F(VitalsApi, TrendRefusals) {
    for (const char* q : {"", "elder_id=", "elder_id=0", "elder_id=abc", "elder_id=-1"})
        expectFailure(get(std::string("/api/vitals/trend?") + q, admin()), 400, "VALIDATION", "请选择长者");
    // Both ends lie just outside the range; 1 and 365 themselves are accepted in the test above.
    // Fractions and text get the same message.
    for (const char* q : {"&days=0", "&days=366", "&days=abc", "&days=-5", "&days=1.5"})
        expectFailure(get(std::string("/api/vitals/trend?elder_id=1") + q, admin()), 400, "VALIDATION",
                      "天数须在 1—365 之间");
    // The id is well formed here, so the answer is not found rather than a request to choose a
    // resident.
    expectFailure(get("/api/vitals/trend?elder_id=999", admin()), 404, "NOT_FOUND", "长者档案不存在");

    // A family account reads its own resident's trend only.
    std::string family = tokenFor("family_md001");
    EXPECT_EQ(get("/api/vitals/trend?elder_id=1", family).status, 200);
    expectFailure(get("/api/vitals/trend?elder_id=2", family), 403, "FORBIDDEN", "只能查看绑定长者的体征记录");
    // A resident who doesn't exist gets the same refusal as somebody else's, so the reply doesn't
    // tell a family which ids are in use.
    expectFailure(get("/api/vitals/trend?elder_id=999", family), 403, "FORBIDDEN", "只能查看绑定长者的体征记录");

    // A caregiver with a floor reaches that floor's residents only.
    int64_t away =
        num("SELECT e.id FROM elder e JOIN room r ON r.id=e.room_id WHERE r.floor<>'3 楼东区' AND e.is_deleted=0 "
            "ORDER BY e.id LIMIT 1");
    // The floor text must equal the one on the caregiver's seeded account, or the two lookups no
    // longer stand for inside and outside the scope.
    int64_t near =
        num("SELECT e.id FROM elder e JOIN room r ON r.id=e.room_id WHERE r.floor='3 楼东区' ORDER BY e.id LIMIT 1");
    std::string care = tokenFor("caregiver");
    EXPECT_EQ(get("/api/vitals/trend?elder_id=" + std::to_string(near), care).status, 200);
    // Outside the floor the answer is the same as for an unknown resident, unlike the refusal a
    // family account gets.
    expectFailure(get("/api/vitals/trend?elder_id=" + std::to_string(away), care), 404, "NOT_FOUND", "长者档案不存在");
    // Sent without a token, so the login check answers although the resident is valid.
    expectFailure(get("/api/vitals/trend?elder_id=1"), 401, "UNAUTHORIZED", "登录已失效，请重新登录");
}

}  // namespace
}  // namespace hw::test
