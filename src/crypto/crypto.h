#pragma once
// Password hashing (bcrypt through libxcrypt) and secure random tokens.
#include <optional>
#include <string>
#include <string_view>

namespace hw::crypto {

// bcrypt "$2b$" hash with cost 10; nullopt when hashing fails or the password is longer than 72 bytes
// (bcrypt would silently ignore the rest).
std::optional<std::string> hashPassword(std::string_view password);

// True when `password` matches a bcrypt hash ("$2a$", "$2b$", "$2y$"); constant-time comparison.
bool verifyPassword(std::string_view password, const std::string& hash);

// `bytes` bytes from the OS's secure random source as lower-case hex (2 characters per byte).
std::string randomHex(size_t bytes);

// SHA-256 of data as lower-case hex.
std::string sha256Hex(std::string_view data);

}  // namespace hw::crypto
