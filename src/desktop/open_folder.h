#pragma once
// Starting the desktop's file manager on a folder; needs nothing of the window.
#include <string>

namespace hw::desktop {

// Starts the desktop's file manager on a folder without waiting for it; errors are ignored.
void openFolder(const std::string& path);

}  // namespace hw::desktop
