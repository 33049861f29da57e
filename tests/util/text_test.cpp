/*
 * Checks day shifts on ISO dates, including those that must be refused.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace hw::util {
namespace {

TEST(DayArithmetic, ShiftsAcrossMonthsYearsAndLeapDays) {
    struct Case {
        const char* date;
        int days;
        std::optional<std::string> want;
    };
    // Six days back from 2025-03-02 passes February 28 after two and ends on the 24th. Impossible,
    // unpadded and empty dates give nullopt.
    const Case cases[] = {
        {"2025-03-02", -6, "2025-02-24"}, {"2024-03-01", -1, "2024-02-29"}, {"2023-03-01", -1, "2023-02-28"},
        {"2025-01-01", -1, "2024-12-31"}, {"2024-12-31", 1, "2025-01-01"},  {"2025-03-12", 0, "2025-03-12"},
        {"2025-02-30", 1, std::nullopt},  {"2025-3-1", 1, std::nullopt},    {"", -1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(addDays(c.date, c.days), c.want) << c.date << " " << c.days;
    EXPECT_EQ(nextDay("2024-02-28"), "2024-02-29");
}

}  // namespace
}  // namespace hw::util
