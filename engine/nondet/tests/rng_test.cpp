/*
 * Checks the counter-based generator under the random picker. An output depends on the counter
 * alone, so the tests compute expected draws by calling the squares functions with the counter
 * values they expect. Choosing an index walks the bounds from the first part to the last, and
 * redrawing in place must use up the counter in the same way.
 */
#include "nondet_test_support.hpp"

#include <fmt/format.h>

namespace tavix::engine::nondet {
namespace {
using namespace test;

TEST(Rng, EveryDrawTakesOneCounterStepAndTheCounterSaturates) {
    Rng rng(41);
    EXPECT_EQ(rng.next_u64(), squares64(41));
    EXPECT_EQ(rng.next_u32(), squares32(42));
    EXPECT_EQ(rng.counter, 43u);

    // The counter stops at its maximum instead of wrapping to 0, so draws from there on repeat the
    // same word.
    Rng top(UINT64_MAX);
    const std::uint64_t first = top.next_u64();
    EXPECT_EQ(top.next_u64(), first);
    EXPECT_EQ(top.counter, UINT64_MAX);
}

TEST(Rng, OutputsDependOnTheCounter) {
    EXPECT_NE(squares64(0), squares64(1));
    EXPECT_NE(squares32(0), squares32(1));
    // The 64-bit output's high half is the 32-bit output; the low half mixes a fifth round.
    EXPECT_EQ(std::uint64_t{squares32(5)}, squares64(5) >> 32);
    EXPECT_NE(squares64(5) & 0xffffffffu, std::uint64_t{squares32(5)});
}

TEST(Rng, CompositesDrawFirstComponentFirst) {
    Rng rng(1000);
    const Indexes i = rng.choose_indexes(C({N(10), C({N(1000)}), N(1)}));
    EXPECT_EQ(pos(i), fmt::format("[{}, [{}], 0]", squares64(1000) % 10, squares64(1001) % 1000));
    // A part with a single position still takes a word, so three scalar parts move the counter
    // from 1000 to 1003.
    EXPECT_EQ(rng.counter, 1003u);
    EXPECT_TRUE(same_bounds(i, C({N(10), C({N(1000)}), N(1)})));
}

TEST(Rng, BoundOf2To64TakesThreeWordsAndStaysBig) {
    Rng rng(7);
    const Indexes i = rng.choose_indexes(pow2(64));
    EXPECT_EQ(rng.counter, 10u);
    ASSERT_EQ(i.shape(), Indexes::Shape::Large);
    EXPECT_TRUE(same_bounds(i, pow2(64)));
    // A 32-bit word of all ones counts as 0 in a big draw, and the expected value has to follow
    // that.
    auto word = [](std::uint64_t c) -> std::uint64_t { return squares32(c) == UINT32_MAX ? 0 : squares32(c); };
    // R = w0 + w1 * 2^32 + w2 * 2^64, so R mod 2^64 drops the third word.
    EXPECT_EQ(i.large_index(), BigUnsigned::from_u64(word(7) | (word(8) << 32)));
}

TEST(Rng, BigDrawsSpreadOverTheWholeBound) {
    Rng rng(3);
    bool above = false;
    for (int k = 0; k < 16; ++k) {
        // Under 2^70 about one position in 64 fits 64 bits, so a draw that filled just the low
        // words would leave the flag false.
        const Indexes i = rng.choose_indexes(pow2(70));
        EXPECT_LT(i.large_index(), BigUnsigned::pow2(70));
        above = above || !i.large_index().fits_u64();
    }
    EXPECT_TRUE(above);
}

TEST(Rng, RedrawInPlaceDrawsAsAFreshChoiceFromTheSameBounds) {
    const Bounds shape = C({N(10), pow2(64), C({pow2(100), N(3)}), C({})});
    Rng a(11), b(11);
    Indexes in_place = zero(shape);
    for (int k = 0; k < 8; ++k) {
        a.redraw(in_place);
        EXPECT_EQ(in_place, b.choose_indexes(shape));
    }
    EXPECT_EQ(a.counter, b.counter);
}

TEST(Rng, ThreadSeedsDiffer) {
    EXPECT_NE(thread_seed(), thread_seed());
}

} // namespace
} // namespace tavix::engine::nondet
