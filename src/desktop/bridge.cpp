#include "desktop/bridge.h"

#include <optional>

#include "app/app.h"
#include "app/assets.h"

namespace hw::desktop {

namespace {

using nlohmann::json;

BridgeReply rejected(std::string message) {
    return {false, nullptr, std::move(message)};
}

// The first argument as a text; absent or null counts as "".
std::optional<std::string> textArg(const json& args) {
    if (!args.is_array() || args.empty() || args[0].is_null()) return std::string();
    if (!args[0].is_string()) return std::nullopt;
    return args[0].get<std::string>();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]);
        int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

BridgeReply callBound(app::App& app, const json& message) {
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string())
        return rejected("桥接调用缺少方法名");
    const std::string method = message["method"].get<std::string>();
    const json args = message.contains("args") ? message["args"] : json::array();
    if (!args.is_array() && !args.is_null()) return rejected("桥接调用的参数必须是数组");

    if (method == "GetApiBase") return {true, app.GetApiBase(), {}};
    if (method == "GetAppInfo") return {true, json(app.GetAppInfo()), {}};
    if (method == "OpenDataDir") {
        auto path = textArg(args);
        if (!path) return rejected("OpenDataDir 的参数必须是文字路径");
        app.OpenDataDir(*path);
        return {};
    }
    if (method == "WindowMinimise") {
        app.WindowMinimise();
        return {};
    }
    if (method == "WindowToggleMaximise") {
        app.WindowToggleMaximise();
        return {};
    }
    if (method == "Quit") {
        app.Quit();
        return {};
    }
    return rejected("未知的桥接方法: " + method);
}

std::string pageScript(std::string_view postCall, std::string_view postDrag) {
    std::string s = "(() => {\n'use strict';\nconst postCall = ";
    s += postCall;
    s += ";\nconst postDrag = ";
    s += postDrag;
    s += R"JS(;
const call = (method, args) => postCall({method, args});
const bridge = Object.freeze({
  GetApiBase: () => call('GetApiBase', []),
  GetAppInfo: () => call('GetAppInfo', []),
  OpenDataDir: (path) => call('OpenDataDir', [path == null ? '' : path]),
  WindowMinimise: () => call('WindowMinimise', []),
  WindowToggleMaximise: () => call('WindowToggleMaximise', []),
  Quit: () => call('Quit', []),
});
Object.defineProperty(window, 'hearthwell', {value: bridge, enumerable: false, configurable: false, writable: false});

// The drag region: elements whose --hw-drag is "drag". The move starts only after 3 px so that
// clicks and double clicks on the bar still reach the page.
const never = 'button, a, input, select, textarea, option, label, [role="button"], [contenteditable]';
const draggable = (el) => {
  if (!(el instanceof Element) || el.closest(never)) return false;
  return getComputedStyle(el).getPropertyValue('--hw-drag').trim() === 'drag';
};
let press = null;
addEventListener('mousedown', (e) => {
  press = (e.button === 0 && e.detail < 2 && draggable(e.target)) ? {x: e.screenX, y: e.screenY} : null;
}, true);
addEventListener('mousemove', (e) => {
  if (!press) return;
  if ((e.buttons & 1) === 0) { press = null; return; }
  if (Math.max(Math.abs(e.screenX - press.x), Math.abs(e.screenY - press.y)) >= 3) {
    press = null;
    postDrag({});
  }
}, true);
addEventListener('mouseup', () => { press = null; }, true);
addEventListener('blur', () => { press = null; });
})();
)JS";
    return s;
}

PageFile pageFile(std::string_view urlPath) {
    static constexpr std::string_view kNotFound = "未找到";
    const PageFile missing{404, "text/plain; charset=utf-8", kNotFound};
    auto decoded = percentDecode(urlPath);
    if (!decoded) return missing;
    std::string_view path = *decoded;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string name = path.empty() ? std::string("index.html") : std::string(path);
    const assets::File* file = assets::find(name);
    if (!file) return missing;
    return {200, assets::mimeType(file->path), file->data};
}

}  // namespace hw::desktop
