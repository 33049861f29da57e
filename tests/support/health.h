#pragma once
// The invariants of orders, dispensing records and vital signs, checked straight on the database.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "database/db.h"
#include "support/api_fixture.h"
#include "util/text.h"

namespace hw::test {

// Every broken rule as a sentence; empty when the invariants hold:
// - orders and dispensing records carry only their known states; a stopped order has an end date;
// - a record past "待核对" carries two signatures, stored trimmed, of two different people;
// - a record handed out has a time and a name, and only such a record has them;
// - a record belongs to the resident of its order;
// - a handled vital-sign record is an abnormal one with a handling time; an unhandled one has none.
inline std::vector<std::string> healthViolations(db::Database& d) {
    auto text = [](const json& v) -> std::string { return v.is_string() ? v.get<std::string>() : ""; };
    std::vector<std::string> out;
    for (const auto& o : d.rows("SELECT id,status,end_date FROM doctor_order ORDER BY id")) {
        std::string where = "order " + o["id"].dump() + ": ";
        std::string status = text(o["status"]);
        if (!std::set<std::string>{"待审核", "已审核", "已停嘱"}.count(status))
            out.push_back(where + "state " + status);
        if (status == "已停嘱" && text(o["end_date"]).empty()) out.push_back(where + "stopped without an end date");
    }
    for (const auto& r :
         d.rows("SELECT d.id,d.status,d.checker1,d.checker2,d.administered_at,d.administrator,d.elder_id,"
                "o.elder_id AS order_elder FROM drug_dispense d LEFT JOIN doctor_order o ON o.id=d.order_id ORDER BY "
                "d.id")) {
        std::string where = "dispense " + r["id"].dump() + ": ";
        std::string status = text(r["status"]);
        if (!std::set<std::string>{"待核对", "已核对", "已发药"}.count(status))
            out.push_back(where + "state " + status);
        if (status != "待核对") {
            std::string a = text(r["checker1"]), b = text(r["checker2"]);
            if (util::trim(a).empty() || util::trim(b).empty()) out.push_back(where + "a signature is missing");
            if (a != util::trim(a) || b != util::trim(b)) out.push_back(where + "a signature is stored untrimmed");
            if (util::trim(a) == util::trim(b)) out.push_back(where + "one person signed twice");
        }
        bool given = status == "已发药";
        if (given && (r["administered_at"].is_null() || text(r["administrator"]).empty()))
            out.push_back(where + "handed out without a time or a name");
        if (!given && !r["administered_at"].is_null()) out.push_back(where + "a hand-out time while " + status);
        if (!r["order_elder"].is_null() && r["order_elder"] != r["elder_id"])
            out.push_back(where + "another resident than its order's");
    }
    for (const auto& v : d.rows("SELECT id,is_abnormal,handled,handled_at FROM vital WHERE handled=1 OR "
                                "handled_at IS NOT NULL ORDER BY id")) {
        std::string where = "vital " + v["id"].dump() + ": ";
        if (v["handled"] == 1 && v["is_abnormal"] != 1) out.push_back(where + "a normal record handled");
        if ((v["handled"] == 1) != !v["handled_at"].is_null()) out.push_back(where + "handling flag and time disagree");
    }
    return out;
}

// The orders-and-vitals fixture: after every test the invariants must hold, whatever the test did.
class HealthApi : public ApiFixture {
protected:
    void TearDown() override {
        if (db_) {
            EXPECT_EQ(healthViolations(db()), std::vector<std::string>{});
        }
        ApiFixture::TearDown();
    }
    json snapshot() {
        return {db().rows("SELECT * FROM doctor_order ORDER BY id"),
                db().rows("SELECT * FROM drug_dispense ORDER BY id"), db().rows("SELECT * FROM vital ORDER BY id")};
    }
    int64_t orderId(const std::string& no) { return num("SELECT id FROM doctor_order WHERE order_no=?", {no}); }
    int64_t dispenseId(const std::string& no) { return num("SELECT id FROM drug_dispense WHERE dispense_no=?", {no}); }
};

}  // namespace hw::test
