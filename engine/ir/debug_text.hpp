#pragma once
// The quoted debug form of a text, shared by the error record and by value text forms:
// quote and backslash escaped, \t \r \n \0 for those controls, \u{hex} for other characters
// that do not print, everything else (non-ASCII letters included) unchanged.
#include <string>
#include <string_view>

namespace tavix::engine::ir {

// Appends `text` with its escapes but without surrounding quotes.
void append_escaped(std::string& out, std::string_view text);

// Appends `text` in double quotes with its escapes.
void append_quoted(std::string& out, std::string_view text);

} // namespace tavix::engine::ir
