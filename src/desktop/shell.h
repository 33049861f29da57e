#pragma once
// The desktop window: a frameless window whose whole content is the embedded front end.
// Everything platform-specific sits behind these few functions (shell_linux.cpp for GTK/WebKitGTK).
//
// What the page can rely on inside the window:
//
//   Origin       app://hearthwell.localhost, start page index.html; every file comes from the program.
//
//   Bridge       window.hearthwell, defined before any page script runs; each method returns a promise:
//                  GetApiBase()            -> "http://127.0.0.1:PORT"
//                  GetAppInfo()            -> {product_id, name, version, vendor, phone}
//                  OpenDataDir(path)       -> undefined; "" opens the data directory
//                  WindowMinimise(), WindowToggleMaximise(), Quit() -> undefined
//                Outside the window (an ordinary browser) window.hearthwell is undefined.
//
//   Drag region  The custom property --hw-drag marks where the window can be dragged:
//                  .window-bar         { --hw-drag: drag; }
//                  .window-bar button  { --hw-drag: no-drag; }
//                The property inherits, so a whole bar is marked once; buttons, links and form fields
//                never drag, whatever they inherit. A drag starts only after the pointer has moved
//                3 px with the left button held, so clicks and double clicks reach the page as
//                usual: the page itself toggles maximise on a double click of its bar.
#include <functional>
#include <string>

namespace hw::app {
class App;
}

namespace hw::desktop {

// Connects to the display. False when there is none (the caller then serves the browser instead).
// Call before anything else of the window.
bool initDisplay(int& argc, char**& argv);

// Returns at once. A background task looks for this program's top-level window with exactly this
// title, up to 50 times 100 ms apart, and gives it rounded corners (where the display supports
// shaped windows; square while maximised), or gives up silently.
void applyRoundedCorners(const std::string& title);

// Opens the window on the embedded front end and runs the event loop until the window closes.
// onShutdown runs exactly once when it closes (the page, Quit, the window manager, SIGTERM/SIGINT/
// SIGHUP). Returns "" after a normal close, else why the window could not be started.
std::string runWindow(hw::app::App& app, std::function<void()> onShutdown);

// Starts the desktop's file manager on a folder without waiting for it; errors are ignored.
void openFolder(const std::string& path);

}  // namespace hw::desktop
