#pragma once
// The platform-neutral half of the window: what a bridge call does and which file a page address
// names. Each platform layer only moves these values in and out of its web view.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hw::app {
class App;
}

namespace hw::desktop {

// The names under which the page reaches the host (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandler = "hearthwell";
inline constexpr const char* kDragHandler = "hearthwellDrag";
inline constexpr const char* kOrigin = "app://hearthwell.localhost";
inline constexpr const char* kScheme = "app";

struct BridgeReply {
    bool ok = true;
    nlohmann::json value;  // null stands for undefined
    std::string error;     // the rejection message when !ok
};

// Runs one call of the page, {"method": "GetApiBase", "args": [...]}, against the bound object.
BridgeReply callBound(hw::app::App& app, const nlohmann::json& message);

// The page script that defines window.hearthwell over the platform's message channel and marks
// the drag region. `postCall` and `postDrag` are JavaScript expressions of a function taking one
// message and, for postCall, returning a promise of the reply.
std::string pageScript(std::string_view postCall, std::string_view postDrag);

struct PageFile {
    int status = 200;
    std::string_view mime;
    std::string_view body;
};

// The embedded file for the path of an app:// address ("/" is index.html). Percent escapes are
// decoded; anything not embedded is 404.
PageFile pageFile(std::string_view urlPath);

}  // namespace hw::desktop
