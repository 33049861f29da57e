#include "app/app.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "config/config.h"
#include "desktop/shell.h"

namespace hw::app {

const ProductInfo& productInfo() {
    static const ProductInfo info{config::kProductId, config::kProductName, config::kVersion, config::kVendor,
                                  HEARTHWELL_VENDOR_PHONE};
    return info;
}

App::App(std::string apiBase, std::string dataDir, FolderOpener opener)
    : apiBase_(std::move(apiBase)), dataDir_(std::move(dataDir)), opener_(std::move(opener)) {
    if (!opener_) opener_ = desktop::openFolder;
}

void App::startup(std::shared_ptr<WindowControls> ctx) {
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
}

std::shared_ptr<WindowControls> App::ctx() const {
    std::lock_guard lock(mu_);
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
    if (fs::exists(target, ec) && !fs::is_directory(target, ec)) return;
    // An absolute path can be neither taken for an option nor for a URL by the file manager.
    fs::path absolute = fs::absolute(target, ec);
    if (ec) return;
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

}  // namespace hw::app
