#pragma once
// Unicode-aware trimming and counting of UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavix {

// The text without the characters Unicode classes as White_Space at either end. Ill-formed
// bytes are not white space and stay.
std::string trim_unicode_space(std::string_view text);

// The number of Unicode scalar values of UTF-8 text (an ill-formed byte counts as one).
std::size_t utf8_length(std::string_view text);

} // namespace tavix
