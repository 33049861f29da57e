#pragma once
// Citizen identity numbers (check character and display mask) and a person's age.
#include <string>
#include <string_view>

namespace hw::util {

// The ISO 7064 MOD 11-2 check character ('0'–'9' or 'X') of the first 17 digits; '\0' when the
// text is shorter or holds a non-digit.
char idCardCheckChar(std::string_view first17);

// The trimmed value is 18 characters: 17 decimal digits and their check character (a digit or X,
// lower-case x accepted).
bool validIdCard(std::string_view value);

// First 3 bytes, one "*" per byte beyond 7, last 4 bytes; values of 7 bytes or fewer unchanged.
std::string maskIdCard(std::string_view value);

// Whole years completed by the birthday from a "YYYY-MM-DD" birth date to the given day; 0 when the
// date is empty, malformed or in the future.
int ageOn(std::string_view birthDate, int year, unsigned month, unsigned day);
// The same against today's local calendar date. Every age the program shows comes from here.
int ageToday(std::string_view birthDate);

}  // namespace hw::util
