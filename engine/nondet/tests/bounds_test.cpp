/*
 * Checks the arithmetic that picking rests on: counting the positions of a bound, building its
 * zero index, stepping an index forward and comparing an index with a bound. A bound is a 64-bit
 * count, a big count or a nested list of parts, and an index carries its own bound, so stepping
 * needs no second argument. The last two tests cover reading a plain vector by index and the big
 * integer operations.
 */
#include "nondet_test_support.hpp"

#include <optional>

namespace tavix::engine::nondet {
namespace {
using namespace test;

// A composite counts the product of its parts, so an empty one counts 1 and {2, 3, 4} counts 24. A
// count past 64 bits gives no value, yet a zero part still makes the product 0.
TEST(NondetCardinality, Table) {
    const std::pair<Bounds, std::optional<std::uint64_t>> cases[] = {
        {N(0), 0},
        {N(7), 7},
        {N(UINT64_MAX), UINT64_MAX},
        {pow2(63), std::uint64_t{1} << 63},
        {pow2(64), std::nullopt},
        {C({}), 1},
        {C({N(2), N(3), N(4)}), 24},
        {C({N(1), C({N(5), N(1)})}), 5},
        {C({N(1), N(UINT64_MAX), N(2)}), std::nullopt}, // overflow
        {C({pow2(64), N(1)}), std::nullopt},
        // A zero count anywhere wins over a factor too large to count.
        {C({pow2(64), C({N(3), N(0)})}), 0},
        {C({N(UINT64_MAX), N(UINT64_MAX), N(0)}), 0},
    };
    for (const auto& [bounds, expected] : cases) EXPECT_EQ(cardinality(bounds), expected) << bounds.text();
}

TEST(Indexes, ZeroIsNormalAndGivesItsBoundsBack) {
    const Bounds shapes[] = {N(3), pow2(64), pow2(130), C({}), C({N(2), C({pow2(70), N(1)})})};
    for (const Bounds& b : shapes) {
        const Indexes z = zero(b);
        EXPECT_EQ(bounds_of(z), b) << b.text();
        EXPECT_TRUE(same_bounds(z, b)) << b.text();
    }
    // A big bound that fits 64 bits stays small.
    EXPECT_EQ(zero(Bounds::large(BigUnsigned::from_u64(9))).shape(), Indexes::Shape::Normal);
    EXPECT_EQ(zero(pow2(64)).shape(), Indexes::Shape::Large);
}

TEST(Indexes, IncrementIsMixedRadixWithTheLastComponentFastest) {
    Indexes i = zero(C({N(2), N(3)}));
    EXPECT_EQ(pos(i), "[0, 0]");
    // The start is not in the list: six positions give five plain steps, and the sixth call sets
    // the index back to zero and returns true, which ends the loop.
    std::vector<std::string> seen;
    while (!wrapped_increment(i)) seen.push_back(pos(i));
    EXPECT_EQ(seen, (std::vector<std::string>{"[0, 1]", "[0, 2]", "[1, 0]", "[1, 1]", "[1, 2]"}));
    EXPECT_EQ(pos(i), "[0, 0]");
}

TEST(Indexes, IncrementEdgeShapes) {
    Indexes empty = zero(C({}));
    EXPECT_TRUE(wrapped_increment(empty));
    Indexes one = zero(N(1));
    EXPECT_TRUE(wrapped_increment(one));
    EXPECT_EQ(one.normal_index(), 0u);

    Indexes big = zero(pow2(64));
    EXPECT_FALSE(wrapped_increment(big));
    EXPECT_EQ(pos(big), "1");
    // Position 2^64 - 1 is the last one under this bound, so the step carries back to 0 while the
    // bound stays as it was.
    Indexes last = Indexes::large(BigUnsigned::pow2(64).minus_one(), BigUnsigned::pow2(64));
    EXPECT_TRUE(is_max(last));
    EXPECT_TRUE(wrapped_increment(last));
    EXPECT_EQ(pos(last), "0");
    EXPECT_TRUE(same_bounds(last, pow2(64)));
}

TEST(Indexes, IsMaxTable) {
    // Index 0 under a bound of 0 counts as the maximum, and so does the empty composite. Other
    // composites need the maximum in both parts: [0, 2] under {2, 3} can still step.
    const std::pair<Indexes, bool> cases[] = {
        {Indexes::normal(0, 0), true},
        {Indexes::normal(0, 1), true},
        {Indexes::normal(1, 3), false},
        {Indexes::normal(2, 3), true},
        {Indexes::large(BigUnsigned::pow2(64).minus_one(), BigUnsigned::pow2(64)), true},
        {Indexes::large(BigUnsigned::pow2(63), BigUnsigned::pow2(64)), false},
        {Indexes::composite({}), true},
        {Indexes::composite({Indexes::normal(1, 2), Indexes::normal(2, 3)}), true},
        {Indexes::composite({Indexes::normal(0, 2), Indexes::normal(2, 3)}), false},
    };
    for (const auto& [i, expected] : cases) EXPECT_EQ(is_max(i), expected) << i.text();
}

TEST(Indexes, SameBoundsTable) {
    const Indexes two_three = zero(C({N(2), N(3)}));
    EXPECT_TRUE(same_bounds(two_three, C({N(2), N(3)})));
    EXPECT_FALSE(same_bounds(two_three, C({N(3), N(2)})));
    EXPECT_FALSE(same_bounds(two_three, C({N(2), N(3), N(1)})));
    // Both sides count 6 positions, but a flat bound is another shape than a pair.
    EXPECT_FALSE(same_bounds(two_three, N(6)));
    EXPECT_FALSE(same_bounds(zero(N(4)), N(5)));
    EXPECT_FALSE(same_bounds(zero(pow2(64)), pow2(65)));
    EXPECT_FALSE(same_bounds(zero(N(4)), C({N(4)})));
}

TEST(ListDomain, BoundsAndPositions) {
    const std::vector<std::string> alternatives{"a", "b", "c"};
    EXPECT_EQ(Domain(alternatives).bounds()->text(), "3");
    EXPECT_EQ(at_indexes(alternatives, Indexes::normal(2, 3)), "c");
    EXPECT_EQ(panic_text([&] { (void)at_indexes(alternatives, zero(C({N(3)}))); }), "invalid vector index");
    // panic_text returns "no panic" when the call completes, so this asks for a panic at position
    // 3 of three elements without fixing its message.
    EXPECT_NE(panic_text([&] { (void)at_indexes(alternatives, Indexes::normal(3, 4)); }), "no panic");
}

TEST(NondetBigUnsigned, ArithmeticTheDrawsRelyOn) {
    const BigUnsigned two64 = BigUnsigned::pow2(64);
    EXPECT_EQ(two64.bit_length(), 65u);
    EXPECT_EQ(BigUnsigned().bit_length(), 0u);
    EXPECT_EQ(two64.minus_one(), BigUnsigned::from_u64(UINT64_MAX));
    EXPECT_EQ(BigUnsigned::from_u64(UINT64_MAX).plus_one(), two64);
    // 2^64 is -1 modulo 2^64 + 1, so 2^100 = 2^36 * 2^64 leaves -2^36, which wraps to the value
    // below.
    EXPECT_EQ(BigUnsigned::pow2(100).remainder(BigUnsigned::pow2(64).plus_one()).decimal(),
              "18446744004990074881"); // 2^64 + 1 - 2^36
    EXPECT_LT(BigUnsigned::from_u64(UINT64_MAX), two64);
    EXPECT_EQ(BigUnsigned().le_bytes(), std::vector<std::uint8_t>{0});
    EXPECT_EQ(BigUnsigned::from_le_bytes(two64.le_bytes()), two64);
}

} // namespace
} // namespace tavix::engine::nondet
