// Hearthwell: the program's entry and its start-up order.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/runtime.h"
#include "config/config.h"
#include "logging/logger.h"

#if HEARTHWELL_WITH_DESKTOP
#include "app/app.h"
#include "desktop/shell.h"
#endif

namespace {

void printHelp() {
    std::printf(
        "%s %s\n\n"
        "用法: hearthwell [--no-window] [--help] [--version]\n\n"
        "  --no-window   不打开窗口，在浏览器中使用（打印访问地址）\n"
        "  --help        显示本帮助\n"
        "  --version     显示版本\n\n"
        "环境变量:\n"
        "  HEARTHWELL_DATA_DIR   数据目录（默认 $XDG_CONFIG_HOME 或 ~/.config 下的 Hearthwell）\n"
        "  HEARTHWELL_API_ADDR   本地接口监听地址（默认 127.0.0.1:0，由系统选择端口）\n",
        hw::config::kProductName, hw::config::kVersion);
}

// Browser mode: serve until SIGINT or SIGTERM. The signals are blocked in every thread and taken here.
int runHeadless(hw::app::Runtime& rt, const sigset_t& sigs) {
    std::printf("请在浏览器中打开 %s/\n", rt.apiBase.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&sigs, &sig);
    hw::app::shutdown(rt);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool noWindow = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", hw::config::kProductName, hw::config::kVersion);
            return 0;
        }
        if (a == "--no-window") noWindow = true;
    }

    if (auto err = hw::config::Init()) {
        hw::logging::Diag("初始化数据目录失败: {}", *err);
        return 1;
    }

    // Block the stop signals before any thread starts, so every thread inherits the mask and the
    // signal reaches the one place that waits for it.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    hw::app::Runtime rt;
    if (auto err = hw::app::initRuntime(rt)) {
        hw::logging::Diag("启动失败: {}", *err);
        return 1;
    }

#if HEARTHWELL_WITH_DESKTOP
    if (!noWindow && hw::desktop::initDisplay(argc, argv)) {
        hw::app::App app(rt.apiBase, hw::config::paths().dataDir);
        hw::desktop::applyRoundedCorners(hw::config::kProductName);
        std::string err = hw::desktop::runWindow(app, [&rt] { hw::app::shutdown(rt); });
        if (!err.empty()) {
            hw::logging::Diag("窗口启动失败: {}", err);
            std::_Exit(1);
        }
        hw::app::shutdown(rt);
        return 0;
    }
#endif
    (void)noWindow;
    return runHeadless(rt, sigs);
}
