#include "support/api_fixture.h"

#include <random>

#include "assets/assets.h"
#include "config/build_settings.h"
#include "database/seed.h"

namespace hw::test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path = base / ("hw-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(path)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string Reply::code() const {
    if (!body.is_object() || !body.contains("code")) return "";
    const auto& c = body["code"];
    return c.is_string() ? c.get<std::string>() : c.dump();
}

void ApiFixture::SetUp() {
    dir_ = std::make_unique<TempDir>();
    db_ = db::Database::open((dir_->path / "data" / "hearthwell.db").string());
    db::Migrate(*db_, assets::schemaSql());
    database::Seed(*db_);
    api::StartOptions opts;
    opts.dataDir = dir_->str();
    server_ = api::Server::Start(*db_, opts);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
    client_->set_read_timeout(30, 0);
}

void ApiFixture::TearDown() {
    client_.reset();
    if (server_) server_->close();
    server_.reset();
    db_.reset();
    dir_.reset();
}

Reply ApiFixture::send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& token, const httplib::Headers& extra) {
    httplib::Headers h = extra;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    httplib::Result r = [&] {
        if (method == "GET") return client_->Get(path.c_str(), h);
        if (method == "DELETE") return client_->Delete(path.c_str(), h, body, "application/json");
        if (method == "PUT") return client_->Put(path.c_str(), h, body, "application/json");
        if (method == "OPTIONS") return client_->Options(path.c_str(), h);
        return client_->Post(path.c_str(), h, body, "application/json");
    }();
    Reply out;
    if (!r) {
        ADD_FAILURE() << method << " " << path << ": no answer (" << httplib::to_string(r.error()) << ")";
        return out;
    }
    out.status = r->status;
    out.raw = r->body;
    out.headers = r->headers;
    out.body = json::parse(r->body, nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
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
    if (r.status != 200) return "";
    return r.data()["token"].get<std::string>();
}

std::string ApiFixture::tokenFor(const std::string& username) {
    auto it = tokens_.find(username);
    if (it != tokens_.end()) return it->second;
    std::string pw = username == "admin" ? hw::build::kInitialAdminPassword : hw::build::kInitialStaffPassword;
    std::string t = login(username, pw);
    tokens_[username] = t;
    return t;
}

}  // namespace hw::test
