#pragma once
// Which embedded file an app:// address of the window names.
#include <string_view>

#include "desktop/window.h"

namespace hw::desktop {

// The embedded file for the path of an app:// address ("/" is index.html). Percent escapes are
// decoded; anything not embedded is 404.
PageFile pageFile(std::string_view urlPath);

}  // namespace hw::desktop
