// The transport under abuse, with real sockets and a tiny handler: deadlines, limits, pipelining,
// half-closes, bodies read only after admit, uploads spooled to disk, streamed answers that hold no
// worker, and a bounded close.
#include "http/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "http/multipart.h"
#include "support/api_fixture.h"  // TempDir
#include "support/raw_socket.h"

namespace hw::http {
namespace {

using test::RawAnswer;
using test::rawRequest;
using test::RawSocket;
using ms = std::chrono::milliseconds;

// Each test gets a fresh fixture with a running server on its own port. Requests pass two
// callbacks on the server's side: admit, which sees the head alone and picks a body policy, then
// handle(), which builds the answer. Both capture this, so the server must be gone before the
// fields they use. Tests talk to the server through raw sockets and follow the handler through
// handled_ and release_.
class Transport : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        release_ = true;  // a failed test must not leave a handler blocked
        // server_ is null when a test has given the server away with release(), as the close test
        // at the end does. Every other test must see close() finish within 2 s.
        if (server_) {
            EXPECT_TRUE(server_->close(ms(2000)));
        }
        // Members are destroyed in reverse order of declaration, so handled_, release_ and
        // uploaded_ would go before server_. Resetting here ends the server while all the fields
        // its callbacks use still exist.
        server_.reset();
    }

    // Limits small enough to watch them act within a test.
    static Options testOptions() {
        Options o;
        // The tests that block or jam handlers count on this number: two requests to /block take
        // every handler place.
        o.workers = 2;
        o.limits.headerDeadline = ms(300);
        o.limits.idleKeepAlive = ms(300);
        o.limits.stallTimeout = ms(300);
        // 8192 bytes. The script for an oversized head sends 16 + 4005 + 5005 = 9026 bytes and no
        // blank line, so its 431 can come from the size alone.
        o.limits.maxHeaderBytes = 8 << 10;
        return o;
    }

    // Tests that need other limits call this again after SetUp. The old server is dropped first,
    // and port_ is set anew, so sockets must be opened after the call. spool_ is filled before the
    // server starts because admit hands it out.
    void start(Options o = testOptions()) {
        server_.reset();
        spool_ = (dir_.path / "spool").string();
        server_ = Server::start(
            o,
            [this](const Request& head, Response& res) {
                BodyPolicy p;
                // 65536 bytes for an ordinary body, which the 71680 bytes of the oversized scripts
                // exceed.
                p.limit = 64 << 10;
                if (head.path == "/refuse") {
                    // With Refuse, what is put into res here is the whole answer and handle() is
                    // not called; that is why the scripts count no handler call for it.
                    res.status = 403;
                    res.setContent("refused", "text/plain");
                    p.kind = BodyPolicy::Refuse;
                } else if (head.method == "OPTIONS") {
                    res.status = 204;
                    p.kind = BodyPolicy::Refuse;
                } else if (head.path == "/upload") {
                    p.kind = BodyPolicy::Upload;
                    // Uploads get 4 MiB, enough for the 3 MiB file of the upload test together
                    // with its multipart framing.
                    p.limit = 4 << 20;
                    p.spoolDir = spool_;
                }
                return p;
            },
            [this](Request& req, Response& res) { handle(req, res); });
        port_ = server_->port();
    }

    // Any path without a special answer is echoed as method, path, query pairs and body, parted by
    // bars. /slow, /block and /inject do their work and then fall through to that echo, so a
    // released /block answers "GET /block|".
    void handle(Request& req, Response& res) {
        // Counted before anything can throw or block, so a request to /throw counts as a handler
        // call too.
        ++handled_;
        const std::string& p = req.path;
        if (p == "/slow") std::this_thread::sleep_for(ms(std::stoi(req.queryValue("ms"))));
        if (p == "/throw") throw std::runtime_error("handler failed");
        if (p == "/block") {
            while (!release_) std::this_thread::sleep_for(ms(5));
        }
        if (p == "/stream" || p == "/broken") {
            int pieces = std::stoi(req.queryValue("pieces"));
            size_t size = std::stoul(req.queryValue("size"));
            // The stream is called after handle() has returned, so its counter can't be a local
            // variable. Through the shared pointer the lambda can advance the count without being
            // mutable, and copies of it would share one count.
            auto n = std::make_shared<int>(0);
            bool broken = p == "/broken";
            res.stream = [n, pieces, size, broken](std::string& out) {
                // Pieces 0 and 1 have gone out when the count reaches 2, so a broken stream of
                // size 10 delivers 20 bytes before it fails.
                if (broken && *n == 2) throw std::runtime_error("source failed");
                if (*n == pieces) return false;
                // Piece i is filled with the letter number i % 26, so a reader can tell from the
                // bytes that the pieces came in order. The increment comes after the value is
                // taken: piece 0 is all 'a'.
                out.append(size, static_cast<char>('a' + (*n)++ % 26));
                return true;
            };
            return;
        }
        if (p == "/upload") {
            // The answer lists the fields first and then the files, each group in the order the
            // request holds them, whatever their order in the body was.
            std::string out;
            for (const auto& [k, v] : req.formFields) out += k + "=" + v + ";";
            for (const auto& f : req.files) {
                std::error_code ec;
                // The left side runs first and sets ec, which the right side then reads. A file
                // that is absent or has another size than announced shows as ":missing" in the
                // answer, so the test sees the state of the disk during the handler call.
                bool there = std::filesystem::file_size(f.path, ec) == f.size && !ec;
                out += f.field + ":" + f.fileName + ":" + f.contentType + ":" + std::to_string(f.size) +
                       (there ? "" : ":missing") + ";";
                uploaded_.push_back(f.path);
            }
            res.setContent(out, "text/plain");
            return;
        }
        if (p == "/inject") {
            res.headers.set("X-Note", "a\r\nSet-Cookie: evil=1");
            res.headers.set("Bad Name", "x");
        }
        std::string out = req.method + " " + req.path;
        for (const auto& [k, v] : req.query) out += "|" + k + "=" + v;
        out += "|" + req.body;
        res.setContent(out, "text/plain");
    }

    // Declared before server_, so the folder the server spools into is destroyed after it.
    test::TempDir dir_;
    std::string spool_;
    std::unique_ptr<Server> server_;
    int port_ = 0;
    std::atomic<int> handled_{0};
    std::atomic<bool> release_{false};
    std::vector<std::string> uploaded_;
};

// One connection's script: bytes to send (with pauses and a half-close), the answers it must get in
// order, and whether the server must then end the connection.
struct Script {
    std::string name;
    std::vector<std::string> sends;                    // "" = pause 50 ms, "<FIN>" = half-close
    std::vector<std::pair<int, std::string>> answers;  // status and body ("*": any body)
    // If true, the connection must end within 2 s, and the last answer must say "Connection:
    // close" unless the script itself half-closes.
    bool closes;
    // Zero means that the transport or admit gave the answers without reaching handle().
    int handled;  // handler calls the script causes
};

TEST_F(Transport, ConnectionScripts) {
    // 70 KiB is 71680 bytes, or 11800 in hexadecimal, the chunk size written out in the script
    // with the oversized chunk. Change one and the other must follow.
    const std::string big(70 << 10, 'x');
    const std::string chunkedBody = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    // The query script packs several rules into one target: "x=1+2" gives "1 2", a bare "z" gives
    // an empty value, the empty piece in "&&" disappears, "=v" keeps its empty name, and the
    // invalid "%zz" stays as it was sent.
    const std::vector<Script> scripts = {
        {"three pipelined requests answered in order",
         {rawRequest("GET", "/a") + rawRequest("POST", "/b", "body") + rawRequest("GET", "/c?x=1")},
         {{200, "GET /a|"}, {200, "POST /b|body"}, {200, "GET /c|x=1|"}},
         false,
         3},
        {"a request followed by a half-close is answered",
         {rawRequest("GET", "/a"), "<FIN>"},
         {{200, "GET /a|"}},
         true,
         1},
        {"POST and PUT without Content-Length have an empty body",
         {"POST /p HTTP/1.1\r\nHost: x\r\n\r\nPUT /q HTTP/1.1\r\nHost: x\r\n\r\n"},
         {{200, "POST /p|"}, {200, "PUT /q|"}},
         false,
         2},
        {"path and query are percent-decoded, + is a blank only in the query",
         {rawRequest("GET", "/a%20b+c?x=1+2&y=%E4%B8%AD&z&&=v&bad=%zz")},
         {{200, "GET /a b+c|x=1 2|y=中|z=|=v|bad=%zz|"}},
         false,
         1},
        {"a chunked body is read",
         {rawRequest("POST", "/c", chunkedBody, {"Transfer-Encoding: chunked"})},
         {{200, "POST /c|hello world"}},
         false,
         1},
        {"a head beyond the limit is 431 however it goes on",
         {"GET / HTTP/1.1\r\n", std::string(4000, 'a') + ": b\r\n", std::string(5000, 'c') + ": d\r\n"},
         {{431, "*"}},
         true,
         0},
        {"a body beyond the admitted limit is 413 before it is read",
         {rawRequest("POST", "/a", big)},
         {{413, "*"}},
         true,
         0},
        {"a chunked body beyond the limit is 413",
         {rawRequest("POST", "/a", "", {"Transfer-Encoding: chunked"}) + "11800\r\n" + big + "\r\n0\r\n\r\n"},
         {{413, "*"}},
         true,
         0},
        {"a refused head is answered by admit and its body never read",
         {rawRequest("POST", "/refuse", "secret", {"Expect: 100-continue"})},
         {{403, "refused"}},
         true,
         0},
        {"a refusal that is no failure and leaves nothing unread keeps the connection",
         {rawRequest("OPTIONS", "/a") + rawRequest("GET", "/b")},
         {{204, ""}, {200, "GET /b|"}},
         false,
         1},
        {"100-continue is sent once admit accepts",
         {rawRequest("POST", "/a", "", {"Content-Length: 2", "Expect: 100-continue"}), "", "ok"},
         {{100, ""}, {200, "POST /a|ok"}},
         false,
         1},
        {"not HTTP is 400", {"HELLO\r\n\r\n"}, {{400, "*"}}, true, 0},
        {"conflicting lengths are 400 (no smuggling)",
         {"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
         {{400, "*"}},
         true,
         0},
        {"a length with a chunked body is 400",
         {"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
         {{400, "*"}},
         true,
         0},
        {"a target that is not a path is 400", {rawRequest("GET", "http://example.com/a")}, {{400, "*"}}, true, 0},
        {"an HTTP/1.0 request ends its connection", {"GET /a HTTP/1.0\r\n\r\n"}, {{200, "GET /a|"}}, true, 1},
        {"a handler that throws is 500 and the connection goes on",
         {rawRequest("GET", "/throw") + rawRequest("GET", "/a")},
         {{500, "*"}, {200, "GET /a|"}},
         false,
         2},
        {"odd methods reach the handler",
         {rawRequest("PATCH", "/m") + rawRequest("BREW", "/m")},
         {{200, "PATCH /m|"}, {200, "BREW /m|"}},
         false,
         2},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(s.name);
        // The scripts share one server, so handler calls are measured as a difference. Each script
        // runs to its end before the next one starts.
        int before = handled_;
        RawSocket c(port_);
        ASSERT_TRUE(c.connected());
        for (const auto& piece : s.sends) {
            if (piece.empty())
                std::this_thread::sleep_for(ms(50));
            else if (piece == "<FIN>")
                c.halfClose();
            else
                c.sendAll(piece);
        }
        for (const auto& [status, body] : s.answers) {
            auto a = c.answer();
            ASSERT_TRUE(a) << "no answer " << status << " got: " << c.pending().substr(0, 200);
            EXPECT_EQ(a->status, status);
            if (body != "*") {
                EXPECT_EQ(a->body, body);
            }
            // After a half-close the client has already said that it sends no more, so the answer
            // need not announce the end of the connection.
            bool serverCloses = s.closes && std::find(s.sends.begin(), s.sends.end(), "<FIN>") == s.sends.end();
            // This compares addresses, not text: body refers to the string inside s.answers, so
            // only the last entry matches even if two answers have equal bodies.
            if (serverCloses && &body == &s.answers.back().second) {
                EXPECT_EQ(a->header("connection"), "close");
            }
        }
        if (s.closes) {
            EXPECT_TRUE(c.closedWithin(ms(2000)));
        }
        EXPECT_EQ(handled_ - before, s.handled);
    }
}

TEST_F(Transport, AnswerFieldsCannotBeInjected) {
    RawSocket c(port_);
    c.sendAll(rawRequest("GET", "/inject"));
    auto a = c.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->headers.count("set-cookie"), 0u);
    EXPECT_EQ(a->headers.count("bad name"), 0u);
    // CR and LF each become a blank, hence the two blanks after "a". The text stays inside the
    // value of X-Note and can't begin a field of its own, while the field whose name holds a blank
    // is dropped.
    EXPECT_EQ(a->header("x-note"), "a  Set-Cookie: evil=1");
}

TEST_F(Transport, HeadAnswersCarryNoBody) {
    RawSocket c(port_);
    // The GET is pipelined behind the HEAD to expose a body sent by mistake: its 8 bytes would
    // stand where the second answer has to begin.
    c.sendAll(rawRequest("HEAD", "/a") + rawRequest("GET", "/b"));
    auto h = c.answer(ms(5000), true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->header("content-length"), "8");  // "HEAD /a|", the body it would have
    auto g = c.answer();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->body, "GET /b|");
}

// The head has one deadline in all: a client that trickles bytes is cut off however steadily it sends,
// and others are served meanwhile.
TEST_F(Transport, TricklingHeadsAreCutOffAndOthersServed) {
    std::vector<RawSocket> slow;
    for (int i = 0; i < 16; ++i) slow.emplace_back(port_);
    std::string head = rawRequest("GET", "/slowly");
    auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    bool allClosed = false;
    // The 5 s only keep the test from running forever if the connections stay open; the real
    // demand is the 3 s checked after the loop.
    while (!allClosed && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        // One byte per round from the request, wrapping around before its last four bytes. Those
        // are the blank line that ends the head, so the head never completes, however long this
        // goes on.
        for (auto& c : slow) c.sendAll(head.substr(sent % (head.size() - 4), 1));
        ++sent;
        RawSocket probe(port_);
        probe.sendAll(rawRequest("GET", "/probe"));
        auto a = probe.answer(ms(1000));
        ASSERT_TRUE(a) << "no answer while heads trickle";
        EXPECT_EQ(a->status, 200);
        // With 40 ms or more per round, a client gets about eight bytes out before the 300 ms
        // deadline, each one well within any limit on pauses.
        std::this_thread::sleep_for(ms(40));
        allClosed = true;
        for (auto& c : slow) allClosed = allClosed && c.closedWithin(ms(0));
    }
    EXPECT_TRUE(allClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Transport, IdleConnectionsCostNothingAndAreClosed) {
    std::vector<RawSocket> idle;
    for (int i = 0; i < 500; ++i) {
        idle.emplace_back(port_);
        ASSERT_TRUE(idle.back().connected());
    }
    // An idle keep-alive connection after its answer.
    RawSocket kept(port_);
    kept.sendAll(rawRequest("GET", "/a"));
    ASSERT_TRUE(kept.answer());
    // If each silent connection held a worker for its 300 ms, two workers would need 75 s for 500
    // of them. The probe has 1 s.
    RawSocket probe(port_);
    probe.sendAll(rawRequest("GET", "/probe"));
    auto a = probe.answer(ms(1000));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_TRUE(kept.closedWithin(ms(3000)));
    for (auto& c : idle) EXPECT_TRUE(c.closedWithin(ms(3000)));
}

// A body has no deadline while it flows, only while it stalls.
TEST_F(Transport, BodiesMayTakeLongWhileTheyFlow) {
    RawSocket flowing(port_);
    flowing.sendAll(rawRequest("POST", "/a", "", {"Content-Length: 12"}));
    for (char ch : std::string("twelve bytes")) {
        std::this_thread::sleep_for(ms(60));  // 0.7 s in all: past the head deadline, each gap within the stall
        flowing.sendAll(std::string(1, ch));
    }
    auto a = flowing.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "POST /a|twelve bytes");

    RawSocket stalled(port_);
    // Two of twelve bytes arrive and then nothing. Only the end of the connection is demanded
    // here, not a certain answer.
    stalled.sendAll(rawRequest("POST", "/a", "", {"Content-Length: 12"}) + "tw");
    EXPECT_TRUE(stalled.closedWithin(ms(3000)));
}

// Streamed answers are written asynchronously: clients that do not read hold no worker, so with two
// workers any number of stuck downloads leave the server answering.
TEST_F(Transport, StuckDownloadsHoldNoWorker) {
    Options o = testOptions();
    // With the usual 300 ms the server would cut the jammed downloads itself, and the probes would
    // show nothing about workers.
    o.limits.stallTimeout = std::chrono::seconds(30);
    start(o);
    std::vector<RawSocket> stuck;
    for (int i = 0; i < 8; ++i) {
        stuck.emplace_back(port_);
        // 400 pieces of 64 KiB make 25 MiB for each client, more than socket buffers take by
        // default, so the writes jam as nobody reads.
        stuck.back().sendAll(rawRequest("GET", "/stream?pieces=400&size=65536"));
    }
    std::this_thread::sleep_for(ms(200));
    for (int i = 0; i < 5; ++i) {
        RawSocket probe(port_);
        probe.sendAll(rawRequest("GET", "/probe"));
        auto a = probe.answer(ms(2000));
        ASSERT_TRUE(a) << "frozen by downloads";
        EXPECT_EQ(a->status, 200);
    }
    // A reader that reads gets all of it, framed and complete.
    RawSocket reader(port_);
    reader.sendAll(rawRequest("GET", "/stream?pieces=40&size=10000"));
    auto a = reader.answer(ms(10000));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->chunked);
    EXPECT_TRUE(a->complete);
    ASSERT_EQ(a->body.size(), 400000u);
    EXPECT_EQ(a->body[0], 'a');
    // The last piece is number 39, and 39 % 26 is 13, so the body must end in 'n'.
    EXPECT_EQ(a->body[399999], 'a' + 39 % 26);
}

// Handlers may block (on the database); while every handler place is taken, the transport still
// accepts, reads heads, answers refusals, keeps its deadlines, and runs the waiting request after.
TEST_F(Transport, WhileEveryHandlerBlocksSocketsAreStillServed) {
    std::vector<RawSocket> blocked;
    for (int i = 0; i < 2; ++i) {  // the test server's two places
        blocked.emplace_back(port_);
        blocked.back().sendAll(rawRequest("GET", "/block"));
    }
    // Gives both requests time to reach their handlers, so that the next one finds no free place.
    std::this_thread::sleep_for(ms(100));
    RawSocket waiting(port_);
    waiting.sendAll(rawRequest("GET", "/waiting"));
    RawSocket refused(port_);
    refused.sendAll(rawRequest("GET", "/refuse"));
    auto r = refused.answer(ms(2000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    RawSocket trickle(port_);
    trickle.sendAll("GET /a HTTP/1.1\r\n");
    EXPECT_TRUE(trickle.closedWithin(ms(3000)));
    // Waiting for the trickling head to be cut off has taken up most of its 300 ms, and the
    // waiting request must still have no answer, since both places are taken until release_ is
    // set.
    EXPECT_FALSE(waiting.answer(ms(0)));
    release_ = true;
    auto w = waiting.answer(ms(5000));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->body, "GET /waiting|");
    for (auto& b : blocked) EXPECT_TRUE(b.answer(ms(5000)));
}

TEST_F(Transport, StreamEndings) {
    // A broken source ends the connection without the last chunk.
    RawSocket broken(port_);
    broken.sendAll(rawRequest("GET", "/broken?pieces=5&size=10"));
    auto b = broken.answer();
    ASSERT_TRUE(b);
    // The status line went out with the first pieces, so a later failure can't change it. The
    // absent last chunk is the client's only sign that the body is cut short.
    EXPECT_EQ(b->status, 200);
    EXPECT_FALSE(b->complete);
    EXPECT_EQ(b->body.size(), 20u);
    // HTTP/1.0 has no chunks: the end of the connection ends the answer.
    RawSocket old(port_);
    old.sendAll("GET /stream?pieces=3&size=5 HTTP/1.0\r\n\r\n");
    auto o = old.answer();
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->chunked);
    EXPECT_TRUE(o->complete);
    EXPECT_EQ(o->body, "aaaaabbbbbccccc");
}

// Each part is name, file name and content. An empty file name makes a plain field without a
// content type. Names are pasted in as they are, so they must not contain quotes.
std::string multipartBody(const std::string& boundary, const std::vector<std::array<std::string, 3>>& parts) {
    std::string b;
    for (const auto& [name, fileName, content] : parts) {
        b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (!fileName.empty()) b += "; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream";
        // The line break after the content belongs to the next delimiter, not to the data.
        b += "\r\n\r\n" + content + "\r\n";
    }
    return b + "--" + boundary + "--\r\n";
}

// Files left in the spool folder once the transport is done with them (it removes them just after
// the answer has been written, which the client may see a moment earlier).
size_t spoolFilesLeft(const std::string& dir) {
    size_t n = 0;
    for (int i = 0; i < 100; ++i) {
        std::error_code ec;
        n = 0;
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
             ++it)
            ++n;
        if (n == 0) break;
        std::this_thread::sleep_for(ms(10));
    }
    return n;
}

TEST_F(Transport, UploadsAreSpooledToFilesAndRemovedAfterTheAnswer) {
    const std::string boundary = "----b0undary";
    std::string large(3 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
    // A delimiter that is almost there must stay data.
    large.replace(1000, 14, "\r\n--" + boundary.substr(0, 10));
    std::string body = multipartBody(boundary, {{"note", "", "备份 1"}, {"file", "a.db", large}, {"x", "e.txt", ""}});
    RawSocket c(port_);
    c.sendAll(rawRequest("POST", "/upload", body, {"Content-Type: multipart/form-data; boundary=" + boundary}));
    auto a = c.answer(ms(10000));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "note=备份 1;file:a.db:application/octet-stream:3145728;x:e.txt:application/octet-stream:0;");
    // Two files: the empty e.txt is spooled like the large one.
    ASSERT_EQ(uploaded_.size(), 2u);
    EXPECT_EQ(spoolFilesLeft(spool_), 0u) << "spooled files outlive the answer";

    // Over the limit, malformed, or not multipart at all: refused, and nothing stays on disk.
    const std::pair<std::string, int> refusals[] = {
        {multipartBody(boundary, {{"file", "b.db", std::string(70000, 'z')}, {"t", "", std::string(1 << 20, 't')}}),
         413},
        {"--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c\"\r\n\r\nno end", 400},
        {"--" + boundary + "\r\nno colon here\r\n\r\nx\r\n--" + boundary + "--", 400},
    };
    for (const auto& [refused, status] : refusals) {
        RawSocket r(port_);
        r.sendAll(rawRequest("POST", "/upload", refused, {"Content-Type: multipart/form-data; boundary=" + boundary}));
        auto ra = r.answer(ms(10000));
        ASSERT_TRUE(ra);
        EXPECT_EQ(ra->status, status);
        EXPECT_TRUE(r.closedWithin(ms(2000)));
    }
    RawSocket plain(port_);
    plain.sendAll(rawRequest("POST", "/upload", "x=1", {"Content-Type: application/x-www-form-urlencoded"}));
    auto pa = plain.answer();
    ASSERT_TRUE(pa);
    EXPECT_EQ(pa->status, 400);
    EXPECT_EQ(spoolFilesLeft(spool_), 0u);
}

// The reader must give the same parts however the body is cut into pieces.
TEST(Multipart, AnySplitGivesTheSameParts) {
    test::TempDir dir;
    const std::string boundary = "XyZ";
    // Text before the first and after the last delimiter must be ignored, as must blanks after a
    // delimiter. The file's content is "\r\n--Xy\r\n-", nine bytes that twice look like the start
    // of a delimiter, and field b is empty.
    std::string body =
        "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ  \r\n"
        "Content-Disposition: form-data; name=\"f\"; filename=\"q \\\"x\\\".bin\"\r\n\r\n"
        "\r\n--Xy\r\n-\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n--XyZ--\r\n"
        "epilogue";
    // Both ends are included, so an empty first and an empty second piece are tried as well.
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        MultipartReader r(boundary, dir.str(), {});
        ASSERT_EQ(r.feed(std::string_view(body).substr(0, cut)), 0) << cut;
        ASSERT_EQ(r.feed(std::string_view(body).substr(cut)), 0) << cut;
        ASSERT_EQ(r.finish(), 0) << cut;
        Request req;
        // Nothing here cleans up after the request as the transport would, so each round unlinks
        // its own file below.
        r.handOver(req);
        ASSERT_EQ(req.formFields.size(), 2u) << cut;
        EXPECT_EQ(req.formFields[0], std::make_pair(std::string("a"), std::string("1")));
        EXPECT_EQ(req.formFields[1], std::make_pair(std::string("b"), std::string("")));
        ASSERT_EQ(req.files.size(), 1u);
        EXPECT_EQ(req.files[0].fileName, "q \"x\".bin");
        EXPECT_EQ(req.files[0].size, 9u);
        ::unlink(req.files[0].path.c_str());
    }
    EXPECT_EQ(multipartBoundary("multipart/form-data; charset=utf-8; boundary=\"a b\""), "a b");
    EXPECT_EQ(multipartBoundary("Multipart/Form-Data;boundary=abc"), "abc");
    EXPECT_FALSE(multipartBoundary("multipart/form-data"));
    EXPECT_FALSE(multipartBoundary("text/plain; boundary=abc"));
    // RFC 2046 allows a boundary of at most 70 characters; this one has 71.
    EXPECT_FALSE(multipartBoundary("multipart/form-data; boundary=" + std::string(71, 'a')));
}

TEST_F(Transport, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    Options o = testOptions();
    o.limits.maxConnections = 4;
    // The held connections send nothing. A short deadline would close them and free their places,
    // and the extra connection's end could then be put down to the deadline instead of the limit.
    o.limits.headerDeadline = ms(5000);
    start(o);
    std::vector<RawSocket> held;
    for (int i = 0; i < 4; ++i) held.emplace_back(port_);
    std::this_thread::sleep_for(ms(100));
    RawSocket extra(port_);
    EXPECT_TRUE(extra.closedWithin(ms(1000)));
    held.clear();
    // The server has to notice the closed sockets before their places are free again.
    std::this_thread::sleep_for(ms(100));
    RawSocket again(port_);
    again.sendAll(rawRequest("GET", "/a"));
    EXPECT_TRUE(again.answer());
}

TEST_F(Transport, ATakenPortCannotBeShared) {
    Options o = testOptions();
    o.port = port_;
    // The fixture's own server holds this port. Starting must fail at that, so the missing
    // callbacks are never called.
    EXPECT_THROW(Server::start(o, nullptr, nullptr), std::runtime_error);
}

TEST_F(Transport, CloseIsBoundedAndSaysWhenAHandlerOutlivesIt) {
    RawSocket trickle(port_);
    trickle.sendAll("GET / HTTP/1.1\r\n");
    RawSocket blocked(port_);
    blocked.sendAll(rawRequest("GET", "/block"));
    std::this_thread::sleep_for(ms(100));
    auto t0 = std::chrono::steady_clock::now();
    // The blocked handler can't finish in 200 ms, so close() must return false, yet it has to
    // return soon and end both connections all the same.
    EXPECT_FALSE(server_->close(ms(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, ms(1500));
    EXPECT_TRUE(trickle.closedWithin(ms(1000)));
    EXPECT_TRUE(blocked.closedWithin(ms(1000)));
    // The handler still runs: the server object must outlive it (and stays reachable until the end).
    static auto* abandoned = new std::vector<Server*>();
    // After release() server_ is null, which TearDown checks for. The static list keeps a pointer
    // to the server, so a leak checker still finds it reachable.
    abandoned->push_back(server_.release());
    release_ = true;
    // The handler polls release_, a field of this fixture, every 5 ms. It needs this time to leave
    // handle() before the fixture is destroyed.
    std::this_thread::sleep_for(ms(50));
}

}  // namespace
}  // namespace hw::http
