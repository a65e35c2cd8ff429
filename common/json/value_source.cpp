/*
 * Reads a string or a boolean from the held value; on any other kind it returns an invalid-type
 * error and leaves `out` unchanged.
 */
#include "common/json/value_source.hpp"

namespace tavix::json {

Step ValueSource::string(std::string& out, std::string_view expected) {
    if (!v_.is_string()) return std::unexpected(invalid_type(unexpected(), expected));
    out = v_.get_ref<const std::string&>();
    return {};
}

Step ValueSource::boolean(bool& out, std::string_view expected) {
    if (!v_.is_boolean()) return std::unexpected(invalid_type(unexpected(), expected));
    out = v_.get<bool>();
    return {};
}

} // namespace tavix::json
