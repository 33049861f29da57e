#include "api/context.h"

#include <memory>

#include "api/access.h"
#include "api/server.h"
#include "logging/logger.h"
#include "util/json_limits.h"
#include "util/json_text.h"

namespace hw::api {

void logDbError(const http::Request& req, const db::Error& e) {
    logging::diag("数据库错误: {} {}: {}", req.method, req.path, e.what());
}

std::string dumpJson(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string envelopeOk(const json& data) {
    // The payload is written straight into the answer's text: no copy of the tree, no second text.
    std::string out = R"({"code":0,"message":"ok","data":)";
    util::appendJson(out, data);
    out.push_back('}');
    return out;
}

std::string envelopeFail(std::string_view code, std::string_view message) {
    return dumpJson({{"code", code}, {"message", message}});
}

db::Database& Ctx::db() const {
    return srv.db();
}

std::string Ctx::param(std::string_view name) const {
    for (const auto& [k, v] : params_)
        if (k == name) return v;
    return "";
}

int64_t Ctx::pathID() const {
    auto v = parsePositive(param("id"));
    if (!v) fail(400, "BAD_REQUEST", "参数不合法");
    return *v;
}

std::string Ctx::query(std::string_view name) const {
    return req.queryValue(name);
}

bool Ctx::hasQuery(std::string_view name) const {
    for (const auto& [k, v] : req.query)
        if (k == name) return true;
    return false;
}

std::optional<std::string> Ctx::filter(std::string_view name) const {
    std::string v = trim(query(name));
    if (v.empty() || v == "全部") return std::nullopt;
    return v;
}

Page Ctx::page() const {
    Page p;
    // A number too long for 64 bits is still a number above every limit.
    auto number = [this](const char* name) -> std::optional<int64_t> {
        std::string t = trim(query(name));
        if (auto v = parsePositive(t)) return v;
        bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
        if (digits && t.find_first_not_of('0') != std::string::npos) return INT64_MAX;
        return std::nullopt;
    };
    if (auto v = number("page")) p.page = *v;
    if (auto v = number("page_size")) p.size = std::min<int64_t>(*v, 200);
    // Very large page numbers would overflow the offset; they simply read past the end.
    if (p.page > (INT64_MAX / 200)) p.page = INT64_MAX / 200;
    p.offset = (p.page - 1) * p.size;
    return p;
}

std::string Ctx::day(std::string_view name, std::string_view label) const {
    std::string v = trim(query(name));
    if (v.empty()) return today();
    if (!util::parseDate(v)) fail(400, "VALIDATION", std::string(label) + "不是有效日期");
    return v;
}

json Ctx::bodyOrNull() const {
    if (req.body.size() > kMaxJsonBody) fail(400, "BAD_REQUEST", "请求内容过大");
    json j = util::parseLimited(req.body);
    return j.is_discarded() || !j.is_object() ? json(nullptr) : j;
}

json Ctx::body(std::string_view badRequestMessage, std::string_view code) const {
    json j = bodyOrNull();
    if (j.is_null()) fail(400, std::string(code), std::string(badRequestMessage));
    return j;
}

std::string Ctx::ip() const {
    return req.remoteAddr;
}

void Ctx::ok(const json& data) {
    res_.status = 200;
    res_.setContent(envelopeOk(data), "application/json; charset=utf-8");
}

namespace {

// Rows per batch of a long list: a piece of some 300 KB.
constexpr int64_t kLongListBatch = 1000;

// The rest of a long list after its first batch, a batch per piece.
class LongListStream {
public:
    LongListStream(db::Database& db, LongList list, LongListCursor at, std::string end)
        : db_(db), list_(std::move(list)), at_(std::move(at)), end_(std::move(end)) {}
    bool next(std::string& out) {
        if (done_) return false;
        size_t n = db_.read([&](Conn& c) { return appendLongListBatch(c, list_, at_, out, kLongListBatch); });
        if (n < static_cast<size_t>(kLongListBatch)) {
            out += end_;
            done_ = true;
        }
        return true;
    }

private:
    db::Database& db_;
    LongList list_;
    LongListCursor at_;
    std::string end_;  // "]" and what follows the list in the envelope
    bool done_ = false;
};

}  // namespace

void Ctx::okLongList(std::string_view failure, LongList list, const std::function<json(Conn&)>& fn) {
    LongListCursor at;
    std::string rows = "[";
    json data = read(failure, [&](Conn& tx) {
        json d = fn(tx);
        appendLongListBatch(tx, list, at, rows, kLongListBatch);
        return d;
    });
    // The envelope around a mark where the list goes: the same text as ok() writes, cut in two. Raw
    // pieces and escaped texts never hold the byte 0x01 of the mark.
    data["list"] = util::rawJson("\x01");
    std::string text = envelopeOk(data);
    size_t mark = text.find('\x01');
    std::string end = "]" + text.substr(mark + 1);
    text.resize(mark);
    text += rows;
    res_.status = 200;
    if (at.rows < static_cast<size_t>(kLongListBatch)) {
        res_.setContent(text + end, "application/json; charset=utf-8");
        return;
    }
    res_.headers.set("Content-Type", "application/json; charset=utf-8");
    auto first = std::make_shared<std::string>(std::move(text));
    auto rest = std::make_shared<LongListStream>(db(), std::move(list), std::move(at), std::move(end));
    std::string path = req.path;
    res_.stream = [first, rest, path](std::string& piece) {
        if (!first->empty()) {
            piece = std::move(*first);
            first->clear();
            return true;
        }
        try {
            return rest->next(piece);
        } catch (const std::exception& e) {
            // The head is gone already: the transport ends the connection without the last chunk, so
            // the client sees a broken answer, never a short list that parses.
            logging::diag("列表发送中断: {}: {}", path, e.what());
            throw;
        }
    };
}

void Ctx::attachment(std::string_view fileName, std::string_view contentType) {
    res_.status = 200;
    res_.headers.set("Content-Type", std::string(contentType));
    res_.headers.set("Cache-Control", "no-store");
    res_.headers.set("Content-Disposition", "attachment; filename=\"hearthwell-export.csv\"; filename*=UTF-8''" +
                                                util::percentEncode(fileName));
}

void Ctx::download(std::string_view fileName, std::string_view contentType, std::string content) {
    attachment(fileName, contentType);
    res_.body = std::move(content);
}

void Ctx::downloadStream(std::string_view fileName, std::string_view contentType, http::BodySource source) {
    attachment(fileName, contentType);
    res_.stream = std::move(source);
}

void Ctx::audit(std::string_view module, std::string_view action, std::string_view target, std::string_view before,
                std::string_view after) {
    auditSession(srv, session_, ip(), module, action, target, before, after);
}

}  // namespace hw::api
