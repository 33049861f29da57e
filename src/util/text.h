#pragma once
// Text rules shared by every layer: trimming as users type, numbers and calendar dates in text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hw::util {

// Without white space at both ends: ASCII blanks and the Unicode spaces a Chinese input method types
// (U+3000, U+00A0, U+2000–U+200A, …).
std::string trim(std::string_view s);

// A decimal integer > 0 (digits only), else nullopt.
std::optional<int64_t> parsePositive(std::string_view s);
// A trimmed decimal integer with an optional sign; nullopt when the text is not one or overflows.
std::optional<int64_t> parseInteger(std::string_view text);

// "YYYY-MM-DD" naming a real calendar day ("1945-02-30" is none), else nullopt.
std::optional<std::chrono::year_month_day> parseDate(std::string_view s);
// The day after a real "YYYY-MM-DD", as text; nullopt for anything else.
std::optional<std::string> nextDay(std::string_view date);
// The day `days` days after (before, when negative) a real "YYYY-MM-DD"; nullopt for anything else.
std::optional<std::string> addDays(std::string_view date, int days);
// The month after a real "YYYY-MM", as text; nullopt for anything else.
std::optional<std::string> nextMonth(std::string_view month);
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" with a real day and a real time of day.
bool isDateTime(std::string_view s);
// "HH:MM" (00:00–23:59).
bool isTimeOfDay(std::string_view s);

// Percent-encoding of UTF-8 text (a file name for filename*): letters, digits, "-", "." and "_" pass,
// every other byte becomes %XX (upper-case hex).
std::string percentEncode(std::string_view s);
// %XX sequences decoded, and with `plusIsBlank` (a query's way) "+" as a blank. A "%" without two
// hexadecimal digits after it makes the result nullopt, or with `keepInvalid` stays as it is.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsBlank = false, bool keepInvalid = false);

// Equal but for the case of ASCII letters (header field names, media types).
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace hw::util
