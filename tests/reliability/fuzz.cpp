// hearthwell-fuzz: generated requests against the real program, meant for its sanitizer build. Bodies
// of wrong types, huge and overflowing numbers, deep nesting, long and invalid UTF-8 text, NUL bytes and
// duplicate keys go to every endpoint with and without a session; odd paths, percent-encodings, methods,
// header fields and lengths, pipelined requests and half-closed connections go to the HTTP layer.
//
//   hearthwell-fuzz --program build-asan/hearthwell [--requests 20000] [--seed 1] [--connections 4]
//                   [--rss-limit-mb 1024]
//
// It fails on: the program ending, a sanitizer report, an answer 500 "INTERNAL", a complete request left
// without an answer for 5 s (or dropped without one), and the program's memory beyond the limit. The
// same seed gives the same requests on each connection.
//
// New endpoints belong in kRoutes, new field names in kFields (the list is the API's own routes, with
// ":id" and ":module" for the parts that vary).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/command_line.h"
#include "support/program.h"
#include "support/raw_socket.h"

namespace {

using hw::test::RawSocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;
using Rng = std::mt19937_64;

// Each entry is a method, one blank and a path; route() splits at the first blank. All entries are
// equally likely, so listing one twice would double its share.
const char* const kRoutes[] = {
    "DELETE /api/activities/:id",
    "DELETE /api/contacts/:id",
    "DELETE /api/elders/:id",
    "DELETE /api/meal-plans/:id",
    "DELETE /api/meals/:id",
    "GET /api/activities",
    "GET /api/activities/:id/joins",
    "GET /api/backups",
    "GET /api/bed-changes",
    "GET /api/beds",
    "GET /api/bills",
    "GET /api/care-items",
    "GET /api/care-plans",
    "GET /api/care-tasks",
    "GET /api/config",
    "GET /api/dashboard",
    "GET /api/deposits",
    "GET /api/dispenses",
    "GET /api/elder-options",
    "GET /api/elders",
    "GET /api/elders/:id",
    "GET /api/elders/:id/assesses",
    "GET /api/export/:module",
    "GET /api/finance/summary",
    "GET /api/handovers",
    "GET /api/incidents",
    "GET /api/incidents/:id/actions",
    "GET /api/logs",
    "GET /api/me",
    "GET /api/meal-plans",
    "GET /api/meal-samples",
    "GET /api/meals",
    "GET /api/nav",
    "GET /api/orders",
    "GET /api/reports/:module",
    "GET /api/reports/:module/export",
    "GET /api/roles",
    "GET /api/rooms",
    "GET /api/satisfactions",
    "GET /api/schedules",
    "GET /api/staff",
    "GET /api/supplies",
    "GET /api/supply-flows",
    "GET /api/system/info",
    "GET /api/users",
    "GET /api/visits",
    "GET /api/vitals",
    "GET /api/vitals/trend",
    "POST /api/activities",
    "POST /api/activities/:id/joins",
    "POST /api/backup",
    "POST /api/beds",
    "POST /api/beds/:id/assign",
    "POST /api/beds/:id/release",
    "POST /api/beds/:id/transfer",
    "POST /api/bills/:id/pay",
    "POST /api/bills/generate",
    "POST /api/care-plans",
    "POST /api/care-plans/:id/review",
    "POST /api/care-tasks/:id/confirm",
    "POST /api/care-tasks/:id/supplement",
    "POST /api/care-tasks/generate",
    "POST /api/checkout",
    "POST /api/deposits",
    "POST /api/dispenses",
    "POST /api/dispenses/:id/administer",
    "POST /api/dispenses/:id/check",
    "POST /api/elders",
    "POST /api/elders/:id/assess",
    "POST /api/elders/:id/contacts",
    "POST /api/handovers",
    "POST /api/incidents",
    "POST /api/incidents/:id/action",
    "POST /api/incidents/:id/close",
    "POST /api/incidents/:id/notify",
    "POST /api/login",
    "POST /api/logout",
    "POST /api/meal-plans",
    "POST /api/meal-samples",
    "POST /api/meals",
    "POST /api/meals/:id/deliver",
    "POST /api/orders",
    "POST /api/orders/:id/audit",
    "POST /api/orders/:id/stop",
    "POST /api/restore",
    "POST /api/rooms",
    "POST /api/satisfactions",
    "POST /api/schedules",
    "POST /api/staff",
    "POST /api/supplies",
    "POST /api/supplies/:id/flow",
    "POST /api/users",
    "POST /api/users/:id/reset-password",
    "POST /api/visits",
    "POST /api/vitals",
    "POST /api/vitals/:id/handle",
    "PUT /api/activities/:id",
    "PUT /api/beds/:id",
    "PUT /api/care-plans/:id",
    "PUT /api/config",
    "PUT /api/elders/:id",
    "PUT /api/incidents/:id",
    "PUT /api/meals/:id",
    "PUT /api/orders/:id",
    "PUT /api/rooms/:id",
    "PUT /api/staff/:id",
    "PUT /api/supplies/:id",
    "PUT /api/users/:id",
    "PUT /api/visits/:id",
    "GET /api/health",
    "GET /",
    "GET /index.html",
    "GET /assets/x.js",
};

// The keys are not tied to endpoints: object() draws from the whole list for any route, so an
// endpoint also gets fields that belong to others.
const char* const kFields[] = {
    "name",      "gender",     "birth_date", "id_card",     "room_id",        "bed_id",        "care_level",
    "status",    "admit_date", "deposit",    "elder_id",    "contact_name",   "contact_phone", "contract_confirmed",
    "room_no",   "floor",      "room_type",  "monthly_fee", "bed_count",      "bed_no",        "note",
    "reason",    "relation",   "phone",      "is_primary",  "adl_score",      "level",         "username",
    "password",  "building",   "diseases",   "allergy",     "contract_end",   "fall_risk",     "bp_sys",
    "bp_dia",    "heart_rate", "temp",       "spo2",        "glucose",        "weight",        "measured_at",
    "type",      "qty",        "safe_qty",   "batch_no",    "expire_date",    "unit",          "category",
    "price",     "drug_name",  "dosage",     "frequency",   "start_date",     "end_date",      "checker",
    "meal_date", "meal_type",  "staff_id",   "work_date",   "shift",          "title",         "activity_date",
    "score",     "visit_date", "visitor",    "amount",      "period",         "method",        "voucher_no",
    "observe",   "remark",     "date",       "items",       "effective_from", "next_review",   "occur_at",
    "measure",   "role",       "values",     "deduct",
};

// These go into paths and, through value(), between quotes in JSON bodies, so an entry must not
// contain a quote or a backslash. 9223372036854775807 is the largest signed 64-bit number, and the
// twenty nines fit no 64-bit type. The empty entry leaves two slashes in a row, as in
// "/api/beds//assign".
const char* const kIds[] = {"1",
                            "2",
                            "3",
                            "7",
                            "29",
                            "0",
                            "-1",
                            "abc",
                            "99999999999999999999",
                            "1.5",
                            "%31",
                            "1%00",
                            "",
                            "..",
                            "%2e%2e",
                            "1%2F2",
                            "9223372036854775807",
                            "%E4%B8%AD",
                            "1;2"};
const char* const kModules[] = {"elders",  "tasks", "vitals", "incidents", "bills",   "logs", "occupancy",
                                "finance", "care",  "xyz",    "%00",       "..%2F..", ""};

// What is sent in one go and what the sender may expect back. drive() waits for as many final
// answers as requests says, so a wrong count here shows up as a false failure or leaves answers
// unread.
struct Probe {
    std::string bytes;
    int requests = 1;         // complete requests in `bytes`, each owed an answer
    bool halfClose = false;   // shut our side after sending
    bool incomplete = false;  // the last request is cut short on purpose: no answer owed for it
    bool head = false;        // a HEAD request: its answer has no body
};

// Every choice comes from rng_ in the order of the calls. One more or one fewer draw anywhere
// changes all later requests of the same seed, so a seed noted earlier then stands for another
// run.
class Gen {
public:
    Gen(uint64_t seed, int port, std::string token) : rng_(seed), port_(port), token_(std::move(token)) {}

    // The draw is 0 to 99: below 62 gives a single API request, 62 to 73 a pipelined group (12 %),
    // and the remaining 26 % go to the HTTP layer.
    Probe next() {
        uint64_t r = rng_() % 100;
        if (r < 62) return apiRequest();
        if (r < 74) return pipelined();
        return protocol();
    }

private:
    // Returns 0 to n - 1, and 0 for n = 0 without a draw. The plain remainder gives the same
    // result with every standard library, which the standard distributions don't promise; its
    // slight bias doesn't matter here.
    uint64_t pick(uint64_t n) { return n ? rng_() % n : 0; }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    template <class T, size_t N>
    const T& one(const T (&a)[N]) {
        return a[pick(N)];
    }
    std::string host() { return "Host: 127.0.0.1:" + std::to_string(port_); }

    std::string text() {
        static const char* const texts[] = {
            "",
            "   ",
            "张三丰",
            "\xff\xfe\xfd",          // not UTF-8
            "\xc0\xaf\xe0\x80\xaf",  // overlong
            "\xed\xa0\x80",          // a surrogate as UTF-8
            "a\\u0000b",             // an escaped NUL
            "\\ud800",               // a lone escaped surrogate
            "2024-02-30",
            "\xe3\x80\x80 在住 \xc2\xa0",  // the blanks a Chinese input method types
        };
        if (chance(8)) return std::string(1 + pick(100000), 'x');
        // The length is given because the NUL would otherwise end the literal after "a".
        if (chance(4)) return std::string("a\0b", 3);  // a raw NUL (invalid JSON)
        return one(texts);
    }
    // Numbers are kept as text so that they arrive exactly as written. That allows forms JSON
    // forbids, such as "00", "1.", "+1" and "0x10", and values out of range: 1e400 is too large
    // for a double, and 18446744073709551616 is one more than an unsigned 64-bit number holds.
    std::string number() {
        static const char* const n[] = {"0",
                                        "1",
                                        "-1",
                                        "7",
                                        "2.0",
                                        "3.9",
                                        "-0",
                                        "1e308",
                                        "-1e308",
                                        "1e400",
                                        "1E-400",
                                        "0.1",
                                        "00",
                                        "1.",
                                        "9223372036854775807",
                                        "-9223372036854775808",
                                        "9223372036854775808",
                                        "18446744073709551616",
                                        "123456789012345678901234567890",
                                        "+1",
                                        "0x10"};
        return one(n);
    }
    std::string value(int depth) {
        // Beyond depth 3 only the first five cases remain, and none of them nests, which ends the
        // recursion. Starting from object(0), at most five objects lie inside each other; the
        // deeper nesting comes from the default case.
        switch (pick(depth > 3 ? 5 : 8)) {
            case 0:
                return number();
            case 1:
                return "\"" + text() + "\"";
            case 2:
                return chance(50) ? "true" : "false";
            case 3:
                return "null";
            case 4:
                return "\"" + std::string(one(kIds)) + "\"";
            case 5: {
                std::string a = "[";
                // Zero to four elements, with a comma before each but the first.
                for (uint64_t i = 0, n = pick(5); i < n; ++i) a += (i ? "," : "") + value(depth + 1);
                return a + "]";
            }
            case 6:
                return object(depth + 1);
            default:
                // Sixty to 71 brackets on each side, drawn separately. Mostly the two counts
                // differ and the JSON is broken; when they agree, it is valid and deeply nested.
                return std::string(60 + pick(12), '[') + std::string(60 + pick(12), ']');
        }
    }
    std::string object(int depth) {
        std::string o = "{";
        for (uint64_t i = 0, n = pick(10); i < n; ++i) {
            // Field names come back: duplicate keys on purpose.
            o += (i ? "," : "");
            // One key in ten is "k0" to "k4", names outside kFields. With up to nine fields in an
            // object, these few names are also likely to repeat.
            o += "\"" + std::string(chance(90) ? one(kFields) : "k" + std::to_string(pick(5))) + "\":" + value(depth);
        }
        return o + "}";
    }
    // Of 20 draws, four take a fixed odd body, one a long run of open brackets, one a huge array,
    // one an object cut short, and the other 13 (65 %) a whole object, which may still hold
    // invalid values.
    std::string body() {
        static const char* const odd[] = {"", "not json", "[1,2,3]", "{\"name\":\"x\"} trailing"};
        uint64_t r = pick(20);
        if (r < 4) return odd[r];
        // 10000 to 109999 arrays opened and none closed, which a parser that recurses without a
        // limit would pay for with its stack.
        if (r == 4) return std::string(10000 + pick(100000), '[');
        if (r == 5) {  // too many values
            std::string s = "{\"name\":[";
            for (int i = 0; i < 25000; ++i) s += i ? ",0" : "0";
            return s + "]}";
        }
        // Keeps 0 to 199 bytes, so the body can also be empty, and a short object can come through
        // whole.
        if (r == 6) return object(0).substr(0, pick(200));  // cut short
        return object(0);
    }
    std::string target(std::string path) {
        // The search starts again from the front after each replacement, so an id that itself
        // contained ":id" would keep this loop going forever. The same holds for ":module" in
        // kModules.
        for (size_t at; (at = path.find(":id")) != std::string::npos;) path.replace(at, 3, one(kIds));
        for (size_t at; (at = path.find(":module")) != std::string::npos;) path.replace(at, 7, one(kModules));
        // Three targets in ten get a query, and three in ten of those a second one, so about 9 %
        // have both. The pieces are already percent-encoded, or broken on purpose, and are
        // appended as they are.
        if (chance(30)) {
            static const char* const q[] = {"page=0",
                                            "page=-5",
                                            "page_size=500",
                                            "page_size=abc",
                                            "page=99999999999999999999",
                                            "q=%25%5F",
                                            "q=%FF%FE",
                                            "status=%E5%85%A8%E9%83%A8",
                                            "floor=3",
                                            "q=+",
                                            "token=x",
                                            "%zz=1",
                                            "&&"};
            path += "?" + std::string(one(q));
            if (chance(30)) path += "&" + std::string(one(q));
        }
        return path;
    }
    // About 70 % carry the valid token. Of the rest, one in ten sends a wrong one of zero to two
    // letters, which makes 3 %, and 27 % send none. All connections share one token, so a single
    // valid logout would leave every later request without a session.
    std::vector<std::string> auth(const std::string& path) {
        // The session's own token, except where it would end the session.
        if (chance(70) && path.rfind("/api/logout", 0) != 0) return {"Authorization: Bearer " + token_};
        if (chance(10)) return {"Authorization: Bearer " + std::string(pick(3), 'x')};
        return {};
    }
    // "POST /api/beds/:id/assign" becomes "POST" and, for instance, "/api/beds/29/assign".
    std::pair<std::string, std::string> route() {
        std::string r = one(kRoutes);
        size_t sp = r.find(' ');
        return {r.substr(0, sp), target(r.substr(sp + 1))};
    }

    Probe apiRequest() {
        auto [method, path] = route();
        std::vector<std::string> extra = auth(path);
        extra.push_back(host());
        extra.push_back(chance(90) ? "Content-Type: application/json" : "Content-Type: text/plain");
        // The inner chance is drawn for GET alone. One GET in five carries a body, which the
        // server must read or refuse without losing track of where the next request starts.
        std::string b = method == "GET" && chance(80) ? "" : body();
        Probe p;
        p.bytes = hw::test::rawRequest(method, path, b, extra);
        if (chance(5)) p.halfClose = true;
        return p;
    }

    // Two to four requests go out in one send, and their answers must come back in order. If an
    // answer announces the end of the connection, drive() expects nothing for the requests behind
    // it.
    Probe pipelined() {
        Probe p;
        p.requests = 2 + static_cast<int>(pick(3));
        for (int i = 0; i < p.requests; ++i) {
            auto [method, path] = route();
            std::vector<std::string> extra = auth(path);
            extra.push_back(host());
            p.bytes += hw::test::rawRequest(method, path, method == "GET" ? "" : body(), extra);
        }
        p.halfClose = chance(30);
        return p;
    }

    // Requests the HTTP layer itself must judge; "{host}" stands for the Host field.
    Probe protocol() {
        // Written as raw bytes, since a helper that builds correct requests couldn't produce them.
        // The text put in for "{host}" ends with its own line break, so "{host}\\r\\n" also
        // finishes the head. An entry owes one answer, so its body must be complete by its own
        // lengths: the last one announces 13 bytes, and {\"username\":1 has exactly 13.
        static const char* const fixed[] = {
            "PATCH /api/health HTTP/1.1\r\n{host}\r\n",
            "TRACE /api/health HTTP/1.1\r\n{host}\r\n",
            "CONNECT 127.0.0.1:1 HTTP/1.1\r\n{host}\r\n",
            "get /api/health HTTP/1.1\r\n{host}\r\n",
            "BREW /api/health HTTP/1.1\r\n{host}\r\n",
            "OPTIONS /api/elders HTTP/1.1\r\n{host}Origin: https://evil.example\r\n\r\n",
            "GET //api//health HTTP/1.1\r\n{host}\r\n",
            "GET /api/../api/health HTTP/1.1\r\n{host}\r\n",
            "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n{host}\r\n",
            "GET /api/health%00 HTTP/1.1\r\n{host}\r\n",
            "GET /api/%ZZ HTTP/1.1\r\n{host}\r\n",
            "GET /api/health?a=% HTTP/1.1\r\n{host}\r\n",
            "GET /assets/../../x HTTP/1.1\r\n{host}\r\n",
            "GET * HTTP/1.1\r\n{host}\r\n",
            "GET http://evil.example/api/health HTTP/1.1\r\n{host}\r\n",
            "GET /api/\xe4\xb8\xad HTTP/1.1\r\n{host}\r\n",
            "GET /api/health#x HTTP/1.1\r\n{host}\r\n",
            "GET /api/health HTTP/1.1\r\n{host}Host: evil.example\r\n\r\n",
            "GET /api/health HTTP/1.1\r\n\r\n",  // no Host
            "GET /api/health HTTP/1.1\r\n{host}No colon here\r\n\r\n",
            "GET /api/health HTTP/1.1\r\n{host}X-Fold: a\r\n  folded\r\n\r\n",
            "GET /api/health HTTP/1.0\r\n{host}\r\n",
            "GET /api/health HTTP/2.0\r\n{host}\r\n",
            "POST /api/login HTTP/1.1\r\n{host}Content-Length: -1\r\n\r\n{}",
            "POST /api/login HTTP/1.1\r\n{host}Content-Length: 1e3\r\n\r\n{}",
            "POST /api/login HTTP/1.1\r\n{host}Content-Length: 3, 4\r\n\r\n{}",
            "POST /api/login HTTP/1.1\r\n{host}Content-Length: 99999999999999999999999\r\n\r\n{}",
            "POST /api/login HTTP/1.1\r\n{host}Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
            "POST /api/login HTTP/1.1\r\n{host}Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n0\r\n\r\n",
            "POST /api/login HTTP/1.1\r\n{host}Transfer-Encoding: gzip\r\n\r\n5\r\n{\"a\":\r\n0\r\n\r\n",
            "POST /api/login HTTP/1.1\r\n{host}Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
            "POST /api/login HTTP/1.1\r\n{host}Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n",
            "POST /api/login HTTP/1.1\r\n{host}Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
            "POST /api/login HTTP/1.1\r\n{host}Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
            "POST /api/login HTTP/1.1\r\n{host}Origin: https://evil.example\r\nContent-Type: text/plain\r\n"
            "Content-Length: 13\r\n\r\n{\"username\":1",
        };
        Probe p;
        std::string h = host() + "\r\n";
        // Each numbered case has one chance in six, and the fixed list gets the other two.
        switch (pick(6)) {
            case 0:
                p.bytes = "GET /" + std::string(20000 + pick(30000), 'a') + " HTTP/1.1\r\n" + h + "\r\n";
                break;
            case 1:
                p.bytes = "GET /api/health HTTP/1.1\r\n" + h + "X-Long: " + std::string(70000, 'v') + "\r\n\r\n";
                break;
            case 2:  // a length shorter than the body: the rest reads as the next request
                p.bytes = "POST /api/login HTTP/1.1\r\n" + h +
                          "Content-Length: 2\r\n\r\n{}GET /api/health HTTP/1.1\r\n" + h + "\r\n";
                p.requests = 2;
                break;
            case 3:  // a length longer than the body: the body never ends
                // 12 of 1000 announced bytes are sent. With requests at 0 drive() waits for no
                // answer, and the incomplete flag makes it drop the connection, where the next
                // probe would be swallowed as the rest of this body.
                p.bytes = "POST /api/login HTTP/1.1\r\n" + h + "Content-Length: 1000\r\n\r\n{\"username\":";
                p.incomplete = true;
                p.requests = 0;
                break;
            default: {
                std::string r = one(fixed);
                for (size_t at; (at = r.find("{host}")) != std::string::npos;) r.replace(at, 6, h);
                p.head = r.rfind("HEAD ", 0) == 0;
                p.bytes = std::move(r);
            }
        }
        p.halfClose = chance(10);
        return p;
    }

    Rng rng_;
    int port_;
    std::string token_;
};

// Shared by all drivers, the watching thread and main. The mutex guards codes, failures and
// samples, while the two counters are atomic and need no lock. main reads the maps without locking
// only after it has joined all threads.
struct Tally {
    std::mutex mu;
    std::map<std::string, long> codes;  // "status code" → answers
    std::vector<std::string> failures;
    std::map<std::string, std::vector<std::string>> samples;  // a few requests of each failure answer
    std::atomic<long> sent{0};
    std::atomic<long> answers{0};
    // Shows at most 300 bytes, with everything but printable ASCII as hex, so a line break appears
    // as \x0d\x0a and a request stays on one line of the report. The loop variable is unsigned so
    // that bytes from 128 up aren't widened as negative numbers.
    static std::string shown(const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes.substr(0, 300)) {
            if (c >= 32 && c < 127) {
                out += static_cast<char>(c);
            } else {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", c);
                out += b;
            }
        }
        return out;
    }
    void fail(const std::string& what, const std::string& bytes) {
        std::lock_guard lock(mu);
        // The first 20 failures are kept. Later ones are dropped, but the run fails as soon as
        // there is one.
        if (failures.size() < 20) failures.push_back(what + "\n    request: " + shown(bytes));
    }
    // A server-side failure that is not a crash (a 5xx with the endpoint's own code): shown, not failed.
    void note(const std::string& code, const std::string& bytes) {
        std::lock_guard lock(mu);
        auto& v = samples[code];
        // Three examples per code are enough to look into it and keep the report short in a long
        // run.
        if (v.size() < 3) v.push_back(shown(bytes));
    }
};

// Sums up an answer as its status and the body's "code", in JSON form: a 500 with the code
// INTERNAL gives 500 "INTERNAL", quotes included. Parsing is told not to throw; a body that isn't
// JSON yields a discarded value, which is no object, so the status stands alone.
std::string codeOf(const hw::test::RawAnswer& a) {
    json j = json::parse(a.body, nullptr, false);
    if (j.is_object() && j.contains("code")) return std::to_string(a.status) + " " + j["code"].dump();
    return std::to_string(a.status);
}

// One connection's work. It keeps its socket from probe to probe while it can, so requests also
// meet a connection with a history. count is the number of probes, and a pipelined probe holds
// several requests. The stop flag is looked at between probes, so a probe already under way is
// finished first.
void drive(Gen gen, int port, long count, Tally& t, const std::atomic<bool>& stop) {
    std::unique_ptr<RawSocket> s;
    for (long i = 0; i < count && !stop; ++i) {
        Probe p = gen.next();
        if (!s || !s->connected()) s = std::make_unique<RawSocket>(port);
        if (!s->connected()) {
            t.fail("could not connect", "");
            return;
        }
        // A probe that is cut short owes no answer but still counts as one request sent.
        t.sent += std::max(p.requests, 1);
        if (!s->sendAll(p.bytes)) {
            // The server may refuse a head before the rest is sent; that ends this connection only.
            s.reset();
            continue;
        }
        if (p.halfClose) s->halfClose();
        bool closed = false;
        for (int k = 0; k < p.requests; ++k) {
            auto a = s->answer(ms(5000), p.head);
            if (!a) {
                // Tells the two failures apart: the server has closed the connection, or it is
                // still open and silent.
                bool ended = s->closedWithin(ms(0));
                // A connection the server ended after an answer that said so owes nothing more.
                if (!closed) t.fail(ended ? "dropped without an answer" : "no answer within 5 s", p.bytes);
                break;
            }
            ++t.answers;
            std::string code = codeOf(*a);
            {
                // The inner block gives the lock back before fail() or note() takes the same
                // mutex, which isn't recursive; holding it any longer would block this thread on
                // itself.
                std::lock_guard lock(t.mu);
                ++t.codes[code];
            }
            // Only this code fails the run. Other answers from 500 up are noted as samples.
            if (a->status == 500 && code.find("INTERNAL") != std::string::npos)
                t.fail("answered " + code, p.bytes);
            else if (a->status >= 500)
                t.note(code, p.bytes);
            // An interim 100 answers no request, so this undoes the loop's count. A request with
            // "Expect: 100-continue" may thus bring two answers for requests = 1, and both are
            // counted in the tally.
            if (a->status == 100) --k;  // the final answer follows
            if (a->header("connection") == "close") closed = true;
            if (closed) break;
        }
        // None of these sockets can carry another probe: one is being ended by the server, one has
        // its sending side shut, and one still waits for the rest of a body. Resetting makes the
        // next round connect anew.
        if (closed || p.halfClose || p.incomplete) s.reset();
    }
}

// Looks for the opening words of AddressSanitizer and LeakSanitizer reports, and for the phrase
// UndefinedBehaviorSanitizer puts into its messages. Anything else on standard error with one of
// these phrases would count as a report too.
bool sanitizerSpoke(const std::string& err) {
    return err.find("ERROR: AddressSanitizer") != std::string::npos ||
           err.find("ERROR: LeakSanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection the server has closed raises SIGPIPE, which by default would end
    // this process in the middle of the run.
    std::signal(SIGPIPE, SIG_IGN);
    hw::test::CommandLine args(argc, argv,
                               "hearthwell-fuzz --program PATH [--requests N] [--seed N] [--connections N] "
                               "[--rss-limit-mb N]");
    std::string programPath = args.required("program");
    long requests = args.number("requests", 20000, 1);
    auto seed = static_cast<uint64_t>(args.number("seed", 1, 0));
    int connections = static_cast<int>(args.number("connections", 4, 1));
    double rssLimit = static_cast<double>(args.number("rss-limit-mb", 1024, 16));
    args.finish();
    // The process id keeps runs side by side apart. Ids are reused, though, so whatever an earlier
    // run left under this name is removed first.
    auto dir = std::filesystem::temp_directory_path() / ("hw-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    // A small quarantine keeps the sanitizer's own memory from hiding the program's.
    hw::test::Program program({programPath,
                               dir.string(),
                               {{"ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1:quarantine_size_mb=32"},
                                {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"}},
                               std::chrono::seconds(180)});
    if (!program.start()) {
        std::fprintf(stderr, "fuzz: %s\n", program.error().c_str());
        return 1;
    }
    std::string token = program.login();
    if (token.empty()) {
        std::fprintf(stderr, "fuzz: login failed\n");
        return 1;
    }
    Tally tally;
    // Set by the watcher to end the drivers early after a failure, and by main to end the watcher
    // once the drivers are done.
    std::atomic<bool> stop{false};
    auto started = Clock::now();
    std::vector<std::thread> drivers;
    for (int i = 0; i < connections; ++i)
        drivers.emplace_back([&, i] {
            // Each connection gets its own seed: for seed 1 these are 7919, 7920 and so on, and
            // they don't meet those of seed 2 with fewer than 7920 connections. The remainder goes
            // to the first drivers: 10 requests over 4 connections make 3, 3, 2 and 2.
            drive(Gen(seed * 7919 + static_cast<uint64_t>(i), program.port(), token), program.port(),
                  requests / connections + (i < requests % connections ? 1 : 0), tally, stop);
        });
    // Watch the program while the drivers run.
    double peak = 0;
    // Looks at the program about ten times a second. peak is a plain variable: this thread alone
    // writes it, and main reads it after the join.
    std::thread watch([&] {
        auto lastWord = Clock::now();
        while (!stop) {
            auto m = program.memory();
            peak = std::max(peak, m.rssMiB);
            if (Clock::now() - lastWord > std::chrono::seconds(60)) {  // a long run says how far it is
                lastWord = Clock::now();
                std::fprintf(stderr, "fuzz: %ld answers so far, program memory %.0f MiB\n", tally.answers.load(),
                             m.rssMiB);
            }
            bool dead = !program.alive();
            if (dead || sanitizerSpoke(program.stderrText()) || m.rssMiB > rssLimit) {
                // Several signs can come together, as when a sanitizer aborts the program. The end
                // of the program is then named first, and the report itself still appears in the
                // final output from standard error.
                tally.fail(dead                  ? "the program ended (" + program.ending() + ")"
                           : m.rssMiB > rssLimit ? "memory beyond the limit"
                                                 : "a sanitizer report",
                           "");
                stop = true;
            }
            std::this_thread::sleep_for(ms(100));
        }
    });
    for (auto& d : drivers) d.join();
    // The order matters: set before the drivers are joined, the flag would cut their work short,
    // and without it the watcher's loop would not end and its join would hang.
    stop = true;
    watch.join();
    double secs = std::chrono::duration<double>(Clock::now() - started).count();
    // Read while the program is still running, since it is stopped next.
    auto m = program.memory();
    bool clean = program.stop(std::chrono::seconds(30));
    // Taken again after the stop because LeakSanitizer reports when a process exits, too late for
    // the watcher to see it.
    std::string err = program.stderrText();
    if (!clean) tally.fail("the program did not end cleanly (" + program.ending() + ")", "");
    if (sanitizerSpoke(err)) tally.fail("a sanitizer report", "");

    // Samples 100 ms apart can miss a short peak, so the larger of the sampled value and the peak
    // reported by memory() is shown. The lower bound on the seconds avoids a division by zero in
    // the rate.
    std::printf(
        "fuzz: seed %llu, %ld requests sent, %ld answers in %.1f s (%.0f/s); program memory peak %.0f MiB, "
        "%.0f MiB at the end\n",
        static_cast<unsigned long long>(seed), tally.sent.load(), tally.answers.load(), secs,
        tally.answers / std::max(secs, 0.001), std::max(peak, m.peakMiB), m.rssMiB);
    std::printf("fuzz: answers by status:");
    for (const auto& [code, n] : tally.codes) std::printf(" %s×%ld", code.c_str(), n);
    std::printf("\n");
    // These are for reading only; they don't change the exit status.
    for (const auto& [code, reqs] : tally.samples)
        for (const auto& r : reqs) std::printf("fuzz: answered %s to: %s\n", code.c_str(), r.c_str());
    if (!tally.failures.empty()) {
        std::printf("fuzz: FAILED\n");
        for (const auto& f : tally.failures) std::printf("  %s\n", f.c_str());
        // A sanitizer's "ERROR: " line is looked for first, then a "runtime error:" message. At
        // most 6000 characters are printed from there, and nothing if neither is found.
        size_t at = err.find("ERROR: ");
        if (at == std::string::npos) at = err.find("runtime error:");
        if (at != std::string::npos) std::printf("--- program's standard error:\n%s\n", err.substr(at, 6000).c_str());
        std::printf("fuzz: data kept in %s\n", dir.c_str());
        // The data folder stays on disk after a failure, so the state that led to it can be
        // examined.
        return 1;
    }
    std::error_code ec;
    // With the error code given, a folder that can't be removed doesn't throw, and the run still
    // counts as passed.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
