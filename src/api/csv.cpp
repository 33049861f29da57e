/*
 * Builds CSV text by appending to a string the caller owns. Cells arrive by two paths, JSON values
 * through appendCell and raw SQLite columns through appendField, and both end in the same integer,
 * real and text helpers, so a number or text looks alike whichever path it took. The line
 * functions add the commas and CR LF, and writeCSV puts the byte-order mark in front. Nothing is
 * kept between calls.
 */
#include "api/csv.h"

#include <charconv>
#include <cmath>

namespace hw::api::csv {

namespace {

// The empty test must stay first, because s[0] on an empty view is undefined.
bool startsLikeFormula(std::string_view s) {
    if (s.empty()) return false;
    switch (s[0]) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return true;
        default:
            return false;
    }
}

void appendInteger(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
    // of room and its error code is not tested. to_chars writes no terminator; r.ptr marks the
    // end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendReal(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "+Inf" : "-Inf";
        return;
    }
    // Fixed notation with the fewest digits that read back as the same number: 36.5, 37 (not 37.0).
    char buf[400];
    // The buffer covers both extremes of fixed notation: 1e308 takes 309 digits and 5e-324 takes
    // 326 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

// A text cell: the formula guard first, then quoting when the text needs it.
void appendText(std::string& out, std::string_view s) {
    // Decided on the original text, before any quote is added, since an opening quote would hide
    // the first character.
    bool guard = startsLikeFormula(s);
    // One test per byte: the four bytes that need quoting are all below 64, so a bit each in a word
    // (most text is Chinese, every byte of it at 0x80 or above).
    constexpr uint64_t kNeedsQuote = (1ull << ',') | (1ull << '"') | (1ull << '\n') | (1ull << '\r');
    bool quote = false;
    for (char ch : s) {
        // Plain char may be signed, so a byte of Chinese text could come out negative and pass the
        // test below. The b < 64 test must precede the shift, as shifting a 64-bit word by 64 or
        // more is undefined.
        auto b = static_cast<unsigned char>(ch);
        if (b < 64 && ((kNeedsQuote >> b) & 1)) {
            quote = true;
            break;
        }
    }
    if (!quote) {
        if (guard) out.push_back('\'');
        out.append(s);
        return;
    }
    // The apostrophe goes inside the quotes, so it is still the first character of the cell once
    // parsed: =1,"x" becomes "'=1,""x""".
    out.push_back('"');
    if (guard) out.push_back('\'');
    for (char ch : s) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
}

// Null writes nothing; the separators from the line functions still hold its column. Arrays and
// objects are written as JSON text, where the replace handler keeps invalid UTF-8 from throwing
// halfway through a line.
void appendCell(std::string& out, const Value& v) {
    switch (v.type()) {
        case db::json::value_t::null:
        case db::json::value_t::discarded:
            return;
        case db::json::value_t::number_integer:
            appendInteger(out, v.get<int64_t>());
            return;
        case db::json::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            return;
        case db::json::value_t::number_float:
            appendReal(out, v.get<double>());
            return;
        case db::json::value_t::boolean:
            out.push_back(v.get<bool>() ? '1' : '0');
            return;
        case db::json::value_t::string:
            appendText(out, v.get_ref<const std::string&>());
            return;
        default:
            appendText(out, v.dump(-1, ' ', false, db::json::error_handler_t::replace));
    }
}

}  // namespace

std::string cellText(const Value& v) {
    // The cell as it stands in a line, without the quoting a line adds.
    switch (v.type()) {
        case db::json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            return startsLikeFormula(s) ? "'" + s : s;
        }
        default: {
            std::string out;
            appendCell(out, v);
            return out;
        }
    }
}

void appendLine(std::string& out, const Value* fields, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (i) out.push_back(',');
        appendCell(out, fields[i]);
    }
    out += "\r\n";
}

void appendField(std::string& out, const db::Row& row, int i) {
    sqlite3_value* v = row.raw(i);
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            appendInteger(out, sqlite3_value_int64(v));
            break;
        case SQLITE_FLOAT:
            appendReal(out, sqlite3_value_double(v));
            break;
        default: {
            // Text and blobs both arrive here as raw bytes. SQLite returns a null pointer for a
            // zero-length blob, hence the "" fallback, and the length comes from the byte count,
            // so embedded zero bytes do not cut the cell short.
            const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
            appendText(out, {p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))});
        }
    }
}

void appendRow(std::string& out, const db::Row& row, int count) {
    for (int i = 0; i < count; ++i) {
        if (i) out.push_back(',');
        appendField(out, row, i);
    }
    out += "\r\n";
}

std::string csvLine(const std::vector<Value>& fields) {
    std::string out;
    appendLine(out, fields.data(), fields.size());
    return out;
}

std::string writeCSV(const std::vector<std::string>& headings, const std::vector<std::vector<Value>>& rows) {
    std::string out(kBom);
    std::vector<Value> head(headings.begin(), headings.end());
    appendLine(out, head.data(), head.size());
    for (const auto& r : rows) appendLine(out, r.data(), r.size());
    return out;
}

// Holds the full result in memory. Values are stored by position, so two columns of the same name
// both survive.
std::vector<std::vector<Value>> queryOrdered(db::Conn& c, std::string_view sql, const db::Args& args) {
    std::vector<std::vector<Value>> rows;
    c.each(sql, args, [&](const db::Row& r) {
        int n = r.count();
        std::vector<Value> row;
        row.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) row.push_back(r.value(i));
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

void ensureExportAllowed(const Ctx& c) {
    if (c.session().Role == "family") fail(403, "FORBIDDEN", "家属账号不允许导出报表");
}

}  // namespace hw::api::csv
