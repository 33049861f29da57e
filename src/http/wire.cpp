/*
 * Turns a request target into path and query, and builds the head and the chunks of an answer as
 * plain strings. splitTarget() cuts the raw target at its separators before it decodes the parts.
 * answerHead() copies the handler's fields but writes framing and Connection from its arguments,
 * with the phrase taken from reason(). After a head with Framing::Chunked, the body's pieces go
 * through appendChunk(). No state is kept between calls.
 */
#include "http/wire.h"

#include <charconv>

#include "util/text.h"

namespace hw::http::wire {

namespace {

// A sloppy client's lone "%" is kept rather than refused.
std::string decode(std::string_view s, bool plusIsBlank) {
    return *util::percentDecode(s, plusIsBlank, true);
}

// Accepts visible ASCII other than the separators listed, which is what a header field name may
// consist of.
bool isTokenChar(unsigned char c) {
    if (c <= 32 || c >= 127) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

// A value as it may stand on one header line: control characters other than tab become blanks.
void appendValue(std::string& out, std::string_view v) {
    for (char ch : v) {
        // Where char is signed, bytes from 128 up, as in UTF-8 text, would compare as negative and
        // be blanked without this conversion.
        unsigned char c = static_cast<unsigned char>(ch);
        out.push_back((c < 32 && c != '\t') || c == 127 ? ' ' : ch);
    }
}

}  // namespace

bool splitTarget(Request& req) {
    std::string_view t = req.target;
    if (t.empty() || t.front() != '/') return false;
    size_t q = t.find('?');
    // Cutting comes before decoding, so an encoded "%3F" ends up as a "?" in the path and does not
    // start the query.
    std::string_view rawPath = t.substr(0, q);
    // A fragment is never sent by a client; one that is sent is not part of the path.
    if (size_t hash = rawPath.find('#'); hash != std::string_view::npos) rawPath = rawPath.substr(0, hash);
    req.path = decode(rawPath, false);
    req.query.clear();
    if (q == std::string_view::npos) return true;
    std::string_view rest = t.substr(q + 1);
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Empty pairs are skipped: "a=1&&b=x+y" gives a with "1" and b with "x y".
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string key = decode(pair.substr(0, eq), true);
        // Only the first "=" separates, so "a=b=c" gives a the value "b=c". A key without "=" is
        // kept with an empty value, and hasQuery() still finds it.
        std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1), true);
        req.query.emplace_back(std::move(key), std::move(value));
    }
    return true;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Content";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

std::string answerHead(const Response& res, Framing framing, size_t length, bool close, bool keepAliveField) {
    std::string out;
    out.reserve(256);
    out += "HTTP/1.1 ";
    out += std::to_string(res.status);
    out += ' ';
    out += reason(res.status);
    out += "\r\n";
    for (const auto& f : res.headers.fields()) {
        // A second length or framing field that disagreed with the one written below would leave
        // the client unsure where the body ends.
        if (util::equalsNoCase(f.name, "Content-Length") || util::equalsNoCase(f.name, "Transfer-Encoding") ||
            util::equalsNoCase(f.name, "Connection"))
            continue;
        // A field with an empty name or a character outside the token set is left out whole,
        // whereas a bad value is only blanked.
        bool token = !f.name.empty();
        for (char c : f.name) token = token && isTokenChar(static_cast<unsigned char>(c));
        if (!token) continue;
        out += f.name;
        out += ": ";
        appendValue(out, f.value);
        out += "\r\n";
    }
    // length is used for Framing::Length alone; for the other kinds its value does not matter.
    switch (framing) {
        case Framing::Length:
            out += "Content-Length: ";
            out += std::to_string(length);
            out += "\r\n";
            break;
        case Framing::Chunked:
            out += "Transfer-Encoding: chunked\r\n";
            break;
        case Framing::UntilClose:
        case Framing::None:
            break;
    }
    // close wins over keepAliveField. With neither set no Connection field is written, and
    // HTTP/1.1 then keeps the connection open by default.
    if (close)
        out += "Connection: close\r\n";
    else if (keepAliveField)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

void appendChunk(std::string& out, std::string_view piece) {
    if (piece.empty()) return;
    // A 64-bit size needs at most 16 hexadecimal digits, so to_chars cannot run out of room and
    // its error code is ignored. A piece of 26 bytes is headed "1a".
    char hex[20];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, piece.size(), 16);
    (void)ec;
    out.append(hex, end);
    out += "\r\n";
    out += piece;
    out += "\r\n";
}

}  // namespace hw::http::wire
