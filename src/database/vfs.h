#pragma once
// The file system every connection of the program uses: SQLite's own, with two changes.
// - Its clock is the program's (util/clock.h), so SQL's 'now' agrees with ours and follows a test's clock.
// - Reads of a database file that walk backwards (a newest-first export along an index: each page a
//   little before the last) get the pages ahead of them requested from the system in large pieces.
//   The system reads ahead only forwards, so on a cold cache such a walk would otherwise wait for one
//   small read at a time.
#include <cstdint>
#include <optional>
#include <utility>

namespace hw::db {

// The name to open connections with (registered on first use).
const char* programVfsName();

// Watches the offsets read from one file and says when to ask the system for the range below them.
class ReadAhead {
public:
    static constexpr int64_t kNear = 16 << 20;   // reads this close to the last one belong to the walk
    static constexpr int64_t kWindow = 8 << 20;  // how much is requested at a time
    static constexpr int kSteps = 8;             // downward steps before the walk counts as one

    // The range [offset, offset + length) to request now, if any, for a read at `offset`.
    std::optional<std::pair<int64_t, int64_t>> onRead(int64_t offset);

private:
    int64_t last_ = -1;
    int down_ = 0;
    int strays_ = 0;
    int64_t hintedLow_ = -1;  // the lowest offset already requested, -1 before the first request
};

}  // namespace hw::db
