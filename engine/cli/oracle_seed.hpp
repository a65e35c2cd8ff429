#pragma once
// The recorded seed of an oracle run as oracle-replay-from-stdin reads it: "0x" or "0X" and
// hexadecimal digits, or decimal digits; one "+" allowed after the prefix or at the start.
#include "common/expected.hpp"

#include <cstdint>
#include <string_view>

namespace tavix::engine::cli {

// Errors: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
[[nodiscard]] Result<std::uint64_t> parse_seed(std::string_view text);

} // namespace tavix::engine::cli
