/*
 * Looks up one key of the argument object and converts its value strictly: text is not parsed as a
 * number, nor a number turned into text. The header's required and optional call find first, then
 * the convert specialization of the wanted type, which gives the value or an ArgError. A wrong
 * JSON type is worded "invalid type", while an integer outside the target's range is worded
 * "invalid value".
 */
#include "studio/core/commands/arg_reader.hpp"

#include <limits>

#include <fmt/format.h>

namespace tavix::studio::commands {
namespace {

// How a value is named in a type error: "integer `5`", "string \"x\"", "a sequence".
std::string unexpected_text(const json::Json& v) {
    switch (v.type()) {
    case json::Json::value_t::null:
        return "null";
    case json::Json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    // The JSON library keeps unsigned and signed integers as separate kinds, so each is fetched
    // with its own type; a parsed 5 comes through here and a parsed -1 through the next case.
    case json::Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::Json::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::Json::value_t::number_float:
        return fmt::format("floating point `{}`", json::to_compact(v));
    // The JSON writer supplies the quotes and escapes around the text.
    case json::Json::value_t::string:
        return "string " + json::to_compact(v);
    case json::Json::value_t::array:
        return "a sequence";
    case json::Json::value_t::object:
        return "a map";
    default:
        return "a value";
    }
}

} // namespace

// Arguments that are not an object act like an empty one: required reports the key as missing and
// optional gives none. A key that is present with null still returns a pointer. The pointer leads
// into object_, so it must not be used after bound() has freed owned arguments.
const json::Json* ArgReader::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
}

// Gives the binder access to the private error form, for values that convert but fail a later
// check, such as an unknown word.
ArgError ArgReader::invalid(std::string_view key, std::string_view reason) const {
    return error(key, reason);
}

// Key and reason are also kept apart from the full text, so a caller can word the failure anew
// without parsing it; required replaces the reason alone for a missing key.
ArgError ArgReader::error(std::string_view key, std::string_view reason) const {
    return ArgError{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason), std::string(key),
                    std::string(reason)};
}

// For example, 5 under `repoDir` of `imports_list` gives the reason "invalid type: integer `5`,
// expected a string".
ArgError ArgReader::type_error(std::string_view key, const json::Json& value, std::string_view expected) const {
    return error(key, fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected));
}

template <>
std::expected<std::string, ArgError> ArgReader::convert<std::string>(std::string_view key, const json::Json& v) const {
    if (!v.is_string()) return std::unexpected(type_error(key, v, "a string"));
    return v.get<std::string>();
}

template <> std::expected<bool, ArgError> ArgReader::convert<bool>(std::string_view key, const json::Json& v) const {
    if (!v.is_boolean()) return std::unexpected(type_error(key, v, "a boolean"));
    return v.get<bool>();
}

template <>
std::expected<double, ArgError> ArgReader::convert<double>(std::string_view key, const json::Json& v) const {
    // Integers count as numbers too, so 2 reads as 2.0, but the string "2" is refused.
    if (!v.is_number()) return std::unexpected(type_error(key, v, "f64"));
    return v.get<double>();
}

template <>
std::expected<std::uint64_t, ArgError> ArgReader::convert<std::uint64_t>(std::string_view key,
                                                                         const json::Json& v) const {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // is_number_integer also holds for unsigned values, so this test must follow the one above.
    // What reaches it is a signed integer such as -1; 1.5 goes on to the type error.
    if (v.is_number_integer())
        return std::unexpected(error(key, fmt::format("invalid value: {}, expected u64", unexpected_text(v))));
    return std::unexpected(type_error(key, v, "u64"));
}

template <>
std::expected<std::uint8_t, ArgError> ArgReader::convert<std::uint8_t>(std::string_view key,
                                                                       const json::Json& v) const {
    // The range is checked at full width before the cast, which would otherwise wrap 300 to 44.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint8_t>::max())
        return static_cast<std::uint8_t>(v.get<std::uint64_t>());
    // Catches both 256 and -1, since both are integers of the right type but outside 0 to 255.
    if (v.is_number_integer())
        return std::unexpected(error(key, fmt::format("invalid value: {}, expected u8", unexpected_text(v))));
    return std::unexpected(type_error(key, v, "u8"));
}

template <>
std::expected<std::uint32_t, ArgError> ArgReader::convert<std::uint32_t>(std::string_view key,
                                                                         const json::Json& v) const {
    // Same order as for u8: without the check 4294967296 would be cut to 0.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return std::unexpected(error(key, fmt::format("invalid value: {}, expected u32", unexpected_text(v))));
    return std::unexpected(type_error(key, v, "u32"));
}

template <>
std::expected<json::Json, ArgError> ArgReader::convert<json::Json>(std::string_view, const json::Json& v) const {
    // Accepts everything, null included. This is why required has its own "expected a value"
    // reason for a missing key of this type: converting null gives no error to borrow.
    return v;
}

template <>
std::expected<std::vector<std::string>, ArgError>
ArgReader::convert<std::vector<std::string>>(std::string_view key, const json::Json& v) const {
    if (!v.is_array()) return std::unexpected(type_error(key, v, "a sequence"));
    std::vector<std::string> out;
    for (const auto& element : v) {
        // The error names the list's key and describes the element, without its position: ["a", 5]
        // reports integer `5`. The first bad element fails the whole list.
        if (!element.is_string()) return std::unexpected(type_error(key, element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

template <>
std::expected<std::vector<json::Json>, ArgError>
ArgReader::convert<std::vector<json::Json>>(std::string_view key, const json::Json& v) const {
    if (!v.is_array()) return std::unexpected(type_error(key, v, "a sequence"));
    // Elements are copied unchecked, nulls included, and an empty array gives an empty vector.
    return std::vector<json::Json>(v.begin(), v.end());
}

} // namespace tavix::studio::commands
