#pragma once
// The simulated institution: day by day from the first day of use to the last, it admits, cares for,
// bills and discharges residents and writes every record the program would have written meanwhile.
#include <cstdint>
#include <string>

#include "sink.h"

namespace hwgen {

struct Options {
    int beds = 100;
    int years = 1;
    uint64_t seed = 1;
    int endDay = 0;         // last day of the history (days since 1970-01-01); "now" is 10:00 on it
    std::string adminHash;  // bcrypt hash of the administrator password
    std::string staffHash;  // bcrypt hash of the staff password
    bool quiet = false;
};

// Fills every table of a database that holds the empty schema.
void generate(Sink& db, const Options& opt);

}  // namespace hwgen
