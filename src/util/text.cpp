/*
 * Reads, checks and writes small text forms: numbers, dates, times, percent-encoding and letter
 * case. The parsers answer nullopt on bad text, and the calendar functions rest on parseDate,
 * which checks length and separators before digitsAt reads fixed positions. No state is shared,
 * and results are new strings or values, not views into the input.
 */
#include "util/text.h"

#include <fmt/format.h>
#include <cctype>

#include <charconv>

namespace hw::util {

namespace {

// Length of a white-space character at the start (or, with `back`, the end) of s; 0 for none.
size_t spaceAt(std::string_view s, bool back) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(back ? s.back() : s.front());
    if (c < 0x80) return std::isspace(c) ? 1 : 0;
    static const std::string_view spaces[] = {
        "\xC2\xA0",     "\xE3\x80\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xEF\xBB\xBF",
    };
    for (auto sp : spaces) {
        if (s.size() < sp.size()) continue;
        // Each entry begins with a UTF-8 lead byte, so a match at the end of well-formed text is a
        // whole character and not the tail of another.
        if ((back ? s.substr(s.size() - sp.size()) : s.substr(0, sp.size())) == sp) return sp.size();
    }
    return 0;
}

// Digits at [from, from+len) as a number; -1 when any is not a digit.
int digitsAt(std::string_view s, size_t from, size_t len) {
    // Callers check the length of s first and ask for at most four digits, so neither the index
    // nor v can overrun.
    int v = 0;
    for (size_t i = from; i < from + len; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "HH:MM" or "HH:MM:SS" at the start of s, the whole of s.
bool timeAt(std::string_view s) {
    if (s.size() != 5 && s.size() != 8) return false;
    if (s[2] != ':' || (s.size() == 8 && s[5] != ':')) return false;
    int h = digitsAt(s, 0, 2), m = digitsAt(s, 3, 2);
    int sec = s.size() == 8 ? digitsAt(s, 6, 2) : 0;
    // A part with a non-digit is -1 and fails the lower bound. 24:00 and 23:59:60 are refused.
    return h >= 0 && h <= 23 && m >= 0 && m <= 59 && sec >= 0 && sec <= 59;
}

}  // namespace

// Takes one character off per turn, so ASCII and Unicode spaces may be mixed. Text of spaces alone
// ends empty, where spaceAt gives 0 and both loops stop.
std::string trim(std::string_view s) {
    while (size_t n = spaceAt(s, false)) s.remove_prefix(n);
    while (size_t n = spaceAt(s, true)) s.remove_suffix(n);
    return std::string(s);
}

std::optional<int64_t> parsePositive(std::string_view s) {
    // from_chars alone would accept a minus and stop at the first other character. Nothing is
    // trimmed: " 5" is refused, while "007" is 7.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
    return v;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    std::string s = trim(text);
    std::string_view d = s;
    // from_chars accepts a leading minus but no plus.
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    if (d.empty() || d.find_first_not_of("0123456789", d.front() == '-' ? 1 : 0) != std::string_view::npos)
        return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
    // A lone minus passes the character test above and is refused here, as is a number out of
    // range.
    if (ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
    return v;
}

std::optional<std::chrono::year_month_day> parseDate(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    int y = digitsAt(s, 0, 4), m = digitsAt(s, 5, 2), d = digitsAt(s, 8, 2);
    if (y < 0 || m < 0 || d < 0) return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    // Month length and leap years are judged here: 2024-02-29 passes, 2023-02-29 does not.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

std::optional<std::string> nextDay(std::string_view date) {
    return addDays(date, 1);
}

std::optional<std::string> addDays(std::string_view date, int days) {
    auto d = parseDate(date);
    if (!d) return std::nullopt;
    // Counting in days carries over months and years: 2024-12-31 plus 1 gives 2025-01-01.
    std::chrono::year_month_day n{std::chrono::sys_days{*d} + std::chrono::days{days}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(n.year()), static_cast<unsigned>(n.month()),
                       static_cast<unsigned>(n.day()));
}

std::optional<std::string> nextMonth(std::string_view month) {
    // A first day is added so that parseDate can check the year and month.
    if (month.size() != 7 || !parseDate(std::string(month) + "-01")) return std::nullopt;
    int y = digitsAt(month, 0, 4), m = digitsAt(month, 5, 2);
    if (++m > 12) {
        m = 1;
        ++y;
    }
    return fmt::format("{:04}-{:02}", y, m);
}

bool isDateTime(std::string_view s) {
    // The length test comes first because s[10] and substr(11) depend on it.
    return s.size() > 11 && s[10] == ' ' && parseDate(s.substr(0, 10)) && timeAt(s.substr(11));
}

bool isTimeOfDay(std::string_view s) {
    return s.size() == 5 && timeAt(s);
}

std::string percentEncode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte is the worst case. Encoding goes byte by byte, so é in UTF-8
    // becomes %C3%A9.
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

std::optional<std::string> percentDecode(std::string_view s, bool plusIsBlank, bool keepInvalid) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must lie inside s, so a % among the last two characters counts as
            // invalid.
            int hi = i + 2 < s.size() ? hex(s[i + 1]) : -1, lo = i + 2 < s.size() ? hex(s[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                // Decoded bytes go straight out: %2B gives a plus even when plusIsBlank turns a
                // bare + into a blank.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
            if (!keepInvalid) return std::nullopt;
        }
        // A kept % goes out alone and reading resumes right after it, so %%41 gives %A.
        out.push_back(plusIsBlank && c == '+' ? ' ' : c);
    }
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Only A to Z are folded, whatever the locale; other bytes must be equal.
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (low(a[i]) != low(b[i])) return false;
    return true;
}

}  // namespace hw::util
