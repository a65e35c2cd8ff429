#pragma once
// The seventeen kinds of a runtime value and the two orders over them that values use:
// the kind number (written first by every hash feed) and the rank of the total order.
// (The third order, the rank of trace values, belongs to the trace format.)
#include <array>
#include <cstdint>
#include <string_view>

namespace tavix::engine::runtime {

// The enumerator's value is the kind number fed to hashers.
enum class Kind : std::uint8_t {
    Int = 0,
    Bool = 1,
    Str = 2,
    Set = 3,
    Tuple = 4,
    Record = 5,
    Map = 6,
    List = 7,
    Lambda = 8,
    Variant = 9,
    Interval = 10,
    CrossProduct = 11,
    PowerSet = 12,
    MapSet = 13,
    Permutations = 14,
    InfiniteInt = 15,
    InfiniteNat = 16,
};

inline constexpr std::size_t kKindCount = 17;

constexpr std::uint64_t kind_number(Kind k) noexcept {
    return static_cast<std::uint64_t>(k);
}

// The kind's name as the debug form writes it.
std::string_view kind_name(Kind k) noexcept;

// Position of the kind in the total order of values of different kinds:
// Bool < Int < Str < Variant < Tuple < List < Record < Set < Map < Interval < CrossProduct
// < PowerSet < MapSet < Permutations < InfiniteInt < InfiniteNat < Lambda.
std::uint8_t order_rank(Kind k) noexcept;

// Set forms: the concrete set, the five finite lazy descriptions and the two infinite sets.
constexpr bool is_finite_set_form(Kind k) noexcept {
    return k == Kind::Set || (k >= Kind::Interval && k <= Kind::Permutations);
}
constexpr bool is_infinite_set(Kind k) noexcept {
    return k == Kind::InfiniteInt || k == Kind::InfiniteNat;
}
constexpr bool is_set_form(Kind k) noexcept {
    return is_finite_set_form(k) || is_infinite_set(k);
}

} // namespace tavix::engine::runtime
