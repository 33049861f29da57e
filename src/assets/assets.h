#pragma once
// Files embedded in the executable at build time: the built front end and the schema script.
#include <string_view>

namespace hw::assets {

struct File {
    std::string_view path;  // relative to the front end's root, e.g. "index.html", "assets/index-1a2b.js"
    std::string_view data;
};

// The front-end file at `path` (no leading slash), or nullptr.
const File* find(std::string_view path);

// Content type for a file name, by its extension.
std::string_view mimeType(std::string_view path);

// The schema script run at every start.
std::string_view schemaSql();

}  // namespace hw::assets
