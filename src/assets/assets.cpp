/*
 * Serves embedded files from a static table without copying their contents. The first call to find
 * turns the table's pointer pairs into File views, and later calls only scan that list. mimeType
 * works on the name alone, so it answers for a path that find does not know.
 */
#include "assets/assets.h"

#include <cstddef>
#include <vector>

namespace hw::assets::detail {
// The bytes run from begin up to but not including end, so the length is end - begin and an empty
// file has both equal.
struct Entry {
    const char* path;
    const char* begin;
    const char* end;
};
extern const Entry entries[];
extern const size_t entryCount;
std::string_view schema();
}  // namespace hw::assets::detail

namespace hw::assets {

// The match is exact. The list is built once, under C++'s thread-safe static initialisation, and
// never changes afterwards, so a returned pointer stays valid for later callers.
const File* find(std::string_view path) {
    // A handful of files: a linear scan is cheaper than building an index at start-up.
    static const std::vector<File> files = [] {
        std::vector<File> v;
        for (size_t i = 0; i < detail::entryCount; ++i) {
            const auto& e = detail::entries[i];
            v.push_back({e.path, {e.begin, static_cast<size_t>(e.end - e.begin)}});
        }
        return v;
    }();
    for (const auto& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

// Compares the end of the name, case included: "a.png" gives image/png, "A.PNG" the fallback.
std::string_view mimeType(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
    };
    // The size test comes first because the subtraction is unsigned: for "a" and ".html", 1 - 5
    // would wrap and substr would throw.
    for (const auto& [ext, type] : types)
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    return "application/octet-stream";
}

std::string_view schemaSql() {
    return detail::schema();
}

}  // namespace hw::assets
