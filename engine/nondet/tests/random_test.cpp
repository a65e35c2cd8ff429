/*
 * Drives the random picker through a first pick and its retries, and checks which candidates come
 * out and how far the counter moves. A pick has three outcomes: an error from the domain, an empty
 * optional for a domain without elements, or a selection. The selection carries its index, the
 * attempts left and whether retries step in sequence or draw afresh, and it is moved into retry to
 * get the next one. Since the counter starts at the seed, its final value tells how many words
 * were drawn.
 */
#include "nondet_test_support.hpp"

#include "engine/runtime/values.hpp"

#include <set>

namespace tavix::engine::nondet {
namespace {
using namespace test;

constexpr PickSettings kDefaults{};

// Every candidate one pick offers, the first included, as positions.
std::vector<std::uint64_t> candidates(RandomPicker& picker, const Bounds& bounds, PickSettings settings = kDefaults) {
    std::vector<std::uint64_t> out;
    auto s = picker.pick(bounds, settings);
    EXPECT_TRUE(s.has_value());
    if (!s || !*s) return out;
    std::optional<RandomSelection> current = std::move(**s);
    while (current) {
        out.push_back(current->indexes.normal_index());
        current = picker.retry(std::move(*current));
    }
    return out;
}

TEST(RandomPicker, EmptyDomainGivesNothingAndKeepsTheCounter) {
    RandomPicker picker(77);
    for (const Bounds& b : {N(0), C({N(3), N(0)}), C({pow2(64), N(0)})}) {
        auto s = picker.pick(b, kDefaults);
        ASSERT_TRUE(s.has_value());
        EXPECT_FALSE(s->has_value()) << b.text();
    }
    // An empty domain is noticed before a word is drawn, so the seed is still the state, even
    // where a part of 2^64 stands before the zero.
    EXPECT_EQ(picker.state(), 77u);
}

TEST(RandomPicker, BoundsFailureComesBackUnchanged) {
    RandomPicker picker(1);
    const runtime::Value domain = runtime::Value::power_set(runtime::Value::infinite_int());
    // The power set of an infinite set has no usable bounds. That shows as an error in the outer
    // result, unlike an empty domain, which is a success holding nothing.
    auto s = picker.pick(domain, kDefaults);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().code(), "TVX501");
    EXPECT_EQ(picker.state(), 1u);
}

TEST(RandomPicker, SmallDomainIsARotationFromARandomStart) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        RandomPicker picker(seed);
        auto s = picker.pick(N(3), kDefaults);
        ASSERT_TRUE(s && *s);
        EXPECT_EQ((*s)->attempts, 3);
        EXPECT_TRUE((*s)->sequential);
        const std::uint64_t start = (*s)->indexes.normal_index();
        RandomPicker again(seed);
        // Retries step upward from the start and wrap at the bound: a start of 2 gives 2, 0, 1.
        // The second picker has the same seed, so it begins at the same start.
        EXPECT_EQ(candidates(again, N(3)), (std::vector<std::uint64_t>{start, (start + 1) % 3, (start + 2) % 3}));
        EXPECT_EQ(again.state(), seed + 1) << "sequential retries draw nothing";
    }
}

// The settings hold the attempt limit first and the sequential threshold second. Up to the
// threshold the attempts equal the domain's size, whatever the limit; above it they are the
// smaller of size and limit, so 5 elements under {100, 0} give 5 attempts without stepping.
TEST(RandomPicker, AttemptsAndSequentialByDomainSize) {
    struct Case {
        Bounds bounds;
        PickSettings settings;
        std::uint16_t attempts;
        bool sequential;
    };
    const Case cases[] = {
        {N(1), kDefaults, 1, true},
        {N(100), kDefaults, 100, true}, // the threshold is inclusive
        {N(101), kDefaults, 100, false},
        {N(1000), kDefaults, 100, false},
        {N(70000), kDefaults, 100, false},
        {pow2(64), kDefaults, 100, false},
        {C({N(10), N(10)}), kDefaults, 100, true},
        {N(5), {100, 0}, 5, false},
        {N(5), {3, 100}, 5, true}, // a sequential domain is stepped through whole
        {N(5), {0, 100}, 5, true},
        {N(5), {0, 0}, 0, false},
        {N(70000), {65535, 65535}, 65535, false},
    };
    for (const Case& c : cases) {
        RandomPicker picker(9);
        auto s = picker.pick(c.bounds, c.settings);
        ASSERT_TRUE(s && *s) << c.bounds.text();
        EXPECT_EQ((*s)->attempts, c.attempts) << c.bounds.text();
        EXPECT_EQ((*s)->sequential, c.sequential) << c.bounds.text();
    }
}

TEST(RandomPicker, LargeDomainRedrawsAtMostItsAttempts) {
    RandomPicker picker(123);
    const auto seen = candidates(picker, N(1000));
    EXPECT_EQ(seen.size(), 100u);
    // 123 + 100 = 223: the first pick and its 99 retries take one word each. Fresh draws may
    // repeat a position, so the list is not checked for duplicates.
    EXPECT_EQ(picker.state(), 223u) << "one fresh draw per candidate";
    for (std::uint64_t p : seen) EXPECT_LT(p, 1000u);
}

// The first candidate is handed out before attempts are looked at, so limits of 0 and 1 both end
// after one.
TEST(RandomPicker, OneCandidateWhenNeitherSettingAllowsMore) {
    RandomPicker picker(4);
    EXPECT_EQ(candidates(picker, N(5), {0, 0}).size(), 1u);
    EXPECT_EQ(candidates(picker, N(5), {1, 0}).size(), 1u);
}

TEST(RandomPicker, FindsTheOneSatisfyingElementWithinItsAttempts) {
    // Sequential domains are covered whole, so a body true for one element always finds it.
    for (std::uint64_t target : {0u, 17u, 49u}) {
        for (std::uint64_t seed = 0; seed < 25; ++seed) {
            RandomPicker picker(seed * 7919);
            auto s = picker.pick(N(50), kDefaults);
            ASSERT_TRUE(s && *s);
            std::optional<RandomSelection> current = std::move(**s);
            std::set<std::uint64_t> tried;
            while (current && current->indexes.normal_index() != target) {
                tried.insert(current->indexes.normal_index());
                current = picker.retry(std::move(*current));
            }
            ASSERT_TRUE(current.has_value()) << "seed " << seed << " target " << target;
            // The attempts still include the current candidate. After k retries they are 50 - k
            // and the set holds k positions; a repeated position would leave the set smaller and
            // the sum below 50.
            EXPECT_EQ(tried.size() + current->attempts, 50u) << "no candidate offered twice";
        }
    }
}

TEST(RandomPicker, EmptyCompositeHasOneSelection) {
    RandomPicker picker(0);
    auto s = picker.pick(C({}), kDefaults);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ(pos((*s)->indexes), "[]");
    // The empty composite counts one position, which the first pick has already used.
    EXPECT_FALSE(picker.retry(std::move(**s)));
}

TEST(RandomPicker, SameSeedSameDraws) {
    RandomPicker a(99), b(99);
    const Bounds shape = C({N(7), pow2(80), N(1000)});
    for (int k = 0; k < 5; ++k) {
        auto x = a.pick(shape, kDefaults);
        auto y = b.pick(shape, kDefaults);
        ASSERT_TRUE(x && *x && y && *y);
        EXPECT_EQ((*x)->indexes, (*y)->indexes);
    }
    EXPECT_EQ(a.state(), b.state());
}

TEST(RandomPicker, RetryOfALargeDomainKeepsItsBounds) {
    RandomPicker picker(5);
    auto s = picker.pick(pow2(64), kDefaults);
    ASSERT_TRUE(s && *s);
    auto next = picker.retry(std::move(**s));
    ASSERT_TRUE(next);
    EXPECT_TRUE(same_bounds(next->indexes, pow2(64)));
    EXPECT_EQ(next->attempts, 99);
    // 5 + 3 + 3 = 11: the pick and the retry each take three words for a bound of 2^64.
    EXPECT_EQ(picker.state(), 11u) << "three words per big draw";
}

} // namespace
} // namespace tavix::engine::nondet
