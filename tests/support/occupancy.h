#pragma once
// The rooms-and-beds fixture, which checks the occupancy invariant (invariants.h) after every test.
#include <string>
#include <vector>

#include "support/api_fixture.h"
#include "support/invariants.h"

namespace hw::test {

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
