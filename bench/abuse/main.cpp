// hearthwell-bench-abuse: the real program under connection abuse, one case per row, each on a fresh
// program. Prints what happened (answers, latencies of a health probe meanwhile, memory); asserts nothing.
//
//   hearthwell-bench-abuse --program build/hearthwell [--big-db FILE] [--case NAME]… [--trickle-seconds 30]
//                          [--trickle-gap-ms 2000]
//
// --big-db names a generated database (hearthwell-gen) for the download case; without it that case is
// skipped. Every case starts the program on a new data directory under /tmp and removes it afterwards.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/command_line.h"
#include "support/program.h"
#include "support/raw_socket.h"

namespace {

using hw::test::Program;
using hw::test::rawRequest;
using hw::test::RawSocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

// Measures how a server copes with badly behaved clients. A case builds a Run, which starts the
// program in a directory of its own, then sends odd or heavy traffic over raw sockets and passes
// its findings to report(), which prints Markdown table rows. Where a load has to last while
// something else is watched, open sockets or a sender thread keep it up and probeWhile() times
// health requests on new connections. main() prints the table head first and then runs the chosen
// cases one after another; they share nothing but the constant Options, and the destructor of Run
// kills one program before the next case starts.
struct Options {
    std::string program;
    std::string bigDb;
    std::vector<std::string> cases;
    int trickleSeconds = 30;
    int trickleGapMs = 2000;  // between two bytes of a trickled head
};

// The steady clock keeps the figure right when the system time is changed during a case.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A program on a fresh data directory, optionally with a database copied in.
struct Run {
    // Declared before program, because members are initialised in this order and program's options
    // are built from dir.
    std::filesystem::path dir;
    Program program;
    // The process id and the clock count in the name keep the cases of one bench, and two benches
    // running at once, in separate directories.
    explicit Run(const Options& o, const std::string& db = "")
        : dir(std::filesystem::temp_directory_path() / ("hw-abuse-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(Clock::now().time_since_epoch().count()))),
          program(Program::Options{o.program, dir.string(), {}, std::chrono::seconds(120)}) {
        // The database has to be in place before start(), so that the program finds it when it
        // comes up.
        if (!db.empty()) {
            std::filesystem::create_directories(dir / "data");
            std::filesystem::copy_file(db, dir / "data" / "hearthwell.db");
        }
        if (!program.start()) {
            std::fprintf(stderr, "start failed: %s\n", program.error().c_str());
            std::exit(1);
        }
    }
    ~Run() {
        // The program is killed first, so that it no longer writes into the directory being
        // removed. The error_code form of remove_all reports a failure without throwing, which
        // would end the bench from inside a destructor.
        program.kill9();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    int port() const { return program.port(); }
    std::string host() const { return program.hostField(); }
    std::string req(const std::string& method, const std::string& target, const std::string& body = "",
                    std::vector<std::string> extra = {}) const {
        // The list is taken by value, so the Host line can be appended without touching the
        // caller's headers.
        extra.push_back(host());
        return rawRequest(method, target, body, extra);
    }
    // One GET /api/health on a new connection: milliseconds, or -1 without an answer within `wait`.
    double probe(ms wait = ms(15000)) const {
        // The clock starts before the connect, so a slow accept counts towards the latency as
        // well.
        auto t0 = Clock::now();
        RawSocket c(port());
        if (!c.connected() || !c.sendAll(req("GET", "/api/health"))) return -1;
        auto a = c.answer(wait);
        // An answer with a status other than 200 also gives -1, so callers count it as a failure.
        return a && a->status == 200 ? msSince(t0) : -1;
    }
    std::string login() const { return program.login(); }
    std::string alive() { return program.alive() ? "alive" : "ENDED (" + program.ending() + ")"; }
};

std::string answerText(const std::optional<hw::test::RawAnswer>& a) {
    if (!a) return "no answer";
    // With exceptions switched off a body that is not JSON yields a discarded value, for which
    // is_object() is false; the text is then the status alone.
    json j = json::parse(a->body, nullptr, false);
    // dump() copes with a code of whatever JSON type, and a string keeps its quotes.
    std::string code = j.is_object() && j.contains("code") ? j["code"].dump() : "";
    return std::to_string(a->status) + (code.empty() ? "" : " " + code);
}

// Probes health every `every` while `busy` runs; returns the slowest answer and the failures.
struct ProbeStats {
    // Taken over answered probes alone: if all fail it stays 0 while failures equals count.
    double worst = 0;
    int failures = 0;
    int count = 0;
    std::string text() const {
        char b[96];
        std::snprintf(b, sizeof b, "health worst %.0f ms over %d probes, %d without answer", worst, count, failures);
        return b;
    }
};
// Probes run one after another, and `every` is the pause after an answer, not a fixed rate: an
// answer of 300 ms with a pause of 500 ms gives a probe about every 800 ms. busy() is asked before
// each probe, so the loop can outlast it by one probe and one pause.
ProbeStats probeWhile(const Run& r, const std::function<bool()>& busy, ms every, ms wait = ms(15000)) {
    ProbeStats s;
    while (busy()) {
        double t = r.probe(wait);
        ++s.count;
        if (t < 0)
            ++s.failures;
        else
            s.worst = std::max(s.worst, t);
        std::this_thread::sleep_for(every);
    }
    return s;
}

void report(const std::string& name, const std::string& result) {
    std::printf("| %s | %s |\n", name.c_str(), result.c_str());
    // Flushed per row, so the finished rows are out even if a later case ends the bench.
    std::fflush(stdout);
}

// The brackets balance, so the text is valid JSON and depth is the one unusual thing about it. A
// depth of 65536 gives 131072 brackets and 28 bytes around them, 131100 bytes in all.
std::string nested(size_t depth) {
    return "{\"username\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"password\":\"x\"}";
}

// ---- the cases ----

void deepJson(const Options& o) {
    Run r(o);
    std::string body = nested(65536);
    RawSocket c(r.port());
    auto t0 = Clock::now();
    c.sendAll(r.req("POST", "/api/login", body, {"Content-Type: application/json"}));
    auto a = c.answer(ms(20000));
    double t = msSince(t0);
    // A program that goes down because of the request gets half a second to do so before alive()
    // is asked.
    std::this_thread::sleep_for(ms(500));
    char b[160];
    std::snprintf(b, sizeof b, "%s after %.0f ms; program %s", answerText(a).c_str(), t, r.alive().c_str());
    report("131 KB nested JSON to POST /api/login", b);
}

void foreignOrigin(const Options& o) {
    Run r(o);
    std::string body = nested(65536);
    RawSocket c(r.port());
    // A "simple" cross-origin POST: text/plain needs no pre-flight.
    c.sendAll(r.req("POST", "/api/login", "",
                    {"Origin: https://evil.example", "Content-Type: text/plain",
                     "Content-Length: " + std::to_string(body.size())}));
    // The head has announced a body that has not been sent. An answer within this second shows
    // that the program decided on the head alone.
    auto early = c.answer(ms(1000));
    std::string before =
        early ? "answered " + answerText(early) + " before the body was sent" : "no answer to the head";
    // After an early answer the body is held back, and that answer also serves as the final one
    // below.
    if (!early) c.sendAll(body);
    auto a = early ? early : c.answer(ms(20000));
    std::this_thread::sleep_for(ms(500));
    report("same body from a foreign Origin", before + "; final " + answerText(a) + "; program " + r.alive());
}

void trickle(const Options& o) {
    Run r(o);
    std::vector<RawSocket> slow;
    for (int i = 0; i < 16; ++i) slow.emplace_back(r.port());
    std::string head = r.req("GET", "/api/health");
    std::atomic<bool> done{false};
    // Seconds until each connection was found closed, -1 while it is open. The sender thread alone
    // writes it and the main thread reads it after join(), so it needs no lock.
    std::vector<double> closedAt(16, -1);
    auto t0 = Clock::now();
    std::thread sender([&] {
        size_t k = 0;
        while (!done) {
            for (size_t i = 0; i < slow.size(); ++i) {
                if (closedAt[i] >= 0) continue;
                // One byte per connection and round. The modulus leaves out the last four bytes,
                // the blank line that would complete the head, so after a wrap the bytes go on
                // inside an unfinished line. A send can still succeed after the peer has closed,
                // so the socket is asked too.
                if (!slow[i].sendAll(head.substr(k % (head.size() - 4), 1)) || slow[i].closedWithin(ms(0)))
                    closedAt[i] = msSince(t0) / 1000;
            }
            ++k;
            // The gap is slept in slices of 50 ms, 40 of them for 2000 ms, so that the sender
            // notices `done` soon and join() does not wait for a whole gap.
            for (int s = 0; s < o.trickleGapMs / 50 && !done; ++s) std::this_thread::sleep_for(ms(50));
        }
    });
    auto until = t0 + std::chrono::seconds(o.trickleSeconds);
    ProbeStats s = probeWhile(
        r, [&] { return Clock::now() < until; }, ms(500));
    // The flag comes before the join, since the sender's loop has no other end; closedAt may be
    // read once the thread is joined.
    done = true;
    sender.join();
    int held = 0;
    double lastClose = 0;
    for (double t : closedAt) {
        if (t < 0)
            ++held;
        else
            lastClose = std::max(lastClose, t);
    }
    char b[200];
    std::snprintf(b, sizeof b, "%s; tricklers still held after %d s: %d of 16 (last closed at %.1f s)",
                  s.text().c_str(), o.trickleSeconds, held, lastClose);
    report("16 connections trickling a head byte every " + std::to_string(o.trickleGapMs) + " ms", b);
}

void idle(const Options& o) {
    Run r(o);
    std::vector<RawSocket> idle;
    for (int i = 0; i < 500; ++i) idle.emplace_back(r.port());
    // Gives the program time to take in the 500 connections before the first probe.
    std::this_thread::sleep_for(ms(500));
    // Counts calls of the condition below, which makes exactly ten probes.
    int n = 0;
    ProbeStats s = probeWhile(
        r, [&] { return n++ < 10; }, ms(100));
    report("500 idle connections held open", s.text());
}

void noLength(const Options& o) {
    Run r(o);
    std::string token = r.login();
    std::string out;
    // The logout last: it ends the session the other request needs.
    for (std::string m : {"PUT", "POST"}) {
        // Each request gets its own connection, so one left waiting for a body cannot hold up the
        // other.
        RawSocket c(r.port());
        std::string path = m == "POST" ? "/api/logout" : "/api/elders/1";
        // The head is written out by hand to be sure that it carries no Content-Length.
        c.sendAll(m + " " + path + " HTTP/1.1\r\n" + r.host() + "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        auto t0 = Clock::now();
        auto a = c.answer(ms(30000));
        char b[120];
        std::snprintf(b, sizeof b, "%s %s: %s after %.0f ms; ", m.c_str(), path.c_str(), answerText(a).c_str(),
                      msSince(t0));
        out += b;
    }
    report("POST/PUT without Content-Length", out);
}

void pipelined(const Options& o) {
    Run r(o);
    RawSocket c(r.port());
    std::string one = r.req("GET", "/api/health");
    // All three go out in one send, before an answer has been read.
    c.sendAll(one + one + one);
    // Counting stops at the first wait of 3 s without an answer, so a connection that stays open
    // costs that wait at the end.
    int got = 0;
    while (c.answer(ms(3000))) ++got;
    report("three pipelined requests on one connection", std::to_string(got) + " answers");
}

void halfClose(const Options& o) {
    Run r(o);
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        RawSocket c(r.port());
        c.sendAll(r.req("GET", "/api/health"));
        // Ends the sending direction while the receiving one stays open: the program sees the end
        // of the stream and can still answer.
        c.halfClose();
        if (c.answer(ms(3000))) ++answered;
    }
    report("a request followed by a half-close", std::to_string(answered) + " of 20 answered");
}

void hugeHead(const Options& o) {
    Run r(o);
    auto before = r.program.memory();
    RawSocket c(r.port());
    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    auto t0 = Clock::now();
    // Sending has a thread of its own, so that an answer given in the middle of the head is timed
    // when it comes, and a send that blocks does not keep the main thread from waiting for it.
    std::thread sender([&] {
        std::string line = "X-Filler: " + std::string(1000, 'b') + "\r\n";
        std::string block;
        for (int i = 0; i < 64; ++i) block += line;
        if (!c.sendAll("GET /api/health HTTP/1.1\r\n" + r.host() + "\r\n")) return;
        // A block is 64 lines of 1012 bytes, 64768 bytes. The limit is checked before each block,
        // so the total can pass 32 MiB by less than one block.
        while (!stop && sent < (32u << 20)) {
            if (!c.sendAll(block)) return;
            sent += block.size();
        }
    });
    auto a = c.answer(ms(60000));
    double t = msSince(t0);
    // The flag stops the loop between two blocks, and the shutdown that follows wakes a send
    // blocked on a full buffer. With the flag alone join() might never return.
    stop = true;
    ::shutdown(c.fd(), SHUT_RDWR);
    sender.join();
    auto after = r.program.memory();
    char b[200];
    std::snprintf(b, sizeof b, "%s after %.0f ms, %.1f MiB sent; peak RSS +%.0f MiB", answerText(a).c_str(), t,
                  sent / 1048576.0, after.peakMiB - before.peakMiB);
    report("32 MiB of header lines without an end", b);
}

void manyBodies(const Options& o) {
    Run r(o);
    // 1 MB of small arrays, nested within the depth limit: the most values per byte.
    std::string body = "{\"username\":[";
    while (body.size() < (1u << 20) - 64) body += "[[0],[1]],";
    // Overwrites the comma after the last element with the bracket that closes the outer array.
    // Filling stops at 1048513 bytes, and the 16 bytes of the tail bring the body to 1048529, just
    // under 1 MiB.
    body.back() = ']';
    body += ",\"password\":\"x\"}";
    auto before = r.program.memory();
    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    // Sized before the threads start; each writes its own element, so no lock is needed.
    std::vector<std::string> statuses(16);
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&, i] {
            RawSocket c(r.port());
            c.sendAll(r.req("POST", "/api/login", body, {"Content-Type: application/json"}));
            statuses[i] = answerText(c.answer(ms(60000)));
        });
    for (auto& t : ts) t.join();
    auto peak = r.program.memory();
    // The pause shows how much memory the program hands back once the requests are over.
    std::this_thread::sleep_for(ms(2000));
    auto after = r.program.memory();
    char b[240];
    std::snprintf(b, sizeof b, "answers %s; RSS %.0f MiB before, peak %.0f MiB (+%.0f), %.0f MiB 2 s later",
                  statuses[0].c_str(), before.rssMiB, peak.peakMiB, peak.peakMiB - before.rssMiB, after.rssMiB);
    report("16 simultaneous 1 MB bodies of nested arrays", b);
}

void formToken(const Options& o) {
    Run r(o);
    std::string token = r.login();
    RawSocket c(r.port());
    // The token travels in the body alone, without an Authorization header, so the answer shows
    // whether logout accepts it from there.
    c.sendAll(r.req("POST", "/api/logout", "token=" + token, {"Content-Type: application/x-www-form-urlencoded"}));
    report("a token in a form body (logout)", answerText(c.answer(ms(5000))));
}

void downloads(const Options& o) {
    if (o.bigDb.empty()) {
        report("many slow downloads at once", "skipped (no --big-db)");
        return;
    }
    Run r(o, o.bigDb);
    std::string token = r.login();
    for (int n : {16, 32}) {
        // Declared inside the loop, so the 16 sockets of the first round are gone before the 32 of
        // the second are opened.
        std::vector<RawSocket> stuck;
        for (int i = 0; i < n; ++i) {
            stuck.emplace_back(r.port());
            // The reply is never read, so the socket buffers fill up and the program is left with
            // data it cannot send.
            stuck.back().sendAll(r.req("GET", "/api/export/vitals?token=" + token));
        }
        std::this_thread::sleep_for(ms(1500));
        int k = 0;
        ProbeStats s = probeWhile(
            r, [&] { return k++ < 10; }, ms(200), ms(10000));
        auto m = r.program.memory();
        char b[200];
        std::snprintf(b, sizeof b, "%s; RSS %.0f MiB", s.text().c_str(), m.rssMiB);
        report(std::to_string(n) + " export downloads that do not read", b);
    }
}

void wrk(const Options& o) {
    Run r(o);
    std::string cmd = "wrk -t2 -c8 -d5s --latency http://127.0.0.1:" + std::to_string(r.port()) + "/api/health 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    std::string keep;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        // Without a final newline eol is npos, and the length is still large enough for substr to
        // take the rest.
        std::string line = out.substr(pos, eol - pos);
        pos = eol == std::string::npos ? out.size() : eol + 1;
        for (const char* key : {"50%", "99%", "Requests/sec", "Non-2xx", "errors"})
            if (line.find(key) != std::string::npos) keep += (keep.empty() ? "" : "; ") + line;
    }
    std::string clean;
    for (char ch : keep) clean += ch == '\t' ? ' ' : ch;
    report("wrk -t2 -c8 -d5s --latency GET /api/health", clean);
}

}  // namespace

int main(int argc, char** argv) {
    // Several cases write to connections that the program may have closed; such a write must
    // return an error, not end the bench by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    hw::test::CommandLine args(argc, argv,
                               "hearthwell-bench-abuse --program PATH [--big-db FILE] [--case NAME]… "
                               "[--trickle-seconds 30] [--trickle-gap-ms 2000]");
    Options o;
    o.program = args.required("program");
    o.bigDb = args.text("big-db");
    o.cases = args.all("case");
    o.trickleSeconds = static_cast<int>(args.number("trickle-seconds", o.trickleSeconds, 3));
    o.trickleGapMs = static_cast<int>(args.number("trickle-gap-ms", o.trickleGapMs, 50));
    args.finish();
    // This order is the order of the rows; --case selects from it and does not reorder it.
    const std::vector<std::pair<std::string, void (*)(const Options&)>> all = {
        {"deep-json", deepJson}, {"origin", foreignOrigin}, {"trickle", trickle},      {"idle", idle},
        {"no-length", noLength}, {"pipeline", pipelined},   {"half-close", halfClose}, {"huge-head", hugeHead},
        {"bodies", manyBodies},  {"form-token", formToken}, {"downloads", downloads},  {"wrk", wrk},
    };
    std::printf("| Case | %s |\n|---|---|\n", o.program.c_str());
    for (const auto& [name, fn] : all)
        if (o.cases.empty() || std::find(o.cases.begin(), o.cases.end(), name) != o.cases.end()) fn(o);
    return 0;
}
