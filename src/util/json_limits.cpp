/*
 * Parses JSON text under a limit on nesting and on the number of values. parseLimited hands a
 * LimitedBuilder to the library's event parser, and each value is counted before its event goes on
 * to the library's own builder. A false answer ends the parse, and the part of the tree already
 * built is dropped for a discarded value.
 */
#include "util/json_limits.h"

namespace hw::util {

namespace {

using json = nlohmann::json;

// The library's own tree builder with a depth and a value count: a value nested too deeply, or one
// too many, stops the parse.
class LimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
    using Base = nlohmann::detail::json_sax_dom_parser<json>;

public:
    // The false turns exceptions off in the base, so a syntax error makes sax_parse return false
    // instead of throwing.
    LimitedBuilder(json& result, size_t maxDepth, size_t maxValues)
        : Base(result, false), maxDepth_(maxDepth), maxValues_(maxValues) {}
    // sax_parse is a template on the handler's type, so these functions take the place of the
    // base's without being virtual. Object keys go straight to the base and are not counted.
    bool null() { return count() && Base::null(); }
    bool boolean(bool v) { return count() && Base::boolean(v); }
    bool number_integer(json::number_integer_t v) { return count() && Base::number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return count() && Base::number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return count() && Base::number_float(v, s); }
    bool string(json::string_t& v) { return count() && Base::string(v); }
    bool binary(json::binary_t& v) { return count() && Base::binary(v); }
    // A container counts as a value and then as a level: [[1]] is three values and two levels.
    bool start_object(std::size_t n) { return count() && enter() && Base::start_object(n); }
    bool start_array(std::size_t n) { return count() && enter() && Base::start_array(n); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

private:
    bool enter() { return ++depth_ <= maxDepth_; }
    bool count() { return ++values_ <= maxValues_; }
    size_t depth_ = 0;
    size_t values_ = 0;
    size_t maxDepth_;
    size_t maxValues_;
};

}  // namespace

json parseLimited(std::string_view text, size_t maxDepth, size_t maxValues) {
    json root;
    LimitedBuilder builder(root, maxDepth, maxValues);
    // The last argument makes text after the first value an error.
    bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    if (!ok || builder.is_errored()) return json(json::value_t::discarded);
    return root;
}

}  // namespace hw::util
