#pragma once
// The stock invariant: every change of an item's stock is a flow. Checked against the state when the
// test began, so items with an opening stock from before (the demonstration data) count too.
#include <map>
#include <string>
#include <vector>

#include "support/api_fixture.h"

namespace hw::test {

// item id → qty − (receipts − issues − write-offs), for every item.
inline std::map<int64_t, int64_t> stockBalance(db::Database& d) {
    std::map<int64_t, int64_t> out;
    for (const auto& r :
         d.rows("SELECT s.id,s.qty-COALESCE((SELECT SUM(CASE WHEN f.type='入库' THEN f.qty ELSE -f.qty END) "
                "FROM supply_flow f WHERE f.supply_id=s.id),0) AS rest FROM supply s"))
        out[r["id"].get<int64_t>()] = r["rest"].get<int64_t>();
    return out;
}

// Broken rules as sentences: an item whose stock moved without a flow, or went below 0.
inline std::vector<std::string> stockViolations(db::Database& d, const std::map<int64_t, int64_t>& before) {
    std::vector<std::string> out;
    for (const auto& [id, rest] : stockBalance(d)) {
        auto it = before.find(id);
        if (rest != (it == before.end() ? 0 : it->second))
            out.push_back("supply " + std::to_string(id) + ": stock differs from its flows");
    }
    for (const auto& r : d.rows("SELECT id FROM supply WHERE qty<0"))
        out.push_back("supply " + std::to_string(r["id"].get<int64_t>()) + ": negative stock");
    return out;
}

class StockApi : public ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        before_ = stockBalance(db());
    }
    void TearDown() override {
        if (db_) {
            EXPECT_EQ(stockViolations(db(), before_), std::vector<std::string>{});
        }
        ApiFixture::TearDown();
    }
    std::map<int64_t, int64_t> before_;
};

}  // namespace hw::test
