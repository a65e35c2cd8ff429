/*
 * Checks that a picker fed with recorded indexes gives them back in order, and that indexes
 * survive being archived. A pick compares the domain's bounds with the next recorded index: a
 * match answers with it and moves the position on, while a mismatch or a used-up recording gives
 * an empty result. Domain errors pass through and leave the position alone.
 */
#include "nondet_test_support.hpp"

#include "engine/runtime/values.hpp"

namespace tavix::engine::nondet {
namespace {
using namespace test;

TEST(ReplayingPicker, AnswersTheRecordingInOrderWhileBoundsMatch) {
    ReplayingPicker picker({Indexes::normal(2, 3), Indexes::composite({Indexes::normal(1, 2)})});
    auto first = picker.pick(N(3));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(pos((*first)->indexes), "2");
    // A domain of another size: nothing, and the recording does not move.
    auto other = picker.pick(C({N(3)}));
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->has_value());
    EXPECT_EQ(picker.position(), 1u);
    auto second = picker.pick(C({N(2)}));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(pos((*second)->indexes), "[1]");
    EXPECT_EQ(picker.answered().size(), 2u);
    // Used up.
    EXPECT_FALSE(picker.pick(N(3)).value());
}

TEST(ReplayingPicker, RetryNeverGivesAnotherValue) {
    ReplayingPicker picker({Indexes::normal(0, 3), Indexes::normal(1, 3)});
    auto s = picker.pick(N(3));
    ASSERT_TRUE(s && *s);
    // A retry gives nothing even though another entry with the same bounds is waiting; that one is
    // left for the next pick.
    EXPECT_FALSE(picker.retry(std::move(**s)));
    EXPECT_EQ(picker.position(), 1u);
}

TEST(ReplayingPicker, BoundsFailureComesBackAndPastTheEndAsksNothing) {
    const runtime::Value failing = runtime::Value::power_set(runtime::Value::infinite_int());
    ReplayingPicker picker({Indexes::normal(0, 3)});
    auto s = picker.pick(failing);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().code(), "TVX501");
    EXPECT_EQ(picker.position(), 0u);
    ReplayingPicker done;
    EXPECT_TRUE(done.pick(failing).has_value()) << "an empty recording never asks the domain";
}

TEST(ReplayingPicker, ReplaysARandomRunsPicksOnValues) {
    // The power set has far more than 2^64 elements, so the recorded composites mix a small part
    // with a big one.
    const runtime::Value domain = runtime::Value::cross_product(
        {runtime::Value::interval(1, 5), runtime::Value::power_set(runtime::Value::interval(0, 69))});
    RandomPicker random(31);
    std::vector<Indexes> recorded;
    std::vector<runtime::Value> picked;
    for (int k = 0; k < 4; ++k) {
        auto s = random.pick(domain);
        ASSERT_TRUE(s && *s);
        recorded.push_back((*s)->indexes);
        // Values are kept beside the indexes so that the replay is compared by the elements it
        // leads to, not just by position.
        picked.push_back(at_indexes(domain, (*s)->indexes).value());
    }
    ReplayingPicker replay(recorded);
    for (const runtime::Value& expected : picked) {
        auto s = replay.pick(domain);
        ASSERT_TRUE(s && *s);
        EXPECT_EQ(at_indexes(domain, (*s)->indexes).value(), expected);
    }
}

TEST(ArchivedIndexes, RoundTripsEveryForm) {
    const Indexes cases[] = {
        Indexes::normal(4, 9),
        scalar_index(BigUnsigned::pow2(64).minus_one(), BigUnsigned::pow2(64)),
        scalar_index(BigUnsigned(), BigUnsigned::pow2(100)),
        Indexes::composite({}),
        Indexes::composite({Indexes::normal(0, 1), Indexes::composite({scalar_index({}, BigUnsigned::pow2(65))})}),
    };
    for (const Indexes& i : cases) EXPECT_EQ(unarchive(archive(i)), i) << i.text();

    const auto big = archive(scalar_index(BigUnsigned(), BigUnsigned::pow2(64)));
    const auto& bytes = std::get<ArchivedIndexes::Big>(big.form);
    EXPECT_EQ(bytes.position, std::vector<std::uint8_t>{0});
    // Bytes run from the lowest up: 2^64 is eight zero bytes and then a 1. Zero keeps one byte
    // instead of an empty list.
    EXPECT_EQ(bytes.bound, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(ArchivedIndexes, BigFormThatFitsComesBackSmall) {
    const ArchivedIndexes archived{ArchivedIndexes::Big{{3}, {5}}};
    // Unarchiving picks the small form again when the bound fits 64 bits, so position 3 of 5
    // equals an index built directly.
    const Indexes i = unarchive(archived);
    EXPECT_EQ(i.shape(), Indexes::Shape::Normal);
    EXPECT_EQ(i, Indexes::normal(3, 5));
}

} // namespace
} // namespace tavix::engine::nondet
