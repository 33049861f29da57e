// Runs the real executable: data directory, log file, start line, port conflicts and shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "config/build_settings.h"
#include "support/api_fixture.h"

extern char** environ;

namespace hw::test {
namespace {

// Gives an empty string when the file cannot be opened, so callers can poll without handling
// errors. Streaming the buffer needs no size in advance, which suits /proc files too.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search resumes one byte after the last hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t countOf(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
    return n;
}

std::string todayLogName() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Local time, since the test expects the program to name its log after the local day.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "hearthwell-%Y%m%d.log", &tm);
    return buf;
}

// A free loopback port, found by binding port 0.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the system choose; the number it chose can only be read back from the
    // socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The port must be released before returning, or the program under test would find it taken.
    close(fd);
    return ntohs(a.sin_port);
}

// The program started with a controlled environment; stdout and stderr go to files.
struct Program {
    pid_t pid = -1;
    std::filesystem::path out, err;
    // -1 means the child has not been reaped. Linux wait statuses are not negative, so a real one
    // cannot be mistaken for it; exit code 1, for example, is stored as 256.
    int status = -1;

    // args and bin are taken by value because argv needs pointers to writable characters, and
    // these copies provide them until the spawn is done.
    Program(const TempDir& work, const std::map<std::string, std::string>& env,
            std::vector<std::string> args = {"--no-window"}, std::string bin = HEARTHWELL_BIN) {
        out = work.path / "stdout.txt";
        err = work.path / "stderr.txt";
        std::vector<std::string> envs;
        // Keep PATH only, so the data directory comes from what the test sets.
        if (const char* p = std::getenv("PATH")) envs.push_back(std::string("PATH=") + p);
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> envp;
        // Pointers are taken only once envs is complete; a later push_back could move the strings
        // and leave them dangling.
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{bin.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // O_TRUNC empties the output of an earlier Program in the same folder, so tests that start
        // several in a row count only the current run's lines.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child works inside the temporary folder, so relative data directories and the
        // last-resort Hearthwell folder land there and vanish with it.
        posix_spawn_file_actions_addchdir_np(&fa, work.path.c_str());
        EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program() {
        // Covers a test that stopped early on a failed ASSERT: the child is killed and reaped. The
        // pid check is essential, since kill(-1, ...) would signal every process the user is
        // allowed to signal.
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    std::string stdoutText() const { return readFile(out); }
    std::string stderrText() const { return readFile(err); }
    // Waits until stdout holds `text` or the process ended.
    bool waitFor(const std::string& text, int seconds = 30) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (stdoutText().find(text) != std::string::npos) return true;
            // Reads the output once more after the exit, because the text may have been written
            // between the check above and the end of the program.
            if (exited()) return stdoutText().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Polls without blocking: waitpid with WNOHANG returns 0 while the child runs. The status is
    // kept because a child can be reaped only once, and a second waitpid would fail.
    bool exited() {
        if (status != -1) return true;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            status = st;
            return true;
        }
        return false;
    }
    // Blocks until the program ends and folds both endings into one number, as shells do: exit
    // code 1 gives 1, death by SIGTERM (15) gives 143. Expecting 0 after a signal therefore proves
    // that the program handled it and left in order.
    int wait() {
        if (status == -1) waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST(Startup, DataDirFromEnvironmentStartLineAndOneExitLine) {
    TempDir work;
    auto data = work.path / "custom";
    int port = freePort();
    std::string addr = "127.0.0.1:" + std::to_string(port);
    // The second round starts on the folder the first one filled, so it also covers opening an
    // existing database and log.
    for (int run = 1; run <= 2; ++run) {
        Program p(work, {{"HEARTHWELL_DATA_DIR", data.string()}, {"HEARTHWELL_API_ADDR", addr}});
        ASSERT_TRUE(p.waitFor("已启动")) << p.stderrText();
        EXPECT_NE(p.stdoutText().find("[INFO] 桐荫里 Hearthwell 1.0.0 已启动，本地接口 http://" + addr),
                  std::string::npos)
            << p.stdoutText();
        // Sent only after the start line has been seen, so the signal meets a running server and
        // not a half-started one.
        kill(p.pid, SIGTERM);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(countOf(p.stdoutText(), "[INFO] 程序退出"), 1u);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "data" / "hearthwell.db"));
    for (auto sub : {"backups", "logs", "exports"}) EXPECT_TRUE(std::filesystem::is_directory(data / sub)) << sub;
    // A directory named by the variable is used as it is, without the Hearthwell subfolder that
    // the fallbacks add.
    EXPECT_FALSE(std::filesystem::exists(data / "Hearthwell"));
    // Both starts of the day append to one file.
    std::string log = readFile(data / "logs" / todayLogName());
    EXPECT_EQ(countOf(log, "已启动"), 2u);
    EXPECT_EQ(countOf(log, "程序退出"), 2u);
    // "YYYY/MM/DD HH:MM:SS [INFO] message"
    ASSERT_GE(log.size(), 27u);
    EXPECT_EQ(log[4], '/');
    EXPECT_EQ(log[7], '/');
    EXPECT_EQ(log.substr(19, 8), " [INFO] ");
}

TEST(Startup, DataDirFallsBackToAppdataThenTheConfigFolder) {
    TempDir work;
    // Each case drops the variable that decided the one before. The first sets APPDATA and
    // XDG_CONFIG_HOME together to show that APPDATA wins.
    const std::vector<std::pair<std::map<std::string, std::string>, std::filesystem::path>> cases = {
        {{{"APPDATA", (work.path / "appdata").string()}, {"XDG_CONFIG_HOME", (work.path / "xdg").string()}},
         work.path / "appdata" / "Hearthwell"},
        {{{"XDG_CONFIG_HOME", (work.path / "xdg").string()}}, work.path / "xdg" / "Hearthwell"},
        {{{"HOME", (work.path / "home").string()}}, work.path / "home" / ".config" / "Hearthwell"},
        // No folder known at all: "Hearthwell" under the working directory.
        {{}, work.path / "Hearthwell"},
    };
    for (const auto& [env, want] : cases) {
        auto e = env;
        // Port 0 leaves the choice to the system, so the runs do not depend on a particular port
        // being free.
        e["HEARTHWELL_API_ADDR"] = "127.0.0.1:0";
        Program p(work, e);
        ASSERT_TRUE(p.waitFor("已启动")) << p.stderrText();
        // SIGINT here, SIGTERM in the other tests: both must lead to an orderly exit with code 0.
        kill(p.pid, SIGINT);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_TRUE(std::filesystem::is_regular_file(want / "data" / "hearthwell.db")) << want;
    }
}

TEST(Startup, TakenPortEndsWithStartFailure) {
    TempDir work;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The test itself holds the port with a listening socket until the program has given up, which
    // is why close comes last.
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    Program p(work, {{"HEARTHWELL_DATA_DIR", work.str()},
                     {"HEARTHWELL_API_ADDR", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))}});
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(p.stderrText().find("启动失败: "), std::string::npos) << p.stderrText();
    // The exit line belongs to a program that had started; a failed start must not print it.
    EXPECT_EQ(p.stdoutText().find("程序退出"), std::string::npos);
    close(fd);
}

TEST(Startup, ASecondProgramCannotShareTheFixedPort) {
    TempDir work;
    std::string addr = "127.0.0.1:" + std::to_string(freePort());
    Program first(work, {{"HEARTHWELL_DATA_DIR", (work.path / "a").string()}, {"HEARTHWELL_API_ADDR", addr}});
    ASSERT_TRUE(first.waitFor("已启动")) << first.stderrText();
    TempDir other;
    // Own work folder and own data directory, so the address is the only thing the two programs
    // compete for.
    Program second(other, {{"HEARTHWELL_DATA_DIR", (other.path / "b").string()}, {"HEARTHWELL_API_ADDR", addr}});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.stderrText().find("启动失败: "), std::string::npos);
    kill(first.pid, SIGTERM);
    // The failed rival must not have disturbed the first program, which still shuts down normally.
    EXPECT_EQ(first.wait(), 0);
}

TEST(Startup, FolderProblems) {
    {
        // A plain file where the log folder belongs: the folders come first, so start-up stops.
        TempDir work;
        // The data directory is the work folder itself, so this file sits exactly where the
        // program wants its logs folder.
        std::ofstream(work.path / "logs") << "x";
        Program p(work, {{"HEARTHWELL_DATA_DIR", work.str()}});
        EXPECT_EQ(p.wait(), 1);
        EXPECT_NE(p.stderrText().find("初始化数据目录失败: "), std::string::npos) << p.stderrText();
    }
    {
        // Only the day's log file cannot be opened: the program goes on, logging to standard output.
        TempDir work;
        // A directory with the log file's name lets folder creation succeed while opening the file
        // for writing fails.
        std::filesystem::create_directories(work.path / "logs" / todayLogName());
        Program p(work, {{"HEARTHWELL_DATA_DIR", work.str()}, {"HEARTHWELL_API_ADDR", "127.0.0.1:0"}});
        ASSERT_TRUE(p.waitFor("已启动")) << p.stderrText();
        EXPECT_NE(p.stderrText().find("日志初始化失败: "), std::string::npos);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(countOf(p.stdoutText(), "程序退出"), 1u);
    }
}

// The libraries of the window (GTK, WebKit, the window module) mapped into a running program.
std::vector<std::string> desktopLibraries(pid_t pid) {
    std::vector<std::string> found;
    std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);)
        for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "hearthwell-window"})
            if (line.find(lib) != std::string::npos && std::find(found.begin(), found.end(), lib) == found.end())
                found.push_back(lib);
    return found;
}

TEST(Startup, BrowserModeNamesTheDataDirAndLoadsNothingOfTheWindow) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        bool lean;  // nothing of the window may be mapped
    };
    const Case cases[] = {
        {{}, {"--no-window"}, true},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {"--no-window"}, true},
        {{}, {}, true},  // no display named: the window is never tried
        // A display that cannot be reached: the window is tried and the browser served instead.
        {{{"DISPLAY", ":987"}}, {}, false},
    };
    for (const auto& c : cases) {
        TempDir work;
        auto env = c.env;
        env["HEARTHWELL_DATA_DIR"] = "data";  // relative: the line names it in full
        env["HEARTHWELL_API_ADDR"] = "127.0.0.1:0";
        Program p(work, env, c.args);
        // The data directory line is awaited and the output read once, so the browser line checked
        // below must have been printed by then too.
        ASSERT_TRUE(p.waitFor("数据目录 ")) << p.stderrText();
        const std::string out = p.stdoutText();
        EXPECT_NE(out.find("请在浏览器中打开 http://127.0.0.1:"), std::string::npos) << out;
        // The child runs in work.path, so the relative "data" has to come out as that folder plus
        // /data.
        EXPECT_NE(out.find("数据目录 " + (work.path / "data").string() + "\n"), std::string::npos) << out;
        if (c.lean) {
            // Must run before the signal, while the process and its maps still exist.
            EXPECT_EQ(desktopLibraries(p.pid), std::vector<std::string>{}) << out;
        }
        kill(p.pid, SIGTERM);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(countOf(p.stdoutText(), "程序退出"), 1u);
    }
}

TEST(Startup, AMissingWindowModuleEndsWithWindowFailure) {
    if (!*hw::config::kWindowModule) GTEST_SKIP() << "built without the window";
    // The program alone in a folder, without the module beside it.
    TempDir work;
    const auto bin = work.path / "hearthwell";
    std::filesystem::copy_file(HEARTHWELL_BIN, bin);
    // DISPLAY is set and --no-window left out, so the window is attempted; without a display the
    // program would serve the browser and not need the module.
    Program p(work, {{"HEARTHWELL_DATA_DIR", (work.path / "data").string()}, {"DISPLAY", ":987"}}, {}, bin.string());
    EXPECT_EQ(p.wait(), 1);
    // The path in the message is the copied program's folder, which shows that the module is
    // looked for beside the executable and not where it was built.
    EXPECT_NE(p.stderrText().find("窗口启动失败: 无法加载窗口模块 " + (work.path / hw::config::kWindowModule).string()),
              std::string::npos)
        << p.stderrText();
}

TEST(Startup, HelpAndVersion) {
    TempDir work;
    {
        Program p(work, {}, {"--version"});
        EXPECT_EQ(p.wait(), 0);
        // Full equality, so a log line or any other extra output on stdout would fail the test.
        EXPECT_EQ(p.stdoutText(), "桐荫里 Hearthwell 1.0.0\n");
    }
    {
        Program p(work, {}, {"--help"});
        EXPECT_EQ(p.wait(), 0);
        EXPECT_NE(p.stdoutText().find("--no-window"), std::string::npos);
    }
    // Neither creates a data directory.
    EXPECT_FALSE(std::filesystem::exists(work.path / "Hearthwell"));
}

}  // namespace
}  // namespace hw::test
