#pragma once
// Reads a multipart/form-data body piece by piece as it arrives: text fields into memory, file parts
// straight into files of a spool folder, so an upload of hundreds of megabytes never sits in memory.
// Private to src/http. Not thread-safe; one reader per request.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace hw::http {

// The boundary parameter of a "multipart/form-data" Content-Type; nullopt for another type or a
// missing or malformed boundary.
std::optional<std::string> multipartBoundary(std::string_view contentType);

class MultipartReader {
public:
    struct Limits {
        size_t textBytes = 1 << 20;  // names and values of text fields together
        size_t files = 16;           // file parts
        size_t partHead = 16 << 10;  // the header lines of one part
    };
    MultipartReader(std::string boundary, std::string spoolDir, Limits limits);
    // Removes the files written so far unless they were handed over.
    ~MultipartReader();
    MultipartReader(const MultipartReader&) = delete;
    MultipartReader& operator=(const MultipartReader&) = delete;

    // Takes the next piece of the body. 0 when it was taken, else the status the request deserves:
    // 400 for a malformed body, 413 beyond a limit, 500 when a file could not be written.
    int feed(std::string_view piece);
    // The body ended: 0 when the closing delimiter was seen, else 400.
    int finish();
    // Moves the fields and files into `req`; the caller then owns (and deletes) the files.
    void handOver(Request& req);

private:
    enum class State { Preamble, AfterDelimiter, PartHead, PartData, Done, Failed };
    int fail(int status);
    int startPart(std::string_view head);
    int emit(std::string_view data);
    int endPart();

    std::string delimiter_;  // CRLF "--" boundary
    std::boyer_moore_horspool_searcher<std::string::const_iterator> search_;
    std::string spoolDir_;
    Limits limits_;
    State state_ = State::Preamble;
    std::string pending_;  // bytes not yet decided on
    size_t textBytes_ = 0;
    // The part being read.
    bool isFile_ = false;
    int fd_ = -1;
    std::string name_;
    std::string value_;
    UploadedFile file_;

    std::vector<std::pair<std::string, std::string>> fields_;
    std::vector<UploadedFile> files_;
};

}  // namespace hw::http
