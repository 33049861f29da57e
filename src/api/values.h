#pragma once
// Values as handlers see them: failures, the fields of a decoded body, and local time texts.
//
// Field readers refuse an object or an array with 400 "VALIDATION" naming the field, so a handler
// never reads a structure as a number or a label. Other scalars of the wrong kind read as empty or 0,
// so the endpoint's own rule ("请选择床位" …) answers them; what no rule catches is refused by the
// column check before it is written (query.h).
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace hw::api {

using json = nlohmann::json;
using util::parsePositive;
using util::trim;

// A failure answer: thrown by `fail`, answered by the router as the failure envelope.
struct Failure : std::exception {
    int status;
    std::string code;
    std::string message;
    Failure(int s, std::string c, std::string m) : status(s), code(std::move(c)), message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// Answers the failure envelope and stops the handler.
[[noreturn]] void fail(int status, std::string code, std::string message);

// ---- raw values ----
// Integer of a decoded JSON value: integers as they are, reals cut towards zero, trimmed decimal text,
// anything else 0.
int64_t toInt(const json& v);
// Whole reals become integers, text is trimmed, the rest passes unchanged.
json normalizeValue(const json& v);
// A value as text when it is text, else "".
std::string textOf(const json& v);
bool contains(const std::vector<std::string>& list, std::string_view s);

// ---- body fields ----
// A key of a decoded body; a null value when absent or when the body is not an object.
const json& field(const json& body, std::string_view key);
// The trimmed text of a key; "" when absent, null or not text.
std::string textField(const json& body, std::string_view key, std::string_view label = {});
// The trimmed text, or `fallback` when it is empty.
std::string textOr(const json& body, std::string_view key, std::string_view fallback, std::string_view label = {});
// An integer by toInt: a number cut towards zero or a decimal text; 0 for anything else.
int64_t intField(const json& body, std::string_view key, std::string_view label = {});
// A 0/1 flag: true/false, or a number or decimal text that is not 0; 0 when absent.
int flagField(const json& body, std::string_view key, std::string_view label = {});
// A calendar date "YYYY-MM-DD"; "" when absent, null, blank or not text. A text that names no real
// day ("1945-02-30"): 400 "{label}不是有效日期".
std::string dateField(const json& body, std::string_view key, std::string_view label = {});

// ---- local time ----
// "YYYY-MM-DD HH:MM:SS" / "YYYY-MM-DD" / "YYYY-MM" in local time, from the program's clock.
std::string now();
std::string today();
std::string thisMonth();

}  // namespace hw::api
