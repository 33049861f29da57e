/*
 * Supplies random numbers, calendar arithmetic and fixed-width text to the generator. Dates are
 * plain day numbers and moments are seconds, so the rest of the code adds and compares integers
 * and turns them into text only for output. The text helpers write digits in place without range
 * checks, so years must stay within 0 to 9999.
 */
#pragma once
// Small deterministic building blocks of the generator: a seeded random source, civil dates as day
// numbers, and fast text formatting of dates and times.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hwgen {

// xoshiro256** seeded through splitmix64: the same seed gives the same stream on every machine
// (the standard library's distributions are implementation-defined, so none of them is used).
class Rng {
public:
    explicit Rng(uint64_t seed) {
        for (auto& w : s_) {
            seed += 0x9e3779b97f4a7c15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            w = z ^ (z >> 31);
        }
    }
    uint64_t next() {
        uint64_t r = rotl(s_[1] * 5, 7) * 9;
        uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return r;
    }
    // [0, n)
    uint64_t below(uint64_t n) {
        // Takes the high half of the 128-bit product, which scales the draw to the range without a
        // division. With n = 0 the result is 0 and no draw is used up.
        return n == 0 ? 0 : static_cast<uint64_t>((static_cast<__uint128_t>(next()) * n) >> 64);
    }
    // [a, b]
    int64_t range(int64_t a, int64_t b) {
        return b <= a ? a : a + static_cast<int64_t>(below(static_cast<uint64_t>(b - a + 1)));
    }
    // [0, 1)
    double real() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return real() < p; }
    double normal(double mean, double sd) {
        double u1 = real(), u2 = real();
        // The logarithm of 0 is minus infinity, so u1 is kept just above it.
        if (u1 < 1e-300) u1 = 1e-300;
        return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    double exponential(double mean) {
        double u = real();
        if (u < 1e-300) u = 1e-300;
        return -mean * std::log(u);
    }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        // The vector must not be empty: below(0) gives 0, which would index past the end.
        return v[below(v.size())];
    }
    template <class T, size_t N>
    const T& pick(const T (&a)[N]) {
        return a[below(N)];
    }
    // Index by weights (any non-negative numbers).
    size_t weighted(const std::vector<double>& w) {
        double sum = 0;
        for (double x : w) sum += x;
        double r = real() * sum;
        for (size_t i = 0; i < w.size(); ++i) {
            if (r < w[i]) return i;
            r -= w[i];
        }
        // Reached when rounding leaves r at or above the last weight, or when the weights are all
        // zero; the last index is returned then.
        return w.empty() ? 0 : w.size() - 1;
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t s_[4];
};

// ---- civil calendar: days since 1970-01-01 ----

struct Ymd {
    int y, m, d;
};

inline int daysFromCivil(int y, int m, int d) {
    // Years are counted from March, so the leap day falls at the end of a year. January 1970
    // becomes month 10 of 1969, and the sum is 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline Ymd civilFromDays(int z) {
    z += 719468;
    // Division truncates toward zero, so negative values are shifted first to land in the 400-year
    // era below.
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int y = yoe + era * 400;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp + (mp < 10 ? 3 : -9);
    return {y + (m <= 2), m, d};
}

// 0 = Monday … 6 = Sunday.
inline int weekday(int day) {
    // Day 0 was a Thursday, hence the 3. The extra 7 keeps the remainder positive for days before
    // 1970.
    return ((day % 7) + 7 + 3) % 7;
}

inline int daysInMonth(int y, int m) {
    static const int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : n[m - 1];
}

inline int addYears(int day, int years) {
    Ymd c = civilFromDays(day);
    int y = c.y + years;
    // 29 February moves to the 28th when the target year has no leap day.
    return daysFromCivil(y, c.m, std::min(c.d, daysInMonth(y, c.m)));
}

// Moments are seconds since 1970-01-01 00:00 in local time (no time zone: the program stores local text).
using Moment = int64_t;
inline Moment at(int day, int hh, int mm, int ss = 0) {
    return static_cast<Moment>(day) * 86400 + hh * 3600 + mm * 60 + ss;
}
inline int dayOf(Moment t) {
    // Rounds down for negative moments too: one second before the epoch gives day -1, not 0.
    return static_cast<int>(t >= 0 ? t / 86400 : (t - 86399) / 86400);
}

inline void put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}
inline void put4(char* p, int v) {
    put2(p, v / 100);
    put2(p + 2, v % 100);
}

// "YYYY-MM-DD"
inline std::string dateText(int day) {
    Ymd c = civilFromDays(day);
    std::string s(10, '-');
    put4(&s[0], c.y);
    put2(&s[5], c.m);
    put2(&s[8], c.d);
    return s;
}
// "YYYYMMDD"
inline std::string dateDigits(int day) {
    Ymd c = civilFromDays(day);
    std::string s(8, '0');
    put4(&s[0], c.y);
    put2(&s[4], c.m);
    put2(&s[6], c.d);
    return s;
}
// "YYYY-MM"
inline std::string monthText(int day) {
    return dateText(day).substr(0, 7);
}
// "YYYY-MM-DD HH:MM:SS"
inline std::string timeText(Moment t) {
    int day = dayOf(t);
    int sec = static_cast<int>(t - static_cast<Moment>(day) * 86400);
    std::string s = dateText(day);
    // Grows the 10-character date to its final length; the separators and digits are then filled
    // in by position.
    s.resize(19);
    s[10] = ' ';
    put2(&s[11], sec / 3600);
    s[13] = ':';
    put2(&s[14], sec / 60 % 60);
    s[16] = ':';
    put2(&s[17], sec % 60);
    return s;
}
// "HH:MM"
inline std::string clockText(int minutes) {
    std::string s(5, ':');
    put2(&s[0], minutes / 60 % 24);
    put2(&s[3], minutes % 60);
    return s;
}
// Minutes of "H:MM" or "HH:MM", -1 when the text does not read.
inline int parseClock(std::string_view t) {
    size_t colon = t.find(':');
    // The minutes need exactly two digits: "9:05" has its colon at 1 and length 4 and gives 545,
    // while "9:5" is refused.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || t.size() != colon + 3) return -1;
    int h = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (t[i] < '0' || t[i] > '9') return -1;
        h = h * 10 + (t[i] - '0');
    }
    if (t[colon + 1] < '0' || t[colon + 1] > '9' || t[colon + 2] < '0' || t[colon + 2] > '9') return -1;
    int m = (t[colon + 1] - '0') * 10 + (t[colon + 2] - '0');
    if (h > 23 || m > 59) return -1;
    return h * 60 + m;
}

// prefix + "-" + n zero-padded to width: the program's document numbers.
inline std::string docNo(std::string_view prefix, int64_t n, int width) {
    std::string digits = std::to_string(n);
    // A number longer than the width is kept whole, so 7 at width 3 gives "007" and 12345 stays as
    // it is.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    std::string s(prefix);
    s += '-';
    s += digits;
    return s;
}

// Shift of a planned time: hours 7–14 early, 15–22 middle, the rest night; unreadable text early.
inline const char* shiftOfMinutes(int minutes) {
    if (minutes < 0) return "早班";
    int h = minutes / 60;
    if (h >= 7 && h <= 14) return "早班";
    if (h >= 15 && h <= 22) return "中班";
    return "夜班";
}

inline std::vector<std::string> splitOn(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t n = s.find(sep, pos);
        // An empty text yields one empty piece, and a trailing separator yields an empty last
        // piece.
        out.emplace_back(s.substr(pos, n == std::string_view::npos ? std::string_view::npos : n - pos));
        if (n == std::string_view::npos) break;
        pos = n + 1;
    }
    return out;
}

inline std::string yuan(int64_t fen) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(fen) / 100.0);
    return buf;
}

}  // namespace hwgen
