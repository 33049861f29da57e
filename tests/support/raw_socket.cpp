/*
 * Speaks HTTP/1.1 over a bare TCP connection to the loopback address, sending the caller's bytes
 * unchanged and parsing answers itself. fill does the reading from the socket and appends to buf_.
 * answer takes one answer off the front of that buffer and leaves what follows, so pipelined
 * answers come out in order over successive calls. closedWithin and receive empty the same buffer,
 * so what they take is gone for a later answer.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace hw::test {

namespace {

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The name must be given in lower case with its colon; "host:" then matches a line "Host: x" by
// its first five characters.
bool hasField(const std::vector<std::string>& extra, std::string_view name) {
    for (const auto& line : extra)
        if (lower(line.substr(0, name.size())) == name) return true;
    return false;
}

}  // namespace

std::string RawAnswer::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

RawSocket::RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A failed connect resets fd_ to -1, the same state as a failed socket call, so the destructor
    // does not close it again.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawSocket::~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
}

RawSocket::RawSocket(RawSocket&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)), ended_(o.ended_) {
    // Leaves the moved-from object without a descriptor; otherwise both destructors would close
    // the same one.
    o.fd_ = -1;
}

bool RawSocket::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that
        // would end the test process. send may take only part of the bytes, hence the loop.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void RawSocket::halfClose() {
    ::shutdown(fd_, SHUT_WR);
}

bool RawSocket::fill(std::chrono::steady_clock::time_point until) {
    if (ended_) return false;
    for (;;) {
        // Worked out again on each turn, so interrupted calls do not extend the deadline.
        auto left = std::chrono::duration_cast<ms>(until - std::chrono::steady_clock::now()).count();
        if (left < 0) left = 0;  // a time already past still takes what has arrived
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // A time-out leaves ended_ false, unlike end of file or a receive error below; callers use
        // that to tell a silent peer from a gone one.
        if (r <= 0) return false;
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
    }
}

std::optional<RawAnswer> RawSocket::answer(ms wait, bool toHead) {
    auto until = std::chrono::steady_clock::now() + wait;
    size_t end;
    // On a time-out the partial head stays in buf_, so a later call can carry on with it.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(until)) return std::nullopt;
    RawAnswer a;
    // The head keeps the CRLF of its last line, so the search for a line end in the loop below
    // always succeeds; the buffer drops the blank line as well.
    a.head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    if (a.head.rfind("HTTP/1.", 0) != 0 || a.head.size() < 12) return std::nullopt;
    // In "HTTP/1.1 200 OK" the status starts at index 9; the length check above ensures three
    // characters are there.
    a.status = std::atoi(a.head.c_str() + 9);
    size_t pos = a.head.find("\r\n") + 2;
    while (pos < a.head.size()) {
        size_t eol = a.head.find("\r\n", pos);
        std::string line = a.head.substr(pos, eol - pos);
        pos = eol + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers.emplace(lower(line.substr(0, colon)), value);
    }
    // complete stays false, and the final answer is left for the next call.
    if (a.status == 100) return a;  // an interim answer has no body
    // An answer to HEAD may state a Content-Length without sending a body, so toHead keeps the
    // code from waiting for it.
    bool noBody = toHead || a.status == 204 || a.status == 304;
    if (noBody) {
        a.complete = true;
        return a;
    }
    if (lower(a.header("transfer-encoding")) == "chunked") {
        a.chunked = true;
        for (;;) {
            size_t eol;
            // Running out of time or input in this loop returns the chunks decoded so far, with
            // complete still false.
            while ((eol = buf_.find("\r\n")) == std::string::npos)
                if (!fill(until)) return a;
            // strtoul stops at the first character that is not a hex digit, so a chunk extension
            // after the size is ignored.
            size_t size = std::strtoul(buf_.c_str(), nullptr, 16);
            if (size == 0) {
                // The last chunk is "0", CRLF, CRLF: eol is 1 and eol + 4 covers its five bytes.
                while (buf_.size() < eol + 4)
                    if (!fill(until)) return a;
                buf_.erase(0, eol + 4);
                a.complete = true;
                return a;
            }
            // For "5", CRLF, "hello", CRLF, eol is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed; the
            // data starts at index 3.
            while (buf_.size() < eol + 2 + size + 2)
                if (!fill(until)) return a;
            a.body.append(buf_, eol + 2, size);
            buf_.erase(0, eol + 2 + size + 2);
        }
    }
    std::string len = a.header("content-length");
    if (!len.empty()) {
        size_t n = std::strtoul(len.c_str(), nullptr, 10);
        // If the body falls short, the bytes that came stay in buf_ and the returned body is
        // empty.
        while (buf_.size() < n)
            if (!fill(until)) return a;
        a.body = buf_.substr(0, n);
        buf_.erase(0, n);
        a.complete = true;
        return a;
    }
    while (fill(until)) {
    }
    a.body = std::move(buf_);
    buf_.clear();
    // fill also fails on a time-out, so only a connection that really ended makes the body
    // complete.
    a.complete = ended_;
    return a;
}

bool RawSocket::closedWithin(ms wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!ended_) {
        // fill fails both at the end of the connection and on a time-out; ended_ says which it
        // was.
        if (!fill(until)) return ended_;
        buf_.clear();
    }
    return true;
}

std::string RawSocket::receive(ms wait, size_t untilBytes) {
    auto until = std::chrono::steady_clock::now() + wait;
    // Zero means no byte limit: read until the connection ends or time runs out. Otherwise stop at
    // the first read that reaches the limit, which may bring more than asked.
    while (untilBytes == 0 || buf_.size() < untilBytes)
        if (!fill(until)) break;
    return std::exchange(buf_, std::string());
}

std::string rawRequest(std::string_view method, std::string_view target, std::string_view body,
                       const std::vector<std::string>& extra) {
    std::string r;
    r.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    if (!hasField(extra, "host:")) r += "Host: 127.0.0.1\r\n";
    for (const auto& line : extra) r.append(line).append("\r\n");
    // A caller's own framing line is left alone, so tests can send a wrong length on purpose.
    if (!body.empty() && !hasField(extra, "content-length:") && !hasField(extra, "transfer-encoding:"))
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "\r\n";
    r.append(body);
    return r;
}

std::string rawExchange(int port, std::string_view bytes, std::chrono::milliseconds wait) {
    RawSocket s(port);
    // An empty result can mean no connection, a failed send or simply no bytes in time.
    if (!s.connected() || !s.sendAll(bytes)) return "";
    return s.receive(wait);
}

int statusOf(const std::string& raw) {
    // Text that does not begin like an HTTP/1.x status line gives 0; with several answers in the
    // text, the first one counts.
    if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return 0;
    return std::atoi(raw.c_str() + 9);
}

}  // namespace hw::test
