// hearthwell-bench-api: per-endpoint latency of the real program on a generated database, against the
// same SQL run in-process through the program's database layer (the floor).
//
//   hearthwell-bench-api --program build/hearthwell --data-dir DIR --endpoints bench/api/endpoints.txt
//                        [--requests 200] [--clients 8] [--budget 1.5]
//
// DIR/data/hearthwell.db is the database. The program is started with HEARTHWELL_DATA_DIR=DIR on a port
// the system chooses, the bench logs in as the administrator and walks the endpoint list.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/csv.h"
#include "config/build_settings.h"
#include "database/db.h"
#include "httplib.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Times each listed endpoint over HTTP and sets the figures beside the cost of its SQL alone.
// main() reads the list, opens the database, takes from it the values for the {name} placeholders,
// then starts the program and signs in. For each endpoint Client sends the requests, FloorRun
// repeats the statements in-process, and explain() looks up the plans of the slow ones; all of it
// is gathered in a Result. Program memory is read between these steps, so the process is stopped
// after the last endpoint, and the tables are printed from the stored Results.
struct Endpoint {
    std::string method, path, body;
    std::vector<std::string> sql;  // the floor: what the handler runs, in order
    double targetMs = 20;
    bool csv = false;
    bool asFamily = false;  // signed in as a family account instead of the bench's account
    int line = 0;
};

struct Options {
    std::string program, dataDir, endpoints;
    int requests = 200;
    int clients = 8;
    // Limits how long requests are repeated; a few are made even when a single one takes longer
    // than this.
    double budget = 1.5;  // seconds per phase and endpoint
    std::string account = "admin";
    std::string password = hw::config::kInitialAdminPassword;
};

// Exits without unwinding the stack, so destructors of local objects do not run. signIn() and
// Program::start() therefore stop the child process before they call it.
[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "hearthwell-bench-api: %s\n", msg.c_str());
    std::exit(1);
}

// A text of blanks alone becomes empty, which callers use to recognise blank lines and empty
// statements.
std::string trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Statements separated by ";" outside quotes.
std::vector<std::string> splitStatements(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char ch : s) {
        // A doubled quote inside a literal flips the flag twice and leaves it as it was: in
        // 'it''s; so' the semicolon is still quoted and does not split.
        if (ch == '\'') quoted = !quoted;
        if (ch == ';' && !quoted) {
            // Empty pieces are dropped, so ";;" or a closing ";" adds no statement.
            if (!trim(cur).empty()) out.push_back(trim(cur));
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    // The last statement needs no ";" after it.
    if (!trim(cur).empty()) out.push_back(trim(cur));
    return out;
}

std::vector<Endpoint> readEndpoints(const std::string& file) {
    std::ifstream in(file);
    if (!in) die("cannot read " + file);
    std::vector<Endpoint> out;
    std::string line;
    // Counts blank and comment lines too, so the number in an error message is the line in the
    // file.
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        // Fields are separated by " | " (the SQL may contain "|" in "||").
        std::vector<std::string> parts;
        size_t pos = 0;
        for (;;) {
            size_t bar = t.find(" | ", pos);
            parts.push_back(trim(t.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos)));
            if (bar == std::string::npos) break;
            // Steps over the three characters of the separator.
            pos = bar + 3;
        }
        if (parts.size() < 2) die(file + ":" + std::to_string(no) + ": want METHOD PATH | SQL");
        Endpoint e;
        e.line = no;
        std::string head = parts[0];
        size_t sp = head.find(' ');
        if (sp == std::string::npos) die(file + ":" + std::to_string(no) + ": want METHOD PATH");
        e.method = head.substr(0, sp);
        if (e.method != "GET" && e.method != "POST" && e.method != "PUT")
            die(file + ":" + std::to_string(no) + ": method must be GET, POST or PUT");
        std::string rest = trim(head.substr(sp + 1));
        // The body starts at a brace that follows a blank. A placeholder inside the path has no
        // blank before it and stays there: "/api/x/{elder} {"a":1}" splits into the path
        // "/api/x/{elder}" and the body {"a":1}.
        size_t brace = rest.find(" {");
        e.path = trim(rest.substr(0, brace));
        if (brace != std::string::npos) e.body = trim(rest.substr(brace));
        // "-" stands for an endpoint without a floor: its statement list stays empty and its ratio
        // is printed as "-".
        if (parts[1] != "-") e.sql = splitStatements(parts[1]);
        if (parts.size() > 2) {
            std::istringstream opts(parts[2]);
            std::string o;
            while (opts >> o) {
                // Options are words separated by blanks, such as "csv target=50 as=family". An
                // unknown word ends the run, so a misspelt option is not passed over.
                if (o == "csv")
                    e.csv = true;
                else if (o.rfind("target=", 0) == 0)
                    e.targetMs = std::stod(o.substr(7));
                else if (o == "as=family")
                    e.asFamily = true;
                else
                    die(file + ":" + std::to_string(no) + ": unknown option " + o);
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

// A placeholder whose name is not in vars stays in the text as it is.
std::string substitute(std::string s, const std::map<std::string, std::string>& vars) {
    for (const auto& [k, v] : vars) {
        std::string key = "{" + k + "}";
        // The search starts from the front after each replacement, so a value must not contain its
        // own placeholder, or the loop would not end.
        for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), v);
    }
    return s;
}

// Percent-encodes what may not stand raw in a request target (non-ASCII bytes, blanks).
std::string encodeTarget(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: as signed chars those from 0x80 up would be negative, fail the
    // comparison and index before the table. A "%" passes unchanged, so escapes already in the
    // list are not encoded twice. The three bytes E5 9C A8 become %E5%9C%A8.
    for (unsigned char ch : s) {
        if (ch >= 0x80 || ch == ' ' || ch < 0x20) {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// Nearest rank, without interpolation, on a sorted copy. For 10 values p = 0.5 gives ceil(5) - 1 =
// 4, the fifth smallest; p = 0.99 gives ceil(9.9) - 1 = 9, the largest. With fewer than 100 values
// p99 is therefore the maximum. An empty list gives 0, which fmtMs() prints as "-".
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Columns a text takes in a terminal: CJK characters take two.
size_t displayWidth(const std::string& s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        // The lead byte of a UTF-8 sequence tells its length.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > 1) {
            // Keeps the payload bits of the lead byte, and each following byte adds six. For E5 9C
            // A8 n is 3 and the mask 0x0F: 5, then 0x15C, then 0x5728, which lies above 0x2E80 and
            // counts as two columns. The check against the size keeps a sequence cut off at the
            // end from reading past the text.
            cp = c & (0xFF >> (n + 1));
            for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        w += cp >= 0x2E80 ? 2 : 1;
        i += n;
    }
    return w;
}
// printf pads by bytes, which would shift rows with Chinese text, so labels are padded here by
// columns. A text that is already wide enough is returned uncut.
std::string pad(const std::string& s, size_t width) {
    size_t w = displayWidth(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

// ---- the program under test ----

struct Program {
    // -1 while no process is running; stop() relies on it and may be called again.
    pid_t pid = -1;
    std::string host;
    int port = 0;
    // Has to be joined through stop() before this object goes away, since destroying a joinable
    // std::thread ends the process.
    std::thread drain;

    void start(const Options& o) {
        int fds[2];
        if (pipe(fds) != 0) die("pipe failed");
        std::string logFile = o.dataDir + "/bench-program.log";
        pid = fork();
        if (pid < 0) die("fork failed");
        if (pid == 0) {
            setenv("HEARTHWELL_DATA_DIR", o.dataDir.c_str(), 1);
            // Port 0 lets the system pick a free port; the parent learns it from the program's
            // output.
            setenv("HEARTHWELL_API_ADDR", "127.0.0.1:0", 1);
            dup2(fds[1], STDOUT_FILENO);
            // Standard error goes to a file rather than into the pipe, so it cannot mix with the
            // address line, and it is there to read after a failed start.
            int err = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(o.program.c_str(), o.program.c_str(), "--no-window", static_cast<char*>(nullptr));
            // Reached when execl fails. _exit skips the exit handlers and stdio buffers inherited
            // from the parent, which would otherwise be written out twice.
            _exit(127);
        }
        // The parent must give up its write end, or read() would never report the end of the
        // stream after the program has exited.
        close(fds[1]);
        // The program prints the address it listens on, then only its start and exit lines.
        std::string buf;
        char c;
        auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < deadline) {
            ssize_t n = read(fds[0], &c, 1);
            // A program that exits before printing an address ends the loop here, and port is
            // still 0 below.
            if (n <= 0) break;
            buf.push_back(c);
            size_t at = buf.find("http://");
            if (c == '\n' && at != std::string::npos) {
                std::string addr = buf.substr(at + 7);
                addr = addr.substr(0, addr.find_first_of("/ \n"));
                size_t colon = addr.rfind(':');
                host = addr.substr(0, colon);
                port = std::atoi(addr.c_str() + colon + 1);
                break;
            }
        }
        if (port <= 0) {
            // Stopped and reaped first, because die() would leave the child running.
            stop();
            die("the program did not report its address (see " + logFile + "): " + buf);
        }
        int rd = fds[0];
        // Keeps emptying the pipe, since a full one would block the program in a write during the
        // measurements. The thread owns the descriptor from here on and ends when the program's
        // exit closes the other end.
        drain = std::thread([rd] {
            char b[4096];
            while (read(rd, b, sizeof b) > 0) {
            }
            close(rd);
        });
    }

    // Resident and peak memory of the program, MiB.
    std::pair<double, double> memory() const {
        // The kernel gives these values in kB, hence the division by 1024. If the file cannot be
        // read both figures are 0.
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        double rss = 0, hwm = 0;
        while (std::getline(f, line)) {
            if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) / 1024;
            if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) / 1024;
        }
        return {rss, hwm};
    }

    // Sets the peak (VmHWM) back to the present RSS, so the next peak read is that of what follows.
    bool resetPeak() const {
        std::ofstream f("/proc/" + std::to_string(pid) + "/clear_refs");
        f << "5";
        // Without the flush a refusal by the kernel would come after the state of the stream has
        // been returned.
        f.flush();
        return static_cast<bool>(f);
    }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            // Waits for the exit, which also closes the program's end of the pipe. The drain
            // thread needs that to finish, so joining it has to come afterwards.
            waitpid(pid, &status, 0);
            pid = -1;
        }
        if (drain.joinable()) drain.join();
    }
};

// A request that got no reply has status 0 and a text in error. A streamed reply fills bytes and
// lines and leaves body empty; the others fill body and bytes and leave lines at 0.
struct Reply {
    int status = 0;
    double ms = 0;
    std::string body;
    size_t bytes = 0;
    size_t lines = 0;
    std::string error;
};

// Holds one keep-alive connection and the token of one account. Each measuring thread makes its
// own, so concurrent clients do not queue for one connection.
class Client {
public:
    Client(const std::string& host, int port, std::string token) : cli_(host, port), token_(std::move(token)) {
        cli_.set_keep_alive(true);
        // As a browser does: without it a request body waits for the ACK of its head (40 ms).
        cli_.set_tcp_nodelay(true);
        cli_.set_connection_timeout(10, 0);
        // Long enough for a large download or a slow query to finish and be measured rather than
        // cut off.
        cli_.set_read_timeout(600, 0);
        cli_.set_write_timeout(60, 0);
    }
    Reply send(const Endpoint& e, const std::string& target, const std::string& body, bool stream) {
        httplib::Headers h;
        if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
        Reply r;
        auto t0 = Clock::now();
        // The lambda is called on the spot, so that four forms of request can end in one Result.
        httplib::Result res = [&] {
            if (e.method == "GET" && stream)
                return cli_.Get(target, h, [&](const char* data, size_t len) {
                    // Chunks are counted and dropped, so a large download does not fill the memory
                    // of the bench. The newlines counted here later give the number of rows.
                    r.bytes += len;
                    r.lines += static_cast<size_t>(std::count(data, data + len, '\n'));
                    return true;
                });
            if (e.method == "GET") return cli_.Get(target, h);
            if (e.method == "POST") return cli_.Post(target, h, body, "application/json");
            return cli_.Put(target, h, body, "application/json");
        }();
        // The first request on a Client includes opening the connection.
        r.ms = ms(Clock::now() - t0);
        if (!res) {
            r.error = httplib::to_string(res.error());
            return r;
        }
        r.status = res->status;
        if (!stream) {
            r.bytes = res->body.size();
            r.body = std::move(res->body);
        }
        return r;
    }

private:
    httplib::Client cli_;
    std::string token_;
};

// ---- in-process floor ----

struct Floor {
    double p50 = 0;
    size_t rows = 0;
};

// One run of the floor statements, as the handler runs them: reads on a reader (consecutive ones in one
// read transaction), writes on the writer; rows as JSON objects, or for a download one CSV line per
// stepped row (the buffer handed on per megabyte).
struct FloorRun {
    // This and sql are references: the database and the list have to outlive the run.
    hw::db::Database& db;
    const std::vector<std::string>& sql;
    bool csv;
    size_t rows = 0;

    // Goes by the first word in either case and expects no blanks before it, which
    // splitStatements() sees to. A statement with another beginning, such as WITH or REPLACE, is
    // sent to the reader.
    static bool writes(const std::string& s) {
        std::string head = s.substr(0, 7);
        for (auto& ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return head.rfind("INSERT", 0) == 0 || head.rfind("UPDATE", 0) == 0 || head.rfind("DELETE", 0) == 0;
    }

    size_t run(hw::db::Conn& c, const std::string& s) const {
        // rows() builds the whole result in memory, as a handler does for a JSON answer; the
        // branch below works row by row.
        if (!csv) return c.rows(s).size();
        size_t n = 0;
        std::string out;
        c.each(s, {}, [&](const hw::db::Row& row) {
            hw::api::csv::appendRow(out, row, row.count());
            ++n;
            if (out.size() > (1u << 20)) out.clear();
            return true;
        });
        return n;
    }

    double once() {
        size_t n = 0;
        auto t0 = Clock::now();
        // The index is moved on inside the body. For read, read, write, read this makes one read
        // call with two statements, one write and one more read call.
        for (size_t i = 0; i < sql.size();) {
            if (writes(sql[i])) {
                db.autocommit([&](hw::db::Conn& c) { c.exec(sql[i]); });
                ++i;
                continue;
            }
            db.read([&](hw::db::Conn& c) {
                for (; i < sql.size() && !writes(sql[i]); ++i) n += run(c, sql[i]);
            });
        }
        // Rows of the latest run, from its reads alone; writes add none.
        rows = n;
        return ms(Clock::now() - t0);
    }
};

// A download's floor: the whole walk, at most three times, once when that already takes the budget.
Floor downloadFloor(hw::db::Database& db, const std::vector<std::string>& sql, const Options& o) {
    Floor f;
    if (sql.empty()) return f;
    FloorRun run{db, sql, true};
    std::vector<double> lat;
    auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        lat.push_back(run.once());
        // Checked after a run, so there is at least one however small the budget.
        if (std::chrono::duration<double>(Clock::now() - start).count() > o.budget) break;
    }
    // Of three runs this is the middle one, of two the faster.
    f.p50 = percentile(lat, 0.5);
    f.rows = run.rows;
    return f;
}

struct Plan {
    std::vector<std::string> notes;  // SCAN / temp b-tree lines of the statements that cost time
};

// Table names behind the aliases of a statement ("FROM care_task t" → t: care_task).
std::map<std::string, std::string> aliases(const std::string& sql) {
    std::vector<std::string> tok;
    std::string cur;
    // Everything except letters, digits and "_" separates words, so commas, dots and brackets
    // disappear.
    for (char ch : sql) {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
            cur.push_back(ch);
        } else {
            if (!cur.empty()) tok.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) tok.push_back(cur);
    // Words that can follow a table name without being its alias.
    static const std::set<std::string> keywords = {"ON",    "WHERE", "LEFT",  "CROSS", "JOIN", "INNER", "GROUP",
                                                   "ORDER", "LIMIT", "USING", "AS",    "AND",  "OR"};
    auto upper = [](std::string t) {
        for (auto& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return t;
    };
    std::map<std::string, std::string> out;
    for (size_t i = 0; i + 1 < tok.size(); ++i) {
        std::string u = upper(tok[i]);
        if (u != "FROM" && u != "JOIN") continue;
        const std::string& table = tok[i + 1];
        // The table also stands for itself, since a plan names it directly where it has no alias.
        // "FROM sys_user u JOIN elder e" gives sys_user and u for sys_user, elder and e for elder.
        out[table] = table;
        if (i + 2 < tok.size() && !keywords.count(upper(tok[i + 2]))) out[tok[i + 2]] = table;
    }
    return out;
}

// EXPLAIN QUERY PLAN of each floor statement that takes a millisecond or more: its full scans (with the
// size of the table) and its sorts in temporary b-trees.
Plan explain(hw::db::Database& db, const std::vector<std::string>& sql, std::map<std::string, int64_t>& tableRows,
             bool download) {
    Plan p;
    for (const auto& s : sql) {
        json rows;
        double took = 0;
        try {
            // A download's statements walk whole tables by design: shown without timing them again.
            if (!download) {
                // Reads are read-only: a write's statement is timed on the writer (the floor runs on the
                // bench's copy, so what it writes is written there anyway).
                auto step = [&](hw::db::Conn& c) { c.each(s, {}, [](const hw::db::Row&) { return true; }); };
                auto t0 = Clock::now();
                if (FloorRun::writes(s))
                    db.autocommit(step);
                else
                    db.read(step);
                took = ms(Clock::now() - t0);
            }
            // Asks for the plan without running the statement, so a write is not carried out a
            // second time here.
            rows = db.rows("EXPLAIN QUERY PLAN " + s);
        } catch (const hw::db::Error& e) {
            // A statement that fails leaves a note, and the others are still explained.
            p.notes.push_back(std::string("explain failed: ") + e.what());
            continue;
        }
        // For a download nothing was timed and took is 0, hence the first half of the condition.
        if (!download && took < 1.0) continue;
        auto names = aliases(s);
        std::vector<std::string> lines;
        for (const auto& r : rows) {
            std::string d = r.value("detail", "");
            // SCAN CONSTANT ROW reads no table and is left out.
            bool scan = d.rfind("SCAN ", 0) == 0 && d.find("CONSTANT ROW") == std::string::npos;
            bool temp = d.find("TEMP B-TREE") != std::string::npos;
            if (!scan && !temp) continue;
            if (scan) {
                // The name runs from the sixth character to the next blank: "SCAN t USING INDEX x"
                // gives t, which names turns into the table.
                size_t end = d.find(' ', 5);
                std::string alias = d.substr(5, end == std::string::npos ? std::string::npos : end - 5);
                std::string table = names.count(alias) ? names[alias] : alias;
                // Counting walks the table, so each size is determined once and kept for the
                // endpoints that follow.
                if (!tableRows.count(table)) {
                    try {
                        tableRows[table] = db.scalar("SELECT COUNT(*) FROM \"" + table + "\"").get<int64_t>();
                    } catch (const std::exception&) {
                        // Marks a name that cannot be counted as a table, such as that of a
                        // subquery. The scan is then shown without a size, and the count is not
                        // tried again.
                        tableRows[table] = -1;
                    }
                }
                if (tableRows[table] >= 0) d += " (" + table + ": " + std::to_string(tableRows[table]) + " rows)";
            }
            lines.push_back(d);
        }
        if (lines.empty()) continue;
        char head[64] = "[download] ";
        if (!download) std::snprintf(head, sizeof head, "[%.1f ms] ", took);
        std::string first = s.substr(0, 90) + (s.size() > 90 ? "…" : "");
        p.notes.push_back(head + first);
        for (auto& l : lines) p.notes.push_back("    " + l);
    }
    return p;
}

struct Result {
    // Points into the endpoint list of main(), which must neither grow nor go away while results
    // are in use.
    const Endpoint* e;
    std::string target;
    std::string state;  // "" measured, else why not
    // Latencies in ms in the order they were taken: of the single client, and of all concurrent
    // clients together. A download has no concurrent ones.
    std::vector<double> one, many;
    double firstMs = 0;  // the first request, which a write's repeats act upon
    Floor floor;
    size_t bytes = 0, lines = 0;
    double coldMs = 0;  // a download's first run, with the database file out of the page cache
    double rssBefore = 0, rssAfter = 0;
    double hwmAfter = 0;  // the program's peak during this endpoint alone (since the whole sequence's, if no reset)
    double rssStart = 0;  // RSS when the endpoint began
    Plan plan;
};

// Drops the file's pages (and its write-ahead log's) from the page cache, as after a restart of the
// machine; only this file's, so other programs on the machine keep theirs.
void evictFromPageCache(const std::string& path) {
    for (const std::string& p : {path, path + "-wal"}) {
        int fd = open(p.c_str(), O_RDONLY);
        // There may be no write-ahead log, and then there is nothing to drop.
        if (fd < 0) continue;
        // Changed pages cannot be dropped before they are on disk, so they are written out first.
        fdatasync(fd);
        // A length of 0 means up to the end of the file.
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Keeps about three digits: 5.123 gives 5.12, 45.67 gives 45.7 and 345.6 gives 346. Zero stands
// for "not measured" throughout and is printed as "-".
std::string fmtMs(double v) {
    char b[32];
    if (v <= 0) return "-";
    std::snprintf(b, sizeof b, v < 10 ? "%.2f" : v < 100 ? "%.1f" : "%.0f", v);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves the loop's index on, so the value is not taken for an argument in the next round.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        // Numbers are raised to a least value: 10 requests, 1 client, a budget of 0.2 s. atoi and
        // atof give 0 for text that is no number, so such input ends up at that least value.
        if (a == "--program")
            o.program = next();
        else if (a == "--data-dir")
            o.dataDir = next();
        else if (a == "--endpoints")
            o.endpoints = next();
        else if (a == "--requests")
            o.requests = std::max(10, std::atoi(next().c_str()));
        else if (a == "--clients")
            o.clients = std::max(1, std::atoi(next().c_str()));
        else if (a == "--budget")
            o.budget = std::max(0.2, std::atof(next().c_str()));
        else if (a == "--account")
            o.account = next();
        else if (a == "--password")
            o.password = next();
        else
            die("unknown argument " + a);
    }
    if (o.program.empty() || o.dataDir.empty() || o.endpoints.empty())
        die("usage: hearthwell-bench-api --program PATH --data-dir DIR --endpoints FILE [--requests N] "
            "[--clients N] [--budget S]");
    std::signal(SIGPIPE, SIG_IGN);
    // The child receives this path in its environment, and an absolute one means the same file
    // whatever its working directory is.
    o.dataDir = std::filesystem::absolute(o.dataDir).string();
    std::string dbPath = o.dataDir + "/data/hearthwell.db";
    if (!std::filesystem::exists(dbPath)) die("no database at " + dbPath);
    auto endpoints = readEndpoints(o.endpoints);

    // Opened before the program starts, so the setting changed below is in force when the program
    // first reads it. This change and the listed write endpoints alter the file, so DIR should
    // hold a copy that may be changed.
    auto db = hw::db::Database::open(dbPath);
    // The program's daily backup would copy the whole database in the middle of the measurements.
    db->exec("UPDATE sys_config SET value='关闭' WHERE key='auto_backup'");
    std::map<std::string, std::string> vars;
    {
        // The latest day with care tasks counts as today, so requests for the day find rows
        // however old the generated data is.
        json today = db->scalar("SELECT MAX(task_date) FROM care_task");
        vars["today"] = today.is_string() ? today.get<std::string>() : "2000-01-01";
        // The first seven characters are year and month: 2000-01-01 gives 2000-01, and month_start
        // puts the first day back on.
        vars["month"] = vars["today"].substr(0, 7);
        vars["month_start"] = vars["month"] + "-01";
        vars["past_day"] = db->scalar("SELECT date(?,'-30 days')", {vars["today"]}).get<std::string>();
        json tomorrow = db->scalar("SELECT date(?,'+1 day')", {vars["today"]});
        vars["tomorrow"] = tomorrow.is_string() ? tomorrow.get<std::string>() : "2000-01-02";
        int64_t n = db->scalar("SELECT COUNT(*) FROM elder WHERE status='在住' AND is_deleted=0").get<int64_t>();
        // Takes the resident in the middle by id; with 5 of them the offset is 2, the third.
        // Without residents the query gives null and the id falls back to 1.
        json elder = db->scalar(
            "SELECT id FROM elder WHERE status='在住' AND is_deleted=0 ORDER BY id LIMIT 1 OFFSET ?", {n / 2});
        vars["elder"] = elder.is_null() ? "1" : std::to_string(elder.get<int64_t>());
        json floor = db->scalar("SELECT floor FROM room ORDER BY id LIMIT 1 OFFSET (SELECT COUNT(*)/2 FROM room)");
        vars["floor"] = floor.is_string() ? floor.get<std::string>() : "";
        // An enabled account whose resident still lives in. Without one the family placeholders
        // are not set, which ends the run at the first endpoint marked as=family.
        json family = db->maybeOne(
            "SELECT u.username,u.elder_id FROM sys_user u JOIN elder e ON e.id=u.elder_id WHERE u.role='family' "
            "AND u.status='启用' AND e.status='在住' AND e.is_deleted=0 ORDER BY u.id LIMIT 1");
        if (family.is_object()) {
            vars["family"] = family["username"].get<std::string>();
            vars["family_elder"] = std::to_string(family["elder_id"].get<int64_t>());
        }
    }
    auto count = [&](const char* t) { return db->scalar(std::string("SELECT COUNT(*) FROM ") + t).get<int64_t>(); };
    std::printf("database %s: %.1f MiB, %lld care tasks, %lld log rows, %lld vital signs, %lld residents; today %s\n",
                dbPath.c_str(), static_cast<double>(std::filesystem::file_size(dbPath)) / 1048576.0,
                static_cast<long long>(count("care_task")), static_cast<long long>(count("sys_log")),
                static_cast<long long>(count("vital")), static_cast<long long>(count("elder")), vars["today"].c_str());
    std::fflush(stdout);

    Program prog;
    auto t0 = Clock::now();
    prog.start(o);
    std::printf("program up on %s:%d after %.2f s\n", prog.host.c_str(), prog.port, ms(Clock::now() - t0) / 1000);

    auto signIn = [&](const std::string& account, const std::string& password) {
        httplib::Client c(prog.host, prog.port);
        json body = {{"username", account}, {"password", password}};
        auto r = c.Post("/api/login", body.dump(), "application/json");
        if (!r || r->status != 200) {
            // die() does not return to main(), so the program has to be stopped here.
            prog.stop();
            die("login failed: " + (r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error())));
        }
        return json::parse(r->body)["data"]["token"].get<std::string>();
    };
    const std::string adminToken = signIn(o.account, o.password);
    // Fetched when the first endpoint marked as=family comes up, so a list without one needs no
    // family account.
    std::string familyToken;

    // The program opens its read connections as simultaneous requests first need them: the first burst
    // after the start pays for opening them (each reads the schema). That once-per-process cost is shown
    // here, so that the endpoint measured first is measured as the others are.
    {
        Endpoint warm;
        warm.method = "GET";
        warm.path = "/api/elder-options";
        // One list per thread, sized beforehand, so the threads write without a lock.
        std::vector<std::vector<double>> lat(static_cast<size_t>(o.clients));
        std::vector<std::thread> threads;
        for (int t = 0; t < o.clients; ++t)
            threads.emplace_back([&, t] {
                Client c(prog.host, prog.port, adminToken);
                for (int i = 0; i < 3; ++i)
                    lat[static_cast<size_t>(t)].push_back(c.send(warm, warm.path, "", false).ms);
            });
        for (auto& th : threads) th.join();
        double first = 0, later = 0;
        // The first request of each client goes into first and the rest into later; each keeps its
        // maximum.
        for (const auto& v : lat)
            for (size_t i = 0; i < v.size(); ++i) (i == 0 ? first : later) = std::max(i == 0 ? first : later, v[i]);
        std::printf(
            "read connections opened: %d clients × 3 of GET %s, the first of each at most %.1f ms, "
            "the others at most %.1f ms\n",
            o.clients, warm.path.c_str(), first, later);
    }

    std::vector<Result> results;
    std::map<std::string, int64_t> tableRows;
    // The peak is reset before each endpoint, so each has its own; the sequence's is the largest of them
    // (with what came before the first).
    double sequencePeak = 0;
    // Turns false at the first reset that fails and stays so; the table of peaks per endpoint is
    // then left out.
    bool peakPerEndpoint = true;
    for (const auto& e : endpoints) {
        Result res;
        res.e = &e;
        {
            auto [rss, hwm] = prog.memory();
            // The old peak has to be read before the reset wipes it, or the maximum of the
            // sequence would lose it.
            sequencePeak = std::max(sequencePeak, hwm);
            res.rssStart = rss;
            if (peakPerEndpoint && !prog.resetPeak()) peakPerEndpoint = false;
        }
        res.target = encodeTarget(substitute(e.path, vars));
        std::string body = substitute(e.body, vars);
        std::vector<std::string> sql;
        for (const auto& s : e.sql) sql.push_back(substitute(s, vars));
        std::string label = e.method + " " + substitute(e.path, vars);
        // Progress goes to standard error, so the tables on standard output can be redirected
        // without it.
        std::fprintf(stderr, "  %s\n", label.c_str());
        if (e.asFamily && familyToken.empty()) {
            if (!vars.count("family")) die("as=family: the database has no family account of a resident living in");
            familyToken = signIn(vars["family"], hw::config::kInitialStaffPassword);
        }
        const std::string& token = e.asFamily ? familyToken : adminToken;

        // Used for the first request and the repeats, so the repeats run on a connection that is
        // already open.
        Client one(prog.host, prog.port, token);
        // A download's first run reads a database the page cache has forgotten: the cold figure.
        if (e.csv) evictFromPageCache(dbPath);
        Reply first = one.send(e, res.target, body, e.csv);
        if (e.csv) res.coldMs = first.ms;
        res.firstMs = first.ms;
        if (!first.error.empty()) {
            res.state = "error: " + first.error;
        } else if (first.status == 404 && first.body.find("接口不存在") != std::string::npos) {
            res.state = "not built yet";
        } else if (first.status != 200) {
            std::string msg = first.body.substr(0, 120);
            res.state = "HTTP " + std::to_string(first.status) + " " + msg;
        }
        // An endpoint that could not be measured still gets a Result, so that it appears in the
        // table with its reason.
        if (!res.state.empty()) {
            res.hwmAfter = prog.memory().second;
            results.push_back(std::move(res));
            continue;
        }
        res.bytes = first.bytes;
        res.lines = first.lines;
        res.rssBefore = prog.memory().first;

        // One client, sequential keep-alive requests, each followed by one run of the floor, so that both
        // see the machine in the same state. A download's first run only warms the caches: one to three
        // measured runs follow while they fit in the budget, then its floor is walked.
        FloorRun floor{*db, sql, false};
        bool interleave = !e.csv && !sql.empty();
        std::vector<double> floorLat;
        // Three runs that are not recorded, so that the first measured one does not pay for a cold
        // start; the program has had its first request by now.
        if (interleave)
            for (int i = 0; i < 3; ++i) floor.once();
        int n = e.csv ? 3 : o.requests;
        auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            auto a = Clock::now();
            Reply r = one.send(e, res.target, body, e.csv);
            res.one.push_back(ms(Clock::now() - a));
            if (r.status != 200) {
                res.state = "HTTP " + std::to_string(r.status) + " during the run";
                break;
            }
            if (interleave) floorLat.push_back(floor.once());
            double spent = std::chrono::duration<double>(Clock::now() - start).count();
            // With the floor in the loop its time counts too, so the budget is doubled: 1.5 s
            // becomes 3 s. An ordinary endpoint gets at least five rounds, and a download may stop
            // after one.
            if (spent > o.budget * (interleave ? 2 : 1) && (e.csv || i >= 4)) break;
        }
        if (interleave) {
            res.floor.p50 = percentile(floorLat, 0.5);
            res.floor.rows = floor.rows;
        }
        // Concurrent clients, each on its own keep-alive connection.
        if (!e.csv && res.state.empty()) {
            // Spreads the requests over the clients, rounded up, with at least five each: 200 over
            // 8 gives 207 / 8 = 25.
            int per = std::max(5, (o.requests + o.clients - 1) / o.clients);
            std::vector<std::vector<double>> lat(static_cast<size_t>(o.clients));
            std::atomic<bool> failed{false};
            std::vector<std::thread> threads;
            auto startAll = Clock::now();
            for (int t = 0; t < o.clients; ++t)
                threads.emplace_back([&, t] {
                    Client c(prog.host, prog.port, token);
                    for (int i = 0; i < per; ++i) {
                        auto a = Clock::now();
                        Reply r = c.send(e, res.target, body, false);
                        lat[static_cast<size_t>(t)].push_back(ms(Clock::now() - a));
                        if (r.status != 200) failed = true;
                        // All clients measure the budget from one common start, and each makes at
                        // least three requests.
                        if (std::chrono::duration<double>(Clock::now() - startAll).count() > o.budget && i >= 2) break;
                    }
                });
            for (auto& th : threads) th.join();
            // Merged after the join, when no thread writes to the lists any more.
            for (auto& v : lat) res.many.insert(res.many.end(), v.begin(), v.end());
            if (failed) res.state = "failures under concurrency";
        }
        // Walked after the program's own runs, so the cold figure above does not profit from pages
        // the floor has read.
        if (e.csv) res.floor = downloadFloor(*db, sql, o);
        res.plan = explain(*db, sql, tableRows, e.csv);
        auto [rss, hwm] = prog.memory();
        res.rssAfter = rss;
        res.hwmAfter = hwm;
        results.push_back(std::move(res));
    }
    // Has to be read while the process exists; it also covers the last endpoint, after which no
    // reset reads the peak.
    auto [rssEnd, peakEnd] = prog.memory();
    sequencePeak = std::max(sequencePeak, peakEnd);
    prog.stop();

    // ---- the tables ----
    double httpFloor = 0;
    // Stays 0 if the list has no /api/health, and the comparison below then subtracts nothing for
    // HTTP.
    for (const auto& r : results)
        if (r.e->path == "/api/health" && !r.one.empty()) httpFloor = percentile(r.one, 0.5);
    size_t w = 40;
    for (const auto& r : results) w = std::max(w, displayWidth(r.e->method + " " + substitute(r.e->path, vars)) + 1);
    std::printf(
        "\nlatency in ms over %d requests (1 client) and %d × %d (concurrent clients); floor = the same SQL\n"
        "in-process; ratio = p50 / floor p50. ✗: p99 of one client above the target, or ratio above 1.5\n"
        "while the endpoint spends more than 1 ms beyond floor + HTTP floor (GET /api/health).\n",
        o.requests, o.clients, std::max(5, (o.requests + o.clients - 1) / o.clients));
    std::printf("%s %8s %8s %8s %8s %8s %6s %9s %6s\n", pad("endpoint", w).c_str(), "p50", "p99", "p50×", "p99×",
                "floor", "ratio", "KiB", "target");
    std::vector<std::string> above;
    for (const auto& r : results) {
        std::string label = r.e->method + " " + substitute(r.e->path, vars);
        // An endpoint that failed part of the way still has latencies and gets a full row, with
        // its state at the end.
        if (!r.state.empty() && r.one.empty()) {
            std::printf("%s %s\n", pad(label, w).c_str(), r.state.c_str());
            continue;
        }
        double p50 = percentile(r.one, 0.5), p99 = percentile(r.one, 0.99);
        double ratio = r.floor.p50 > 0 ? p50 / r.floor.p50 : 0;
        bool over = false;
        if (!r.e->csv) {
            // The ratio alone would mark very quick endpoints. With 0.2 ms of HTTP floor, 0.9
            // against 0.3 ms is a ratio of 3 but just 0.4 ms in excess, and passes; 3.0 against
            // 1.5 ms is 2.0 with 1.3 ms in excess, and is marked.
            over = p99 > r.e->targetMs || (ratio > 1.5 && p50 - r.floor.p50 - httpFloor > 1.0);
        } else {
            // One line is the header of the file and not a row.
            double rows = r.lines > 0 ? static_cast<double>(r.lines - 1) : 0;
            double best = *std::min_element(r.one.begin(), r.one.end()) / 1000;
            // Smaller files are not judged. 200000 rows in 0.5 s are 400000 rows/s, below the
            // target, and are marked.
            over = rows >= 100000 && rows / best < 500000;
        }
        if (over) above.push_back(label);
        char ratioText[32] = "-";
        if (ratio > 0) std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
        std::string target = r.e->csv ? "rows/s" : fmtMs(r.e->targetMs);
        std::printf("%s %8s %8s %8s %8s %8s %6s %9.1f %6s %s%s\n", pad(label, w).c_str(), fmtMs(p50).c_str(),
                    fmtMs(p99).c_str(), fmtMs(percentile(r.many, 0.5)).c_str(), fmtMs(percentile(r.many, 0.99)).c_str(),
                    fmtMs(r.floor.p50).c_str(), ratioText, static_cast<double>(r.bytes) / 1024.0, target.c_str(),
                    over ? "✗" : "", r.state.empty() ? "" : (" " + r.state).c_str());
    }
    bool anyWrite = false;
    // A write that got as far as a first request is listed even if that request failed.
    for (const auto& r : results) anyWrite |= r.e->method != "GET" && r.firstMs > 0;
    if (anyWrite) {
        std::printf("\nwrites: the first request in ms (the repeats above act on what it wrote)\n");
        for (const auto& r : results)
            if (r.e->method != "GET" && r.firstMs > 0)
                std::printf("%s %8s\n", pad(r.e->method + " " + substitute(r.e->path, vars), w).c_str(),
                            fmtMs(r.firstMs).c_str());
    }
    bool anyCsv = false;
    for (const auto& r : results) anyCsv |= r.e->csv && !r.one.empty();
    if (anyCsv) {
        std::printf(
            "\nCSV downloads: whole file per request, after one download that warms the caches; best of the runs.\n"
            "cold: that first download, with the database file dropped from the page cache before it.\n"
            "Target: ≥ 500000 rows/s for files of 100000 rows or more, with the program's memory bounded.\n");
        std::printf("%s %10s %8s %10s %10s %10s %9s %9s %9s\n", pad("download", w).c_str(), "rows", "seconds", "rows/s",
                    "cold r/s", "floor r/s", "RSS MiB", "RSS after", "peak MiB");
        for (const auto& r : results) {
            if (!r.e->csv || r.one.empty()) continue;
            double best = *std::min_element(r.one.begin(), r.one.end()) / 1000;
            double rows = r.lines > 0 ? static_cast<double>(r.lines - 1) : 0;
            // Uses the floor's own row count, since its statements need not step exactly the rows
            // the file holds.
            double floorRate = r.floor.p50 > 0 ? static_cast<double>(r.floor.rows) / (r.floor.p50 / 1000) : 0;
            double coldRate = r.coldMs > 0 ? rows / (r.coldMs / 1000) : 0;
            std::printf("%s %10.0f %8.2f %10.0f %10.0f %10.0f %9.0f %9.0f %9.0f\n",
                        pad(r.e->method + " " + substitute(r.e->path, vars), w).c_str(), rows, best, rows / best,
                        coldRate, floorRate, r.rssBefore, r.rssAfter, r.hwmAfter);
        }
    }
    // Plans of small downloads say nothing: the whole table is the point of a download.
    auto showPlan = [](const Result& r) { return !r.plan.notes.empty() && (!r.e->csv || r.lines > 100000); };
    bool anyPlan = false;
    for (const auto& r : results) anyPlan |= showPlan(r);
    if (anyPlan) {
        std::printf(
            "\nquery plans of floor statements taking 1 ms or more, and of downloads: full scans and temporary "
            "sorts\n");
        for (const auto& r : results) {
            if (!showPlan(r)) continue;
            std::printf("  %s %s\n", r.e->method.c_str(), substitute(r.e->path, vars).c_str());
            for (const auto& n : r.plan.notes) std::printf("    %s\n", n.c_str());
        }
    }
    if (peakPerEndpoint && !results.empty()) {
        std::vector<const Result*> byPeak;
        // The pointers hold because results no longer grows.
        for (const auto& r : results) byPeak.push_back(&r);
        // A stable sort leaves endpoints with equal peaks in the order of the list.
        std::stable_sort(byPeak.begin(), byPeak.end(),
                         [](const Result* a, const Result* b) { return a->hwmAfter > b->hwmAfter; });
        byPeak.resize(std::min<size_t>(byPeak.size(), 10));
        std::printf("\nlargest peaks of the program's memory, each endpoint's own (peak reset before it)\n");
        std::printf("%s %9s %9s\n", pad("endpoint", w).c_str(), "peak MiB", "RSS from");
        for (const Result* r : byPeak)
            std::printf("%s %9.0f %9.0f\n", pad(r->e->method + " " + substitute(r->e->path, vars), w).c_str(),
                        r->hwmAfter, r->rssStart);
    }
    std::printf("\nprogram memory after the whole sequence: RSS %.0f MiB, peak RSS %.0f MiB\n", rssEnd, sequencePeak);
    std::printf("\n%zu endpoints measured, %zu above target%s\n", results.size(), above.size(),
                above.empty() ? "" : ":");
    for (const auto& a : above) std::printf("  %s\n", a.c_str());
    return 0;
}
