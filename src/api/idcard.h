#pragma once
// Citizen identity numbers (check character and display mask) and a resident's age.
#include <string>
#include <string_view>

namespace hw::api {

// The trimmed value is 18 characters: 17 decimal digits and the ISO 7064 MOD 11-2 check character
// (a digit or X, lower-case x accepted).
bool validIdCard(std::string_view value);

// First 3 bytes, one "*" per byte beyond 7, last 4 bytes; values of 7 bytes or fewer unchanged.
std::string maskIdCard(std::string_view value);

// Roles that see identity numbers in full.
bool seesFullIdCard(std::string_view role);

// Whole years from a "YYYY-MM-DD" birth date to the given day; 0 when the date is empty, malformed
// or in the future.
int ageOn(std::string_view birthDate, int year, unsigned month, unsigned day);
// The same against the local calendar date.
int ageToday(std::string_view birthDate);

}  // namespace hw::api
