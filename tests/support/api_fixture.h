#pragma once
// Starts the real API server on 127.0.0.1 with a fresh data directory and a real SQLite file,
// and calls it over HTTP; with the checks API tests share.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/server.h"
#include "database/db.h"
#include "support/http_client.h"
#include "util/clock.h"

namespace hw::test {

using json = nlohmann::json;

// A fresh temporary folder, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string str() const { return path.string(); }
};

// The answer is the failure envelope with this status, code and message.
void expectFailure(const Reply& r, int status, const std::string& code, const std::string& message);

// A local time as the program's clock reads it.
util::Clock::time_point localAt(int y, unsigned m, unsigned d, int hour = 10);

// Runs fn(0) … fn(n-1) on n threads at once, and waits for all of them.
void parallel(int n, const std::function<void(int)>& fn);

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs in and returns the token (fails the test when the login fails).
    std::string login(const std::string& username, const std::string& password);
    // Token of a seeded account (admin, nurse, caregiver, family, …), logged in once per test.
    std::string tokenFor(const std::string& username);
    std::string admin() { return tokenFor("admin"); }

    Reply get(const std::string& path, const std::string& token = "");
    Reply post(const std::string& path, const json& body, const std::string& token = "");
    Reply put(const std::string& path, const json& body, const std::string& token = "");
    Reply del(const std::string& path, const std::string& token = "");
    Reply send(const std::string& method, const std::string& path, const std::string& body, const std::string& token,
               const std::vector<std::pair<std::string, std::string>>& extra = {});
    // A client of its own, for requests sent from several threads at once (one request per connection).
    HttpClient newClient() { return HttpClient(server().port(), false); }

    db::Database& db() { return *db_; }
    api::Server& server() { return *server_; }

    // Straight from the database: an integer (0 when none), a text ("" when none), the newest log row.
    int64_t num(const std::string& sql, const db::Args& args = {});
    std::string text(const std::string& sql, const db::Args& args = {});
    json lastLog();

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<api::Server> server_;
    std::unique_ptr<HttpClient> client_;
    std::map<std::string, std::string> tokens_;
};

}  // namespace hw::test
