#pragma once
// The quoted debug form of a text that the error record and the value texts share: the common
// debug form (common/debug_text.hpp), UTF-8 aware.
#include "common/debug_text.hpp"

#include <string>
#include <string_view>

namespace tavix::engine::ir {

// Appends `text` with its escapes but without surrounding quotes.
inline void append_escaped(std::string& out, std::string_view text) {
    append_debug_escaped(out, text, DebugForm::Text);
}

// Appends `text` in double quotes with its escapes.
inline void append_quoted(std::string& out, std::string_view text) {
    append_debug_quoted(out, text, DebugForm::Text);
}

} // namespace tavix::engine::ir
