// Vital signs: entry judged against the thresholds in force, the day list with its focus list of
// residents with repeated abnormal readings, the handling of an abnormal reading, and one resident's
// trend over a number of days.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "api/access.h"
#include "api/routes.h"
#include "api/server.h"

namespace hw::api {

namespace {

constexpr std::string_view kModule = "体征与健康";

// Fixed bounds; only the high blood-pressure and temperature thresholds are settings.
constexpr int64_t kSysLow = 90, kDiaLow = 60, kSpo2Low = 93;
constexpr double kTempLow = 35.5, kGlucoseHigh = 11.1, kGlucoseLow = 3.9;

const Columns kVitalColumns = {
    {"bp_sys", Kind::Integer, "收缩压"},
    {"bp_dia", Kind::Integer, "舒张压"},
    {"heart_rate", Kind::Integer, "心率"},
    {"spo2", Kind::Integer, "血氧"},
    {"temp", Kind::Real, "体温"},
    {"glucose", Kind::Real, "血糖"},
    {"weight", Kind::Real, "体重"},
    {"note", Kind::Text, "备注"},
    {"measured_at", Kind::DateTime, "测量时间"},
};

struct Thresholds {
    int64_t sys = 160;
    int64_t dia = 100;
    double temp = 37.5;
};

// A decimal number written out in full ("37.5", "-1", "3e1"); nothing else reads.
std::optional<double> decimal(const std::string& text) {
    std::string t = trim(text);
    if (t.empty() || t.find_first_not_of("0123456789.+-eE") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// The thresholds as the settings stand now; a setting that does not read keeps its default.
// bp_threshold: the text before the first "," is "systolic/diastolic".
Thresholds vitalThresholds(Conn& tx) {
    Thresholds t;
    for (const auto& row : tx.rows("SELECT key,value FROM sys_config WHERE key IN ('bp_threshold','temp_threshold')")) {
        std::string value = textOf(row["value"]);
        if (row["key"] == "temp_threshold") {
            if (auto d = decimal(value)) t.temp = *d;
            continue;
        }
        std::string high = value.substr(0, value.find(','));
        size_t slash = high.find('/');
        if (auto v = util::parseInteger(high.substr(0, slash))) t.sys = *v;
        if (slash != std::string::npos) {
            std::string rest = high.substr(slash + 1);
            if (auto v = util::parseInteger(rest.substr(0, rest.find('/')))) t.dia = *v;
        }
    }
    return t;
}

json thresholdsJson(const Thresholds& t) {
    return {{"bp_sys", t.sys},       {"bp_dia", t.dia},         {"bp_sys_low", kSysLow},
            {"bp_dia_low", kDiaLow}, {"temp", t.temp},          {"temp_low", kTempLow},
            {"spo2_low", kSpo2Low},  {"glucose", kGlucoseHigh}, {"glucose_low", kGlucoseLow}};
}

struct Reading {
    int64_t sys = 0, dia = 0, heartRate = 0, spo2 = 0;
    double temp = 0, glucose = 0, weight = 0;
};

// A number field: a JSON number or a numeric text, else 0; a structure is refused.
double realField(const json& body, std::string_view key, std::string_view label) {
    const json& v = field(body, key);
    if (v.is_object() || v.is_array()) fail(400, "VALIDATION", std::string(label) + "格式不正确");
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return decimal(v.get<std::string>()).value_or(0);
    return 0;
}

struct Judgement {
    std::vector<std::string> findings;
    std::vector<std::string> measures;  // "bp", "temp", "spo2", "glucose": the readings beyond a bound
};

Judgement judge(const Reading& r, const Thresholds& t) {
    Judgement j;
    auto add = [&](std::string text, const char* measure) {
        j.findings.push_back(std::move(text));
        if (j.measures.empty() || j.measures.back() != measure) j.measures.push_back(measure);
    };
    if (r.sys >= t.sys || r.dia >= t.dia) add(fmt::format("血压 {}/{} mmHg 超过阈值", r.sys, r.dia), "bp");
    // A systolic value without a diastolic one counts as low: the missing 0 is below the bound.
    if (r.sys > 0 && (r.sys < kSysLow || r.dia < kDiaLow)) add(fmt::format("血压偏低 {}/{} mmHg", r.sys, r.dia), "bp");
    if (r.temp > t.temp) add(fmt::format("体温 {:.1f}℃ 超过阈值", r.temp), "temp");
    if (r.temp > 0 && r.temp < kTempLow) add(fmt::format("体温偏低 {:.1f}℃", r.temp), "temp");
    if (r.spo2 >= 1 && r.spo2 < kSpo2Low) add(fmt::format("血氧 {}% 低于 {}%", r.spo2, kSpo2Low), "spo2");
    if (r.glucose > kGlucoseHigh) add(fmt::format("血糖 {:.1f} mmol/L 偏高", r.glucose), "glucose");
    if (r.glucose > 0 && r.glucose < kGlucoseLow) add(fmt::format("血糖 {:.1f} mmol/L 偏低", r.glucose), "glucose");
    return j;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += "；";
        out += p;
    }
    return out;
}

// ---- the day list ----

void listVitals(Ctx& c) {
    refuseFamily(c);
    std::string day = c.day("date", "监测日期");
    // The day as a range on the column, so the index on measured_at finds it.
    const std::string dayRange = " AND v.measured_at>=? AND v.measured_at<date(?,'+1 day')";
    Where w;
    w.add(dayRange, {day, day});
    // "+" keeps the planner on the day's range: through the flag indexes it would visit every abnormal
    // reading of all years.
    if (c.query("abnormal") == "1") w.add(" AND +v.is_abnormal=1");
    if (c.query("handled") == "0") w.add(" AND +v.is_abnormal=1 AND +v.handled=0");
    std::string elder = trim(c.query("elder_id"));
    if (!elder.empty() && elder != "0") {
        auto id = parsePositive(elder);
        if (!id) fail(400, "BAD_REQUEST", "参数不合法");
        w.add(" AND v.elder_id=?", {*id});
    }
    w.like({"e.name", "r.room_no", "v.record_no"}, c.query("q"));
    auto [scope, scopeArgs] = elderScope(c);
    w.add(scope, scopeArgs);

    Page p = c.page();
    json data = c.read("查询体征记录失败", [&](Conn& tx) {
        json d = listPage(tx,
                          "SELECT v.*,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no,"
                          "COALESCE(e.care_level,'') AS care_level",
                          "vital v LEFT JOIN elder e ON e.id=v.elder_id LEFT JOIN room r ON r.id=e.room_id", w,
                          "v.is_abnormal DESC,v.measured_at DESC,v.id DESC", p);
        d["date"] = day;
        d["stats"] = tx.one(
            "SELECT COUNT(*) AS total,SUM(v.is_abnormal=1) AS abnormal,SUM(v.is_abnormal=1 AND v.handled=0) AS "
            "unhandled,COUNT(DISTINCT v.elder_id) AS elders FROM vital v WHERE 1=1" +
                dayRange,
            {day, day});
        // Three or more abnormal readings measured on or after the day a week ago. The range on the
        // column narrows to the week before date() tests each reading; the planner, knowing nothing of
        // the data, would rather walk every abnormal reading in resident order for the grouping.
        d["focus"] = tx.rows(
            "SELECT v.elder_id,COALESCE(e.name,'') AS elder_name,COALESCE(r.room_no,'') AS room_no,COUNT(*) AS times "
            "FROM vital v INDEXED BY idx_vital_abnormal_time LEFT JOIN elder e ON e.id=v.elder_id "
            "LEFT JOIN room r ON r.id=e.room_id "
            "WHERE v.is_abnormal=1 AND v.measured_at>=date('now','localtime','-7 days') "
            "AND date(v.measured_at)>=date('now','localtime','-7 days')" +
                scope + " GROUP BY v.elder_id HAVING COUNT(*)>=3 ORDER BY times DESC,v.elder_id",
            scopeArgs);
        return d;
    });
    c.ok(data);
}

// ---- entry and handling ----

void createVital(Ctx& c) {
    json b = c.bodyOrNull();
    int64_t elderId = intField(b, "elder_id", "长者");
    if (elderId < 1) fail(400, "VALIDATION", "请选择长者");
    Reading r;
    r.sys = intField(b, "bp_sys", "收缩压");
    r.dia = intField(b, "bp_dia", "舒张压");
    r.heartRate = intField(b, "heart_rate", "心率");
    r.spo2 = intField(b, "spo2", "血氧");
    r.temp = realField(b, "temp", "体温");
    r.glucose = realField(b, "glucose", "血糖");
    r.weight = realField(b, "weight", "体重");
    // Weight and the diastolic pressure alone are no vital-sign record.
    if (r.sys <= 0 && r.heartRate <= 0 && r.spo2 <= 0 && r.temp <= 0 && r.glucose <= 0)
        fail(400, "VALIDATION", "请至少录入一项体征数据");
    checkColumns(b, kVitalColumns);
    for (const auto& col : kVitalColumns)
        if ((col.kind == Kind::Integer || col.kind == Kind::Real) && realField(b, col.name, col.label) < 0)
            fail(400, "VALIDATION", std::string(col.label) + "不能为负数");
    std::string measuredAt = textOr(b, "measured_at", now());
    if (measuredAt.size() == 16) measuredAt += ":00";
    std::string note = textField(b, "note");

    json saved = c.write("保存体征记录失败", [&](Conn& tx) {
        requireRow(tx, "SELECT 1 FROM elder WHERE id=? AND is_deleted=0", {elderId}, "长者不存在", 400);
        Judgement j = judge(r, vitalThresholds(tx));
        int abnormal = j.findings.empty() ? 0 : 1;
        if (!note.empty()) j.findings.push_back(note);
        std::string abnormalNote = joined(j.findings);
        std::string no = documentNumber(tx, "vital", "TJ", 4);
        tx.insert(
            "INSERT INTO vital(record_no,elder_id,bp_sys,bp_dia,heart_rate,temp,spo2,glucose,weight,measured_at,"
            "is_abnormal,abnormal_note,operator) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
            {no, elderId, r.sys, r.dia, r.heartRate, r.temp, r.spo2, r.glucose, r.weight, measuredAt, abnormal,
             abnormalNote, c.session().Name});
        return json{{"record_no", no}, {"is_abnormal", abnormal}, {"abnormal_note", abnormalNote}};
    });
    c.audit(kModule, "录入", textOf(saved["record_no"]), "", textOf(saved["abnormal_note"]));
    c.ok(saved);
}

void handleVital(Ctx& c) {
    int64_t id = c.pathID();
    std::string note = textField(c.bodyOrNull(), "note", "处置措施");
    if (note.empty()) fail(400, "VALIDATION", "请填写处置措施");
    c.write("保存处置记录失败", [&](Conn& tx) {
        // A later handling replaces the earlier note and time.
        if (tx.exec("UPDATE vital SET handled=1,handle_note=?,handled_at=? WHERE id=? AND is_abnormal=1",
                    {note, now(), id}) == 0)
            fail(400, "VALIDATION", "仅异常体征需要处置登记");
    });
    c.audit(kModule, "异常处置", std::to_string(id), "未处理", note);
    c.ok();
}

// ---- one resident's trend ----

void vitalTrend(Ctx& c) {
    auto elderId = parsePositive(trim(c.query("elder_id")));
    if (!elderId) fail(400, "VALIDATION", "请选择长者");
    int64_t days = 30;
    if (std::string d = trim(c.query("days")); !d.empty()) {
        auto v = parsePositive(d);
        if (!v || *v > 365) fail(400, "VALIDATION", "天数须在 1—365 之间");
        days = *v;
    }
    requireOwnResident(c, *elderId, "只能查看绑定长者的体征记录");
    auto [scope, scopeArgs] = elderScope(c);
    Args elderArgs{*elderId};
    elderArgs.insert(elderArgs.end(), scopeArgs.begin(), scopeArgs.end());

    c.ok(c.read("查询体征趋势失败", [&](Conn& tx) {
        json e = requireRow(tx,
                            "SELECT e.id,e.name FROM elder e LEFT JOIN room r ON r.id=e.room_id "
                            "WHERE e.id=? AND e.is_deleted=0" +
                                scope,
                            elderArgs, "长者档案不存在");
        Thresholds t = vitalThresholds(tx);
        // The last `days` calendar days, today included.
        std::string from = textOf(tx.scalar("SELECT date('now','localtime',?)", {fmt::format("-{} days", days - 1)}));
        // One array per measure, as a chart draws them; a measure not taken (0) is a gap, not a zero.
        json at = json::array(), sys = json::array(), dia = json::array(), heartRate = json::array(),
             temp = json::array(), spo2 = json::array(), glucose = json::array(), abnormal = json::array(),
             notes = json::array(), marks = json::array();
        auto measured = [](auto v) { return v > 0 ? json(v) : json(nullptr); };
        tx.each(
            "SELECT measured_at,bp_sys,bp_dia,heart_rate,temp,spo2,glucose,is_abnormal,abnormal_note FROM vital "
            "WHERE elder_id=? AND measured_at>=? ORDER BY measured_at,id",
            {*elderId, from}, [&](const db::Row& row) {
                Reading r;
                r.sys = row.integer(1);
                r.dia = row.integer(2);
                r.heartRate = row.integer(3);
                r.temp = row.real(4);
                r.spo2 = row.integer(5);
                r.glucose = row.real(6);
                at.push_back(std::string(row.text(0)));
                sys.push_back(measured(r.sys));
                dia.push_back(measured(r.dia));
                heartRate.push_back(measured(r.heartRate));
                temp.push_back(measured(r.temp));
                spo2.push_back(measured(r.spo2));
                glucose.push_back(measured(r.glucose));
                abnormal.push_back(row.integer(7));
                notes.push_back(std::string(row.text(8)));
                // The readings beyond the bounds in force now, marked on the chart beside its bound lines.
                marks.push_back(judge(r, t).measures);
                return true;
            });
        size_t count = at.size();
        return json{{"elder_id", e["id"]},
                    {"elder_name", e["name"]},
                    {"days", days},
                    {"from", from},
                    {"thresholds", thresholdsJson(t)},
                    {"count", count},
                    {"readings",
                     {{"measured_at", std::move(at)},
                      {"bp_sys", std::move(sys)},
                      {"bp_dia", std::move(dia)},
                      {"heart_rate", std::move(heartRate)},
                      {"temp", std::move(temp)},
                      {"spo2", std::move(spo2)},
                      {"glucose", std::move(glucose)},
                      {"is_abnormal", std::move(abnormal)},
                      {"abnormal_note", std::move(notes)},
                      {"marks", std::move(marks)}}}};
    }));
}

}  // namespace

void registerVitalsRoutes(Server& s) {
    s.get("/vitals", session(), listVitals);
    s.get("/vitals/trend", session(), vitalTrend);
    s.post("/vitals", gate("vitals"), createVital);
    s.post("/vitals/:id/handle", gate("vitals"), handleVital);
}

}  // namespace hw::api
