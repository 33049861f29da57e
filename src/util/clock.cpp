/*
 * Takes the time from three process-wide atomics, as either a frozen moment or the system clock
 * plus an offset, so what setClockForTest writes shows in the next currentTime and in the local
 * times and stamps built on it.
 */
#include "util/clock.h"

#include <atomic>

namespace hw::util {

namespace {

// Offset from the system clock in microseconds, and whether the test clock stands still at its base.
std::atomic<int64_t> g_offset{0};
std::atomic<bool> g_frozen{false};
std::atomic<int64_t> g_frozenAt{0};

int64_t micros(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

Clock::time_point currentTime() {
    if (g_frozen.load(std::memory_order_relaxed))
        return Clock::time_point(std::chrono::microseconds(g_frozenAt.load(std::memory_order_relaxed)));
    return Clock::now() + std::chrono::microseconds(g_offset.load(std::memory_order_relaxed));
}

std::tm localTime(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    // The _r form fills the caller's own struct, where plain localtime shares one static buffer
    // between threads.
    localtime_r(&secs, &tm);
    return tm;
}

std::tm localNow() {
    return localTime(currentTime());
}

std::string localStamp(const char* pattern) {
    std::tm tm = localNow();
    char buf[64];
    // strftime returns 0 when the text does not fit in the buffer, and the stamp is then empty.
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

void setClockForTest(Clock::time_point t, bool running) {
    if (running) {
        // With t one hour ahead the offset is 3,600,000,000, and later readings keep that lead as
        // real time passes.
        g_offset = micros(t) - micros(Clock::now());
        g_frozen = false;
    } else {
        g_frozenAt = micros(t);
        g_frozen = true;
    }
}

void useSystemClock() {
    g_frozen = false;
    g_offset = 0;
}

}  // namespace hw::util
