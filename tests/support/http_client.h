#pragma once
// A small HTTP/1.1 client for tests: keep-alive requests against 127.0.0.1:port. The HTTP library
// stays inside http_client.cpp, so test files do not pay for its header.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace hw::test {

using json = nlohmann::json;

struct Reply {
    int status = 0;   // 0 when no answer came
    json body;        // parsed JSON, or null when the body is not JSON
    std::string raw;  // the body as sent
    http::Headers headers;
    bool complete = true;  // false when the answer broke off before its end
    const json& data() const { return body.at("data"); }
    std::string code() const;  // "0" for success, else the failure code
};

class HttpClient {
public:
    // `keepAlive` false sends "Connection: close" with every request.
    explicit HttpClient(int port, bool keepAlive = true);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;

    // `token` goes into "Authorization: Bearer …" when not empty; `extra` adds header fields.
    Reply send(const std::string& method, const std::string& path, const std::string& body,
               const std::string& token = "", const std::vector<std::pair<std::string, std::string>>& extra = {},
               const std::string& contentType = "application/json");
    // A multipart/form-data POST of one file part.
    Reply upload(const std::string& path, const std::string& field, const std::string& fileName,
                 const std::string& content, const std::string& token);
    // A GET whose body arrives in pieces; `onPiece` returns false to stop reading.
    Reply stream(const std::string& path, const std::string& token,
                 const std::function<bool(std::string_view)>& onPiece);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hw::test
