/*
 * Maps a request path to an embedded file and its MIME type; a path that cannot be decoded gets
 * the same 404 as an unknown name.
 */
#include "desktop/pages.h"

#include <optional>
#include <string>

#include "assets/assets.h"
#include "util/text.h"

namespace hw::desktop {

PageFile pageFile(std::string_view urlPath) {
    static constexpr std::string_view kNotFound = "未找到";
    const PageFile missing{404, "text/plain; charset=utf-8", kNotFound};
    auto decoded = util::percentDecode(urlPath);
    if (!decoded) return missing;
    // The view points into decoded, which must outlive it; a path of slashes alone ends up empty
    // and becomes index.html.
    std::string_view path = *decoded;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string name = path.empty() ? std::string("index.html") : std::string(path);
    const assets::File* file = assets::find(name);
    if (!file) return missing;
    return {200, assets::mimeType(file->path), file->data};
}

}  // namespace hw::desktop
