/*
 * Sends HTTP requests through cpp-httplib and turns each outcome into a Reply. send and upload
 * collect header fields with headersOf, run the call on the client held in Impl and pass the
 * result to replyOf. stream fills its Reply from callbacks instead, because its body goes to the
 * caller piece by piece. A transport failure comes back as a Reply whose complete is false.
 */
#include "support/http_client.h"

#include <httplib.h>

namespace hw::test {

std::string Reply::code() const {
    // A null or non-object body, as after a failed call or a non-JSON answer, gives "". A numeric
    // code is dumped, so 0 becomes "0" and callers compare strings either way.
    if (!body.is_object() || !body.contains("code")) return "";
    const auto& c = body["code"];
    return c.is_string() ? c.get<std::string>() : c.dump();
}

struct HttpClient::Impl {
    httplib::Client cli;
    Impl(int port, bool keepAlive) : cli("127.0.0.1", port) {
        cli.set_keep_alive(keepAlive);
        cli.set_tcp_nodelay(true);
        cli.set_read_timeout(60, 0);
    }
};

HttpClient::HttpClient(int port, bool keepAlive) : impl_(std::make_unique<Impl>(port, keepAlive)) {}
// Defined here, like the move constructor, because unique_ptr needs the complete Impl to delete
// it.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;

namespace {

Reply replyOf(const httplib::Result& r, const std::string& what) {
    Reply out;
    if (!r) {
        out.complete = false;
        out.raw = what + ": no answer (" + httplib::to_string(r.error()) + ")";
        return out;
    }
    out.status = r->status;
    out.raw = r->body;
    for (const auto& [k, v] : r->headers) out.headers.add(k, v);
    // With exceptions off, a parse failure yields a discarded value, which the next line makes
    // null; raw still holds the text.
    out.body = json::parse(r->body, nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
}

httplib::Headers headersOf(const std::string& token, const std::vector<std::pair<std::string, std::string>>& extra) {
    httplib::Headers h;
    // Headers is a multimap, so an extra Authorization field would stand beside the token's and
    // not be replaced by it.
    for (const auto& [k, v] : extra) h.emplace(k, v);
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return h;
}

}  // namespace

Reply HttpClient::send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& token, const std::vector<std::pair<std::string, std::string>>& extra,
                       const std::string& contentType) {
    httplib::Headers h = headersOf(token, extra);
    auto& c = impl_->cli;
    httplib::Result r = [&] {
        if (method == "GET") return c.Get(path, h);
        if (method == "DELETE") return c.Delete(path, h, body, contentType);
        if (method == "PUT") return c.Put(path, h, body, contentType);
        if (method == "OPTIONS") return c.Options(path, h);
        if (method == "PATCH") return c.Patch(path, h, body, contentType);
        // Any method name not matched above is sent as POST.
        return c.Post(path, h, body, contentType);
    }();
    return replyOf(r, method + " " + path);
}

Reply HttpClient::upload(const std::string& path, const std::string& field, const std::string& fileName,
                         const std::string& content, const std::string& token) {
    httplib::MultipartFormDataItems items = {{field, content, fileName, "application/octet-stream"}};
    return replyOf(impl_->cli.Post(path, headersOf(token, {}), items), "POST " + path);
}

Reply HttpClient::stream(const std::string& path, const std::string& token,
                         const std::function<bool(std::string_view)>& onPiece) {
    Reply out;
    auto r = impl_->cli.Get(
        path, headersOf(token, {}),
        [&](const httplib::Response& res) {
            // Runs before the first piece of the body, so status and headers are set even when
            // reading stops early.
            out.status = res.status;
            for (const auto& [k, v] : res.headers) out.headers.add(k, v);
            return true;
        },
        [&](const char* data, size_t n) { return onPiece(std::string_view(data, n)); });
    if (!r) {
        out.complete = false;
        if (out.status == 0) out.raw = "GET " + path + ": no answer (" + httplib::to_string(r.error()) + ")";
    }
    return out;
}

}  // namespace hw::test
