#pragma once
// The one place the program reads the time of day. Everything that shows, stores or compares local
// time asks here — the API's `now`/`today`, the log, the initial data and SQLite's own 'now' (the
// database layer routes it here) — so a test can move the clock for all of them at once.
#include <chrono>
#include <ctime>
#include <string>

namespace hw::util {

using Clock = std::chrono::system_clock;

// The current moment (the system clock, or the moment a test set).
Clock::time_point currentTime();

// Local calendar time of a moment, in the process's time zone.
std::tm localTime(Clock::time_point t);
std::tm localNow();

// strftime of the current local time.
std::string localStamp(const char* pattern);

// Tests only: the clock reads `t` from now on (advancing with real time when `running`), until
// `useSystemClock`. Process-wide.
void setClockForTest(Clock::time_point t, bool running = false);
void useSystemClock();

}  // namespace hw::util
