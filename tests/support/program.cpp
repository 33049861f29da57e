/*
 * Runs the program under test as a child process and follows it through pid_. start forks it with
 * its output sent to files in the data directory, then polls the standard output file for the
 * address. alive, stop and kill9 collect the ended child with waitpid and hand its status to reap,
 * which clears pid_ and records the ending. login depends on the port that start found.
 */
#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "config/build_settings.h"
#include "support/raw_socket.h"

namespace hw::test {

namespace {

// Returns the bytes from the offset to the end. A file that cannot be opened reads as "", so start
// can poll before the child has created its output file.
std::string readFile(const std::string& path, size_t from = 0) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    f.seekg(static_cast<std::streamoff>(from));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

Program::Program(Options o) : o_(std::move(o)) {
    std::filesystem::create_directories(o_.dataDir);
    stdoutPath_ = o_.dataDir + "/program.stdout";
    stderrPath_ = o_.dataDir + "/program.stderr";
}

Program::~Program() {
    if (pid_ > 0) kill9();
}

bool Program::start() {
    error_.clear();
    ending_.clear();
    port_ = 0;
    std::error_code ec;
    // Standard error is appended across runs, so its size before the fork marks where this run's
    // text begins.
    stderrFrom_ = std::filesystem::exists(stderrPath_, ec) ? std::filesystem::file_size(stderrPath_, ec) : 0;
    // An earlier run's file must go before the fork, or the polling below could take the old
    // address for the new one.
    std::filesystem::remove(stdoutPath_, ec);
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        setenv("HEARTHWELL_DATA_DIR", o_.dataDir.c_str(), 1);
        setenv("HEARTHWELL_API_ADDR", "127.0.0.1:0", 1);
        // Set last and overwriting, so the caller's entries win over the two defaults above.
        for (const auto& [k, v] : o_.env) setenv(k.c_str(), v.c_str(), 1);
        int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        if (err >= 0) dup2(err, STDERR_FILENO);
        execl(o_.binary.c_str(), o_.binary.c_str(), "--no-window", static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the parent then sees "exit 127".
        _exit(127);
    }
    // It prints the address it serves once it listens: "… http://127.0.0.1:PORT/".
    auto until = std::chrono::steady_clock::now() + o_.startTimeout;
    while (std::chrono::steady_clock::now() < until) {
        std::string out = readFile(stdoutPath_);
        size_t at = out.find("http://127.0.0.1:");
        // The newline must be there too: the file may be read in the middle of a write, and a port
        // cut from 45123 to 451 would still look valid.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            port_ = std::atoi(out.c_str() + at + 17);
            if (port_ > 0) return true;
        }
        // alive() has also reaped the child by the time it returns false, so ending_ is filled in
        // for the message.
        if (!alive()) {
            error_ = "the program ended at start (" + ending_ + "): " + stderrText();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "the program did not report its address in time";
    kill9();
    return false;
}

void Program::reap(int status) {
    // Once collected, the process id may be given to another process, so it must not be signalled
    // again.
    pid_ = -1;
    if (WIFEXITED(status)) ending_ = "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) ending_ = "signal " + std::to_string(WTERMSIG(status));
}

void Program::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // A signal arriving in the test process can interrupt the wait; without the retry the child
    // would stay uncollected.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
}

bool Program::stop(std::chrono::milliseconds grace) {
    // With nothing running, the answer comes from the recorded ending; a program never started has
    // "" and gives false.
    if (pid_ <= 0) return ending_ == "exit 0";
    ::kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + grace;
    while (alive()) {
        if (std::chrono::steady_clock::now() > until) {
            kill9();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ending_ == "exit 0";
}

bool Program::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Getting its id back means it ended and has just been
    // collected, so the status must be kept now: it cannot be fetched twice.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reap(status);
        return false;
    }
    return true;
}

Program::Memory Program::memory() const {
    Memory m;
    if (pid_ <= 0) return m;
    std::istringstream s(readFile("/proc/" + std::to_string(pid_) + "/status"));
    std::string line;
    while (std::getline(s, line)) {
        // The kernel gives these values in kB: "VmRSS: 204800 kB" becomes 204800 / 1024 = 200 MiB.
        if (line.rfind("VmRSS:", 0) == 0) m.rssMiB = std::atof(line.c_str() + 6) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) m.peakMiB = std::atof(line.c_str() + 6) / 1024;
    }
    return m;
}

std::string Program::login(const std::string& account, const std::string& password) const {
    RawSocket s(port_);
    nlohmann::json body = {{"username", account},
                           {"password", password.empty() ? config::kInitialAdminPassword : password}};
    s.sendAll(rawRequest("POST", "/api/login", body.dump(), {hostField(), "Content-Type: application/json"}));
    auto a = s.answer(std::chrono::seconds(60));  // a password check takes its time under the sanitizers
    // No answer, a body that is not JSON and one without a data object all lead to an empty token,
    // not an exception.
    nlohmann::json j = a ? nlohmann::json::parse(a->body, nullptr, false) : nlohmann::json();
    return j.is_object() && j.contains("data") && j["data"].is_object() ? j["data"].value("token", "") : "";
}

std::string Program::stderrText() const {
    return readFile(stderrPath_, stderrFrom_);
}

}  // namespace hw::test
