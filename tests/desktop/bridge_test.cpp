#include "desktop/bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/hw-desktop-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct FakeControls : hw::app::WindowControls {
    std::vector<std::string> calls;
    void minimise() override { calls.push_back("minimise"); }
    void toggleMaximise() override { calls.push_back("toggleMaximise"); }
    void quit() override { calls.push_back("quit"); }
};

struct DesktopBridge : ::testing::Test {
    TempDir dir;
    std::vector<std::string> opened;
    hw::app::App app{"http://127.0.0.1:18080", dir.path.string(),
                     [this](const std::string& p) { opened.push_back(p); }};

    hw::desktop::BridgeReply call(const std::string& method, json args = json::array()) {
        return hw::desktop::callBound(app, {{"method", method}, {"args", args}});
    }
};

TEST_F(DesktopBridge, GetApiBaseAnswersTheAddressGivenAtCreation) {
    auto r = call("GetApiBase");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, "http://127.0.0.1:18080");
}

TEST_F(DesktopBridge, GetAppInfoAnswersTheProductMap) {
    auto r = call("GetAppInfo");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["product_id"], "hearthwell");
    EXPECT_EQ(r.value["name"], "桐荫里 Hearthwell");
    EXPECT_EQ(r.value["version"], "1.0.0");
    EXPECT_EQ(r.value["vendor"], "远舟软件");
    EXPECT_EQ(r.value["phone"], HEARTHWELL_VENDOR_PHONE);
    EXPECT_EQ(r.value.size(), 5u);
}

TEST_F(DesktopBridge, MalformedCallsAreRejectedAndDoNothing) {
    auto controls = std::make_shared<FakeControls>();
    app.startup(controls);
    const json cases[] = {
        json(),                                                   // not an object
        json::array({"GetApiBase"}),                              // not an object
        json::object(),                                           // no method
        {{"method", 7}},                                          // method not a text
        {{"method", "Quit"}, {"args", "x"}},                      // args not a list
        {{"method", "quit"}},                                     // names are exact
        {{"method", "Shutdown"}},                                 // not a bound method
        {{"method", "OpenDataDir"}, {"args", json::array({5})}},  // path not a text
        {{"method", "OpenDataDir"}, {"args", json::array({json::object()})}},
    };
    for (const auto& message : cases) {
        auto r = hw::desktop::callBound(app, message);
        EXPECT_FALSE(r.ok) << message.dump();
        EXPECT_FALSE(r.error.empty()) << message.dump();
    }
    EXPECT_TRUE(controls->calls.empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(DesktopBridge, WindowMethodsDoNothingBeforeStartup) {
    for (const char* m : {"WindowMinimise", "WindowToggleMaximise", "Quit"}) {
        auto r = call(m);
        EXPECT_TRUE(r.ok) << m;
        EXPECT_TRUE(r.value.is_null()) << m;
    }
}

TEST_F(DesktopBridge, WindowMethodsReachTheWindowAfterStartup) {
    auto controls = std::make_shared<FakeControls>();
    app.startup(controls);
    EXPECT_TRUE(call("WindowMinimise").ok);
    EXPECT_TRUE(call("WindowToggleMaximise").ok);
    EXPECT_TRUE(call("Quit").ok);
    EXPECT_EQ(controls->calls, (std::vector<std::string>{"minimise", "toggleMaximise", "quit"}));
}

TEST_F(DesktopBridge, OpenDataDirOpensFoldersOnly) {
    fs::create_directories(dir.path / "exports");
    std::ofstream(dir.path / "notes.txt") << "x";
    struct Case {
        json args;
        std::optional<fs::path> opened;
    };
    const Case cases[] = {
        {json::array({""}), dir.path},                                           // empty: the data directory
        {json::array(), dir.path},                                               // no argument: the same
        {json::array({nullptr}), dir.path},                                      // null: the same
        {json::array({(dir.path / "exports").string()}), dir.path / "exports"},  // a folder
        {json::array({(dir.path / "missing").string()}), dir.path / "missing"},  // the file manager decides
        {json::array({(dir.path / "notes.txt").string()}), std::nullopt},        // a plain file: nothing
    };
    for (const auto& c : cases) {
        opened.clear();
        auto r = call("OpenDataDir", c.args);
        EXPECT_TRUE(r.ok) << c.args.dump();
        if (c.opened) {
            ASSERT_EQ(opened.size(), 1u) << c.args.dump();
            EXPECT_EQ(fs::path(opened[0]).lexically_normal(), c.opened->lexically_normal()) << c.args.dump();
        } else {
            EXPECT_TRUE(opened.empty()) << c.args.dump();
        }
    }
}

TEST_F(DesktopBridge, OpenDataDirHandsOverAbsolutePathsOnly) {
    // Whatever the page sends, the file manager gets a path it cannot read as an option or a URL.
    for (const char* p : {"--help", "https://example.org/", "relative/folder"}) {
        opened.clear();
        EXPECT_TRUE(call("OpenDataDir", json::array({p})).ok);
        ASSERT_EQ(opened.size(), 1u) << p;
        EXPECT_EQ(opened[0].front(), '/') << p;
        EXPECT_EQ(fs::path(opened[0]), fs::absolute(p).lexically_normal()) << p;
    }
}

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
}

}  // namespace
