/*
 * Sends JSON messages to an App through hw::app::callBound and checks both the reply and the side
 * effects. The fixture wires the App to a temporary data directory and to a callback that records
 * requested folders instead of opening them. Well-formed calls are built by call, which passes
 * them on to send; the rejection test hands raw text to send itself. Window calls take effect only
 * after app.startup has been given a controls object, and here that object just logs what it was
 * told.
 */
#include "app/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/build_settings.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/hw-desktop-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // The error_code overload keeps a failed clean-up from throwing; an exception leaving a
        // destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Logs window commands in arrival order, so a test can compare sequence and count in one go.
struct FakeControls : hw::desktop::WindowControls {
    std::vector<std::string> calls;
    void minimise() override { calls.push_back("minimise"); }
    void toggleMaximise() override { calls.push_back("toggleMaximise"); }
    void quit() override { calls.push_back("quit"); }
};

struct DesktopBridge : ::testing::Test {
    // Declaration order matters: app's initialiser reads dir.path and its callback appends to
    // opened, so both must be built before app and destroyed after it.
    TempDir dir;
    std::vector<std::string> opened;
    hw::app::App app{"http://127.0.0.1:18080", dir.path.string(),
                     [this](const std::string& p) { opened.push_back(p); }};

    // The reply, its value parsed (null for undefined).
    struct Reply {
        bool ok;
        json value;
        std::string error;
    };
    Reply send(const std::string& message) {
        auto r = hw::app::callBound(app, message);
        // json::parse throws on empty text, so an empty value is turned into null first. A reply
        // holding the text null gives the same result, and the tests do not tell the two apart.
        return {r.ok, r.value.empty() ? json() : json::parse(r.value), r.error};
    }
    // Without args an empty list is sent, so call("Quit") becomes {"args":[],"method":"Quit"}.
    Reply call(const std::string& method, json args = json::array()) {
        return send(json{{"method", method}, {"args", args}}.dump());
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
    EXPECT_EQ(r.value["phone"], hw::config::kVendorPhone);
    // The count makes the test fail when a sixth entry is added, which the lookups above would not
    // notice.
    EXPECT_EQ(r.value.size(), 5u);
}

TEST_F(DesktopBridge, MalformedCallsAreRejectedAndDoNothing) {
    auto controls = std::make_shared<FakeControls>();
    // Controls are attached first on purpose: before startup a wrongly accepted Quit would leave
    // no trace, and the empty call list at the end would prove nothing.
    app.startup(controls);
    const std::string cases[] = {
        "",                                                                  // not JSON
        "{\"method\": \"Quit\"",                                             // cut short
        json().dump(),                                                       // not an object
        json::array({"GetApiBase"}).dump(),                                  // not an object
        json::object().dump(),                                               // no method
        json{{"method", 7}}.dump(),                                          // method not a text
        json{{"method", "Quit"}, {"args", "x"}}.dump(),                      // args not a list
        json{{"method", "quit"}}.dump(),                                     // names are exact
        json{{"method", "Shutdown"}}.dump(),                                 // not a bound method
        json{{"method", "OpenDataDir"}, {"args", json::array({5})}}.dump(),  // path not a text
        json{{"method", "OpenDataDir"}, {"args", json::array({json::object()})}}.dump(),
        // nested far deeper than any call: refused while parsing, before a value is built
        "{\"method\": \"Quit\", \"args\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (const auto& message : cases) {
        auto r = send(message);
        EXPECT_FALSE(r.ok) << message;
        EXPECT_FALSE(r.error.empty()) << message;
    }
    EXPECT_TRUE(controls->calls.empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(DesktopBridge, WindowMethodsDoNothingBeforeStartup) {
    for (const char* m : {"WindowMinimise", "WindowToggleMaximise", "Quit"}) {
        auto r = call(m);
        EXPECT_TRUE(r.ok) << m;
        // Success with a null value, not an error, is the contract for a window call that has no
        // window yet.
        EXPECT_TRUE(r.value.is_null()) << m;
    }
}

TEST_F(DesktopBridge, WindowMethodsReachTheWindowAfterStartup) {
    auto controls = std::make_shared<FakeControls>();
    app.startup(controls);
    EXPECT_TRUE(call("WindowMinimise").ok);
    EXPECT_TRUE(call("WindowToggleMaximise").ok);
    EXPECT_TRUE(call("Quit").ok);
    // Comparing the whole list shows that one call leads to exactly one command, in the order
    // sent.
    EXPECT_EQ(controls->calls, (std::vector<std::string>{"minimise", "toggleMaximise", "quit"}));
}

TEST_F(DesktopBridge, OpenDataDirOpensFoldersOnly) {
    // exports and notes.txt are created, while missing stays absent, so the table covers a folder,
    // a plain file and a path with nothing behind it.
    fs::create_directories(dir.path / "exports");
    std::ofstream(dir.path / "notes.txt") << "x";
    struct Case {
        json args;
        // No value means the opener must not be called for this case.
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
        // opened belongs to the fixture and outlives one round; clearing it lets the size check
        // count this case alone.
        opened.clear();
        auto r = call("OpenDataDir", c.args);
        // Even the plain file is answered with ok; the refusal shows only in nothing being opened.
        EXPECT_TRUE(r.ok) << c.args.dump();
        if (c.opened) {
            // ASSERT rather than EXPECT, because the next line reads opened[0].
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

}  // namespace
