// The text rules of care plans and tasks: item lists, shifts of time points, version numbers and the
// default items per care level.
#include <gtest/gtest.h>

#include "api/care.h"

namespace hw::api::care {
namespace {

using Names = std::vector<std::string>;

TEST(CareRules, ItemTextsSplitOnEverySeparatorTrimmedInOrder) {
    // Seven characters separate items: the enumeration comma, both widths of comma and semicolon,
    // the slash and the line break. Empty pieces are dropped, so a text of separators alone gives
    // no names, and task generation then falls back to the default items.
    struct Case {
        std::string text;
        Names names;
    } cases[] = {
        {"协助进食、翻身拍背", {"协助进食", "翻身拍背"}},
        {"协助进食，翻身拍背,口腔护理；皮肤护理;夜间巡视",
         {"协助进食", "翻身拍背", "口腔护理", "皮肤护理", "夜间巡视"}},
        {"协助进食\n翻身拍背/口腔护理", {"协助进食", "翻身拍背", "口腔护理"}},
        {" 协助进食 、、\u3000翻身拍背\u3000、 ", {"协助进食", "翻身拍背"}},  // blanks of both widths
        {"、，;/\n", {}},
        {"", {}},
        {"床上被动活动", {"床上被动活动"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCareItems(c.text), c.names) << c.text;
}

TEST(CareRules, ShiftOfATimePoint) {
    // Each shift includes its first minute: 07:00 to 14:59, 15:00 to 22:59, and 23:00 to 06:59
    // across midnight. The hour may have one digit but the minute needs two, and surrounding
    // blanks make a text unreadable.
    struct Case {
        std::string time, shift;
    } cases[] = {
        {"06:59", "夜班"},
        {"07:00", "早班"},
        {"14:59", "早班"},
        {"15:00", "中班"},
        {"22:59", "中班"},
        {"23:00", "夜班"},
        {"00:00", "夜班"},
        {"7:30", "早班"},
        {"0:05", "夜班"},
        {"9:00", "早班"},
        // Texts that do not read as a time of day: "早班".
        {"abc", "早班"},
        {"", "早班"},
        {"24:00", "早班"},
        {"23:60", "早班"},
        {"23:5", "早班"},
        {" 23:00", "早班"},
        {"23:00 ", "早班"},
        {"123:00", "早班"},
        {"2300", "早班"},
        {"ab:cd", "早班"},
    };
    for (const auto& c : cases) EXPECT_EQ(shiftOf(c.time), c.shift) << "'" << c.time << "'";
}

TEST(CareRules, VersionNumbers) {
    // Existing version marks are replaced and not stacked, so HW-0003-V2-V3 with 4 gives
    // HW-0003-V4. A mark with nothing before it stays, as cutting it would leave an empty number.
    // The caller supplies the version; it is not read from the text.
    struct Case {
        std::string planNo;
        int64_t n;
        std::string want;
    } cases[] = {
        {"HW-0003", 2, "HW-0003-V2"},
        {"HW-0003-V2", 3, "HW-0003-V3"},
        {"HW-0003-V9", 10, "HW-0003-V10"},
        {"HW-0003-V2-V3", 4, "HW-0003-V4"},
        {"-V2", 3, "-V2-V3"},
        {"", 2, "-V2"},
        {"HW-0003-v2", 3, "HW-0003-v2-V3"},  // only the upper-case marker counts
    };
    for (const auto& c : cases) EXPECT_EQ(nextVersionNo(c.planNo, c.n), c.want) << c.planNo;
}

TEST(CareRules, DefaultItemsFollowTheLevel) {
    // The order is part of the result, because an item's position goes into its task numbers. An
    // unknown level is no error: it gets the two items that also begin the longer lists.
    EXPECT_EQ(defaultItems("专护"),
              (Names{"生命体征测量", "协助服药", "鼻饲喂食", "翻身拍背", "口腔护理", "皮肤护理", "夜间巡视"}));
    EXPECT_EQ(defaultItems("介护二级"),
              (Names{"生命体征测量", "协助服药", "协助进食", "翻身拍背", "压疮换药", "跌倒防范巡查"}));
    EXPECT_EQ(defaultItems("介护一级"), (Names{"生命体征测量", "协助服药", "协助进食", "翻身拍背", "协助如厕"}));
    EXPECT_EQ(defaultItems("介助"), (Names{"生命体征测量", "协助服药", "协助如厕", "跌倒防范巡查"}));
    for (const char* other : {"自理", "", "特护"}) EXPECT_EQ(defaultItems(other), (Names{"生命体征测量", "协助服药"}));
}

}  // namespace
}  // namespace hw::api::care
