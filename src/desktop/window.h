#pragma once
// The desktop window: a frameless window whose whole content is the embedded front end. It lives in
// a module of its own (hearthwell-window.so beside the program, loaded by loader.h only when a window
// opens), so the program without a window never maps GTK or WebKit. This header is the whole contract
// between the two: the program passes in everything the window needs (WindowHost) and the module
// answers with the few functions of WindowModule. Both sides are built together; kWindowAbi guards
// against a stale module.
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
//                and one value, not a method: FontFamilies, the font family names the machine has (an
//                array), or undefined where the platform does not list them.
//                Outside the window (an ordinary browser) window.hearthwell is undefined.
//
//   Downloads    A download (an <a download> on a blob) is saved without asking (see downloads.h); when
//                it ends the window dispatches a "hearthwell-download" CustomEvent on window whose
//                detail is {ok, name, folder, shown, error}: the file's name, its folder, the text
//                naming where it went ("下载/hearthwell-elders.csv"), and the reason when !ok.
//
//   Drag region  The custom property --hw-drag marks where the window can be dragged:
//                  .window-bar         { --hw-drag: drag; }
//                  .window-bar button  { --hw-drag: no-drag; }
//                The property inherits, so a whole bar is marked once; buttons, links and form fields
//                never drag, whatever they inherit. A drag starts only after the pointer has moved
//                3 px with the left button held, so clicks and double clicks reach the page as
//                usual: the page itself toggles maximise on a double click of its bar.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace hw::desktop {

inline constexpr const char* kOrigin = "app://hearthwell.localhost";
inline constexpr const char* kScheme = "app";

// What the window lends the program once it exists. Implementations may be called from any thread and
// are harmless after the window is gone.
class WindowControls {
public:
    virtual ~WindowControls() = default;
    virtual void minimise() = 0;
    virtual void toggleMaximise() = 0;
    virtual void quit() = 0;
};

// The answer to one bridge call of the page.
struct BridgeReply {
    bool ok = true;
    std::string value;  // JSON text of the result; "" stands for undefined
    std::string error;  // the rejection message when !ok
};

// One file of the page's origin. The body lives as long as the program.
struct PageFile {
    int status = 200;
    std::string_view mime;
    std::string_view body;
};

// Everything the window takes from the program. The callbacks run on the window's main loop.
struct WindowHost {
    std::string title;      // also how the rounded-corner task finds the window
    std::string dataDir;    // the web view keeps its site data (local storage) under dataDir/webview
    std::string exportDir;  // where downloads go when the user has no download folder
    // The file for the path of an app:// address.
    std::function<PageFile(std::string_view urlPath)> file;
    // One call of the page, {"method": "GetApiBase", "args": [...]}, as JSON text.
    std::function<BridgeReply(std::string_view message)> call;
    // The on-startup hook: the window exists, the page has not loaded yet.
    std::function<void(std::shared_ptr<WindowControls>)> startup;
    // Runs exactly once when the window closes (the page, Quit, the window manager, SIGTERM/SIGINT/SIGHUP).
    std::function<void()> shutdown;
};

inline constexpr int kWindowAbi = 1;

struct WindowModule {
    int abi;          // kWindowAbi of the module's build
    size_t hostSize;  // sizeof(WindowHost) there
    // Connects to the display. False when there is none (the program then serves the browser instead).
    // Call before anything else of the window, on the thread that will run it.
    bool (*initDisplay)(int& argc, char**& argv);
    // Returns at once. A background task looks for this program's top-level window with exactly this
    // title, up to 50 times 100 ms apart, and gives it rounded corners (where the display supports
    // shaped windows; square while maximised), or gives up silently.
    void (*applyRoundedCorners)(const std::string& title);
    // Opens the window on the embedded front end and runs the event loop until the window closes.
    // Returns "" after a normal close, else why the window could not be started.
    std::string (*runWindow)(const WindowHost& host);
};

// The module's one exported symbol.
inline constexpr const char* kWindowModuleEntry = "hearthwell_window_module";
using WindowModuleEntry = const WindowModule* (*)();

}  // namespace hw::desktop
