#pragma once
// Random text for identifiers and one-time values, from the operating system's source.
#include "common/expected.hpp"

#include <cstddef>
#include <string>

namespace tavix::studio {

// 2n lowercase hexadecimal digits of n random bytes; "" for n = 0 without touching the
// source. Error: "no system randomness: {}".
Result<std::string> random_hex(std::size_t n);

// n bytes from the operating system's source; same error text.
Result<std::string> random_bytes(std::size_t n);

} // namespace tavix::studio
