/*
 * Checks the JSON text writer against nlohmann::json, whose dump or parse serves as the reference
 * in most cases. Values go through appendJson by way of a small helper, while broken strings go
 * straight to appendString. The last test runs the same queries as a tree and as ready-made text,
 * and expects both to parse to equal values.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

#include "database/db.h"
#include "support/api_fixture.h"

namespace hw::util {
namespace {

using json = nlohmann::json;

std::string written(const json& v) {
    std::string out;
    appendJson(out, v);
    return out;
}

TEST(JsonText, WritesWhatDumpWrites) {
    // The two large integers lie beyond what a double holds exactly: -9007199254740993 is -(2^53 +
    // 1), and the unsigned one is 2^64 - 1, too big for int64_t.
    const json cases[] = {
        nullptr,
        true,
        int64_t(-9007199254740993),
        uint64_t(18446744073709551615u),
        37.0,
        36.6,
        -0.1,
        1e20,
        1.5e-7,
        "",
        "王芳 \"引号\" \\ / \b\f\n\r\t \x01\x1f \x7f",
        "emoji 😀 and 一",
        json::array({1, "a", json::object()}),
        {{"b", 1}, {"a", {{"z", nullptr}, {"y", json::array()}}}},
    };
    for (const auto& v : cases) EXPECT_EQ(written(v), v.dump(-1, ' ', false, json::error_handler_t::replace)) << v;
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacters) {
    // Each offending byte gives its own U+FFFD, so the cut-short E4 B8 yields two. The first
    // literals are split because b is a hex digit and would join the \xff escape.
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // overlong "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // a surrogate
        {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // cut short
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        std::string out;
        appendString(out, c.in);
        EXPECT_EQ(out, c.want);
        EXPECT_FALSE(json::parse(out, nullptr, false).is_discarded());
    }
}

TEST(JsonText, RealsStayReals) {
    // A whole number such as 37.0 written as 37 would parse back as an integer.
    for (double d : {37.0, 0.0, -2.0, 123456789.0, 36.55}) {
        json back = json::parse(written(d));
        EXPECT_TRUE(back.is_number_float()) << d;
        EXPECT_EQ(back.get<double>(), d);
    }
    EXPECT_EQ(written(std::nan("")), "null");
}

TEST(JsonText, RawPiecesAreWrittenAsTheyAre) {
    json v = {{"list", rawJson(R"([{"a":1}])")}, {"total", 1}};
    EXPECT_EQ(written(v), R"({"list":[{"a":1}],"total":1})");
    EXPECT_TRUE(isRawJson(v["list"]));
    EXPECT_FALSE(isRawJson(json::binary({1, 2})));
}

TEST(JsonText, RowsWrittenAsTextReadBackAsTheTree) {
    test::TempDir dir;
    auto d = db::Database::open((dir.path / "t.db").string());
    d->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
    // The blob's middle byte FF is not valid UTF-8, so this row also exercises replacement.
    d->exec("INSERT INTO t VALUES (7, 2.5, '文字 \"q\"', X'68FF69', NULL), (-1, 37.0, '', X'', 'x')");
    const char* queries[] = {
        "SELECT * FROM t",
        "SELECT i, s AS i, r FROM t",  // two columns named i: the last wins, as in the tree
        "SELECT * FROM t WHERE 0",
    };
    for (const char* sql : queries) {
        auto [tree, text] = d->read([&](db::Conn& c) { return std::make_pair(c.rows(sql), c.rowsJson(sql)); });
        ASSERT_TRUE(isRawJson(text));
        json back = json::parse(written(text));
        // The tree is dumped with replacement and parsed again, so both sides carry U+FFFD for the
        // bad byte.
        EXPECT_EQ(back, json::parse(tree.dump(-1, ' ', false, json::error_handler_t::replace))) << sql;
    }
}

}  // namespace
}  // namespace hw::util
