#pragma once
// The money invariants between bills, payments and deposits, checked straight on the database.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database/db.h"
#include "support/invariants.h"
#include "support/occupancy.h"

namespace hw::test {

// Every broken rule as a sentence; empty when the invariants hold. First the money rules every store
// of the program keeps (invariants.h), then what the billing tests hold besides:
// - a bill with a positive total is paid between 0 and its total, and is "已收" exactly when paid in
//   full (bills with a total of 0 or less are settlement records without payments);
// - every payment is of a positive amount against an existing bill;
// - amount_out exceeds amount_in only after a settlement (whose deduction may go beyond the deposit);
// - at most one deposit row per resident.
inline std::vector<std::string> moneyViolations(db::Database& d) {
    std::vector<std::string> out;
    for (const auto& rule : moneyRules())
        if (int64_t bad = d.scalar(rule.sql).get<int64_t>())
            out.push_back(std::string(rule.what) + ": " + std::to_string(bad) + " rows");
    auto add = [&](const char* rule, const char* sql) {
        for (const auto& r : d.rows(sql)) out.push_back(std::string(rule) + ": " + r.dump());
    };
    add("paid outside 0..total",
        "SELECT id,total,paid_amount FROM bill WHERE total>0 AND (paid_amount<0 OR paid_amount>total)");
    add("status does not match what is paid",
        "SELECT id,total,paid_amount,status FROM bill WHERE total>0 AND ((paid_amount>=total)<>(status='已收'))");
    add("payment not positive or without a bill",
        "SELECT p.id,p.amount,p.bill_id FROM payment p LEFT JOIN bill b ON b.id=p.bill_id "
        "WHERE p.amount<=0 OR b.id IS NULL");
    add("more refunded than received",
        "SELECT id,amount_in,amount_out FROM deposit WHERE amount_out>amount_in AND refund_at IS NULL");
    add("two deposit rows", "SELECT elder_id,COUNT(*) AS n FROM deposit GROUP BY elder_id HAVING n>1");
    return out;
}

// The billing fixture: after every test both the money and the bed invariants must hold.
class MoneyApi : public OccupancyApi {
protected:
    void TearDown() override {
        if (db_) {
            EXPECT_EQ(moneyViolations(db()), std::vector<std::string>{});
        }
        OccupancyApi::TearDown();
    }
};

}  // namespace hw::test
