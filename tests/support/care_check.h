#pragma once
// The care-record invariants, checked straight on the database, and the fixture that checks them
// after every care test.
#include <chrono>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database/db.h"
#include "support/api_fixture.h"
#include "util/clock.h"

namespace hw::test {

// Every broken rule as a sentence; empty when the invariants hold:
// - a supplementary record (is_supplement 1) is numbered "<task>-B<n>" after a task that exists and
//   is "已补录", and every "已补录" task has exactly one: a task has one outcome at most;
// - a task "已完成" has its execution time and operator;
// - the care-workload summaries hold exactly the counts of the tasks they summarise.
inline std::vector<std::string> careViolations(db::Database& d) {
    auto text = [](const json& v) -> std::string { return v.is_string() ? v.get<std::string>() : ""; };
    std::vector<std::string> out;
    std::map<std::string, json> byNo;
    std::map<std::string, int> supplements;
    json tasks = d.rows("SELECT task_no,status,exec_at,operator,is_supplement FROM care_task ORDER BY id");
    for (const auto& t : tasks) byNo[text(t["task_no"])] = t;
    for (const auto& t : tasks) {
        std::string no = text(t["task_no"]), status = text(t["status"]);
        if (status == "已完成" && (text(t["exec_at"]).empty() || text(t["operator"]).empty()))
            out.push_back(no + ": 已完成 without its time or operator");
        if (t["is_supplement"] != 1) continue;
        size_t cut = no.rfind("-B");
        auto original = cut == std::string::npos ? byNo.end() : byNo.find(no.substr(0, cut));
        if (original == byNo.end()) {
            out.push_back(no + ": a supplementary record of no task");
            continue;
        }
        ++supplements[original->first];
        if (text(original->second["status"]) != "已补录") out.push_back(no + ": its task is not 已补录");
    }
    for (const auto& t : tasks) {
        std::string no = text(t["task_no"]);
        if (text(t["status"]) == "已补录" && supplements[no] != 1)
            out.push_back(no + ": 已补录 with " + std::to_string(supplements[no]) + " supplementary records");
    }
    // The summaries against their definition: tasks "已完成" or "已补录" with an operator.
    const char* counted =
        " FROM care_task WHERE status IN ('已完成','已补录') AND operator IS NOT NULL AND operator<>''";
    json perElder = d.rows(std::string("SELECT substr(task_date,1,7) AS m,operator AS o,elder_id AS e,COUNT(*) AS done,"
                                       "SUM(CASE WHEN is_supplement=1 THEN 1 ELSE 0 END) AS supplement,"
                                       "SUM(CASE WHEN instr(remark,'超时确认')>0 THEN 1 ELSE 0 END) AS late") +
                           counted + " GROUP BY m,o,e ORDER BY m,o,e");
    json perDay =
        d.rows(std::string("SELECT substr(task_date,1,7) AS m,operator AS o,task_date AS day,COUNT(*) AS tasks") +
               counted + " GROUP BY m,o,day ORDER BY m,o,day");
    if (perElder != d.rows("SELECT month AS m,operator AS o,elder_id AS e,done,supplement,late FROM care_work_elder "
                           "ORDER BY m,o,e"))
        out.push_back("care_work_elder differs from the tasks it counts");
    json perStatus = d.rows(
        "SELECT task_date AS day,status AS s,is_supplement AS k,COUNT(*) AS tasks FROM care_task "
        "GROUP BY day,s,k ORDER BY day,s,k");
    if (perStatus != d.rows("SELECT task_date AS day,status AS s,is_supplement AS k,tasks FROM care_task_day "
                            "ORDER BY day,s,k"))
        out.push_back("care_task_day differs from the tasks it counts");
    if (perDay != d.rows("SELECT month AS m,operator AS o,task_date AS day,tasks FROM care_work_day ORDER BY m,o,day"))
        out.push_back("care_work_day differs from the tasks it counts");
    return out;
}

// The care fixture: after every test the invariants hold and the program's clock is the system's.
class CareApi : public ApiFixture {
protected:
    void TearDown() override {
        util::useSystemClock();
        if (db_) {
            EXPECT_EQ(careViolations(db()), std::vector<std::string>{});
        }
        ApiFixture::TearDown();
    }

    // The program's clock (and SQLite's 'now') reads the local time "YYYY-MM-DD HH:MM:SS".
    static void setClock(const std::string& local) {
        std::tm tm{};
        tm.tm_year = std::stoi(local.substr(0, 4)) - 1900;
        tm.tm_mon = std::stoi(local.substr(5, 2)) - 1;
        tm.tm_mday = std::stoi(local.substr(8, 2));
        tm.tm_hour = std::stoi(local.substr(11, 2));
        tm.tm_min = std::stoi(local.substr(14, 2));
        tm.tm_sec = std::stoi(local.substr(17, 2));
        tm.tm_isdst = -1;
        util::setClockForTest(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
    }

    // The keys of `want` as `row` holds them: a row's fields compared in one expectation.
    static json fieldsOf(const json& row, const json& want) {
        json out = json::object();
        for (const auto& [key, value] : want.items()) out[key] = row.contains(key) ? row[key] : json();
        return out;
    }
    // The newest operation-log row against the module, action, target, before and after it should hold.
    void expectLastLog(const std::string& module, const std::string& action, const std::string& target,
                       const std::string& before, const std::string& after) {
        json want = {{"module", module},
                     {"action", action},
                     {"target", target},
                     {"before_value", before},
                     {"after_value", after}};
        EXPECT_EQ(fieldsOf(lastLog(), want), want);
    }

    json task(int64_t id) { return db().one("SELECT * FROM care_task WHERE id=?", {id}); }
    json plan(int64_t id) { return db().one("SELECT * FROM care_plan WHERE id=?", {id}); }
    // The id of the task numbered `no` (0 when none).
    int64_t taskId(const std::string& no) { return num("SELECT id FROM care_task WHERE task_no=?", {no}); }
};

}  // namespace hw::test
