#pragma once
// The quoted debug form of a text, as error messages and value texts show it: quote and
// backslash escaped, \t \r \n \0 for those controls, \u{hex} for other characters that do not
// print, everything else unchanged. One routine for every message that quotes a text, so that a
// text reads the same wherever it is quoted.
#include <string>
#include <string_view>

namespace tavix {

enum class DebugForm {
    // UTF-8 aware: characters that show nothing or move text around (controls, invisible format
    // characters, separators) are escaped; bytes that are not UTF-8 show as \x{hh}.
    Text,
    // Byte by byte: the ASCII controls and DEL are escaped, every other byte passes as it is
    // (for texts already known to be UTF-8, whose non-ASCII characters stay readable).
    Bytes,
};

// Appends `text` with its escapes but without surrounding quotes.
void append_debug_escaped(std::string& out, std::string_view text, DebugForm form = DebugForm::Text);

// Appends `text` in double quotes with its escapes.
void append_debug_quoted(std::string& out, std::string_view text, DebugForm form = DebugForm::Text);

// `text` in double quotes with its escapes.
std::string debug_quoted(std::string_view text, DebugForm form = DebugForm::Text);

} // namespace tavix
