#pragma once
// The real program as a child process, for suites that must see it as the user does: started headless
// on a data directory, stopped, or killed outright, with its memory and its standard error at hand.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace hw::test {

class Program {
public:
    struct Options {
        std::string binary;   // path of hearthwell
        std::string dataDir;  // HEARTHWELL_DATA_DIR
        // Extra environment (for example ASAN_OPTIONS); HEARTHWELL_API_ADDR defaults to 127.0.0.1:0.
        std::vector<std::pair<std::string, std::string>> env;
        std::chrono::seconds startTimeout{120};
    };
    explicit Program(Options o);
    ~Program();  // kills a program still running
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts it and waits until it prints the address it serves; false (see error()) when it does not.
    bool start();
    // SIGKILL and wait: nothing of the program runs any more when this returns.
    void kill9();
    // SIGTERM and wait at most `grace` (then SIGKILL); true when it ended by itself with status 0.
    bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds(10000));
    // True while the process has not ended.
    bool alive();
    // How it ended: "exit N", "signal N", or "" while it runs.
    std::string ending() const { return ending_; }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }
    // "Host: 127.0.0.1:PORT", the field every request to it needs.
    std::string hostField() const { return "Host: 127.0.0.1:" + std::to_string(port_); }
    // Logs in (the administrator with the build's initial password by default); the token, or "".
    std::string login(const std::string& account = "admin", const std::string& password = "") const;

    struct Memory {
        double rssMiB = 0;   // now
        double peakMiB = 0;  // the most since it started
    };
    Memory memory() const;
    // Everything it wrote to standard error since start() (all of its runs append to one file).
    std::string stderrText() const;
    const std::string& stderrPath() const { return stderrPath_; }

private:
    void reap(int status);
    Options o_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
    std::string ending_;
    std::string stdoutPath_;
    std::string stderrPath_;
    size_t stderrFrom_ = 0;
};

}  // namespace hw::test
