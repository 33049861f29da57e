// hearthwell-bench-start: how fast the program without a window answers after it starts, and how much
// memory it keeps while idle after a sign-in.
//
//   hearthwell-bench-start --program build/hearthwell [--data-dir DIR] [--runs 10]
//
// One start that creates (or reuses) the database in DIR (default a fresh temporary folder), then
// `runs` starts on it: for each, the time from spawning `hearthwell --no-window` to its first answer
// 200 on GET /api/health, polled every 0.2 ms. The last start also signs in as admin, waits 2 s and
// reads the program's resident memory. Prints every run and the medians; asserts nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/build_settings.h"

// Launches the server as a child process on a loopback port and talks to it in hand-written HTTP
// over plain sockets. Control runs from main to startOnce, which spawns a Program, polls with get
// until ok accepts the answer, and hands the live Program back through keep. main then owns that
// object and deletes it before the next start, because its destructor ends the child and the
// starts share one data folder. Failures that go through die end the run with status 1.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "hearthwell-bench-start: %s\n", why.c_str());
    std::exit(1);
}

// Leaves sin_port at 0 so that the kernel picks an unused port, which getsockname reads back. The
// socket is closed again so that the child can bind that number itself.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("no free port");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// One request on a new connection; the whole answer, or "" when nothing listens yet.
std::string request(int port, const std::string& text) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string answer;
    // A short or failed write leaves the answer empty. Reading goes on until the server closes the
    // connection, so requests must ask for that.
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// "Connection: close" matters here: request reads to the end of the stream and would block on a
// connection kept alive.
std::string get(int port, const std::string& path) {
    return request(
        port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

std::string post(int port, const std::string& path, const std::string& body) {
    return request(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
}

// rfind with position 0 tests only the start of the text. The "" of a refused connection yields
// false, so polling simply goes on.
bool ok(const std::string& answer) {
    return answer.rfind("HTTP/1.1 200", 0) == 0;
}

struct Program {
    pid_t pid = -1;

    Program(const std::string& bin, const std::string& dataDir, int port) {
        std::vector<std::string> env;
        // Drops inherited HEARTHWELL_ settings (the prefix is 11 characters), so the caller's
        // shell cannot change what is measured.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HEARTHWELL_", 11) != 0) env.emplace_back(*e);
        env.push_back("HEARTHWELL_DATA_DIR=" + dataDir);
        env.push_back("HEARTHWELL_API_ADDR=127.0.0.1:" + std::to_string(port));
        // These pointers lead into the strings of env, so env must be complete by now and stay
        // unchanged until the spawn.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = bin, arg1 = "--no-window";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Only standard output is discarded, which keeps the child's output out of the results;
        // its error output stays visible.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) die("cannot start " + bin);
        posix_spawn_file_actions_destroy(&fa);
    }
    // Waits for the child to end after asking it to, so the data folder is free of it when delete
    // returns.
    ~Program() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // With WNOHANG, 0 means the child is still running. Once it has ended, this call also reaps
    // it.
    bool running() const { return waitpid(pid, nullptr, WNOHANG) == 0; }
    // The kernel reports kB: "VmRSS: 51200 kB" is read from after the label as 51200 and gives 50
    // MiB. Without such a line the result is 0.
    double rssMiB() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
        return 0;
    }
};

// Starts the program and waits for its first healthy answer; milliseconds since the spawn.
double startOnce(const std::string& bin, const std::string& dataDir, int port, Program*& keep) {
    // Taken before the constructor, so the cost of spawning counts too.
    auto t0 = Clock::now();
    auto* p = new Program(bin, dataDir, port);
    while (!ok(get(port, "/api/health"))) {
        if (!p->running()) die("the program ended during start-up");
        if (Clock::now() - t0 > std::chrono::seconds(60)) die("no answer within 60 s");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    keep = p;
    return ms;
}

// Sorts its own copy, so the caller keeps the run order. {4, 1, 3} gives 3 and {4, 1, 3, 2} gives
// 2.5; the list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin, dataDir;
    // The option is raised to at least 1, so median always has a value and the last-run branch is
    // reached.
    int runs = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--program")
            bin = argv[i + 1];
        else if (a == "--data-dir")
            dataDir = argv[i + 1];
        else if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else
            die("unknown option " + a);
    }
    if (bin.empty()) die("usage: hearthwell-bench-start --program PATH [--data-dir DIR] [--runs N]");
    // Noted before dataDir is filled in, as it decides at the end whether the folder is removed;
    // one named by the caller stays.
    bool temporary = dataDir.empty();
    if (temporary) {
        char tmpl[] = "/tmp/hw-bench-start-XXXXXX";
        if (!mkdtemp(tmpl)) die("mkdtemp failed");
        dataDir = tmpl;
    }

    Program* p = nullptr;
    std::printf("first start (creates the database when missing): %.1f ms\n", startOnce(bin, dataDir, freePort(), p));
    delete p;
    std::vector<double> times;
    double rss = 0, rssStarted = 0;
    for (int run = 1; run <= runs; ++run) {
        int port = freePort();
        times.push_back(startOnce(bin, dataDir, port, p));
        std::printf("run %d: %.1f ms to the first healthy answer\n", run, times.back());
        // Runs after this start's time is stored, so neither the sign-in nor the wait enters the
        // median.
        if (run == runs) {
            rssStarted = p->rssMiB();
            const std::string login =
                std::string("{\"username\":\"admin\",\"password\":\"") + hw::config::kInitialAdminPassword + "\"}";
            if (!ok(post(port, "/api/login", login))) die("sign-in failed");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            rss = p->rssMiB();
        }
        delete p;
    }
    std::printf(
        "median of %d: %.1f ms to listening and answering; RSS %.1f MiB started, %.1f MiB idle after a sign-in\n", runs,
        median(times), rssStarted, rss);
    // The last child has been waited for by now, so it no longer uses the folder.
    if (temporary) std::filesystem::remove_all(dataDir);
    return 0;
}
