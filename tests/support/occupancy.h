#pragma once
// The occupancy invariant between beds and residents, checked straight on the database.
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "database/db.h"
#include "support/api_fixture.h"

namespace hw::test {

// Every broken rule as a sentence; empty when the invariant holds:
// - a bed with an occupant is "在住" (or "预留" after bed editing), has an assignment date, and its
//   resident exists, is not removed, and names this bed and its room;
// - a bed without an occupant has a free state and no assignment date;
// - no resident holds two beds;
// - a current resident (not removed, not moved out) whose bed_id is set is held by that bed, so no two
//   current residents share a bed.
inline std::vector<std::string> occupancyViolations(db::Database& d) {
    using json = nlohmann::json;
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

// The rooms-and-beds fixture: after every test the invariant must hold, whatever the test did.
class OccupancyApi : public ApiFixture {
protected:
    void TearDown() override {
        if (db_) {
            EXPECT_EQ(occupancyViolations(db()), std::vector<std::string>{});
        }
        ApiFixture::TearDown();
    }

    int64_t bedId(const std::string& room, const std::string& label) {
        return num("SELECT b.id FROM bed b JOIN room r ON r.id=b.room_id WHERE r.room_no=? AND b.bed_no=?",
                   {room, label});
    }
    int64_t roomOf(int64_t bed) { return num("SELECT room_id FROM bed WHERE id=?", {bed}); }
    json bed(int64_t id) { return db().one("SELECT * FROM bed WHERE id=?", {id}); }
    json elder(int64_t id) { return db().one("SELECT * FROM elder WHERE id=?", {id}); }
    std::vector<int64_t> freeBeds() {
        std::vector<int64_t> out;
        for (const auto& r : db().rows("SELECT id FROM bed WHERE status='空置' AND elder_id=0 ORDER BY id"))
            out.push_back(r["id"].get<int64_t>());
        return out;
    }
};

}  // namespace hw::test
