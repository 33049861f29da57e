/*
 * Turns the loosely typed JSON of a request body into plain C++ values and formats the local time
 * as text. The typed field readers go through scalarField, which looks up the key and refuses a
 * structure, then convert what is left with toInt or trim; textOr and dateField build on
 * textField. A refused value leaves as a thrown Failure, so callers need no error result to test.
 */
#include "api/values.h"

#include <cmath>

#include "util/clock.h"

namespace hw::api {

void fail(int status, std::string code, std::string message) {
    throw Failure(status, std::move(code), std::move(message));
}

int64_t toInt(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer:
            return v.get<int64_t>();
        // The parser stores non-negative integers as unsigned, so ordinary positive numbers arrive
        // here. 9223372036854775808 is one too many for int64_t and is held at INT64_MAX.
        case json::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
        }
        case json::value_t::number_float: {
            double d = std::trunc(v.get<double>());
            // Must come before the range tests, or infinity would read as INT64_MAX; casting NaN
            // to an integer is undefined.
            if (!std::isfinite(d)) return 0;
            // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever passes both tests fits the
            // cast.
            if (d >= 9.2e18) return INT64_MAX;
            if (d <= -9.2e18) return INT64_MIN;
            return static_cast<int64_t>(d);
        }
        case json::value_t::string:
            return util::parseInteger(v.get_ref<const std::string&>()).value_or(0);
        default:
            return 0;
    }
}

json normalizeValue(const json& v) {
    // Beyond the 64-bit range a number is only a real; it must never wrap to a negative integer.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 3.0 becomes the integer 3, while 3.5 stays a real. The size test runs before the cast,
        // which is undefined outside the 64-bit range.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
        return v;
    }
    if (v.is_string()) return trim(v.get_ref<const std::string&>());
    return v;
}

std::string textOf(const json& v) {
    return v.is_string() ? v.get<std::string>() : "";
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    for (const auto& x : list)
        if (x == s) return true;
    return false;
}

const json& field(const json& body, std::string_view key) {
    // Static because a reference to it is returned. The other result points into `body`, so it is
    // valid only while that body lives unchanged.
    static const json kNull;
    if (!body.is_object()) return kNull;
    auto it = body.find(key);
    return it == body.end() ? kNull : *it;
}

namespace {

[[noreturn]] void badField(std::string_view key, std::string_view label, std::string_view rule) {
    fail(400, "VALIDATION", std::string(label.empty() ? key : label) + std::string(rule));
}

// The key's value, refusing a structure where a single value belongs.
const json& scalarField(const json& body, std::string_view key, std::string_view label) {
    const json& v = field(body, key);
    if (v.is_object() || v.is_array()) badField(key, label, "格式不正确");
    return v;
}

}  // namespace

std::string textField(const json& body, std::string_view key, std::string_view label) {
    const json& v = scalarField(body, key, label);
    return v.is_string() ? trim(v.get_ref<const std::string&>()) : "";
}

std::string textOr(const json& body, std::string_view key, std::string_view fallback, std::string_view label) {
    std::string t = textField(body, key, label);
    // A number or a flag also gives the fallback, since textField reads it as empty.
    return t.empty() ? std::string(fallback) : t;
}

int64_t intField(const json& body, std::string_view key, std::string_view label) {
    return toInt(scalarField(body, key, label));
}

int flagField(const json& body, std::string_view key, std::string_view label) {
    const json& v = scalarField(body, key, label);
    // Tested apart because toInt gives 0 for a boolean, which would turn true into 0.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return toInt(v) != 0 ? 1 : 0;
}

std::string dateField(const json& body, std::string_view key, std::string_view label) {
    std::string t = textField(body, key, label);
    // Empty text passes, so a caller that needs a date must test for "" itself.
    if (!t.empty() && !util::parseDate(t)) badField(key, label, "不是有效日期");
    return t;
}

std::string now() {
    return util::localStamp("%Y-%m-%d %H:%M:%S");
}
std::string today() {
    return util::localStamp("%Y-%m-%d");
}
std::string thisMonth() {
    return util::localStamp("%Y-%m");
}

}  // namespace hw::api
