#pragma once
// JSON written straight into an answer's text: values of a tree, and rows that never become a tree.
//
// A list of a few thousand rows costs more as a tree of maps than its query does: every row an object,
// every value a node, then the whole tree written out and freed. Rows that go into the answer unchanged
// are written as text while the statement steps (`rawJson` holds that text inside a tree), and
// `appendJson` writes a tree with such pieces into the answer without copying it.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hw::util {

// A piece of JSON text carried inside a tree and written out as it is. It is only for passing on into
// an answer: it reads as a binary value, not as the rows it holds. The text must be valid JSON.
nlohmann::json rawJson(std::string text);
bool isRawJson(const nlohmann::json& v);

// Appends the value as compact JSON: the text of dump() with invalid UTF-8 replaced by U+FFFD, and raw
// pieces written as they are.
void appendJson(std::string& out, const nlohmann::json& v);

// The pieces: a text as a JSON string (quotes included; invalid UTF-8 replaced by U+FFFD), an integer,
// and a real in its shortest form that reads back as the same number (always with a "." or an
// exponent, so it stays a real; NaN and infinities as null).
void appendString(std::string& out, std::string_view text);
void appendInteger(std::string& out, int64_t v);
void appendReal(std::string& out, double v);

}  // namespace hw::util
