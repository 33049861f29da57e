#pragma once
// Loads the window module (window.h) beside the running program. Only a program that opens a window
// pays for GTK and WebKit: linking them is most of a window's start, so it runs on a thread of its own
// while the program brings up its database and API.
#include <string>
#include <thread>

#include "desktop/window.h"

namespace hw::desktop {

// True when the environment names a display (X11 or Wayland) a window could open on.
bool displayNamed();

class WindowLoader {
public:
    // Starts loading the module file `name` from the program's own folder. Create it before any other
    // thread exists (it may set WebKit's environment) and after the signal mask is set (its thread
    // inherits the mask).
    explicit WindowLoader(std::string name);
    ~WindowLoader();  // waits for the loading thread
    WindowLoader(const WindowLoader&) = delete;
    WindowLoader& operator=(const WindowLoader&) = delete;

    // Waits for the load: the module, or nullptr and the reason in `error`.
    const WindowModule* wait(std::string& error);

private:
    void load();

    std::string name_;
    const WindowModule* module_ = nullptr;
    std::string error_;
    std::thread thread_;
};

}  // namespace hw::desktop
