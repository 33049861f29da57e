#pragma once
// The transport's text work that needs no socket: reading a request target and writing the head of an
// answer. Private to src/http.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace hw::http::wire {

// Fills path and query of `req` from its target, percent-decoded ("+" is a blank in the query; a "%"
// without two hexadecimal digits stays as it is). False when the target is not a path starting with
// "/" (the authority and asterisk forms are not served).
bool splitTarget(Request& req);

// How the body of an answer is delimited on the wire.
enum class Framing {
    Length,      // Content-Length: `length`
    Chunked,     // Transfer-Encoding: chunked
    UntilClose,  // the connection's end marks the end (HTTP/1.0 clients of a streamed answer)
    None,        // no body and no length (204, 304, a streamed answer to HEAD)
};

// Status line and header fields of `res`, ending with the empty line. The transport's own fields
// (length, framing, Connection) replace any the handler set; line breaks in names or values are
// removed so that no value can start a field of its own.
std::string answerHead(const Response& res, Framing framing, size_t length, bool close, bool keepAliveField);

// The reason phrase of a status ("OK", "Not Found", …), "Unknown" for a code without one.
std::string_view reason(int status);

// "HEX\r\n" + piece + "\r\n" appended to out; nothing for an empty piece (that would end the body).
void appendChunk(std::string& out, std::string_view piece);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace hw::http::wire
