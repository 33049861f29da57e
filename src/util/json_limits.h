#pragma once
// Parsing JSON that comes from outside the program (request bodies, the page's bridge messages).
#include <nlohmann/json.hpp>
#include <string_view>

namespace hw::util {

// Deepest nesting of arrays and objects accepted. Deeper values are refused while parsing, before
// they are built: copying or freeing a deeply nested value recurses once per level, and a body of a
// few hundred kilobytes of brackets would exhaust the stack.
inline constexpr size_t kMaxJsonDepth = 64;

// Parses text as JSON with at most `maxDepth` levels of nesting; a discarded value when the text is
// not JSON or nests deeper.
nlohmann::json parseLimited(std::string_view text, size_t maxDepth = kMaxJsonDepth);

}  // namespace hw::util
