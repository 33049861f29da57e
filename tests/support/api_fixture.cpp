/*
 * Builds and tears down a complete server environment around each test, then gives tests short
 * ways to call it and look behind it. Requests pass through one shared client to the running
 * server, while the SQL helpers read the same database object directly, bypassing HTTP. Tokens
 * obtained by logging in are kept per username and reused within the test.
 */
#include "support/api_fixture.h"

#include <random>
#include <thread>

#include "assets/assets.h"
#include "config/build_settings.h"
#include "database/seed.h"

namespace hw::test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path = base / ("hw-test-" + std::to_string(rd()));
        // create_directory returns false when the name already exists, so a collision draws
        // another number; a real error throws and ends the loop.
        if (std::filesystem::create_directory(path)) break;
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void expectFailure(const Reply& r, int status, const std::string& code, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.raw;
    EXPECT_EQ(r.code(), code) << r.raw;
    EXPECT_EQ(r.body.value("message", ""), message) << r.raw;
}

void parallel(int n, const std::function<void(int)>& fn) {
    // Threads start back to back rather than behind a barrier: the thread-per-connection transport
    // drops connections that all arrive in the same instant on a loaded machine.
    std::vector<std::thread> threads;
    // i is copied because the loop changes it; fn can stay a reference since the joins finish
    // before it goes away. An exception escaping fn would terminate the whole process.
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { fn(i); });
    for (auto& t : threads) t.join();
}

void ApiFixture::SetUp() {
    dir_ = std::make_unique<TempDir>();
    db_ = db::Database::open((dir_->path / "data" / "hearthwell.db").string());
    db::migrate(*db_, assets::schemaSql());
    db::seed(*db_);
    api::StartOptions opts;
    opts.dataDir = dir_->str();
    server_ = api::Server::start(*db_, opts);
    client_ = std::make_unique<HttpClient>(server_->port());
}

void ApiFixture::TearDown() {
    client_.reset();
    // Googletest runs TearDown even after SetUp threw, so the server may be null. It closes before
    // the database it was started on, and the folder goes last.
    if (server_) server_->close();
    server_.reset();
    db_.reset();
    dir_.reset();
}

Reply ApiFixture::send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& token, const std::vector<std::pair<std::string, std::string>>& extra) {
    Reply r = client_->send(method, path, body, token, extra);
    if (r.status == 0) ADD_FAILURE() << r.raw;
    return r;
}

Reply ApiFixture::get(const std::string& path, const std::string& token) {
    return send("GET", path, "", token);
}
Reply ApiFixture::post(const std::string& path, const json& body, const std::string& token) {
    return send("POST", path, body.dump(), token);
}
Reply ApiFixture::put(const std::string& path, const json& body, const std::string& token) {
    return send("PUT", path, body.dump(), token);
}
Reply ApiFixture::del(const std::string& path, const std::string& token) {
    return send("DELETE", path, "", token);
}

std::string ApiFixture::login(const std::string& username, const std::string& password) {
    Reply r = post("/api/login", {{"username", username}, {"password", password}});
    EXPECT_EQ(r.status, 200) << r.raw;
    // EXPECT_EQ does not stop the test, so this return avoids reading a token from a failure
    // reply.
    if (r.status != 200) return "";
    return r.data()["token"].get<std::string>();
}

std::string ApiFixture::tokenFor(const std::string& username) {
    auto it = tokens_.find(username);
    if (it != tokens_.end()) return it->second;
    std::string pw = username == "admin" ? hw::config::kInitialAdminPassword : hw::config::kInitialStaffPassword;
    std::string t = login(username, pw);
    // A failed login is stored too, as "", and is not retried.
    tokens_[username] = t;
    return t;
}

int64_t ApiFixture::num(const std::string& sql, const db::Args& args) {
    json v = db().scalar(sql, args);
    return v.is_number_integer() ? v.get<int64_t>() : 0;
}

std::string ApiFixture::text(const std::string& sql, const db::Args& args) {
    json v = db().scalar(sql, args);
    return v.is_string() ? v.get<std::string>() : "";
}

json ApiFixture::lastLog() {
    return db().one("SELECT * FROM sys_log ORDER BY id DESC LIMIT 1");
}

}  // namespace hw::test
