/*
 * Builds the finished error for each set that cannot be counted or enumerated, pairing a code with
 * a fixed or formatted message. Nothing is computed or tested here: the caller detects the
 * condition and passes the operands that led to it. Infinite sets use the unsupported code, and
 * all size failures share the overflow code, so only the message tells those apart.
 */
#include "engine/ir/value_errors.hpp"

#include "engine/ir/error_codes.hpp"

#include <fmt/format.h>

namespace tavix::engine::ir::errors {

TavixError infinite_int() {
    return TavixError::make(code::kUnsupported, "Infinite set Int is non-enumerable");
}
TavixError infinite_nat() {
    return TavixError::make(code::kUnsupported, "Infinite set Nat is non-enumerable");
}

TavixError overflow_interval() {
    return TavixError::make(code::kOverflow,
                            "Integer overflow in cardinality computation: interval exceeds the maximum supported size");
}
TavixError overflow_cross_product() {
    return TavixError::make(
        code::kOverflow,
        "Integer overflow in cardinality computation: cross product exceeds the maximum supported size");
}
// Takes the exponent because the size itself may not fit: an exponent of 64 gives "2^64", one more
// than a uint64_t can hold.
TavixError overflow_powerset(std::uint64_t exponent) {
    return TavixError::make(
        code::kOverflow,
        fmt::format("Integer overflow in cardinality computation: powerset size 2^{} exceeds the maximum "
                    "supported size",
                    exponent));
}
TavixError overflow_domain_size(std::uint64_t size) {
    return TavixError::make(
        code::kOverflow,
        fmt::format("Integer overflow in cardinality computation: domain set size {} exceeds the maximum "
                    "supported exponent size",
                    size));
}
TavixError overflow_base_size(std::uint64_t size) {
    return TavixError::make(
        code::kOverflow,
        fmt::format("Integer overflow in cardinality computation: base set size {} exceeds the maximum "
                    "supported exponent size",
                    size));
}
// Argument order matters, since both have one type and a swap would compile: base 10 and exponent
// 20 read "10^20".
TavixError overflow_map_set(std::uint64_t base, std::uint64_t exponent) {
    return TavixError::make(
        code::kOverflow,
        fmt::format("Integer overflow in cardinality computation: map set size {}^{} exceeds the maximum "
                    "supported size",
                    base, exponent));
}
// Reports n, not the product: 21! already exceeds 64 bits, while 20! still fits.
TavixError overflow_factorial(std::uint64_t n) {
    return TavixError::make(
        code::kOverflow,
        fmt::format("Integer overflow in cardinality computation: {}! exceeds the maximum supported size", n));
}
// Says "set enumeration" where the others say "cardinality computation", so the two stages stay
// distinguishable under one code.
TavixError overflow_map_set_enumeration() {
    return TavixError::make(code::kOverflow,
                            "Integer overflow in set enumeration: map set exceeds the maximum supported size");
}

} // namespace tavix::engine::ir::errors
