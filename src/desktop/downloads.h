#pragma once
// Where a download of the window goes. The window saves without asking (staff export lists many
// times a day) and then tells the page where the file went, so the choice must be predictable:
// the user's download folder, else the data directory's exports/, never silently the home folder.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::desktop {

struct DownloadFolder {
    std::string path;
    std::string label;  // how the notice names it: "下载", or the folder's full path
};

// The folders a download may go to, best first: the user's download folder when one is set and is
// not the home folder itself (xdg-user-dirs' way of marking it switched off), then `exportDir`.
std::vector<DownloadFolder> downloadFolders(std::string_view downloadDir, std::string_view homeDir,
                                            std::string_view exportDir);

struct DownloadTarget {
    std::string folder;  // absolute
    std::string name;    // the file's name inside it
    std::string path;    // folder / name
    std::string shown;   // label / name, e.g. "下载/hearthwell-elders.csv"
};

// The file for a download the page offers as `suggested`: in the first of `folders` that is a folder
// or can be made one, under the suggested name reduced to a plain file name ("download" when nothing
// is left), numbered "name (1).csv", "name (2).csv", … past files already there. Nothing when no
// folder can be used.
std::optional<DownloadTarget> downloadTarget(const std::vector<DownloadFolder>& folders, std::string_view suggested);

}  // namespace hw::desktop
