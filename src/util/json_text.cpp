/*
 * Writes JSON as text onto the end of a caller's string, keeping what the string already holds.
 * appendJson walks a tree and hands strings, signed integers and reals to the smaller append
 * functions, which also work alone for values that are in no tree. rawJson wraps finished text as
 * a binary value with its own subtype; appendJson copies those bytes out without escaping or
 * checking them.
 */
#include "util/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace hw::util {

namespace {

using json = nlohmann::json;

// The binary subtype that marks raw JSON text ('R').
constexpr std::uint64_t kRawSubtype = 0x52;

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    // The caller keeps i inside s. n is what is left from there, and each branch tests it before
    // cont reads further.
    size_t n = s.size() - i;
    auto cont = [&](size_t k) { return (at(i + k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && at(i + 1) < 0xA0) return 0;  // overlong
        if (c == 0xED && at(i + 1) > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && at(i + 1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && at(i + 1) > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    // Stray continuation bytes, 0xC0, 0xC1 and bytes above 0xF4 end here, and so does ASCII, which
    // appendString sorts out before calling.
    return 0;
}

}  // namespace

json rawJson(std::string text) {
    return json::binary(json::binary_t::container_type(text.begin(), text.end()), kRawSubtype);
}

bool isRawJson(const json& v) {
    // Binary values with no subtype or another one are not taken for raw text.
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawSubtype;
}

// Copies in runs: bytes that need no change only move i, and an escape first copies the run before
// it. For a"b the run a goes out, then the escaped quote, and the final append adds b.
void appendString(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t len = utf8Length(s, i);
            if (len > 0) {
                i += len;
                continue;
            }
        }
        out.append(s.data() + run, i - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
                }
        }
        // Just one byte is skipped, so a character cut after two of its three bytes gives two
        // U+FFFD.
        run = ++i;
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void appendInteger(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendReal(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest form of a double takes at most 24 characters.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
    // 3.0 comes out of to_chars as 3 and would read back as an integer; 1e+300 has its exponent
    // and stays as it is.
    if (std::memchr(buf, '.', static_cast<size_t>(r.ptr - buf)) == nullptr &&
        std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)) == nullptr)
        out += ".0";
}

void appendJson(std::string& out, const json& v) {
    switch (v.type()) {
        case json::value_t::null:
        // A discarded value has no JSON form, and null keeps the text valid.
        case json::value_t::discarded:
            out += "null";
            return;
        case json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case json::value_t::number_integer:
            appendInteger(out, v.get<int64_t>());
            return;
        // Unsigned values have their own path because those above 9223372036854775807 do not fit
        // appendInteger's parameter.
        case json::value_t::number_unsigned: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case json::value_t::number_float:
            appendReal(out, v.get<double>());
            return;
        case json::value_t::string:
            appendString(out, v.get_ref<const std::string&>());
            return;
        case json::value_t::binary: {
            const auto& b = v.get_binary();
            if (isRawJson(v)) {
                out.append(reinterpret_cast<const char*>(b.data()), b.size());
            } else {
                // Other binary values take the library's own form, an object with the bytes and
                // the subtype.
                out += v.dump(-1, ' ', false, json::error_handler_t::replace);
            }
            return;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                // Each level of nesting is one more call, so the tree's depth decides how much
                // stack is used.
                appendJson(out, e);
            }
            out.push_back(']');
            return;
        }
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                appendString(out, it.key());
                out.push_back(':');
                appendJson(out, it.value());
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace hw::util
