#pragma once
// Puts the program's clock (and SQLite's 'now') at a local moment for the length of a scope.
#include <ctime>
#include <string>

#include "util/clock.h"

namespace hw::test {

// "YYYY-MM-DD HH:MM:SS" in local time as a moment.
inline util::Clock::time_point localMoment(const std::string& text) {
    std::tm tm{};
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return util::Clock::from_time_t(std::mktime(&tm));
}

// The clock reads `text` (and runs on from there when `running`) until the scope ends.
struct TestClock {
    explicit TestClock(const std::string& text, bool running = true) { set(text, running); }
    ~TestClock() { util::useSystemClock(); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    void set(const std::string& text, bool running = true) { util::setClockForTest(localMoment(text), running); }
};

}  // namespace hw::test
