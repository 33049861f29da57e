#pragma once
// Parsing JSON that comes from outside the program (request bodies, the page's bridge messages).
#include <nlohmann/json.hpp>
#include <string_view>

namespace hw::util {

// Deepest nesting of arrays and objects accepted. Deeper values are refused while parsing, before
// they are built: copying or freeing a deeply nested value recurses once per level, and a body of a
// few hundred kilobytes of brackets would exhaust the stack.
inline constexpr size_t kMaxJsonDepth = 64;

// Most values (objects, arrays and scalars alike) accepted in one text. A value takes tens of bytes
// in memory for every few bytes of text: a megabyte of "[[0],[1]]…" builds a tree of some 25 MB, and a
// few such bodies at once would take hundreds. Every request body of the API is a form of a few dozen
// fields.
inline constexpr size_t kMaxJsonValues = 20000;

// Parses text as JSON with at most `maxDepth` levels of nesting and `maxValues` values; a discarded
// value when the text is not JSON or goes beyond either limit, found before the tree is built.
nlohmann::json parseLimited(std::string_view text, size_t maxDepth = kMaxJsonDepth, size_t maxValues = kMaxJsonValues);

}  // namespace hw::util
