/*
 * Copies a string or boolean out of the borrowed content, leaving `out` unwritten when the held
 * kind differs.
 */
#include "common/json/content_source.hpp"

namespace tavix::json {

Step ContentSource::string(std::string& out, std::string_view expected) {
    auto* s = std::get_if<std::string>(&c_.v);
    if (!s) return std::unexpected(invalid_type(unexpected(), expected));
    out = *s;
    return {};
}

Step ContentSource::boolean(bool& out, std::string_view expected) {
    // Nothing is converted: the number 1 or the string "true" gives an invalid-type error.
    auto* b = std::get_if<bool>(&c_.v);
    if (!b) return std::unexpected(invalid_type(unexpected(), expected));
    out = *b;
    return {};
}

} // namespace tavix::json
