#include "desktop/pages.h"

#include <optional>
#include <string>

#include "assets/assets.h"

namespace hw::desktop {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]);
        int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

PageFile pageFile(std::string_view urlPath) {
    static constexpr std::string_view kNotFound = "未找到";
    const PageFile missing{404, "text/plain; charset=utf-8", kNotFound};
    auto decoded = percentDecode(urlPath);
    if (!decoded) return missing;
    std::string_view path = *decoded;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string name = path.empty() ? std::string("index.html") : std::string(path);
    const assets::File* file = assets::find(name);
    if (!file) return missing;
    return {200, assets::mimeType(file->path), file->data};
}

}  // namespace hw::desktop
