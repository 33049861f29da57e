#include "util/json_limits.h"

namespace hw::util {

namespace {

using json = nlohmann::json;

// The library's own tree builder with a depth count: a value nested too deeply stops the parse.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
    using Base = nlohmann::detail::json_sax_dom_parser<json>;

public:
    DepthLimitedBuilder(json& root, size_t maxDepth) : Base(root, false), max_(maxDepth) {}
    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

private:
    bool enter() { return ++depth_ <= max_; }
    size_t depth_ = 0;
    size_t max_;
};

}  // namespace

json parseLimited(std::string_view text, size_t maxDepth) {
    json root;
    DepthLimitedBuilder builder(root, maxDepth);
    bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    if (!ok || builder.is_errored()) return json(json::value_t::discarded);
    return root;
}

}  // namespace hw::util
