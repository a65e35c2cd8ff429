#pragma once
// Unicode white space and the code points of UTF-8 text.
#include <cstddef>
#include <string_view>
#include <utility>

namespace tavix {

// The code point at the start of `bytes` (not empty) and its length; an ill-formed sequence
// gives U+FFFD with the length of its maximal invalid subpart.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);
// White space removed at the start, at the end, or at both ends; ill-formed bytes are not space.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

} // namespace tavix
