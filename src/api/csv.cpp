#include "api/csv.h"

#include <charconv>
#include <cmath>

namespace hw::api::csv {

namespace {

bool startsLikeFormula(const std::string& s) {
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

std::string realText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    // Fixed notation with the fewest digits that read back as the same number: 36.5, 37 (not 37.0).
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

void appendField(std::string& out, const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) {
        out += text;
        return;
    }
    out.push_back('"');
    for (char ch : text) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
}

}  // namespace

std::string cellText(const Value& v) {
    switch (v.type()) {
        case db::json::value_t::null:
        case db::json::value_t::discarded:
            return "";
        case db::json::value_t::number_integer:
            return std::to_string(v.get<int64_t>());
        case db::json::value_t::number_unsigned:
            return std::to_string(v.get<uint64_t>());
        case db::json::value_t::number_float:
            return realText(v.get<double>());
        case db::json::value_t::boolean:
            return v.get<bool>() ? "1" : "0";
        case db::json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            return startsLikeFormula(s) ? "'" + s : s;
        }
        default:
            return v.dump(-1, ' ', false, db::json::error_handler_t::replace);
    }
}

void appendLine(std::string& out, const Value* fields, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (i) out.push_back(',');
        appendField(out, cellText(fields[i]));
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

std::string urlEncode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                     b == '.' || b == '_';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::vector<std::vector<Value>> queryOrdered(db::Conn& c, std::string_view sql, const db::Args& args) {
    std::vector<std::vector<Value>> rows;
    c.each(sql, args, [&](sqlite3_stmt* st) {
        int n = sqlite3_column_count(st);
        std::vector<Value> row;
        row.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) row.push_back(db::columnValue(st, i));
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

void setDownloadHeaders(httplib::Response& res, std::string_view fileName) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition",
                   "attachment; filename=\"hearthwell-export.csv\"; filename*=UTF-8''" + urlEncode(fileName));
}

void ensureExportAllowed(const Ctx& c) {
    if (c.session().Role == "family") fail(403, "FORBIDDEN", "家属账号不允许导出报表");
}

}  // namespace hw::api::csv
