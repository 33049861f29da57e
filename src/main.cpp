// Hearthwell: the program's entry and its start-up order.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app.h"
#include "app/runtime.h"
#include "config/build_settings.h"
#include "config/config.h"
#include "desktop/loader.h"
#include "desktop/pages.h"
#include "logging/logger.h"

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
    std::error_code ec;
    const auto dataDir = std::filesystem::absolute(hw::config::paths().dataDir, ec).lexically_normal();
    std::printf("请在浏览器中打开 %s/\n数据目录 %s\n", rt.apiBase.c_str(), dataDir.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&sigs, &sig);
    hw::app::shutdown(rt);
    return 0;
}

// The window, with the bound object and everything else it needs handed in.
int runWindow(const hw::desktop::WindowModule& window, hw::app::Runtime& rt) {
    const auto& paths = hw::config::paths();
    hw::app::App app(rt.apiBase, paths.dataDir);
    hw::desktop::WindowHost host;
    host.title = hw::config::kProductName;
    host.dataDir = paths.dataDir;
    host.exportDir = paths.exportDir;
    host.file = hw::desktop::pageFile;
    host.call = [&app](std::string_view message) { return hw::app::callBound(app, message); };
    host.startup = [&app](std::shared_ptr<hw::desktop::WindowControls> controls) { app.startup(std::move(controls)); };
    host.shutdown = [&rt] { hw::app::shutdown(rt); };
    window.applyRoundedCorners(host.title);
    std::string err = window.runWindow(host);
    if (!err.empty()) {
        hw::logging::diag("窗口启动失败: {}", err);
        std::_Exit(1);
    }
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

    // Block the stop signals before any thread starts, so every thread inherits the mask and the
    // signal reaches the one place that waits for it.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Loading the window's libraries takes longer than bringing up the database and the API, so it
    // runs beside them. Without a display to open on, nothing of the window is loaded at all.
    std::optional<hw::desktop::WindowLoader> window;
    if (!noWindow && *hw::config::kWindowModule && hw::desktop::displayNamed())
        window.emplace(hw::config::kWindowModule);

    if (auto err = hw::config::init()) {
        hw::logging::diag("初始化数据目录失败: {}", *err);
        return 1;
    }

    hw::app::Runtime rt;
    if (auto err = hw::app::initRuntime(rt)) {
        hw::logging::diag("启动失败: {}", *err);
        return 1;
    }

    if (window) {
        std::string err;
        const hw::desktop::WindowModule* module = window->wait(err);
        if (!module) {
            hw::logging::diag("窗口启动失败: {}", err);
            std::_Exit(1);
        }
        if (module->initDisplay(argc, argv)) return runWindow(*module, rt);
    }
    return runHeadless(rt, sigs);
}
