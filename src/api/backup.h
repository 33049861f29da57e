#pragma once
// Backups of the one database file, their index, the restore of an uploaded backup, and the automatic
// daily backup.
//
// A backup is written by VACUUM INTO through a read-only connection of its own: WAL gives it a
// consistent snapshot while every other request goes on. Backups and restores take turns (one at a
// time), so a restore never waits for the database behind a backup that is still copying.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "database/db.h"

namespace hw::api {

class Server;

struct BackupFile {
    std::string path;
    int64_t size = 0;
    std::string sha256;  // "" when the file could not be read
};

// The outcome of the latest automatic backup, for the about page and the backup tab.
struct AutoBackupState {
    bool enabled = false;
    std::string at;    // when it ran, "" when none has run since the start
    std::string file;  // the file it wrote
    bool ok = true;
    std::string message;  // the reason when it failed
};

class Backups {
public:
    Backups(Server& server, std::string backupDir);
    ~Backups();
    Backups(const Backups&) = delete;
    Backups& operator=(const Backups&) = delete;

    const std::string& dir() const { return dir_; }

    // Writes a backup now (waiting for one in progress). Throws std::runtime_error with SQLite's or
    // the system's reason.
    BackupFile create();

    // Backups and restores one at a time: the caller of createInTurn holds the turn.
    std::unique_lock<std::mutex> turn() { return std::unique_lock(turn_); }
    enum class Kind {
        Manual,         // two in one second: the second fails (its name is taken)
        BeforeRestore,  // waits for the next second when a backup of this second has the name
        Automatic,      // named "…-auto.db", kept to the newest kKeepAutomatic
    };
    BackupFile createInTurn(Kind kind);

    // The automatic backup: a background task that runs `runAutomaticIfDue` at start and whenever
    // the local day changes. `stop` ends it (and gives up a backup in progress with the database).
    void startSchedule();
    void stop();
    // One automatic backup when it is switched on and none has been made today; true when one ran.
    bool runAutomaticIfDue();
    AutoBackupState automaticState();

    // Tests only: runs on a fresh automatic backup's file before it is verified.
    void setBeforeVerifyForTest(std::function<void(const std::string& path)> fn) { beforeVerify_ = std::move(fn); }

    // Automatic backups kept; older ones are deleted (manual ones never).
    static constexpr size_t kKeepAutomatic = 30;

private:
    void runAutomatic();
    void keepNewestAutomatic();

    Server& server_;
    std::string dir_;
    std::mutex turn_;

    std::mutex stateMu_;
    AutoBackupState state_;
    std::string attemptedDay_;  // the local day of the latest automatic attempt

    std::mutex scheduleMu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread schedule_;
    std::function<void(const std::string&)> beforeVerify_;
};

// Why a file may not be restored, or "" when it may: opened read-only with its schema distrusted, so
// nothing in it runs while it is checked; the reasons are those shown after "备份文件校验失败：".
std::string validateDatabaseFile(const std::string& path);
// SHA-256 of a file's content in lower-case hex; throws std::runtime_error when it cannot be read.
std::string fileSHA256(const std::string& path);
// Copies a file (the target created or emptied first, mode 0644) and syncs it to the disk; throws
// std::runtime_error with the system's reason.
void copyFile(const std::string& from, const std::string& to);

}  // namespace hw::api
