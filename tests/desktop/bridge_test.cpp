// The window's platform-neutral half: which file an app:// address names, the page script, and where
// downloads go. None of it needs GTK, so it also runs in the sanitizer build.
#include "desktop/bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/downloads.h"
#include "desktop/pages.h"

namespace fs = std::filesystem;

namespace {

TEST(PageFile, ServesEmbeddedFilesAndNothingElse) {
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/", 200},    {"/index.html", 200},      {"/%69ndex.html", 200},          // percent escapes are decoded
        {"", 200},     {"/no-such-file.js", 404}, {"/assets/../index.html", 404},  // only exact embedded names
        {"/%zz", 404}, {"/index.html%", 404},     {"/%00index.html", 404},
    };
    for (const auto& c : cases) EXPECT_EQ(hw::desktop::pageFile(c.path).status, c.status) << c.path;
    auto index = hw::desktop::pageFile("/");
    EXPECT_EQ(index.mime.substr(0, 9), "text/html");
    EXPECT_FALSE(index.body.empty());
    EXPECT_EQ(hw::desktop::pageFile("/nope").mime.substr(0, 10), "text/plain");
}

TEST(PageScript, DefinesTheSixMethodsOverTheGivenChannels) {
    const std::string s = hw::desktop::pageScript("CALL_CHANNEL", "DRAG_CHANNEL");
    for (const char* m : {"GetApiBase", "GetAppInfo", "OpenDataDir", "WindowMinimise", "WindowToggleMaximise", "Quit"})
        EXPECT_NE(s.find(std::string(m) + ":"), std::string::npos) << m;
    EXPECT_NE(s.find("const postCall = CALL_CHANNEL;"), std::string::npos);
    EXPECT_NE(s.find("const postDrag = DRAG_CHANNEL;"), std::string::npos);
    EXPECT_NE(s.find("'--hw-drag'"), std::string::npos);
    // Without a list of the machine's fonts the page is told there is none.
    EXPECT_NE(s.find("const fontFamilies = undefined;"), std::string::npos);
    const std::string withFonts = hw::desktop::pageScript("C", "D", R"(["WenQuanYi Micro Hei","文泉驿微米黑"])");
    EXPECT_NE(withFonts.find(R"(const fontFamilies = ["WenQuanYi Micro Hei","文泉驿微米黑"];)"), std::string::npos);
    EXPECT_NE(withFonts.find("FontFamilies:"), std::string::npos);
}

struct Downloads : ::testing::Test {
    fs::path root;
    fs::path home, downloads, exports;
    void SetUp() override {
        char tmpl[] = "/tmp/hw-downloads-test-XXXXXX";
        root = mkdtemp(tmpl);
        home = root / "home";
        downloads = home / "下载";
        exports = root / "data" / "exports";
        fs::create_directories(home);
        fs::create_directories(exports);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::vector<std::string> paths(const std::vector<hw::desktop::DownloadFolder>& folders) {
        std::vector<std::string> out;
        for (const auto& f : folders) out.push_back(f.path);
        return out;
    }
};

TEST_F(Downloads, TheDownloadFolderWhenSetElseTheExportsFolderNeverHome) {
    struct Case {
        std::string downloadDir;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {downloads.string(), {downloads.string(), exports.string()}},
        {"", {exports.string()}},                   // none set
        {home.string(), {exports.string()}},        // xdg-user-dirs: the home folder means switched off
        {home.string() + "/", {exports.string()}},  // however it is written
        {(home / "." / "").string(), {exports.string()}},
        {"/", {exports.string()}},  // never the file system's root
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths(hw::desktop::downloadFolders(c.downloadDir, home.string(), exports.string())), c.want)
            << c.downloadDir;
    auto folders = hw::desktop::downloadFolders(downloads.string(), home.string(), exports.string());
    EXPECT_EQ(folders[0].label, "下载");
    EXPECT_EQ(folders[1].label, exports.string());
}

TEST_F(Downloads, FilesGoWhereTheNoticeSaysUnderAPlainNameNumberedPastEarlierFiles) {
    const auto folders = hw::desktop::downloadFolders(downloads.string(), home.string(), exports.string());
    struct Case {
        std::string suggested, name;
    };
    const Case cases[] = {
        {"hearthwell-elders.csv", "hearthwell-elders.csv"},
        {"../../.bashrc", "bashrc"},  // no folders, no hidden files
        {"/etc/passwd", "passwd"},
        {"a\nb\tc.csv", "a_b_c.csv"},  // no control characters
        {"", "download"},
        {"..", "download"},
        {"...", "download"},
    };
    for (const auto& c : cases) {
        auto t = hw::desktop::downloadTarget(folders, c.suggested);
        ASSERT_TRUE(t) << c.suggested;
        EXPECT_EQ(t->name, c.name) << c.suggested;
        EXPECT_EQ(t->folder, downloads.string()) << c.suggested;  // made when missing
        EXPECT_EQ(fs::path(t->path), downloads / c.name) << c.suggested;
        EXPECT_EQ(t->shown, "下载/" + c.name) << c.suggested;
    }
    // An earlier export of the same name is kept; the new one is numbered as browsers do.
    std::ofstream(downloads / "hearthwell-elders.csv") << "old";
    std::ofstream(downloads / "hearthwell-elders (1).csv") << "older";
    auto t = hw::desktop::downloadTarget(folders, "hearthwell-elders.csv");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "hearthwell-elders (2).csv");
    EXPECT_EQ(t->shown, "下载/hearthwell-elders (2).csv");
}

TEST_F(Downloads, AFolderThatCannotBeMadeFallsBackToTheExportsFolder) {
    std::ofstream(home / "file") << "x";  // a plain file where the download folder would be made
    auto folders = hw::desktop::downloadFolders((home / "file" / "下载").string(), home.string(), exports.string());
    auto t = hw::desktop::downloadTarget(folders, "hearthwell-beds.csv");
    ASSERT_TRUE(t);
    EXPECT_EQ(fs::path(t->path), exports / "hearthwell-beds.csv");
    EXPECT_EQ(t->shown, exports.string() + "/hearthwell-beds.csv");
    // With no usable folder at all there is no target (the window then reports the failure).
    EXPECT_FALSE(hw::desktop::downloadTarget({{(home / "file" / "x").string(), "x"}}, "a.csv"));
    EXPECT_FALSE(hw::desktop::downloadTarget({}, "a.csv"));
}

}  // namespace
