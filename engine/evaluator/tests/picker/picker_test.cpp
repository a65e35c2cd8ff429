/*
 * Exercises the random, backtracking and replaying pickers, which choose from a domain by index. A
 * pick yields a selection whose indexes are handed to at_indexes to get the element. Backtracking
 * explores by picking, calling step_forward, then calling step_back, which prepares the next
 * alternative and returns false when none is left. A random picker is described by its state, a
 * counter that moves on with each draw, while a replaying picker answers from a recording.
 */
#include "engine/evaluator/picker.hpp"

#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace tavix::engine::evaluator {
namespace {

using runtime::Value;

// Returns "no panic" when f completes, so a table can state both outcomes in one column.
// Exceptions of other types pass through.
template <typename F> std::string panic_text(F&& f) {
    try {
        f();
    } catch (const runtime::Panic& p) {
        return p.text();
    }
    return "no panic";
}

Value ints(std::int64_t lo, std::int64_t hi) {
    return Value::interval(lo, hi);
}

// pick has two layers: the outer one fails when the domain has no usable bounds, the inner one is
// empty when there is no selection. The expectations do not stop the function, so call it only
// with domains where both layers hold a value.
Selection pick_one(Picker& picker, const Value& domain) {
    auto s = picker.pick(domain);
    EXPECT_TRUE(s.has_value());
    EXPECT_TRUE(s && s->has_value());
    return std::move(**s);
}

Picker make(Picker::Kind kind) {
    switch (kind) {
    case Picker::Kind::Random:
        return Picker::random(5);
    case Picker::Kind::Backtracking:
        return Picker::backtracking();
    case Picker::Kind::Replaying:
        // Leaves the switch for the final return, so the function returns a picker on each path.
        break;
    }
    return Picker::replaying({Indexes::normal(1, 3)});
}

TEST(Picker, OperationsAKindDoesNotHaveAreFatal) {
    using K = Picker::Kind;
    struct Case {
        const char* operation;
        std::function<void(Picker&)> run;
        K kind;
        const char* panic;
    };
    const auto choices = [](Picker& p) { (void)p.get_choices(); };
    const auto state = [](Picker& p) { (void)p.get_state(); };
    const auto forward = [](Picker& p) { p.step_forward(); };
    const auto back = [](Picker& p) { (void)p.step_back(); };
    const auto steal = [](Picker& p) { (void)p.steal(); };
    const auto normal = [](Picker& p) { (void)p.standard_normal(); };
    // Lists each operation against each kind. The two deterministic kinds share one panic text for
    // get_state and one for standard_normal, while steal is accepted by all three, even where it
    // has nothing to hand out.
    const Case cases[] = {
        {"get_choices", choices, K::Random, "Cannot get choices from random picker"},
        {"get_choices", choices, K::Backtracking, "no panic"},
        {"get_choices", choices, K::Replaying, "no panic"},
        {"get_state", state, K::Random, "no panic"},
        {"get_state", state, K::Backtracking, "Cannot get state of a backtracking picker"},
        {"get_state", state, K::Replaying, "Cannot get state of a backtracking picker"},
        {"step_forward", forward, K::Random, "Cannot step forward on a random picker"},
        {"step_forward", forward, K::Backtracking, "no panic"},
        {"step_forward", forward, K::Replaying, "no panic"},
        {"step_back", back, K::Random, "Cannot step back on a random picker"},
        {"step_back", back, K::Backtracking, "no panic"},
        {"step_back", back, K::Replaying, "no panic"},
        {"steal", steal, K::Random, "no panic"},
        {"steal", steal, K::Backtracking, "no panic"},
        {"steal", steal, K::Replaying, "no panic"},
        {"standard_normal", normal, K::Random, "no panic"},
        {"standard_normal", normal, K::Backtracking, "Cannot draw a random number from a deterministic picker"},
        {"standard_normal", normal, K::Replaying, "Cannot draw a random number from a deterministic picker"},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh picker, since an operation such as step_forward changes the state
        // a later row would see.
        Picker picker = make(c.kind);
        EXPECT_EQ(panic_text([&] { c.run(picker); }), c.panic)
            << c.operation << " on kind " << static_cast<int>(c.kind);
    }
}

TEST(Picker, RetryWithASelectionOfAnotherFormIsFatal) {
    Picker random = Picker::random(1);
    Picker backtracking = Picker::backtracking();
    // A selection must go back to a picker of the kind that made it. Both directions are tried,
    // each with a selection from the other picker.
    Selection from_backtracking = pick_one(backtracking, ints(1, 3));
    EXPECT_EQ(panic_text([&] { (void)random.retry(from_backtracking); }), "internal error: entered unreachable code");
    Selection from_random = pick_one(random, ints(1, 3));
    EXPECT_EQ(panic_text([&] { (void)backtracking.retry(from_random); }), "internal error: entered unreachable code");
}

TEST(Picker, KindsAndSelectionForms) {
    Picker random = Picker::random(3);
    Picker backtracking = Picker::backtracking();
    Picker replaying = Picker::replaying({Indexes::normal(2, 3)});
    EXPECT_EQ(random.kind(), Picker::Kind::Random);
    EXPECT_EQ(backtracking.kind(), Picker::Kind::Backtracking);
    EXPECT_EQ(replaying.kind(), Picker::Kind::Replaying);
    EXPECT_EQ(Picker::thread_random().kind(), Picker::Kind::Random);

    const Value domain = ints(10, 12);
    EXPECT_TRUE(std::holds_alternative<nondet::RandomSelection>(pick_one(random, domain).form));
    EXPECT_TRUE(std::holds_alternative<nondet::BacktrackingSelection>(pick_one(backtracking, domain).form));
    const Selection replayed = pick_one(replaying, domain);
    EXPECT_TRUE(std::holds_alternative<nondet::ReplayingSelection>(replayed.form));
    // The recording holds index 2 of 3, and counting from 10 at index 0 that is 12.
    EXPECT_EQ(domain.at_indexes(replayed.indexes()).value(), Value::integer(12));
}

TEST(Picker, BoundsFailureComesBackUnchanged) {
    // The subsets of an infinite set have no finite bound, so pick must return the error for each
    // kind, even for the replaying picker that already has a recorded index.
    const Value infinite = Value::power_set(Value::infinite_int());
    for (Picker picker : {Picker::random(8), Picker::backtracking(), Picker::replaying({Indexes::normal(0, 1)})}) {
        auto s = picker.pick(infinite);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().code(), "TVX501");
    }
}

TEST(Picker, ReplayingRetryGivesNothingAndAnswersOnlyWhatWasAsked) {
    std::vector<Indexes> recording;
    for (std::uint64_t i = 0; i < 5; ++i) recording.push_back(Indexes::normal(i, 5));
    Picker picker = Picker::replaying(recording);
    Selection first = pick_one(picker, ints(1, 5));
    EXPECT_FALSE(picker.retry(first)) << "a choice whose recorded value fails fails at once";
    (void)pick_one(picker, ints(1, 5));
    // Five choices were recorded but two were asked for, so two are reported. A replay has a
    // single path, which is why stepping back and stealing give nothing.
    EXPECT_EQ(picker.get_choices(), (std::vector<Indexes>{recording[0], recording[1]}));
    EXPECT_FALSE(picker.step_back());
    EXPECT_FALSE(picker.steal());
}

TEST(Picker, BacktrackingChoicesIncludeThoseBeyondThePosition) {
    Picker picker = Picker::backtracking();
    (void)pick_one(picker, ints(1, 2));
    (void)pick_one(picker, ints(1, 3));
    picker.step_forward();
    ASSERT_TRUE(picker.step_back());
    EXPECT_EQ(picker.as_backtracking()->position(), 0u);
    // step_back moves the latest choice that has alternatives left, so the second goes from 0 to 1
    // of 3 and the first stays at 0 of 2. Both are reported although the position is back at 0.
    EXPECT_EQ(picker.get_choices(), (std::vector<Indexes>{Indexes::normal(0, 2), Indexes::normal(1, 3)}));
}

TEST(Picker, ListsOfAlternativesArePickedByPosition) {
    const std::vector<std::string> alternatives{"send", "receive", "crash"};
    Picker picker = Picker::backtracking();
    std::vector<std::string> seen;
    // The body must run before step_back is asked, as the first path needs no backtracking. Each
    // round picks one alternative, and the loop ends after the third, when step_back returns
    // false.
    do {
        auto s = picker.pick(alternatives);
        ASSERT_TRUE(s && *s);
        seen.push_back(nondet::at_indexes(alternatives, (*s)->indexes()));
        picker.step_forward();
    } while (picker.step_back());
    EXPECT_EQ(seen, alternatives);
}

TEST(Picker, BacktrackingEnumeratesTheElementsOfACrossProduct) {
    const Value domain = Value::cross_product({ints(1, 2), Value::set_of({Value::str("a"), Value::str("b")})});
    Picker picker = Picker::backtracking();
    std::vector<Value> seen;
    do {
        seen.push_back(domain.at_indexes(pick_one(picker, domain).indexes()).value());
        picker.step_forward();
    } while (picker.step_back());
    // The size is checked first because the set comparison below hides repeats. Four visits and
    // four distinct elements together mean that each pair was visited once.
    ASSERT_EQ(seen.size(), 4u);
    std::vector<Value> expected;
    for (std::int64_t i : {1, 2})
        for (const char* t : {"a", "b"}) expected.push_back(Value::tuple_of({Value::integer(i), Value::str(t)}));
    EXPECT_EQ(Value::set_of(seen), Value::set_of(expected));
}

TEST(Picker, StealHandsOutABacktrackingPicker) {
    Picker picker = Picker::backtracking();
    (void)pick_one(picker, ints(1, 3));
    picker.step_forward();
    auto thief = picker.steal();
    ASSERT_TRUE(thief);
    EXPECT_EQ(thief->kind(), Picker::Kind::Backtracking);
    // The picker itself has taken index 0 of 3, so the thief starts with the next untried
    // alternative, index 1.
    EXPECT_EQ(thief->get_choices(), std::vector<Indexes>{Indexes::normal(1, 3)});
}

TEST(Picker, StandardNormalTakesTwoCounterSteps) {
    Picker picker = Picker::random(1000);
    const double x = picker.standard_normal();
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(picker.get_state(), 1002u);

    // The state is the seed: a picker made from it continues with the same draws.
    Picker again = Picker::random(picker.get_state());
    EXPECT_EQ(picker.standard_normal(), again.standard_normal());
    const Value domain = ints(0, 1'000'000);
    EXPECT_EQ(pick_one(picker, domain).indexes(), pick_one(again, domain).indexes());

    // One step below the maximum, two steps would overflow. The state must stop at UINT64_MAX and
    // stay there, not wrap round to a small number.
    Picker top = Picker::random(UINT64_MAX - 1);
    (void)top.standard_normal();
    EXPECT_EQ(top.get_state(), UINT64_MAX);
    (void)top.standard_normal();
    EXPECT_EQ(top.get_state(), UINT64_MAX);
}

TEST(Picker, StandardNormalHasMeanZeroAndVarianceOne) {
    Picker picker = Picker::random(42);
    // With 20000 draws the standard error is about 0.007 for the mean and 0.01 for the variance,
    // so the tolerance of 0.05 is wide. The mean square can stand for the variance because the
    // mean is near zero, and the fixed seed keeps the result repeatable.
    constexpr int kDraws = 20000;
    double sum = 0, squares = 0;
    for (int k = 0; k < kDraws; ++k) {
        const double x = picker.standard_normal();
        sum += x;
        squares += x * x;
    }
    EXPECT_NEAR(sum / kDraws, 0.0, 0.05);
    EXPECT_NEAR(squares / kDraws, 1.0, 0.05);
}

TEST(Picker, PowerSetOf64ElementsIsABigBoundOfThreeWords) {
    // There are 2^64 subsets, one more than the largest 64-bit value, so the index needs the Large
    // shape. The draw advances the state by three, from 50 to 53.
    const Value domain = Value::power_set(ints(1, 64));
    Picker picker = Picker::random(50);
    const Selection s = pick_one(picker, domain);
    EXPECT_EQ(s.indexes().shape(), Indexes::Shape::Large);
    EXPECT_EQ(picker.get_state(), 53u);
    const Value subset = domain.at_indexes(s.indexes()).value();
    EXPECT_TRUE(subset.is(runtime::Kind::Set));
    EXPECT_LE(subset.elements().size(), 64u);
}

TEST(Picker, RandomRetryUsesThePickersOwnGenerator) {
    Picker picker = Picker::random(17);
    const Value domain = ints(1, 1000);
    Selection s = pick_one(picker, domain);
    const std::uint64_t after_pick = picker.get_state();
    auto next = picker.retry(s);
    ASSERT_TRUE(next);
    // A retry makes a fresh draw from the picker, so its state moves one step on from where the
    // pick left it.
    EXPECT_EQ(picker.get_state(), after_pick + 1);
}

} // namespace
} // namespace tavix::engine::evaluator
