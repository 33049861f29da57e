#pragma once
// The object whose methods the page calls directly through the window's bridge.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/window.h"

namespace hw::app {

struct ProductInfo {
    std::string productId;
    std::string name;
    std::string version;
    std::string vendor;
    std::string phone;
};

const ProductInfo& productInfo();

class App {
public:
    // Starts the platform's file manager on a folder; never fails loudly.
    using FolderOpener = std::function<void(const std::string& path)>;

    // `apiBase` is fixed for the object's life. Without an opener the desktop's file manager is used.
    App(std::string apiBase, std::string dataDir, FolderOpener opener = {});

    // The on-startup hook: the shell hands over its window once it has been created.
    void startup(std::shared_ptr<desktop::WindowControls> ctx);

    // Bound methods.
    std::string GetApiBase() const;
    std::map<std::string, std::string> GetAppInfo() const;
    // Empty path: the data directory. A path naming an existing file that is not a folder: nothing.
    void OpenDataDir(const std::string& path) const;
    // The window methods do nothing before startup().
    void WindowMinimise() const;
    void WindowToggleMaximise() const;
    void Quit() const;

    const std::string& dataDir() const { return dataDir_; }

private:
    std::shared_ptr<desktop::WindowControls> ctx() const;

    const std::string apiBase_;
    const std::string dataDir_;
    FolderOpener opener_;
    mutable std::mutex mu_;
    std::shared_ptr<desktop::WindowControls> ctx_;
};

// Runs one call of the page, the JSON text {"method": "GetApiBase", "args": [...]}, against the bound
// object. Anything malformed is rejected with a message and calls nothing.
desktop::BridgeReply callBound(App& app, std::string_view message);

}  // namespace hw::app
