#pragma once
// The texts the value layer raises (runtime/set_ops.cpp, pick.cpp), and the operators that enumerate a set.
// Each text exists once, here and in the .cpp beside it: peers and reports compare them. A new
// text goes under its code's heading (error_codes.hpp lists the codes).
#include "engine/ir/tavix_error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavix::engine::ir::errors {

// TVX501
[[nodiscard]] TavixError infinite_int();
[[nodiscard]] TavixError infinite_nat();

// TVX601: set sizes.
[[nodiscard]] TavixError overflow_interval();
[[nodiscard]] TavixError overflow_cross_product();
[[nodiscard]] TavixError overflow_powerset(std::uint64_t exponent);
[[nodiscard]] TavixError overflow_domain_size(std::uint64_t size);
[[nodiscard]] TavixError overflow_base_size(std::uint64_t size);
[[nodiscard]] TavixError overflow_map_set(std::uint64_t base, std::uint64_t exponent);
[[nodiscard]] TavixError overflow_factorial(std::uint64_t n);
[[nodiscard]] TavixError overflow_map_set_enumeration();

} // namespace tavix::engine::ir::errors
