#pragma once
// The HTTP request and answer as the API sees them, independent of the library that speaks HTTP.
// The transport (server.h) fills a Request from the wire and sends the Response back; nothing above
// this folder includes an HTTP library.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hw::http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };
    // The first field's value, or nullptr when absent.
    const std::string* find(std::string_view name) const;
    // The first field's value, "" when absent.
    std::string value(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // Replaces every field of that name by one.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    void erase(std::string_view name);
    const std::vector<Field>& fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

// A file part of a multipart form, written to disk by the transport while it arrived.
struct UploadedFile {
    std::string field;        // the form field's name
    std::string fileName;     // the name the file had on the sender's computer
    std::string contentType;  // as the part says, may be ""
    std::string path;         // where its bytes are now; the transport deletes it after the answer
    uint64_t size = 0;
};

struct Request {
    std::string method;  // "GET", "POST", …
    std::string target;  // the request target as sent
    std::string path;    // percent-decoded path without the query
    // Percent-decoded query parameters in order ("+" is a blank).
    std::vector<std::pair<std::string, std::string>> query;
    Headers headers;
    // The body of a non-multipart request (bounded by the transport's limits).
    std::string body;
    // Text fields and files of a multipart/form-data body.
    std::vector<std::pair<std::string, std::string>> formFields;
    std::vector<UploadedFile> files;
    std::string remoteAddr;  // the peer's address, e.g. "127.0.0.1"

    bool hasQuery(std::string_view name) const;
    // The first value of a query parameter, "" when absent.
    std::string queryValue(std::string_view name) const;
    const UploadedFile* file(std::string_view field) const;
};

// Produces a streamed answer piece by piece: appends the next piece to `out` and returns true, or
// returns false when there is no more. Runs on a worker thread, never while the socket is written,
// so it may read the database. An exception ends the connection without the final chunk, so the
// client sees a broken download rather than a short one that looks complete.
using BodySource = std::function<bool(std::string& out)>;

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the answer is sent chunked from this source and `body` is ignored.
    BodySource stream;
    // Ask the transport to close the connection after this answer.
    bool closeConnection = false;

    void setContent(std::string content, std::string_view contentType);
};

}  // namespace hw::http
