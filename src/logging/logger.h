#pragma once
// The application log: one file per start day plus standard output. Diagnostics go to standard error.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace hw::logging {

// Opens logs/hearthwell-YYYYMMDD.log for appending; runs once per process. The error text on failure
// (the log then writes to standard output only).
std::optional<std::string> Init(const std::string& logDir);

// One line "YYYY/MM/DD HH:MM:SS [INFO] message" to standard output and the file.
void Info(std::string_view message);

template <class... A>
void Info(fmt::format_string<A...> f, A&&... args) {
    Info(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

// One line "YYYY/MM/DD HH:MM:SS message" to standard error.
void Diag(std::string_view message);

template <class... A>
void Diag(fmt::format_string<A...> f, A&&... args) {
    Diag(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

// Closes the file; later lines go to standard output only.
void Close();

}  // namespace hw::logging
