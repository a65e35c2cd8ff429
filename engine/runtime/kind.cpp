/*
 * Answers a kind's printed name and its rank in the total order from one constant table, indexed
 * directly by the kind number. Both lookups are a single array read with no search, which holds
 * only while row i describes kind i; a compile-time check over the table enforces that.
 */
#include "engine/runtime/kind.hpp"

namespace tavix::engine::runtime {
namespace {

struct KindRow {
    Kind kind;
    std::string_view name;
    // Unrelated to the kind number: Int is number 0 with rank 1, Bool number 1 with rank 0.
    std::uint8_t order_rank;
};

// One row per kind, in kind-number order.
constexpr std::array<KindRow, kKindCount> kKinds{{
    {Kind::Int, "Int", 1},
    {Kind::Bool, "Bool", 0},
    {Kind::Str, "Str", 2},
    {Kind::Set, "Set", 7},
    {Kind::Tuple, "Tuple", 4},
    {Kind::Record, "Record", 6},
    {Kind::Map, "Map", 8},
    {Kind::List, "List", 5},
    {Kind::Lambda, "Lambda", 16},
    {Kind::Variant, "Variant", 3},
    {Kind::Interval, "Interval", 9},
    {Kind::CrossProduct, "CrossProduct", 10},
    {Kind::PowerSet, "PowerSet", 11},
    {Kind::MapSet, "MapSet", 12},
    {Kind::Permutations, "Permutations", 13},
    {Kind::InfiniteInt, "InfiniteInt", 14},
    {Kind::InfiniteNat, "InfiniteNat", 15},
}};

constexpr bool rows_in_kind_order() {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(rows_in_kind_order());

} // namespace

// The index is unchecked, so the kind must be a declared enumerator.
std::string_view kind_name(Kind k) noexcept {
    return kKinds[static_cast<std::size_t>(k)].name;
}

std::uint8_t order_rank(Kind k) noexcept {
    return kKinds[static_cast<std::size_t>(k)].order_rank;
}

} // namespace tavix::engine::runtime
