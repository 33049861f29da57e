/*
 * Checks and masks citizen identity numbers and works out ages from birth dates, in plain
 * functions that share no state; input they cannot use gives false, the text unchanged or 0, not
 * an error.
 */
#include "api/idcard.h"

#include <chrono>
#include <ctime>

#include "api/server.h"

namespace hw::api {

namespace {

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

}  // namespace

bool validIdCard(std::string_view value) {
    std::string v = trim(value);
    if (v.size() != 18) return false;
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (size_t i = 0; i < 17; ++i) {
        if (!isDigit(v[i])) return false;
        sum += (v[i] - '0') * kWeights[i];
    }
    char last = v[17] == 'x' ? 'X' : v[17];
    if (!isDigit(last) && last != 'X') return false;
    // The remainder picks the expected check character by position: a weighted sum of 167 leaves
    // 2, and position 2 holds X.
    return last == "10X98765432"[sum % 11];
}

std::string maskIdCard(std::string_view value) {
    if (value.size() <= 7) return std::string(value);
    std::string out(value.substr(0, 3));
    out.append(value.size() - 7, '*');
    out.append(value.substr(value.size() - 4));
    return out;
}

bool seesFullIdCard(std::string_view role) {
    return role == "admin" || role == "nurse_head" || role == "nurse";
}

int ageOn(std::string_view birthDate, int year, unsigned month, unsigned day) {
    if (birthDate.size() != 10 || birthDate[4] != '-' || birthDate[7] != '-') return 0;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isDigit(birthDate[i])) return 0;
    auto num = [&](size_t from, size_t len) {
        int v = 0;
        for (size_t i = from; i < from + len; ++i) v = v * 10 + (birthDate[i] - '0');
        return v;
    };
    int by = num(0, 4);
    unsigned bm = static_cast<unsigned>(num(5, 2)), bd = static_cast<unsigned>(num(8, 2));
    std::chrono::year_month_day ymd{std::chrono::year{by}, std::chrono::month{bm}, std::chrono::day{bd}};
    // Rejects dates the calendar lacks: 2023-02-30 passes the digit test above but gives 0 here.
    if (!ymd.ok()) return 0;
    int age = year - by;
    // One year less until the birthday comes round: born 1940-03-15, the age on 2024-03-14 is 84 -
    // 1 = 83. Someone born on 29 February turns a year older on 1 March in common years.
    if (month < bm || (month == bm && day < bd)) --age;
    return age < 0 ? 0 : age;
}

int ageToday(std::string_view birthDate) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return ageOn(birthDate, tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

}  // namespace hw::api
