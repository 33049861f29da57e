#pragma once
// The CSV files every download is made of: UTF-8 with a byte-order mark, CR LF lines, fields quoted
// only when they must be, and the download headers with the file name for every client.
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "database/db.h"

namespace hw::api::csv {

using db::Value;

// EF BB BF: spreadsheet programs read the file as UTF-8 only with it.
inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One cell as text: null → "", integers in decimal, reals in their shortest decimal form (37.0 → "37"),
// text unchanged except that text starting with "=", "+", "-", "@", a tab or a carriage return gets a
// leading apostrophe, so a spreadsheet shows it instead of running it as a formula. Numbers, negative
// ones included, are never prefixed.
std::string cellText(const Value& v);

// The fields of one line joined by commas and ended by CR LF. A field holding a comma, a double quote,
// a line feed or a carriage return is wrapped in double quotes, its double quotes doubled.
std::string csvLine(const std::vector<Value>& fields);
// Appends the same line to `out` (no temporary per line).
void appendLine(std::string& out, const Value* fields, size_t count);
// The same line from the first `count` columns of a row, by the same cell rules.
void appendRow(std::string& out, const db::Row& row, int count);
// One column of a row as it stands in a line (quoted when it must be), without a separator.
void appendField(std::string& out, const db::Row& row, int i);

// BOM, heading line, one line per row.
std::string writeCSV(const std::vector<std::string>& headings, const std::vector<std::vector<Value>>& rows);

// Rows of a query as arrays of values in column order (blobs as text).
std::vector<std::vector<Value>> queryOrdered(db::Conn& c, std::string_view sql, const db::Args& args = {});

inline constexpr const char* kContentType = "text/csv; charset=utf-8";

// Every download starts here: a family account may export nothing (403 "家属账号不允许导出报表").
void ensureExportAllowed(const Ctx& c);

}  // namespace hw::api::csv
