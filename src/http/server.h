#pragma once
// The transport: accepts connections on a listening address, reads requests within its limits and
// deadlines, hands each complete request to the handler on a worker thread and sends the answer.
//
// Contract for the layer above:
// - `admit` runs once a request's head (request line and header fields) has arrived, before any of
//   its body is read. It decides how the body may be taken; when it refuses, the refusal it wrote
//   into `res` is sent and the body is not read. The connection is then closed, unless the request
//   had no body and the refusal is no failure (status below 400, e.g. OPTIONS → 204).
// - `handle` runs for every admitted request with the whole body read (or spooled to files), on one
//   of the transport's threads, at most `workers` at a time (a request beyond waits without holding a
//   thread); it may block (database work), and sockets and deadlines are served meanwhile. A streamed
//   answer's source is called the same way, piece by piece, and a slow reader of the answer holds
//   no thread.
// - Requests of one connection are answered in order (pipelining keeps its order).
// - An exception escaping `handle` is answered 500 by the transport; the connection goes on.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/message.h"

namespace hw::http {

struct BodyPolicy {
    enum Kind {
        Refuse,  // answer `res` as written by admit and close
        Memory,  // read into Request::body, at most `limit` bytes
        Upload,  // multipart/form-data: files are spooled into `spoolDir`, at most `limit` bytes in all
    } kind = Memory;
    size_t limit = 0;
    std::string spoolDir;
};

struct Limits {
    size_t maxHeaderBytes = 64 * 1024;                // request line and fields together; beyond: 431 and close
    std::chrono::milliseconds headerDeadline{10000};  // the whole head must arrive within this time
    std::chrono::milliseconds idleKeepAlive{5000};    // an idle keep-alive connection is closed after this
    // A body being read or an answer being written may take any time while bytes move; after this
    // long without a byte either way the connection is closed (0: never).
    std::chrono::milliseconds stallTimeout{300000};
    size_t maxConnections = 4096;  // beyond: new connections are closed at once
};

// The answer to a request the transport refuses on its own: 400 (not HTTP, or a target that is not a
// path), 413 (body beyond the limit admit gave), 431 (head beyond maxHeaderBytes), 500 (admit or handle
// threw). `head` is the request's head when it was read, else nullptr. The connection is closed after
// each of them but the 500 of a handler.
using FailurePage = std::function<void(int status, const Request* head, Response& res)>;

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;        // 0: the system chooses
    size_t workers = 8;  // handlers (and pieces of streamed answers) that may run at once
    Limits limits;
    FailurePage failure;  // empty: a short plain text with the status's reason
};

class Server {
public:
    using Admit = std::function<BodyPolicy(const Request& head, Response& res)>;
    using Handle = std::function<void(Request& req, Response& res)>;

    // Binds and starts serving in the background; returns once connections are accepted. Throws
    // std::runtime_error when the address cannot be bound.
    static std::unique_ptr<Server> start(const Options& opts, Admit admit, Handle handle);
    virtual ~Server() = default;

    virtual int port() const = 0;
    // Stops accepting, closes every connection and waits at most `grace` for running handlers.
    // Idempotent. False when handlers were still running after `grace`: the object then must not be
    // destroyed (the process is about to end).
    virtual bool close(std::chrono::milliseconds grace) = 0;
};

}  // namespace hw::http
