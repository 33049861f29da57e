/*
 * Checks and masks identity numbers and works out ages: validIdCard compares a number's last
 * character with the one idCardCheckChar computes, and ageToday gives ageOn the local date of the
 * program's clock, so ages follow a clock set by a test.
 */
#include "util/idcard.h"

#include <chrono>

#include "util/clock.h"
#include "util/text.h"

namespace hw::util {

namespace {

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

}  // namespace

char idCardCheckChar(std::string_view first17) {
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (first17.size() < 17) return '\0';
    int sum = 0;
    for (size_t i = 0; i < 17; ++i) {
        if (!isDigit(first17[i])) return '\0';
        sum += (first17[i] - '0') * kWeights[i];
    }
    // The remainder picks the character: a 1 followed by sixteen zeros sums to 7, and index 7
    // holds '5'. Only remainder 2 gives 'X'.
    return "10X98765432"[sum % 11];
}

bool validIdCard(std::string_view value) {
    std::string v = trim(value);
    if (v.size() != 18) return false;
    char check = idCardCheckChar(std::string_view(v).substr(0, 17));
    char last = v[17] == 'x' ? 'X' : v[17];
    // Without the first test, a value ending in a NUL byte would match the '\0' that marks a
    // failed computation.
    return check != '\0' && last == check;
}

std::string maskIdCard(std::string_view value) {
    if (value.size() <= 7) return std::string(value);
    std::string out(value.substr(0, 3));
    // Eighteen bytes keep 3 and 4 and get 11 stars, so the length stays the same.
    out.append(value.size() - 7, '*');
    out.append(value.substr(value.size() - 4));
    return out;
}

int ageOn(std::string_view birthDate, int year, unsigned month, unsigned day) {
    auto birth = parseDate(birthDate);
    if (!birth) return 0;
    int by = static_cast<int>(birth->year());
    auto bm = static_cast<unsigned>(birth->month()), bd = static_cast<unsigned>(birth->day());
    int age = year - by;
    // Someone born on 2000-02-29 is 22 on 2023-02-28 and 23 on 2023-03-01.
    if (month < bm || (month == bm && day < bd)) --age;
    return age < 0 ? 0 : age;
}

int ageToday(std::string_view birthDate) {
    std::tm tm = localNow();
    return ageOn(birthDate, tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

}  // namespace hw::util
