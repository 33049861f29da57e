#include "desktop/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace hw::desktop {

namespace {

// The folder of the running program, from the kernel rather than argv[0] or the environment, so the
// module loaded is always the one installed beside it.
std::string programFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// WebKit's DMA-BUF renderer passes GPU buffers from the web process to the window. Without a GPU render
// node there is no GPU to pass them from, and bringing it up on the software EGL costs a few hundred
// milliseconds before the first frame (virtual machines, remote desktops); WebKit's other renderer shows
// the same pages. Runs before any thread exists: setenv is not safe beside readers of the environment.
void preferRendererForTheMachine() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;  // a choice made outside stands
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return;
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

bool displayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

WindowLoader::WindowLoader(std::string name) : name_(std::move(name)) {
    preferRendererForTheMachine();
    thread_ = std::thread([this] { load(); });
}

WindowLoader::~WindowLoader() {
    if (thread_.joinable()) thread_.join();
}

const WindowModule* WindowLoader::wait(std::string& error) {
    if (thread_.joinable()) thread_.join();
    error = error_;
    return module_;
}

void WindowLoader::load() {
    const std::string folder = programFolder();
    if (folder.empty()) {
        error_ = "找不到程序所在的文件夹";
        return;
    }
    const std::string path = folder + "/" + name_;
    // Resolve every symbol now, on this thread, not piecemeal on the window's first frames. The module
    // stays loaded for the life of the process: GTK cannot be unloaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error_ = "无法加载窗口模块 " + path + ": " + (why ? why : "未知错误");
        return;
    }
    auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(handle, kWindowModuleEntry));
    const WindowModule* module = entry ? entry() : nullptr;
    if (!module || module->abi != kWindowAbi || module->hostSize != sizeof(WindowHost) || !module->initDisplay ||
        !module->applyRoundedCorners || !module->runWindow) {
        error_ = "窗口模块 " + path + " 与程序的版本不符";
        return;
    }
    module_ = module;
}

}  // namespace hw::desktop
