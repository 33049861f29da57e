/*
 * Looks up and edits the header fields, query parameters and uploaded files of a message by linear
 * scans over vectors that keep arrival order. The first match wins where a name occurs more than
 * once. Header names are compared without regard to case, while query and form field names must
 * match exactly.
 */
#include "http/message.h"

#include <algorithm>

#include "util/text.h"

namespace hw::http {

const std::string* Headers::find(std::string_view name) const {
    // The returned pointer reaches into fields_, so a later set, add or erase may leave it
    // dangling.
    for (const auto& f : fields_)
        if (util::equalsNoCase(f.name, name)) return &f.value;
    return nullptr;
}

std::string Headers::value(std::string_view name) const {
    const std::string* v = find(name);
    return v ? *v : std::string();
}

void Headers::set(std::string name, std::string value) {
    // Erasing first means the new field goes to the end of the list, not to the old one's place.
    erase(name);
    fields_.push_back({std::move(name), std::move(value)});
}

void Headers::add(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value)});
}

void Headers::erase(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return util::equalsNoCase(f.name, name); });
}

bool Request::hasQuery(std::string_view name) const {
    return std::any_of(query.begin(), query.end(), [&](const auto& kv) { return kv.first == name; });
}

std::string Request::queryValue(std::string_view name) const {
    for (const auto& [k, v] : query)
        if (k == name) return v;
    return "";
}

const UploadedFile* Request::file(std::string_view field) const {
    for (const auto& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

void Response::setContent(std::string content, std::string_view contentType) {
    body = std::move(content);
    headers.set("Content-Type", std::string(contentType));
}

}  // namespace hw::http
