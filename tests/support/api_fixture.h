#pragma once
// Starts the real API server on 127.0.0.1 with a fresh data directory and a real SQLite file,
// and calls it over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/server.h"
#include "database/db.h"

namespace hw::test {

using json = nlohmann::json;

// A fresh temporary folder, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string str() const { return path.string(); }
};

struct Reply {
    int status = 0;
    json body;        // parsed JSON, or null when the body is not JSON
    std::string raw;  // the body as sent
    httplib::Headers headers;
    const json& data() const { return body.at("data"); }
    std::string code() const;  // "0" for success, else the failure code
};

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs in and returns the token (fails the test when the login fails).
    std::string login(const std::string& username, const std::string& password);
    // Token of the seeded account of a role code (admin, nurse, caregiver, family, …).
    std::string tokenFor(const std::string& username);

    Reply get(const std::string& path, const std::string& token = "");
    Reply post(const std::string& path, const json& body, const std::string& token = "");
    Reply put(const std::string& path, const json& body, const std::string& token = "");
    Reply del(const std::string& path, const std::string& token = "");
    Reply send(const std::string& method, const std::string& path, const std::string& body, const std::string& token,
               const httplib::Headers& extra = {});

    db::Database& db() { return *db_; }
    api::Server& server() { return *server_; }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<api::Server> server_;
    std::unique_ptr<httplib::Client> client_;
    std::map<std::string, std::string> tokens_;
};

}  // namespace hw::test
