#pragma once
// Raw TCP for tests of the HTTP layer itself: bytes exactly as a client (or an attacker) sends them.
#include <chrono>
#include <string>
#include <string_view>

namespace hw::test {

// A connected socket to 127.0.0.1:port, closed on destruction.
class RawSocket {
public:
    explicit RawSocket(int port);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool sendAll(std::string_view bytes);
    // No more bytes from us (shutdown of the writing half).
    void halfClose();
    // What arrives until the peer closes, `wait` passes, or (when `untilBytes` > 0) that many bytes came.
    std::string receive(std::chrono::milliseconds wait, size_t untilBytes = 0);

private:
    int fd_ = -1;
};

// Sends `bytes` on a new connection and returns what came back within `wait`.
std::string rawExchange(int port, std::string_view bytes,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
// The status code of the first answer in `raw`, 0 when there is none.
int statusOf(const std::string& raw);

}  // namespace hw::test
