#pragma once
// Process-wide paths and product values, fixed at start (the version and the other build settings come
// from build_settings.h).
#include <optional>
#include <string>

#include "config/build_settings.h"

namespace hw::config {

inline constexpr const char* kProductName = "桐荫里 Hearthwell";
inline constexpr const char* kProductId = "hearthwell";
inline constexpr const char* kVendor = "远舟软件";

struct Paths {
    std::string dataDir;
    std::string dbPath;     // dataDir/data/hearthwell.db
    std::string backupDir;  // dataDir/backups
    std::string logDir;     // dataDir/logs
    std::string exportDir;  // dataDir/exports
};

// The data directory from the environment: HEARTHWELL_DATA_DIR as given; else APPDATA, else the
// user's configuration folder, else "." — joined with "Hearthwell".
std::string resolveDataDir();

// Derives the paths from a data directory.
Paths derivePaths(const std::string& dataDir);

// Resolves the paths and creates the four folders; the error text on failure.
std::optional<std::string> init();

const Paths& paths();

// Joins and cleans a path ("." and empty components disappear).
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace hw::config
