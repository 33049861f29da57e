#pragma once
// The query helpers every domain file uses: reading rows, writing rows from a body through a table
// of writable columns, document numbers, filtered and paged lists.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/values.h"
#include "database/db.h"

namespace hw::api {

using db::Args;
using db::Conn;

// ---- reading ----
inline json queryRows(Conn& c, std::string_view sql, const Args& args = {}) {
    return c.rows(sql, args);
}
inline json queryOne(Conn& c, std::string_view sql, const Args& args = {}) {
    return c.one(sql, args);
}
// True when the query yields a row whose first column reads as an integer (SELECT 1 FROM … WHERE …).
bool exists(Conn& c, std::string_view sql, const Args& args = {});
// The first row; when there is none, 404 "NOT_FOUND" with `notFound` (400 "VALIDATION" when
// `status` is 400: a missing record named in a body is a broken rule, not a missing page).
json requireRow(Conn& c, std::string_view sql, const Args& args, std::string_view notFound, int status = 404);

// ---- writing ----
// What a column holds, so a value of the wrong shape is refused before it is written.
enum class Kind {
    Text,      // text
    Integer,   // a whole number (an integer or a whole real) or a decimal text
    Money,     // whole fen: an integer, a whole real or an integer text
    Real,      // a number or a numeric text
    Date,      // "YYYY-MM-DD" naming a real day, or ""
    DateTime,  // "YYYY-MM-DD HH:MM[:SS]" with a real day and time, or ""
    Time,      // "HH:MM", or ""
    Flag,      // true/false, 0/1 or "0"/"1", stored as 0/1
};
struct Column {
    std::string_view name;
    Kind kind = Kind::Text;
    std::string_view label = {};  // the field's name in messages; the column name when empty
};
using Columns = std::vector<Column>;

// 400 "VALIDATION" naming the first present column whose value does not fit its kind (objects and
// arrays fit none; null fits every column).
void checkColumns(const json& values, const Columns& columns);
// INSERT of the listed columns present in `values` (checked, normalised); throws db::Error
// "没有可保存的字段" when none (answered like any failed write of the endpoint).
int64_t insertRow(Conn& c, std::string_view table, const json& values, const Columns& columns);
// UPDATE … WHERE id=? of the listed columns present; throws db::Error "没有可更新的字段" when none.
void updateRow(Conn& c, std::string_view table, int64_t id, const json& values, const Columns& columns,
               bool touchUpdatedAt);
// prefix + "-" + (largest id + 1) zero-padded to width; call inside the inserting transaction.
std::string documentNumber(Conn& c, std::string_view table, std::string_view prefix, int width);

// ---- lists ----
struct Page {
    int64_t page = 1;
    int64_t size = 20;
    int64_t offset = 0;
};

// A WHERE clause built from optional filters; every value is a bound argument.
struct Where {
    std::string sql = " WHERE 1=1";
    Args args;
    // " AND col=?" when v has a value.
    Where& eq(std::string_view col, const std::optional<std::string>& v);
    // " AND (a LIKE ? ESCAPE '\' OR b LIKE ? …)" with %q% when the trimmed q is not empty;
    // "%" and "_" typed by the user match literally.
    Where& like(std::initializer_list<std::string_view> cols, std::string_view q);
    // The rows whose text time `col` falls on the days `from` through `to` ("YYYY-MM-DD"; either may
    // be empty): " AND col>=? AND col<?" (the day after `to`), which the column's index can serve —
    // the same rows as comparing the first ten characters, which is what a text that is not a real
    // day is compared with.
    Where& days(std::string_view col, std::string_view from, std::string_view to);
    // The rows whose `col` falls in the month "YYYY-MM" (empty: no filter), the same way.
    Where& month(std::string_view col, std::string_view month);
    // A fragment that starts with " AND ", with its arguments.
    Where& add(std::string_view fragment, const Args& a = {});
};
// %q% with LIKE wildcards escaped by '\'.
std::string likePattern(std::string_view q);

// How a list's rows come back: as a tree the handler may still change (an age added, a number
// masked), or as text for rows that go into the answer unchanged (no tree: see Conn::rowsJson).
enum class RowsAs { Tree, Text };

// {"list", "total", "page", "page_size"}: COUNT(*) over `from` + where, then the page of `select` rows.
// The count leaves out each "LEFT JOIN t x ON x.id=…" that nothing in the conditions (or in another
// join it keeps) names: joined on its key, such a table adds one row or none to each row and cannot
// change the count.
// `total`, when given, is the count of all matches the caller already has from a tally kept in step
// with the rows (read in the same transaction); nothing is counted then.
json listPage(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
              const Page& p, RowsAs rows = RowsAs::Tree, std::optional<int64_t> total = std::nullopt);
// The FROM clause the count uses (exposed for tests).
std::string countFrom(std::string_view from, std::string_view where);
// The same for lists too long to count on every request: the total is exact up to `cap` matching
// rows, counted in the list's order; beyond it the answer holds "total_capped": true and a total of
// `cap` (or the rows up to this page, when more). A short page needs no count at all.
json listPageCapped(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
                    const Page& p, int64_t cap);
// The same shape for lists whose filter reads every row it passes (a text search): one statement
// reads the page and up to `ahead` rows past it, so the total is exact when the list ends within
// them and is otherwise the rows up to there with "total_capped": true. A page past the end is
// counted up to its start.
json listPageAhead(Conn& c, std::string_view select, std::string_view from, const Where& w, std::string_view orderBy,
                   const Page& p, int64_t ahead);

// An unpaged list that may run to thousands of rows, newest first: ordered by `key` DESC, `id` DESC,
// where `id` is unique and `key` never null, and both are selected under their own column names
// ("a.start_at" as start_at). It is read in batches, each starting after the last row of the one
// before, so that no answer has to hold the whole list at once.
struct LongList {
    std::string select;  // "SELECT …" without FROM
    std::string from;
    Where where;
    std::string key, id;  // "a.start_at", "a.id"
};
// Where the reading of a long list stands: the keys of its last row.
struct LongListCursor {
    size_t rows = 0;
    db::Value key, id;
};
// Appends up to `limit` rows after the cursor to `out` as Conn::appendRowsJson does (a comma before
// the first unless it starts the list) and moves the cursor on; returns the number of rows.
size_t appendLongListBatch(Conn& c, const LongList& list, LongListCursor& at, std::string& out, int64_t limit);

}  // namespace hw::api
