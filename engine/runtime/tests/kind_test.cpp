#include "engine/runtime/kind.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavix::engine::runtime {
namespace {

struct KindCase {
    Kind kind;
    std::uint64_t number; // fed first to every hash
    std::uint8_t rank;    // position in the total order
    std::string_view name;
};

// The two orders values keep, in one place: any change here is a change of hashes (and so of
// set orders and fingerprints) or of the canonical order.
const KindCase kKinds[] = {
    {Kind::Int, 0, 1, "Int"},
    {Kind::Bool, 1, 0, "Bool"},
    {Kind::Str, 2, 2, "Str"},
    {Kind::Set, 3, 7, "Set"},
    {Kind::Tuple, 4, 4, "Tuple"},
    {Kind::Record, 5, 6, "Record"},
    {Kind::Map, 6, 8, "Map"},
    {Kind::List, 7, 5, "List"},
    {Kind::Lambda, 8, 16, "Lambda"},
    {Kind::Variant, 9, 3, "Variant"},
    {Kind::Interval, 10, 9, "Interval"},
    {Kind::CrossProduct, 11, 10, "CrossProduct"},
    {Kind::PowerSet, 12, 11, "PowerSet"},
    {Kind::MapSet, 13, 12, "MapSet"},
    {Kind::Permutations, 14, 13, "Permutations"},
    {Kind::InfiniteInt, 15, 14, "InfiniteInt"},
    {Kind::InfiniteNat, 16, 15, "InfiniteNat"},
};

TEST(KindTable, NumbersRanksAndNames) {
    std::set<std::uint8_t> ranks;
    for (const auto& c : kKinds) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(kind_number(c.kind), c.number);
        EXPECT_EQ(order_rank(c.kind), c.rank);
        EXPECT_EQ(kind_name(c.kind), c.name);
        ranks.insert(c.rank);
    }
    EXPECT_EQ(ranks.size(), kKindCount);
    EXPECT_EQ(*ranks.rbegin(), kKindCount - 1);
}

TEST(KindTable, SetForms) {
    for (const auto& c : kKinds) {
        const bool finite = c.kind == Kind::Set || c.kind == Kind::Interval || c.kind == Kind::CrossProduct ||
                            c.kind == Kind::PowerSet || c.kind == Kind::MapSet || c.kind == Kind::Permutations;
        const bool infinite = c.kind == Kind::InfiniteInt || c.kind == Kind::InfiniteNat;
        EXPECT_EQ(is_finite_set_form(c.kind), finite) << c.name;
        EXPECT_EQ(is_infinite_set(c.kind), infinite) << c.name;
        EXPECT_EQ(is_set_form(c.kind), finite || infinite) << c.name;
    }
}

} // namespace
} // namespace tavix::engine::runtime
