#pragma once
// The application log: one file per start day plus standard output. Diagnostics go to standard error.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace hw::logging {

// Opens logs/hearthwell-YYYYMMDD.log for appending; runs once per process. The error text on failure
// (the log then writes to standard output only).
std::optional<std::string> init(const std::string& logDir);

// One line "YYYY/MM/DD HH:MM:SS [INFO] message" to standard output and the file.
void info(std::string_view message);

template <class... A>
void info(fmt::format_string<A...> f, A&&... args) {
    info(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

// One line "YYYY/MM/DD HH:MM:SS message" to standard error.
void diag(std::string_view message);

template <class... A>
void diag(fmt::format_string<A...> f, A&&... args) {
    diag(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

// Closes the file; later lines go to standard output only.
void close();

}  // namespace hw::logging
