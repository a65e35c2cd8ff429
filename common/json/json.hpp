#pragma once
// The one JSON document type of the code base and its text forms.
//
// Objects keep their members sorted by key in byte order (a key set twice keeps its last
// value); numbers keep their class: unsigned 64-bit, signed 64-bit or double.
#include "common/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::json {

using Json = nlohmann::json;

struct ParseError {
    std::string message;  // without position
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    // "message at line L column C"
    std::string to_string() const;
};

// Reads one JSON text; whitespace may follow the value, anything else is an error.
std::expected<Json, ParseError> parse(std::string_view text);

// Compact form: no whitespace between tokens.
std::string to_compact(const Json& value);

// Pretty form: two spaces per level, one member or element per line, ": " between key and
// value, "{}" and "[]" for empty containers, no final newline.
std::string to_pretty(const Json& value);

}  // namespace tavix::json
