#pragma once
// Initial settings, accounts and demonstration records of a new installation.
#include <chrono>
#include <optional>
#include <span>

#include "database/db.h"

namespace hw::db {

struct SeedOptions {
    // The local date and time every demonstration date is counted from; the clock when empty.
    std::optional<std::chrono::local_seconds> now;
};

// Fills a database that holds no account yet; does nothing when any account exists.
// All rows go in one transaction: on failure nothing is left behind (so the next start seeds
// again) and std::runtime_error("初始化数据失败: …") is thrown.
void seed(Database& db);
void seed(Database& db, const SeedOptions& options);

// The catalogue rows every installation starts with (also used by the benchmark generator, so
// generated databases carry exactly the program's roles and settings).
struct InitialRole {
    const char *code, *name, *permissions;
};
struct InitialSetting {
    const char *group, *key, *value, *label;
};
std::span<const InitialRole> initialRoles();
std::span<const InitialSetting> initialSettings();

}  // namespace hw::db
