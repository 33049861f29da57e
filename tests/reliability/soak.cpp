// hearthwell-soak: the real program killed outright (SIGKILL) at random moments during a storm of writes,
// again and again. After every kill, with the program gone, the database must be sound (integrity and
// foreign keys), keep the data rules (invariants.h), and hold every write that was acknowledged; each
// client's own rows must be exactly as its acknowledged writes left them (or as its one unanswered write
// would have left them). Then the program starts again on the same data and the storm goes on.
//
//   hearthwell-soak --program build/hearthwell [--kills 10] [--seed 1] [--clients 6] [--keep]
//
// The same seed gives the same writes and kill moments (the interleaving of the clients is the
// machine's). --keep leaves the data directory in place when a check fails.
//
// The storm is the table kOperations below (admissions, bed moves, rooms, supplies, stock flows,
// vital-sign readings, bill runs, payments, deposits, care-task runs and confirmations): an operation
// builds its request from what its client knows of its own rows, and on an acknowledgement records what
// the database must now hold. A new kind of write is one entry there; a new data rule belongs in
// tests/support/invariants.h, which the API tests check as well.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "database/db.h"
#include "support/command_line.h"
#include "support/invariants.h"
#include "support/program.h"
#include "support/raw_socket.h"
#include "util/idcard.h"

namespace {

using hw::test::Program;
using hw::test::RawSocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;
using Rng = std::mt19937_64;

struct Options {
    std::string program;
    int kills = 10;
    uint64_t seed = 1;
    int clients = 6;
    bool keep = false;
};

// What the database must hold after an acknowledged write: `sql` counts at least `atLeast` rows.
struct Expectation {
    std::string what;
    std::string sql;
    hw::db::Args args;
};

// One client's rows: residents and free beds whose id falls to it (id modulo the number of clients),
// so that no two clients write the same row and each knows exactly what its rows must look like.
struct Rows {
    std::map<int64_t, int64_t> bedOf;  // resident → bed
    std::vector<int64_t> freeBeds;
    std::map<int64_t, int64_t> bedRoom;   // bed → room, for admissions
    std::map<int64_t, int64_t> stock;     // supply → quantity in stock
    std::map<int64_t, int64_t> billPaid;  // bill → paid amount, for bills not yet paid in full
    std::map<int64_t, int64_t> billTotal;
    std::map<int64_t, int64_t> balance;  // resident → deposit balance
    std::vector<int64_t> openTasks;      // care tasks still to be done
};

struct Call {
    std::string method, path;
    json body;
    // What the client's rows look like once the write is in: applied on an acknowledgement, and kept as
    // the other possibility while the answer is unknown (the kill came first).
    int64_t elder = 0;
    int64_t bed = 0;
    int64_t fromBed = 0;
    int64_t supply = 0;
    int64_t stockAfter = 0;
    int64_t bill = 0;  // … a payment's bill and its paid amount after it
    int64_t paidAfter = 0;
    int64_t depositOf = 0;  // … a deposit change's resident and the balance after it
    int64_t balanceAfter = 0;
    int64_t task = 0;  // … a care confirmation's task
};

class Client;

struct Operation {
    const char* name;
    int weight;
    std::function<std::optional<Call>(Client&, Rng&)> make;
    // The acknowledged answer's data: updates the client's rows and says what the database must hold.
    std::function<std::vector<Expectation>(Client&, const Call&, const json& data)> acked;
};

extern const std::vector<Operation> kOperations;

class Client {
public:
    Client(int index, int count, uint64_t seed) : index_(index), count_(count), rng_(seed) {}

    bool owns(int64_t id) const { return id % count_ == index_; }
    Rows& rows() { return rows_; }
    int index() const { return index_; }
    int64_t next() { return ++serial_; }
    // A text no other write of the run carries: the round's seed, the client, its next serial.
    std::string tag(const std::string& prefix) {
        return prefix + std::to_string(seedTag_) + "-" + std::to_string(index_) + "-" + std::to_string(next());
    }
    uint64_t seedTag() const { return seedTag_; }
    void setSeedTag(uint64_t t) { seedTag_ = t; }

    // Writes until the program goes away. Acknowledged writes go to `expect`; the write whose answer
    // never came stays in `pending`.
    void storm(int port, const std::string& token, std::vector<Expectation>& expect) {
        pending_.reset();
        RawSocket s(port);
        std::string host = "Host: 127.0.0.1:" + std::to_string(port);
        int total = 0;
        for (const auto& op : kOperations) total += op.weight;
        while (s.connected()) {
            int pick = static_cast<int>(rng_() % static_cast<uint64_t>(total));
            const Operation* op = &kOperations.front();
            for (const auto& o : kOperations)
                if ((pick -= o.weight) < 0) {
                    op = &o;
                    break;
                }
            auto call = op->make(*this, rng_);
            if (!call) continue;
            std::string req =
                hw::test::rawRequest(call->method, call->path, call->body.dump(),
                                     {host, "Authorization: Bearer " + token, "Content-Type: application/json"});
            pending_ = call;
            if (!s.sendAll(req)) return;
            auto a = s.answer(ms(30000));
            if (!a) return;  // killed: the answer of `pending_` is unknown
            pending_.reset();
            ++attempts_;
            json body = json::parse(a->body, nullptr, false);
            if (a->status == 200 && body.is_object() && body.value("code", -1) == 0) {
                for (auto& e : op->acked(*this, *call, body["data"])) expect.push_back(std::move(e));
                ++acknowledged_;
                ++acknowledgedBy_[op->name];
            } else if (a->status >= 500) {
                failures_.push_back(std::string(op->name) + ": " + std::to_string(a->status) + " " + a->body);
            }
        }
    }

    const std::optional<Call>& pending() const { return pending_; }
    std::vector<std::string>& failures() { return failures_; }
    long acknowledged() const { return acknowledged_; }
    long attempts() const { return attempts_; }
    const std::map<std::string, long>& acknowledgedBy() const { return acknowledgedBy_; }

private:
    int index_, count_;
    Rng rng_;
    Rows rows_;
    int64_t serial_ = 0;
    uint64_t seedTag_ = 0;
    std::optional<Call> pending_;
    std::vector<std::string> failures_;
    long acknowledged_ = 0;
    long attempts_ = 0;
    std::map<std::string, long> acknowledgedBy_;
};

template <class T>
std::optional<T> anyOf(const std::vector<T>& v, Rng& rng) {
    if (v.empty()) return std::nullopt;
    return v[rng() % v.size()];
}

template <class K, class V>
std::optional<std::pair<K, V>> anyEntry(const std::map<K, V>& m, Rng& rng) {
    if (m.empty()) return std::nullopt;
    auto it = m.begin();
    std::advance(it, static_cast<long>(rng() % m.size()));
    return *it;
}

// 1 to `most`.
int64_t upTo(int64_t most, Rng& rng) {
    return 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(most));
}

// A movement in or out of a stock of `have`: out (true) never more than there is, in up to `mostIn`.
std::pair<bool, int64_t> movement(int64_t have, int64_t mostIn, Rng& rng) {
    bool out = have > 0 && rng() % 2;
    return {out, upTo(out ? have : mostIn, rng)};
}

void removeOne(std::vector<int64_t>& v, int64_t x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

std::string idCard(uint64_t n) {
    std::string first = "110101194" + std::to_string(n % 10) + "0101" + std::to_string(100 + n % 900);
    first = first.substr(0, 17);
    return first + hw::util::idCardCheckChar(first);
}

const std::vector<Operation> kOperations = {
    {"admission", 2,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         auto bed = anyOf(c.rows().freeBeds, rng);
         if (!bed) return std::nullopt;
         int64_t n = c.next();
         std::string name =
             "浸泡" + std::to_string(c.seedTag()) + "-" + std::to_string(c.index()) + "-" + std::to_string(n);
         Call call{"POST", "/api/elders", {}, 0, *bed, 0, 0, 0};
         call.body = {{"name", name},
                      {"gender", n % 2 ? "男" : "女"},
                      {"birth_date", "1940-01-01"},
                      {"id_card", idCard(rng())},
                      {"bed_id", *bed},
                      {"room_id", std::max<int64_t>(1, c.rows().bedRoom[*bed])},  // the bed decides the room
                      {"care_level", "自理"},
                      {"contact_name", "家属" + std::to_string(n)},
                      {"contact_phone", "1380000" + std::to_string(1000 + n % 9000)},
                      {"contract_confirmed", true},
                      {"deposit", 100000}};
         return call;
     },
     [](Client& c, const Call& call, const json& data) {
         int64_t id = data.value("id", int64_t(0));
         removeOne(c.rows().freeBeds, call.bed);
         if (c.owns(id)) c.rows().bedOf[id] = call.bed;
         // Later receipts add to the deposit; what it holds from then on is the deposit operation's check.
         return std::vector<Expectation>{
             {"an acknowledged admission",
              "SELECT COUNT(*) FROM elder WHERE id=? AND name=? AND id_card=?",
              {id, call.body["name"], call.body["id_card"]}},
             {"its deposit", "SELECT COUNT(*) FROM deposit WHERE elder_id=? AND amount_in>=100000", {id}}};
     }},
    {"bed move", 5,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         auto bed = anyOf(c.rows().freeBeds, rng);
         auto held = anyEntry(c.rows().bedOf, rng);
         if (!bed || !held) return std::nullopt;
         Call call{"POST", "/api/beds/" + std::to_string(*bed) + "/transfer", {}, held->first, *bed, held->second, 0,
                   0};
         call.body = {{"elder_id", held->first}, {"reason", "浸泡测试"}};
         return call;
     },
     [](Client& c, const Call& call, const json&) {
         c.rows().bedOf[call.elder] = call.bed;
         removeOne(c.rows().freeBeds, call.bed);
         if (c.owns(call.fromBed)) c.rows().freeBeds.push_back(call.fromBed);
         return std::vector<Expectation>{
             {"an acknowledged bed move",
              "SELECT COUNT(*) FROM bed_change WHERE elder_id=? AND from_bed=? AND to_bed=?",
              {call.elder, std::to_string(call.fromBed), std::to_string(call.bed)}}};
     }},
    {"new room", 1,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         if (c.rows().freeBeds.size() > 12) return std::nullopt;
         std::string no = c.tag("S");
         Call call{"POST", "/api/rooms", {}, 0, 0, 0, 0, 0};
         call.body = {{"room_no", no},
                      {"floor", std::to_string(1 + rng() % 5)},
                      {"room_type", "双人间"},
                      {"monthly_fee", 260000},
                      {"bed_count", 1 + static_cast<int>(rng() % 8)}};
         return call;
     },
     [](Client&, const Call& call, const json& data) {
         return std::vector<Expectation>{
             {"an acknowledged room with its beds",
              "SELECT COUNT(*) FROM room r WHERE id=? AND room_no=? AND (SELECT COUNT(*) FROM bed WHERE "
              "room_id=r.id)=?",
              {data.value("id", int64_t(0)), call.body["room_no"], call.body["bed_count"]}}};
     }},
    {"new supply", 1,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         if (c.rows().stock.size() > 6) return std::nullopt;
         Call call{"POST", "/api/supplies", {}, 0, 0, 0, 0, 0};
         call.body = {{"name", c.tag("浸泡物资")},
                      {"category", "护理耗材"},
                      {"unit", "包"},
                      {"qty", static_cast<int64_t>(rng() % 50)},
                      {"safe_qty", 10}};
         return call;
     },
     [](Client& c, const Call& call, const json& data) {
         int64_t id = data.value("id", int64_t(0));
         if (c.owns(id)) c.rows().stock[id] = call.body["qty"].get<int64_t>();
         return std::vector<Expectation>{
             {"an acknowledged supply", "SELECT COUNT(*) FROM supply WHERE id=? AND name=?", {id, call.body["name"]}}};
     }},
    {"stock flow", 4,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         auto held = anyEntry(c.rows().stock, rng);
         if (!held) return std::nullopt;
         auto [id, qty] = *held;
         auto [out, n] = movement(qty, 20, rng);
         Call call{"POST", "/api/supplies/" + std::to_string(id) + "/flow", {}, 0, 0, 0, id, out ? qty - n : qty + n};
         call.body = {{"type", out ? "出库" : "入库"}, {"qty", n}, {"note", c.tag("浸泡")}};
         return call;
     },
     [](Client& c, const Call& call, const json& data) {
         c.rows().stock[call.supply] = data.value("qty", call.stockAfter);
         return std::vector<Expectation>{
             {"an acknowledged stock flow",
              "SELECT COUNT(*) FROM supply_flow WHERE supply_id=? AND type=? AND qty=? AND note=?",
              {call.supply, call.body["type"], call.body["qty"], call.body["note"]}}};
     }},
    {"vital-sign reading", 3,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         auto resident = anyEntry(c.rows().bedOf, rng);
         if (!resident) return std::nullopt;
         Call call{"POST", "/api/vitals", {}, 0, 0, 0, 0, 0};
         call.body = {{"elder_id", resident->first},
                      {"bp_sys", 100 + static_cast<int>(rng() % 80)},
                      {"bp_dia", 60 + static_cast<int>(rng() % 40)},
                      {"heart_rate", 50 + static_cast<int>(rng() % 70)}};
         return call;
     },
     [](Client&, const Call& call, const json& data) {
         return std::vector<Expectation>{{"an acknowledged reading",
                                          "SELECT COUNT(*) FROM vital WHERE record_no=? AND elder_id=? AND bp_sys=?",
                                          {data.value("record_no", ""), call.body["elder_id"], call.body["bp_sys"]}}};
     }},
    {"bill run", 1,
     [](Client&, Rng& rng) -> std::optional<Call> {
         // A few months only, so that most runs find their month billed already and skip everyone.
         Call call{"POST", "/api/bills/generate", {}, 0, 0, 0, 0, 0};
         call.body = {{"period", "2031-0" + std::to_string(1 + rng() % 9)}};
         return call;
     },
     [](Client&, const Call& call, const json& data) {
         // One row wanted per bill made: the month's bills are at least all the runs made.
         std::vector<Expectation> out;
         for (int64_t i = 0, n = data.value("created", int64_t(0)); i < n; ++i)
             out.push_back({"an acknowledged bill run's bills",
                            "SELECT COUNT(*) FROM bill WHERE period=? AND total>0",
                            {call.body["period"]}});
         return out;
     }},
    {"payment", 3,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         auto open = anyEntry(c.rows().billPaid, rng);
         if (!open) return std::nullopt;
         auto [bill, paid] = *open;
         int64_t due = c.rows().billTotal[bill] - paid;
         if (due < 1) return std::nullopt;
         int64_t amount = upTo(std::min<int64_t>(due, 50000), rng);
         Call call{"POST", "/api/bills/" + std::to_string(bill) + "/pay", {}, 0, 0, 0, 0, 0};
         call.bill = bill;
         call.paidAfter = paid + amount;
         call.body = {{"amount", amount}, {"method", "现金"}, {"voucher_no", c.tag("浸泡")}};
         return call;
     },
     [](Client& c, const Call& call, const json&) {
         c.rows().billPaid[call.bill] = call.paidAfter;
         return std::vector<Expectation>{{"an acknowledged payment",
                                          "SELECT COUNT(*) FROM payment WHERE bill_id=? AND amount=? AND voucher_no=?",
                                          {call.bill, call.body["amount"], call.body["voucher_no"]}}};
     }},
    {"deposit", 2,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         auto account = anyEntry(c.rows().balance, rng);
         if (!account) return std::nullopt;
         auto [elder, balance] = *account;
         auto [refund, n] = movement(balance, 50000, rng);
         Call call{"POST", "/api/deposits", {}, 0, 0, 0, 0, 0};
         call.depositOf = elder;
         call.balanceAfter = refund ? balance - n : balance + n;
         call.body = {{"elder_id", elder}, {"amount", n}, {"type", refund ? "退还" : "收取"}, {"note", "浸泡"}};
         return call;
     },
     [](Client& c, const Call& call, const json& data) {
         c.rows().balance[call.depositOf] = data.value("balance", call.balanceAfter);
         return std::vector<Expectation>{};
     }},
    {"care-task run", 1,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         if (c.rows().openTasks.size() > 40) return std::nullopt;
         Call call{"POST", "/api/care-tasks/generate", {}, 0, 0, 0, 0, 0};
         // A day of its own most times: a day's tasks are made once, and a long run must not run out of them.
         uint64_t month = 1 + rng() % 12;
         call.body = {{"date", "2031-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" +
                                   std::to_string(10 + rng() % 19)}};
         return call;
     },
     [](Client&, const Call&, const json&) { return std::vector<Expectation>{}; }},
    {"care confirmation", 3,
     [](Client& c, Rng& rng) -> std::optional<Call> {
         auto task = anyOf(c.rows().openTasks, rng);
         if (!task) return std::nullopt;
         Call call{"POST", "/api/care-tasks/" + std::to_string(*task) + "/confirm", {}, 0, 0, 0, 0, 0};
         call.task = *task;
         call.body = {{"observe", c.tag("浸泡")}};
         removeOne(c.rows().openTasks, *task);  // done or refused, it is not tried twice
         return call;
     },
     [](Client&, const Call& call, const json&) {
         return std::vector<Expectation>{{"an acknowledged care confirmation",
                                          "SELECT COUNT(*) FROM care_task WHERE id=? AND status='已完成' AND observe=?",
                                          {call.task, call.body["observe"]}}};
     }},
};

// ---- checks with the program gone ----

struct Verdict {
    std::vector<std::string> broken;
    void expect(bool ok, const std::string& what) {
        if (!ok) broken.push_back(what);
    }
};

int64_t count(hw::db::Database& d, const std::string& sql, const hw::db::Args& args = {}) {
    json v = d.read([&](hw::db::Conn& c) { return c.one(sql, args); });
    return v.begin()->is_number_integer() ? v.begin()->get<int64_t>() : 0;
}

// The database as the killed program left it; loads each client's rows for the next round.
// `stockDrift`: what stock and flows disagree by per supply, taken at the first check.
Verdict check(const std::string& dbPath, std::vector<Client>& clients, const std::vector<Expectation>& expected,
              std::map<int64_t, int64_t>& stockDrift) {
    Verdict v;
    auto d = hw::db::Database::open(dbPath);
    json integrity = d->rows("PRAGMA integrity_check");
    v.expect(integrity.size() == 1 && integrity[0].begin()->get<std::string>() == "ok",
             "integrity_check: " + integrity.dump());
    json fk = d->rows("PRAGMA foreign_key_check");
    v.expect(fk.empty(), "foreign_key_check: " + fk.dump().substr(0, 500));
    for (const auto& broken : hw::test::occupancyViolations(*d)) v.broken.push_back(broken);
    for (const auto& rule : hw::test::moneyRules())
        if (int64_t bad = count(*d, rule.sql)) v.broken.push_back(std::string(rule.what) + ": " + std::to_string(bad));
    // What stock and flows disagree by stays as the first check found it; a supply made later starts at 0.
    bool first = stockDrift.empty();
    for (const auto& r : d->rows(hw::test::kStockDrift)) {
        int64_t id = r["id"].get<int64_t>(), drift = r["drift"].get<int64_t>();
        if (first) stockDrift[id] = drift;
        int64_t was = stockDrift.count(id) ? stockDrift[id] : 0;
        v.expect(drift == was, "supply " + std::to_string(id) + ": stock and flows disagree by " +
                                   std::to_string(drift) + ", before by " + std::to_string(was));
    }

    // Every acknowledged write is there; a write acknowledged n times needs n rows.
    std::map<std::pair<std::string, std::string>, std::pair<const Expectation*, int64_t>> need;
    for (const auto& e : expected) {
        auto& slot = need[{e.sql, json(e.args).dump()}];
        slot.first = &e;
        ++slot.second;
    }
    for (const auto& [key, slot] : need) {
        int64_t have = count(*d, slot.first->sql, slot.first->args);
        v.expect(have >= slot.second, "lost: " + slot.first->what + " " + key.second + " (" + std::to_string(have) +
                                          " of " + std::to_string(slot.second) + ")");
    }

    // Each client's residents lie where its acknowledged writes put them, or where its unanswered one
    // would have.
    std::map<int64_t, int64_t> bedNow;
    for (const auto& r : d->rows("SELECT id,bed_id FROM elder WHERE is_deleted=0 AND status<>'退住' AND bed_id>0"))
        bedNow[r["id"].get<int64_t>()] = r["bed_id"].get<int64_t>();
    for (auto& c : clients) {
        for (const auto& [elder, bed] : c.rows().bedOf) {
            int64_t now = bedNow.count(elder) ? bedNow[elder] : 0;
            bool unanswered = c.pending() && c.pending()->elder == elder && c.pending()->bed == now;
            v.expect(now == bed || unanswered, "resident " + std::to_string(elder) + " is in bed " +
                                                   std::to_string(now) + ", acknowledged in " + std::to_string(bed));
        }
    }

    // … and its supplies hold what its acknowledged flows left, or what its unanswered one would have.
    std::map<int64_t, int64_t> stockNow;
    for (const auto& r : d->rows("SELECT id,qty FROM supply"))
        stockNow[r["id"].get<int64_t>()] = r["qty"].get<int64_t>();
    for (auto& c : clients) {
        for (const auto& [supply, qty] : c.rows().stock) {
            int64_t now = stockNow.count(supply) ? stockNow[supply] : -1;
            bool unanswered = c.pending() && c.pending()->supply == supply && c.pending()->stockAfter == now;
            v.expect(now == qty || unanswered, "supply " + std::to_string(supply) + " holds " + std::to_string(now) +
                                                   ", acknowledged " + std::to_string(qty));
        }
    }

    // … its bills carry what its acknowledged payments paid, and its residents' deposits what its
    // acknowledged changes left, or what the unanswered one would have.
    std::map<int64_t, std::pair<int64_t, int64_t>> billNow;  // bill → total, paid
    for (const auto& r : d->rows("SELECT id,total,paid_amount FROM bill WHERE total>0"))
        billNow[r["id"].get<int64_t>()] = {r["total"].get<int64_t>(), r["paid_amount"].get<int64_t>()};
    std::map<int64_t, int64_t> balanceNow;
    for (const auto& r : d->rows("SELECT elder_id,balance FROM deposit"))
        balanceNow[r["elder_id"].get<int64_t>()] = r["balance"].get<int64_t>();
    for (auto& c : clients) {
        for (const auto& [bill, paid] : c.rows().billPaid) {
            int64_t now = billNow.count(bill) ? billNow[bill].second : -1;
            bool unanswered = c.pending() && c.pending()->bill == bill && c.pending()->paidAfter == now;
            v.expect(now == paid || unanswered, "bill " + std::to_string(bill) + " paid " + std::to_string(now) +
                                                    ", acknowledged " + std::to_string(paid));
        }
        for (const auto& [elder, balance] : c.rows().balance) {
            int64_t now = balanceNow.count(elder) ? balanceNow[elder] : -1;
            bool unanswered = c.pending() && c.pending()->depositOf == elder && c.pending()->balanceAfter == now;
            v.expect(now == balance || unanswered, "resident " + std::to_string(elder) + " deposit balance " +
                                                       std::to_string(now) + ", acknowledged " +
                                                       std::to_string(balance));
        }
    }

    // Next round: the rows as they are now.
    std::vector<Rows> fresh(clients.size());
    for (const auto& [elder, bed] : bedNow) fresh[elder % clients.size()].bedOf[elder] = bed;
    for (const auto& r : d->rows("SELECT id,room_id FROM bed WHERE status IN ('空置','预留') AND elder_id=0")) {
        int64_t id = r["id"].get<int64_t>();
        auto& rows = fresh[id % clients.size()];
        rows.freeBeds.push_back(id);
        rows.bedRoom[id] = r["room_id"].get<int64_t>();
    }
    for (const auto& [supply, qty] : stockNow) fresh[supply % clients.size()].stock[supply] = qty;
    for (const auto& [bill, tp] : billNow) {
        if (tp.second >= tp.first) continue;
        auto& rows = fresh[bill % clients.size()];
        rows.billTotal[bill] = tp.first;
        rows.billPaid[bill] = tp.second;
    }
    for (const auto& [elder, balance] : balanceNow) fresh[elder % clients.size()].balance[elder] = balance;
    for (const auto& r : d->rows("SELECT id FROM care_task WHERE status='待执行' ORDER BY id DESC LIMIT 600")) {
        int64_t id = r["id"].get<int64_t>();
        fresh[id % clients.size()].openTasks.push_back(id);
    }
    for (size_t i = 0; i < clients.size(); ++i) clients[i].rows() = std::move(fresh[i]);
    d->close();
    return v;
}

int run(const Options& o) {
    auto dir =
        std::filesystem::temp_directory_path() / ("hw-soak-" + std::to_string(getpid()) + "-" + std::to_string(o.seed));
    std::filesystem::remove_all(dir);
    std::string dbPath = (dir / "data" / "hearthwell.db").string();
    Program program({o.program, dir.string(), {}, std::chrono::seconds(120)});
    Rng rng(o.seed);
    std::vector<Client> clients;
    for (int i = 0; i < o.clients; ++i) clients.emplace_back(i, o.clients, o.seed * 1000003 + static_cast<uint64_t>(i));

    // The first start seeds the database; a clean stop, and the rows of the seed to begin with.
    if (!program.start()) {
        std::fprintf(stderr, "soak: %s\n", program.error().c_str());
        return 1;
    }
    program.stop();
    std::vector<Expectation> expected;
    std::map<int64_t, int64_t> stockDrift;
    long kills = 0, restarts = 0;
    Verdict v = check(dbPath, clients, expected, stockDrift);
    auto started = Clock::now();
    for (int round = 1; round <= o.kills && v.broken.empty(); ++round) {
        for (auto& c : clients) c.setSeedTag(o.seed * 1000 + static_cast<uint64_t>(round));
        if (!program.start()) {
            v.broken.push_back("restart " + std::to_string(round) + ": " + program.error());
            break;
        }
        ++restarts;
        std::string token = program.login();
        if (token.empty()) {
            v.broken.push_back("login failed after restart " + std::to_string(round));
            break;
        }
        std::vector<std::vector<Expectation>> acks(clients.size());
        std::vector<std::thread> storm;
        for (size_t i = 0; i < clients.size(); ++i)
            storm.emplace_back([&, i] { clients[i].storm(program.port(), token, acks[i]); });
        std::this_thread::sleep_for(ms(150 + static_cast<long>(rng() % 850)));
        program.kill9();
        ++kills;
        for (auto& t : storm) t.join();
        for (auto& a : acks) expected.insert(expected.end(), a.begin(), a.end());
        v = check(dbPath, clients, expected, stockDrift);
        for (auto& c : clients)
            for (auto& f : c.failures()) v.broken.push_back("server failure: " + f.substr(0, 300));
    }
    long acknowledged = 0, attempts = 0;
    std::map<std::string, long> byKind;
    for (const auto& c : clients) {
        acknowledged += c.acknowledged(), attempts += c.attempts();
        for (const auto& [kind, n] : c.acknowledgedBy()) byKind[kind] += n;
    }
    std::string kinds;
    for (const auto& [kind, n] : byKind) kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(n);
    double secs = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf(
        "soak: seed %llu, %ld kills, %ld restarts, %ld writes answered, %ld acknowledged, %zu checks of "
        "acknowledged rows, %.1f s\n",
        static_cast<unsigned long long>(o.seed), kills, restarts, attempts, acknowledged, expected.size(), secs);
    std::printf("soak: acknowledged by kind: %s\n", kinds.c_str());
    if (!v.broken.empty()) {
        std::printf("soak: FAILED after kill %ld:\n", kills);
        for (const auto& b : v.broken) std::printf("  %s\n", b.c_str());
        if (o.keep) {
            std::printf("soak: data kept in %s\n", dir.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return v.broken.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    hw::test::CommandLine args(
        argc, argv, "hearthwell-soak --program PATH [--kills N] [--seed N] [--clients N] [--keep]", {"keep"});
    Options o;
    o.program = args.required("program");
    o.kills = static_cast<int>(args.number("kills", o.kills, 1));
    o.seed = static_cast<uint64_t>(args.number("seed", 1, 0));
    o.clients = static_cast<int>(args.number("clients", o.clients, 1));
    o.keep = args.flag("keep");
    args.finish();
    return run(o);
}
