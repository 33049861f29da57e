/*
 * Works out where the program keeps its data and creates the folders. init takes the data
 * directory from the environment, derives the other paths, stores them in g_paths and then makes
 * each folder. paths() hands out a reference to that one object, so init has to run before anyone
 * reads it.
 */
#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace hw::config {
namespace {

Paths g_paths;

// An unset variable and one set to nothing both give "", so callers need only one test to move on
// to their next choice.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The user's configuration folder as Linux desktops define it.
std::string userConfigDir() {
    if (auto x = env("XDG_CONFIG_HOME"); !x.empty()) return x;
    std::string home = env("HOME");
    return home.empty() ? "" : joinPath(home, ".config");
}

// mkdir -p with mode 0755.
std::optional<std::string> makeDirs(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path p(dir);
    std::filesystem::path cur;
    // cur grows by one component a turn: "/a/b" is tried as "/", "/a" and "/a/b". stat follows
    // links, so a link to a folder counts as a folder.
    for (const auto& part : p) {
        cur /= part;
        if (part.empty() || part == "/") continue;
        struct stat st {};
        if (stat(cur.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return "mkdir " + dir + ": " + cur.string() + " 不是文件夹";
            continue;
        }
        // EEXIST is accepted because another process may create the folder between stat and mkdir.
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return "mkdir " + dir + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace

// Works on the text only and never looks at the disk: "/a" and "b/../c/" give "/a/c". An absolute
// b replaces a, as std::filesystem's operator/ does.
std::string joinPath(const std::string& a, const std::string& b) {
    std::filesystem::path p = std::filesystem::path(a) / b;
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

std::string resolveDataDir() {
    if (auto d = env("HEARTHWELL_DATA_DIR"); !d.empty()) return d;
    std::string base = env("APPDATA");
    if (base.empty()) base = userConfigDir();
    if (base.empty()) base = ".";
    return joinPath(base, "Hearthwell");
}

Paths derivePaths(const std::string& dataDir) {
    return {dataDir, joinPath(joinPath(dataDir, "data"), "hearthwell.db"), joinPath(dataDir, "backups"),
            joinPath(dataDir, "logs"), joinPath(dataDir, "exports")};
}

// g_paths is filled before the first folder is made, so paths() already answers when this returns
// an error. The first failure ends the loop and folders made so far stay.
std::optional<std::string> init() {
    g_paths = derivePaths(resolveDataDir());
    for (const auto& dir : {joinPath(g_paths.dataDir, "data"), g_paths.backupDir, g_paths.logDir, g_paths.exportDir})
        if (auto err = makeDirs(dir)) return err;
    return std::nullopt;
}

const Paths& paths() {
    return g_paths;
}

}  // namespace hw::config
