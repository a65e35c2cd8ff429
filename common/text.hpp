#pragma once
// Text helpers: UTF-8 validity and the lossy text form of byte strings such as paths.
#include <string>
#include <string_view>

namespace tavix {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD the way the
// WHATWG decoder does it (one replacement per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at bytes[0], or 0 when it is ill-formed.
// `maximal_subpart` gets the number of bytes that form one invalid unit.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* maximal_subpart = nullptr);

// The code point of one valid UTF-8 sequence (as utf8_sequence_length measured it).
char32_t utf8_code_point(std::string_view sequence);

} // namespace tavix
