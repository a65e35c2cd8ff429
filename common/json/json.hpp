#pragma once
// The one JSON document type of the code base and its text forms.
//
// Objects keep their members sorted by key in byte order (a key set twice keeps its last
// value); numbers keep their class: unsigned 64-bit, signed 64-bit or double.
#include "common/json/error.hpp"
#include "common/json/literal_forms.hpp"
#include "common/json/text_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::json {

using Json = nlohmann::json;

// Reads one JSON text; white space may follow the value, anything else is
// "trailing characters". Errors carry their line and column.
[[nodiscard]] std::expected<Json, Error> parse(std::string_view text,
                                               std::uint32_t nesting_limit = kDefaultNestingLimit);

// Reads one value at the reader's place (white space before it is skipped); what follows
// is left unread.
[[nodiscard]] std::expected<Json, Error> parse_value(TextReader& reader);

// Compact form: no white space between tokens.
std::string to_compact(const Json& value);

// Pretty form: two spaces per level, one member or element per line, ": " between key and
// value, "{}" and "[]" for empty containers, no final newline.
std::string to_pretty(const Json& value);

// Appends `s` as a JSON string literal (quotes included) with the writer's escapes.
void append_quoted(std::string& out, std::string_view s);

} // namespace tavix::json
