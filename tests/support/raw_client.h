#pragma once
// A plain TCP client for tests that must send exactly the bytes they mean: trickled heads, pipelined
// requests, half-closes, wrong lengths. It reads answers with a small HTTP/1.1 reader of its own.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::test {

struct RawAnswer {
    int status = 0;
    std::string head;                                 // status line and fields as sent
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;                                 // de-chunked
    bool chunked = false;
    bool complete = false;  // the body ended as its framing says (a chunked one with its last chunk)
    std::string header(const std::string& lowerName) const;
};

class RawClient {
public:
    using ms = std::chrono::milliseconds;
    // Connects to 127.0.0.1:port; check connected().
    explicit RawClient(int port);
    ~RawClient();
    RawClient(RawClient&& o) noexcept;
    RawClient& operator=(RawClient&&) = delete;
    RawClient(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the peer is gone (reset or closed for writing).
    bool send(std::string_view bytes);
    // No more bytes from this side (the peer reads end of file).
    void shutdownWrite();
    // The next answer, or nullopt when none arrived in `timeout` or the connection ended first.
    // An answer without a length is read until the connection ends.
    std::optional<RawAnswer> answer(ms timeout = ms(5000), bool headRequest = false);
    // True when the peer closed (or reset) the connection within `timeout`; bytes that arrive meanwhile
    // are dropped.
    bool closedWithin(ms timeout);
    // Bytes received so far that no answer took.
    const std::string& pending() const { return buf_; }
    int fd() const { return fd_; }

private:
    // Reads more into buf_; false on end of file, error or time-out.
    bool fill(std::chrono::steady_clock::time_point until);
    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

// "GET path HTTP/1.1" with Host and the given extra lines (each "Name: value") and body; a body gets its
// Content-Length unless the extra lines frame it themselves.
std::string rawRequest(std::string_view method, std::string_view target, std::string_view body = {},
                       const std::vector<std::string>& extra = {});

}  // namespace hw::test
