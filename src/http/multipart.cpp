/*
 * Splits a multipart/form-data body that arrives in arbitrary pieces into text fields and spooled
 * files. feed() runs a state machine over pending_: it searches for a delimiter, passes the header
 * lines after it to startPart(), the data up to the next delimiter to emit(), and closes the part
 * with endPart(). Errors go through fail(), which ends the reading for good. The caller feeds
 * every piece, checks finish() and then calls handOver(); files not handed over are deleted with
 * the reader.
 */
#include "http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/text.h"

namespace hw::http {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && util::equalsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The parameters after the first ";" of a header value: name=value or name="quoted \" value".
std::vector<std::pair<std::string, std::string>> parameters(std::string_view v) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = v.find(';');
    while (i != std::string_view::npos && i < v.size()) {
        ++i;
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        size_t eq = v.find_first_of("=;", i);
        // A parameter without "=" is skipped: i moves to its ";", or to npos, which ends the loop.
        if (eq == std::string_view::npos || v[eq] == ';') {
            i = eq;
            continue;
        }
        std::string name;
        for (char c : trimBlanks(v.substr(i, eq - i))) name.push_back(lower(c));
        size_t j = eq + 1;
        while (j < v.size() && (v[j] == ' ' || v[j] == '\t')) ++j;
        std::string value;
        if (j < v.size() && v[j] == '"') {
            ++j;
            while (j < v.size() && v[j] != '"') {
                // A backslash stands for the character after it, so an escaped quote does not end
                // the value.
                if (v[j] == '\\' && j + 1 < v.size()) ++j;
                value.push_back(v[j++]);
            }
            // The search resumes at the closing quote, so a ";" inside the quotes stays data:
            // name="a;b" gives a;b.
            i = v.find(';', j);
        } else {
            size_t end = v.find(';', j);
            value = std::string(trimBlanks(v.substr(j, end == std::string_view::npos ? end : end - j)));
            i = end;
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    if (!startsWithNoCase(trimBlanks(contentType), "multipart/form-data")) return std::nullopt;
    for (auto& [name, value] : parameters(contentType)) {
        if (name != "boundary") continue;
        // At most 70 characters, none of them a line break (RFC 2046).
        if (value.empty() || value.size() > 70 || value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// search_ keeps iterators into delimiter_, so delimiter_ must be declared before it and stay
// unchanged for the reader's whole life.
MultipartReader::MultipartReader(std::string boundary, std::string spoolDir, Limits limits)
    : delimiter_("\r\n--" + boundary),
      search_(delimiter_.begin(), delimiter_.end()),
      spoolDir_(std::move(spoolDir)),
      limits_(limits),
      // The first delimiter may open the body without a line break before it.
      pending_("\r\n") {}

MultipartReader::~MultipartReader() {
    if (fd_ >= 0) ::close(fd_);
    // file_.path is set only while a file part is open, so this removes a half-written file;
    // finished ones are in files_.
    if (!file_.path.empty()) ::unlink(file_.path.c_str());
    for (const auto& f : files_) ::unlink(f.path.c_str());
}

int MultipartReader::fail(int status) {
    state_ = State::Failed;
    return status;
}

int MultipartReader::feed(std::string_view piece) {
    // Later calls get 400 whatever the first failure was, so the caller has to keep the first
    // status.
    if (state_ == State::Failed) return 400;
    if (state_ == State::Done) return 0;  // the epilogue is ignored
    pending_.append(piece);
    size_t at = 0;  // bytes of pending_ dealt with
    auto rest = [&] { return std::string_view(pending_).substr(at); };
    for (;;) {
        if (state_ == State::Preamble || state_ == State::PartData) {
            auto begin = pending_.cbegin() + static_cast<std::ptrdiff_t>(at);
            auto hit = std::search(begin, pending_.cend(), search_);
            if (hit == pending_.cend()) {
                // Everything but a possible start of the delimiter is data.
                size_t keep = std::min(rest().size(), delimiter_.size() - 1);
                // A delimiter may be cut between two pieces, so its length less one stays back.
                // With the boundary "abc" the delimiter has 7 bytes: of 100 bytes without a match,
                // 94 are passed on and 6 wait for the next piece.
                size_t sure = rest().size() - keep;
                if (state_ == State::PartData && sure > 0)
                    if (int st = emit(rest().substr(0, sure))) return st;
                at += sure;
                break;
            }
            size_t pos = static_cast<size_t>(hit - pending_.cbegin());
            // Bytes before the first delimiter belong to no part and are dropped.
            if (state_ == State::PartData) {
                if (int st = emit(std::string_view(pending_).substr(at, pos - at))) return st;
                if (int st = endPart()) return st;
            }
            at = pos + delimiter_.size();
            state_ = State::AfterDelimiter;
        } else if (state_ == State::AfterDelimiter) {
            // "--" closes the body; otherwise blanks may pad the line before its CRLF.
            std::string_view r = rest();
            if (r.size() >= 2 && r.substr(0, 2) == "--") {
                state_ = State::Done;
                at = pending_.size();
                break;
            }
            size_t n = 0;
            while (n < r.size() && (r[n] == ' ' || r[n] == '\t')) ++n;
            // The bound keeps an endless run of blanks from piling up in pending_.
            if (n > 256) return fail(400);
            // The line end has not arrived yet. Nothing is consumed, so the next call looks at
            // these bytes again; a single "-" waits here too.
            if (r.size() < n + 2) break;
            if (r.substr(n, 2) != "\r\n") return fail(400);
            at += n + 2;
            state_ = State::PartHead;
        } else if (state_ == State::PartHead) {
            std::string_view r = rest();
            // A part without header lines starts with the empty line itself. Then end is 0 and 2
            // bytes are consumed below, instead of the head plus 4.
            size_t end = r.substr(0, 2) == "\r\n" ? 0 : r.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                // The limit applies to an unfinished head as well, or one that never ends would
                // grow pending_ without bound.
                if (r.size() > limits_.partHead) return fail(400);
                break;
            }
            if (end > limits_.partHead) return fail(400);
            if (int st = startPart(r.substr(0, end))) return st;
            at += end == 0 ? 2 : end + 4;
            state_ = State::PartData;
        } else {
            break;
        }
    }
    // Handled bytes are removed once per call; the views taken in the loop point into pending_ and
    // need it unchanged until here.
    pending_.erase(0, at);
    return 0;
}

// Resets the per-part state and reads the header lines. A filename parameter, even an empty one,
// makes the part a file; other header lines are ignored, but a line without a colon is refused.
int MultipartReader::startPart(std::string_view head) {
    name_.clear();
    value_.clear();
    file_ = UploadedFile{};
    isFile_ = false;
    while (!head.empty()) {
        size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail(400);
        std::string_view field = trimBlanks(line.substr(0, colon));
        std::string_view value = trimBlanks(line.substr(colon + 1));
        // The length check turns the prefix test into a comparison of the whole name.
        if (field.size() == 19 && startsWithNoCase(field, "content-disposition")) {
            if (!startsWithNoCase(value, "form-data")) return fail(400);
            for (auto& [k, v] : parameters(value)) {
                if (k == "name") name_ = v;
                if (k == "filename") {
                    isFile_ = true;
                    file_.fileName = v;
                }
            }
        } else if (field.size() == 12 && startsWithNoCase(field, "content-type")) {
            file_.contentType = std::string(value);
        }
    }
    if (!isFile_) {
        // Names and values draw on one total across all text fields: a 10-byte name with a 90-byte
        // value uses 100 bytes of it.
        textBytes_ += name_.size();
        return textBytes_ > limits_.textBytes ? fail(413) : 0;
    }
    // files_ holds finished parts only, so with a limit of 16 the 17th file part is refused before
    // anything is created for it.
    if (files_.size() >= limits_.files) return fail(413);
    std::error_code ec;
    // The error code is not looked at: without the folder, mkostemp fails and the answer is 500.
    std::filesystem::create_directories(spoolDir_, ec);
    std::string templ = (std::filesystem::path(spoolDir_) / "upload-XXXXXX").string();
    // mkostemp overwrites the X characters in place, so afterwards templ is the path of the new
    // file.
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) return fail(500);
    file_.field = name_;
    // Set only once the file exists, because the destructor unlinks whatever path stands here.
    file_.path = templ;
    return 0;
}

int MultipartReader::emit(std::string_view data) {
    if (!isFile_) {
        textBytes_ += data.size();
        if (textBytes_ > limits_.textBytes) return fail(413);
        value_.append(data);
        return 0;
    }
    while (!data.empty()) {
        // write may take fewer bytes than offered, so the loop goes on with the remainder, and
        // size counts what was really written.
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(500);
        data.remove_prefix(static_cast<size_t>(n));
        file_.size += static_cast<uint64_t>(n);
    }
    return 0;
}

int MultipartReader::endPart() {
    if (!isFile_) {
        fields_.emplace_back(std::move(name_), std::move(value_));
        return 0;
    }
    // Some file systems report a failed write only at close, so its result counts. The file joins
    // files_ even then, which lets the destructor remove it.
    int rc = ::close(fd_);
    fd_ = -1;
    files_.push_back(std::move(file_));
    file_ = UploadedFile{};
    return rc == 0 ? 0 : fail(500);
}

int MultipartReader::finish() {
    return state_ == State::Done ? 0 : fail(400);
}

void MultipartReader::handOver(Request& req) {
    for (auto& f : fields_) req.formFields.push_back(std::move(f));
    for (auto& f : files_) req.files.push_back(std::move(f));
    // Emptying the list is what stops the destructor from deleting files that the request now
    // owns.
    fields_.clear();
    files_.clear();
}

}  // namespace hw::http
