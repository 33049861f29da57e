#pragma once
// The rules the program's data keep whatever its users do, checked straight on the database: by the
// API tests after each test, by the soak suite after every kill, by the generator after its load.
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "database/db.h"

namespace hw::test {

using json = nlohmann::json;

// Every broken rule as a sentence; empty when the invariant holds:
// - a bed with an occupant is "在住" (or "预留" after bed editing), has an assignment date, and its
//   resident exists, is not removed, and names this bed and its room;
// - a bed without an occupant has a free state and no assignment date;
// - no resident holds two beds;
// - a current resident (not removed, not moved out) whose bed_id is set is held by that bed, so no two
//   current residents share a bed.
inline std::vector<std::string> occupancyViolations(db::Database& d) {
    auto num = [](const json& v) -> int64_t { return v.is_number_integer() ? v.get<int64_t>() : 0; };
    auto text = [](const json& v) -> std::string { return v.is_string() ? v.get<std::string>() : ""; };
    std::vector<std::string> out;
    json beds = d.rows("SELECT id,room_id,status,elder_id,assign_date FROM bed ORDER BY id");
    json elders = d.rows("SELECT id,room_id,bed_id,status,is_deleted FROM elder ORDER BY id");
    std::map<int64_t, json> elderById, bedById;
    for (const auto& e : elders) elderById[num(e["id"])] = e;
    for (const auto& b : beds) bedById[num(b["id"])] = b;

    std::set<int64_t> holders;
    for (const auto& b : beds) {
        int64_t bed = num(b["id"]), holder = num(b["elder_id"]);
        std::string status = text(b["status"]);
        std::string where = "bed " + std::to_string(bed) + ": ";
        if (holder > 0) {
            if (status != "在住" && status != "预留") out.push_back(where + "occupied but " + status);
            if (text(b["assign_date"]).empty()) out.push_back(where + "occupied without an assignment date");
            if (!holders.insert(holder).second) out.push_back(where + "its resident holds another bed too");
            auto it = elderById.find(holder);
            if (it == elderById.end()) {
                out.push_back(where + "held by a missing resident");
                continue;
            }
            const json& e = it->second;
            if (num(e["is_deleted"]) != 0) out.push_back(where + "held by a removed resident");
            if (num(e["bed_id"]) != bed)
                out.push_back(where + "its resident names bed " + std::to_string(num(e["bed_id"])));
            if (num(e["room_id"]) != num(b["room_id"])) out.push_back(where + "its resident names another room");
        } else {
            if (status == "在住") out.push_back(where + "在住 without a resident");
            if (!b["assign_date"].is_null()) out.push_back(where + "free with an assignment date");
        }
    }
    std::map<int64_t, int64_t> bedOfCurrent;
    for (const auto& e : elders) {
        int64_t id = num(e["id"]), bed = num(e["bed_id"]);
        if (num(e["is_deleted"]) != 0 || text(e["status"]) == "退住" || bed <= 0) continue;
        std::string where = "resident " + std::to_string(id) + ": ";
        auto it = bedById.find(bed);
        if (it == bedById.end() || num(it->second["elder_id"]) != id)
            out.push_back(where + "names bed " + std::to_string(bed) + " that does not hold it");
        auto [prev, fresh] = bedOfCurrent.emplace(bed, id);
        if (!fresh)
            out.push_back(where + "shares bed " + std::to_string(bed) + " with " + std::to_string(prev->second));
    }
    return out;
}

// A rule as one query that counts the rows breaking it.
struct RowRule {
    const char* what;
    const char* sql;
};

// Money: totals follow their parts, balances their movements. (Bill statuses have more than one right
// answer, "欠费" among them, so they are no rule here.)
inline const std::vector<RowRule>& moneyRules() {
    static const std::vector<RowRule> rules = {
        {"a bill's total is the sum of its fees",
         "SELECT COUNT(*) FROM bill WHERE total<>bed_fee+care_fee+meal_fee+medical_fee+other_fee"},
        {"a bill's paid amount is the sum of its payments",
         "SELECT COUNT(*) FROM bill b LEFT JOIN (SELECT bill_id,SUM(amount) AS s FROM payment GROUP BY bill_id) p ON "
         "p.bill_id=b.id WHERE b.total>0 AND b.paid_amount<>COALESCE(p.s,0)"},
        {"a deposit's balance is received minus paid out",
         "SELECT COUNT(*) FROM deposit WHERE balance<>amount_in-amount_out"},
    };
    return rules;
}

// Stock: each movement changes the stock by its quantity, so what the stock and the flows disagree by
// never changes. (The demonstration data start with a disagreement: an issue that left the stock as it
// was.) Each row: a supply's id and its stock minus the sum of its flows.
inline constexpr const char* kStockDrift =
    "SELECT s.id,s.qty-COALESCE((SELECT SUM(CASE WHEN type='入库' THEN qty ELSE -qty END) FROM supply_flow f "
    "WHERE f.supply_id=s.id),0) AS drift FROM supply s ORDER BY s.id";

}  // namespace hw::test
