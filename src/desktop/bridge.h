#pragma once
// The page side of the window, the same on every platform: the script that defines window.hearthwell
// over the platform's message channel. Each platform layer only moves its messages in and out.
#include <string>
#include <string_view>

namespace hw::desktop {

// The names under which the page reaches the host (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandler = "hearthwell";
inline constexpr const char* kDragHandler = "hearthwellDrag";

// The page script that defines window.hearthwell over the platform's message channel and marks
// the drag region. `postCall` and `postDrag` are JavaScript expressions of a function taking one
// message and, for postCall, returning a promise of the reply. `fontFamilies` is a JSON array of
// the font family names the machine has, or empty where the platform does not list them; the page
// reads it as window.hearthwell.FontFamilies.
std::string pageScript(std::string_view postCall, std::string_view postDrag, std::string_view fontFamilies = {});

}  // namespace hw::desktop
