/*
 * Pins the exact bytes of CSV export and of percent-encoded file names. Cells are checked first,
 * as whole lines and as single numbers, then a complete file built from headings and rows. The
 * last tests cover the text helpers, encoding first and then decoding as its inverse.
 */
#include "api/csv.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace hw::api::csv {
namespace {

using db::json;

// The guard looks at a cell's first character and applies only to text: the string "-2" gains an
// apostrophe, while the number -120000 stays bare. It comes before quoting, so =1,2 ends up with
// the apostrophe inside the quotes. A leading tab is guarded but needs no quotes; a CR needs both.
TEST(Csv, LineQuotingAndFormulaGuard) {
    struct Case {
        const char* what;
        std::vector<Value> fields;
        std::string line;
    };
    const Case cases[] = {
        {"plain", {"张秀英", "305"}, "张秀英,305\r\n"},
        {"comma", {"高血压,糖尿病"}, "\"高血压,糖尿病\"\r\n"},
        {"quote", {"他说\"好\""}, "\"他说\"\"好\"\"\"\r\n"},
        {"line feed", {"第一行\n第二行"}, "\"第一行\n第二行\"\r\n"},
        {"carriage return inside", {"a\rb"}, "\"a\rb\"\r\n"},
        {"empty and null", {"", nullptr, "x"}, ",,x\r\n"},
        {"formula =", {"=SUM(A1:A9)"}, "'=SUM(A1:A9)\r\n"},
        {"formula + - @", {"+1", "-2", "@cmd"}, "'+1,'-2,'@cmd\r\n"},
        {"formula tab", {"\tx"}, "'\tx\r\n"},
        {"formula CR is guarded and quoted", {"\rx"}, "\"'\rx\"\r\n"},
        {"formula with comma", {"=1,2"}, "\"'=1,2\"\r\n"},
        {"negative number", {json(-120000), json(-36.5)}, "-120000,-36.5\r\n"},
        {"numbers", {json(0), json(37.0), json(36.5), json(0.1)}, "0,37,36.5,0.1\r\n"},
        {"text inside not guarded", {"a=b", "1-2"}, "a=b,1-2\r\n"},
        // Neighbours of the four quoting bytes, and a full-width comma (EF BC 8C) that is no comma.
        {"no quoting needed", {"a+b-c.d/e!f#$ 0\tx\vy\fz", "你好，世界"}, "a+b-c.d/e!f#$ 0\tx\vy\fz,你好，世界\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(csvLine(c.fields), c.line) << c.what;
}

// Whole reals lose their fraction, and very large or small ones must not switch to exponent form:
// 1e-7 is written 0.0000001.
TEST(Csv, RealsInShortestDecimalForm) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {{37.0, "37"},
                          {36.5, "36.5"},
                          {-0.25, "-0.25"},
                          {1e15, "1000000000000000"},
                          {1e-7, "0.0000001"},
                          {81.3, "81.3"},
                          {2.0 / 3, "0.6666666666666666"}};
    for (const auto& c : cases) EXPECT_EQ(cellText(json(c.v)), c.text) << c.v;
}

TEST(Csv, FileHasBomHeadingAndCrLfLines) {
    // The null in the last row must still leave its comma, or the row would have fewer columns
    // than the heading.
    std::string f = writeCSV({"账期", "应收"}, {{"2026-03", json(420000)}, {"2026-02", nullptr}});
    EXPECT_EQ(f, "\xEF\xBB\xBF账期,应收\r\n2026-03,420000\r\n2026-02,\r\n");
    // With no rows the BOM and heading still appear. The literal is split because a hex escape
    // takes every hex digit after it, so \xBF followed by a would be read as \xBFa.
    EXPECT_EQ(writeCSV({"a"}, {}),
              "\xEF\xBB\xBF"
              "a\r\n");
}

TEST(Csv, PercentEncodeOfFileNames) {
    EXPECT_EQ(util::percentEncode("长者统计.csv"), "%E9%95%BF%E8%80%85%E7%BB%9F%E8%AE%A1.csv");
    EXPECT_EQ(util::percentEncode("hearthwell-bills.csv"), "hearthwell-bills.csv");
    // The tilde is escaped too, although RFC 3986 lets it stand; the slash becomes %2F.
    EXPECT_EQ(util::percentEncode("a b~c_d/e"), "a%20b%7Ec_d%2Fe");
}

TEST(Csv, PercentDecodeUndoesIt) {
    for (std::string s : {"长者统计.csv", "a b~c_d/e", "%", "+"})
        EXPECT_EQ(util::percentDecode(util::percentEncode(s)), s);
    EXPECT_EQ(util::percentDecode("a+b%2B"), "a+b+");
    // With the second argument true a bare plus becomes a space, but %2B must still give a plus,
    // so the swap cannot run on decoded output.
    EXPECT_EQ(util::percentDecode("a+b%2B", true), "a b+");
    // Covers a missing digit, a non-hex digit and an escape cut off at the end. Decoding yields no
    // value by default; a true third argument returns the input unchanged.
    for (std::string bad : {"%", "%4", "%zz", "a%2"}) {
        EXPECT_FALSE(util::percentDecode(bad)) << bad;
        EXPECT_EQ(util::percentDecode(bad, false, true), bad) << bad;
    }
}

}  // namespace
}  // namespace hw::api::csv
