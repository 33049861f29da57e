#include "util/idcard.h"

#include <gtest/gtest.h>

namespace hw::util {
namespace {

struct IdCase {
    const char* value;
    bool valid;
    const char* masked;
};

TEST(IdCard, CheckAndMask) {
    const IdCase cases[] = {
        {"330106198206120312", true, "330***********0312"},
        {"330106198206120313", false, "330***********0313"},  // wrong check character
        {"11010519491231002X", true, "110***********002X"},
        {"11010519491231002x", true, "110***********002x"},     // lower-case x where X is due
        {"110105194912310021", false, "110***********0021"},    // a digit where X is due
        {"33010619820612031", false, "330**********2031"},      // 17 characters
        {"3301061982061203120", false, "330************3120"},  // 19 characters
        {"3301061982A6120312", false, "330***********0312"},    // a letter inside
        {"33010619820612031Y", false, "330***********031Y"},    // a letter other than X at the end
        {" 330106198206120312 ", true, nullptr},                // blanks around are trimmed
        {"123456", false, "123456"},                            // short values are shown as they are
        {"1234567", false, "1234567"},
        {"12345678", false, "123*5678"},
        {"", false, ""},
        {"440524188001010014", true, nullptr},
        {"440524188001010015", false, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validIdCard(c.value), c.valid) << c.value;
        if (c.masked) {
            EXPECT_EQ(maskIdCard(c.value), c.masked) << c.value;
        }
    }
}

TEST(IdCard, CheckCharacter) {
    EXPECT_EQ(idCardCheckChar("33010619820612031"), '2');
    EXPECT_EQ(idCardCheckChar("11010519491231002"), 'X');
    EXPECT_EQ(idCardCheckChar("1101051949123100"), '\0');
    EXPECT_EQ(idCardCheckChar("1101051949123100A"), '\0');
}

TEST(IdCard, AgeCountsWholeYears) {
    struct AgeCase {
        const char* birth;
        int y;
        unsigned m, d;
        int age;
    } cases[] = {
        {"1944-03-12", 2026, 3, 12, 82},  // birthday today
        {"1944-03-12", 2026, 3, 11, 81},  // the day before
        {"1944-03-12", 2026, 2, 28, 81},  // an earlier month
        {"1944-03-12", 2026, 4, 1, 82},
        {"2000-02-29", 2025, 2, 28, 24},
        {"2000-02-29", 2025, 3, 1, 25},
        {"2030-01-01", 2026, 1, 1, 0},  // never below 0
        {"", 2026, 1, 1, 0},
        {"1944/03/12", 2026, 5, 1, 0},
        {"1944-3-12", 2026, 5, 1, 0},
        {"1944-13-01", 2026, 5, 1, 0},
        {"1944-02-30", 2026, 5, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ageOn(c.birth, c.y, c.m, c.d), c.age) << c.birth;
}

}  // namespace
}  // namespace hw::util
