/*
 * Turns the system's folder settings and a name offered by the page into one concrete save path.
 * downloadFolders ranks the candidates without creating any; downloadTarget takes the first usable
 * one, making it if needed, and picks a free name there. The file itself is not created, so the
 * name is free only at the moment of the check.
 */
#include "desktop/downloads.h"

#include <filesystem>
#include <system_error>

namespace hw::desktop {

namespace fs = std::filesystem;

namespace {

// A name the page offers becomes one plain, visible file name: no folders, no control characters.
std::string plainName(std::string_view suggested) {
    std::string name = fs::path(std::string(suggested)).filename().string();
    for (char& ch : name)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '_';
    // Leading dots go: ".bashrc" becomes "bashrc", while ".." becomes empty and so "download".
    size_t dots = name.find_first_not_of('.');
    name = dots == std::string::npos ? std::string() : name.substr(dots);
    return name.empty() ? std::string("download") : name;
}

bool usableFolder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::create_directories(dir, ec);
    return !ec && fs::is_directory(dir, ec);
}

}  // namespace

std::vector<DownloadFolder> downloadFolders(std::string_view downloadDir, std::string_view homeDir,
                                            std::string_view exportDir) {
    std::vector<DownloadFolder> folders;
    std::error_code ec;
    if (!downloadDir.empty()) {
        // Both sides are resolved through symlinks, so a link to the home folder still counts as
        // home. A path that fails to resolve comes back empty, equals its own empty root and is
        // dropped.
        const fs::path download = fs::weakly_canonical(fs::absolute(downloadDir, ec), ec);
        const fs::path home = homeDir.empty() ? fs::path() : fs::weakly_canonical(fs::absolute(homeDir, ec), ec);
        if (download != home && download != download.root_path()) folders.push_back({download.string(), "下载"});
    }
    if (!exportDir.empty()) {
        const std::string exports = fs::absolute(exportDir, ec).lexically_normal().string();
        folders.push_back({exports, exports});
    }
    return folders;
}

std::optional<DownloadTarget> downloadTarget(const std::vector<DownloadFolder>& folders, std::string_view suggested) {
    for (const auto& folder : folders) {
        const fs::path dir(folder.path);
        if (!dir.is_absolute() || !usableFolder(dir)) continue;
        const fs::path wanted(plainName(suggested));
        const std::string stem = wanted.stem().string(), ext = wanted.extension().string();
        std::string name = wanted.string();
        std::error_code ec;
        // Only the last extension stays behind the number: with "a.tar.gz" taken, the next try is
        // "a.tar (1).gz".
        for (int i = 1; fs::exists(dir / name, ec) && i < 1000; ++i) name = stem + " (" + std::to_string(i) + ")" + ext;
        std::string label = folder.label;
        // A label ending in a slash would otherwise show two before the name.
        if (!label.empty() && label.back() == '/') label.pop_back();
        return DownloadTarget{dir.string(), name, (dir / name).string(), label + "/" + name};
    }
    return std::nullopt;
}

}  // namespace hw::desktop
