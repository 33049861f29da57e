/*
 * Answers the calls the page sends over the window's bridge. callBound checks the message's shape,
 * picks the App method by name and wraps the outcome in a BridgeReply. App gets its texts and
 * folder opener at construction, but its window only later through startup; the window methods
 * fetch that pointer under a mutex and do nothing while it is null.
 */
#include "app/app.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "config/build_settings.h"
#include "config/config.h"
#include "desktop/open_folder.h"
#include "util/json_limits.h"

namespace hw::app {

namespace {

using nlohmann::json;

desktop::BridgeReply rejected(std::string message) {
    return {false, {}, std::move(message)};
}

desktop::BridgeReply answer(const json& value) {
    // Bytes that are not valid UTF-8, as a file path may hold, become U+FFFD; the default handler
    // would throw instead.
    return {true, value.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

// The first argument as a text; absent or null counts as "".
std::optional<std::string> textArg(const json& args) {
    if (!args.is_array() || args.empty() || args[0].is_null()) return std::string();
    // No value means the wrong type, kept apart from "", which is a valid request for the default.
    if (!args[0].is_string()) return std::nullopt;
    return args[0].get<std::string>();
}

}  // namespace

const ProductInfo& productInfo() {
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const ProductInfo info{config::kProductId, config::kProductName, config::kVersion, config::kVendor,
                                  config::kVendorPhone};
    return info;
}

App::App(std::string apiBase, std::string dataDir, FolderOpener opener)
    : apiBase_(std::move(apiBase)), dataDir_(std::move(dataDir)), opener_(std::move(opener)) {
    // Calling an empty std::function throws, so the default is set here and OpenDataDir can call
    // the opener untested.
    if (!opener_) opener_ = desktop::openFolder;
}

void App::startup(std::shared_ptr<desktop::WindowControls> ctx) {
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
}

std::shared_ptr<desktop::WindowControls> App::ctx() const {
    std::lock_guard lock(mu_);
    // Returns a copy of the shared pointer: the window object outlives the caller's use of it even
    // if startup replaces it meanwhile, and the lock is released before any window method runs.
    return ctx_;
}

std::string App::GetApiBase() const {
    return apiBase_;
}

std::map<std::string, std::string> App::GetAppInfo() const {
    const auto& p = productInfo();
    return {{"product_id", p.productId},
            {"name", p.name},
            {"version", p.version},
            {"vendor", p.vendor},
            {"phone", p.phone}};
}

void App::OpenDataDir(const std::string& path) const {
    namespace fs = std::filesystem;
    fs::path target = path.empty() ? fs::path(dataDir_) : fs::path(path);
    std::error_code ec;
    // Stops only for an existing non-folder. A missing path still goes to the opener, and the
    // error_code overloads keep a failed lookup from throwing.
    if (fs::exists(target, ec) && !fs::is_directory(target, ec)) return;
    // An absolute path can be neither taken for an option nor for a URL by the file manager.
    fs::path absolute = fs::absolute(target, ec);
    if (ec) return;
    // Resolves dots by text alone, without reading the disk: "/data/a/../b" becomes "/data/b".
    opener_(absolute.lexically_normal().string());
}

void App::WindowMinimise() const {
    if (auto c = ctx()) c->minimise();
}

void App::WindowToggleMaximise() const {
    if (auto c = ctx()) c->toggleMaximise();
}

void App::Quit() const {
    if (auto c = ctx()) c->quit();
}

desktop::BridgeReply callBound(App& app, std::string_view text) {
    // The page's messages are small; a deep or huge one is refused before any value is built.
    const json message = util::parseLimited(text);
    // The order matters: reading a missing key of a const object is undefined, so contains() must
    // come before the lookup.
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string())
        return rejected("桥接调用缺少方法名");
    const std::string method = message["method"].get<std::string>();
    const json args = message.contains("args") ? message["args"] : json::array();
    // A null "args" is let through and counts as no arguments, like an absent one.
    if (!args.is_array() && !args.is_null()) return rejected("桥接调用的参数必须是数组");

    // The text converts to a JSON value first, so the reply carries a quoted string; the map below
    // becomes an object.
    if (method == "GetApiBase") return answer(app.GetApiBase());
    if (method == "GetAppInfo") return answer(app.GetAppInfo());
    if (method == "OpenDataDir") {
        auto path = textArg(args);
        // Refused before anything opens, so an argument such as 5 does not fall back to the data
        // directory.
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
    // Names match exactly, including case: "quit" ends up here and closes nothing.
    return rejected("未知的桥接方法: " + method);
}

}  // namespace hw::app
