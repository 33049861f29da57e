#pragma once
// Raw TCP for tests of the HTTP layer itself: bytes exactly as a client (or an attacker) sends them —
// trickled heads, pipelined requests, half-closes, wrong lengths — and answers read by a small HTTP/1.1
// reader of its own.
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

// A connected socket to 127.0.0.1:port, closed on destruction.
class RawSocket {
public:
    using ms = std::chrono::milliseconds;
    explicit RawSocket(int port);
    ~RawSocket();
    RawSocket(RawSocket&& o) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the peer is gone (reset or closed for reading).
    bool sendAll(std::string_view bytes);
    // No more bytes from us (shutdown of the writing half).
    void halfClose();
    // What arrives until the peer closes, `wait` passes, or (when `untilBytes` > 0) that many bytes came.
    std::string receive(ms wait, size_t untilBytes = 0);
    // The next answer, or nullopt when none arrived within `wait` or the connection ended first. An
    // answer without a length is read until the connection ends; a chunked one that breaks off comes
    // back with `complete` false.
    std::optional<RawAnswer> answer(ms wait = ms(5000), bool toHead = false);
    // True when the peer closed (or reset) the connection within `wait`; what arrives meanwhile is
    // dropped. A wait of 0 only looks at what has already arrived.
    bool closedWithin(ms wait);
    // Bytes received that no answer took yet.
    const std::string& pending() const { return buf_; }
    int fd() const { return fd_; }

private:
    // Reads more into buf_; false at the end of the connection, on an error or when `until` passed.
    bool fill(std::chrono::steady_clock::time_point until);
    int fd_ = -1;
    std::string buf_;
    bool ended_ = false;
};

// A request: the request line with HTTP/1.1, "Host: 127.0.0.1" unless `extra` names a Host, the `extra`
// lines ("Name: value"), Content-Length for a body unless `extra` frames it, and the body.
std::string rawRequest(std::string_view method, std::string_view target, std::string_view body = {},
                       const std::vector<std::string>& extra = {});
// Sends `bytes` on a new connection and returns what came back within `wait`.
std::string rawExchange(int port, std::string_view bytes,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
// The status code of the first answer in `raw`, 0 when there is none.
int statusOf(const std::string& raw);

}  // namespace hw::test
