/*
 * Writes time-stamped lines to standard output and the log file, and diagnostics to standard
 * error. One mutex guards the descriptor and is held while a line is written, so lines of
 * different threads do not mix. g_fd is -1 before init() succeeds and after close(), and info()
 * then skips the file.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "config/config.h"
#include "util/clock.h"

namespace hw::logging {
namespace {

std::mutex g_mu;
int g_fd = -1;
bool g_initDone = false;

void writeAll(int fd, const std::string& s) {
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any other error drops the rest of the line, and the caller is not told.
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::optional<std::string> init(const std::string& logDir) {
    std::lock_guard lock(g_mu);
    if (g_initDone) return std::nullopt;
    // Set before the work, so a failed init is not tried again and a second call returns no error.
    g_initDone = true;
    // mkdir creates the last folder level only; the parent must exist.
    if (::mkdir(logDir.c_str(), 0755) != 0 && errno != EEXIST) return "mkdir " + logDir + ": " + std::strerror(errno);
    std::string file = config::joinPath(logDir, "hearthwell-" + util::localStamp("%Y%m%d") + ".log");
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "open " + file + ": " + std::strerror(errno);
    g_fd = fd;
    return std::nullopt;
}

void info(std::string_view message) {
    std::string line = util::localStamp("%Y/%m/%d %H:%M:%S") + " [INFO] " + std::string(message) + "\n";
    std::lock_guard lock(g_mu);
    writeAll(STDOUT_FILENO, line);
    if (g_fd >= 0) writeAll(g_fd, line);
}

void diag(std::string_view message) {
    std::string line = util::localStamp("%Y/%m/%d %H:%M:%S") + " " + std::string(message) + "\n";
    std::lock_guard lock(g_mu);
    writeAll(STDERR_FILENO, line);
}

void close() {
    std::lock_guard lock(g_mu);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
}

}  // namespace hw::logging
