/*
 * Checks how a nondeterministic choice takes candidates from a set, tries a body on them and
 * records its pick. The first tests drive `eval_nondet_one_of` directly: the binding puts a
 * candidate in a shared cell, a hand-made body reads and logs it there, and the test compares the
 * answer, the log, the recorded pick and the picker's choice points. Two of them run the same rows
 * with fast paths on and off and demand equal text. The next group adds a replay guide that pins a
 * value or limits the search. The last group compiles small specifications and looks at the next
 * state and the trace. Picker and storage outlive a single `bind`, so tests replace or clear them
 * between bindings where it matters.
 */
#include "actions_support.hpp"

#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/hooks.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "testing/ir_builder/fixtures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tavix::engine::evaluator::actions_test {
namespace {

// ---- bindings with hand-made bodies -------------------------------------------------------

class NondetBinding : public HandMadeEnv {
protected:
    // `recorded()` looks "v" up with `at`, so the name is registered here before a test runs, and
    // metadata is switched on so that picks are stored at all.
    NondetBinding() {
        storage->store_metadata = true;
        storage->initialize_nondet_picks({Name("v")});
    }

    // A body that reads the bound value, remembers it and is true only for `wanted`.
    CompiledExpr body_true_for(std::optional<std::int64_t> wanted) {
        // The candidate is logged before the answer is given, so the length of `seen` is the
        // number of times the body ran. With no `wanted` the body is false for each candidate,
        // which forces a full search. The lambda shares the log with the fixture, so a test must
        // clear the vector, not replace the pointer.
        return from([cell = cell, seen = seen, wanted](Env&) -> EvalResult {
            const Value& v = **cell->slot;
            seen->push_back(v.int_value());
            return Value::boolean(wanted && v.int_value() == *wanted);
        });
    }

    // Builds a new binding on each call and evaluates it at once. What carries over from one call
    // to the next is the picker in `env`, the picks in `storage` and the log in `seen`.
    [[nodiscard]] EvalResult bind(Value set, CompiledExpr body) {
        return call(eval_nondet_one_of(konst(std::move(set)), std::move(body), cell, Name("v")), env);
    }

    std::optional<Value> recorded() const { return storage->nondet_picks.at(Name("v")); }

    // An explicit set of 0 to n - 1, not an interval: `range(3)` is {0, 1, 2}. The tests that want
    // the interval form use `Value::interval`, which includes both ends.
    static Value range(std::int64_t n) {
        std::vector<Value> elements;
        for (std::int64_t i = 0; i < n; ++i) elements.push_back(I(i));
        return Value::set_of(std::move(elements));
    }

    // Handed to both the binding and the body: the binding writes the candidate here and the body
    // reads it. A body built over another cell would not see the candidate.
    BindingCellRef cell = std::make_shared<BindingCell>();
    std::shared_ptr<std::vector<std::int64_t>> seen = std::make_shared<std::vector<std::int64_t>>();
};

// A hundred elements is as many as the draws a large set gets in the next test, yet here the one
// hit must turn up for each seed. That needs draws without repetition, which the comparison with a
// `std::set` of the log checks.
TEST_F(NondetBinding, ARandomPickFindsTheOnlySatisfyingElementOfASmallSet) {
    for (std::uint64_t seed = 0; seed < 30; ++seed) {
        env.picker = Picker::random(seed);
        seen->clear();
        EXPECT_EQ(error_text(bind(range(100), body_true_for(42))), "value true");
        // The search must stop at the hit, so 42 is the last value logged, however many were tried
        // before it.
        EXPECT_EQ(seen->back(), 42);
        EXPECT_EQ(std::set<std::int64_t>(seen->begin(), seen->end()).size(), seen->size()) << "no element twice";
        EXPECT_EQ(*recorded(), I(42));
        EXPECT_FALSE(cell->slot.has_value()) << "the cell is empty outside the body";
    }
}

TEST_F(NondetBinding, ALargeSetGetsAtMostTheAttemptBudgetOfDraws) {
    seen->clear();
    // After the budget, false means that no hit was found among the candidates drawn, not that the
    // set holds none. It is a plain false, not an error.
    EXPECT_EQ(error_text(bind(range(1000), body_true_for(std::nullopt))), "value false");
    EXPECT_EQ(seen->size(), 100u);
    EXPECT_EQ(*recorded(), I(seen->back())) << "the last candidate is recorded when every one fails";
}

TEST_F(NondetBinding, BacktrackingVisitsEveryElementOnceInSetOrder) {
    env.picker = Picker::backtracking();
    const Value set = range(7);
    EXPECT_EQ(error_text(bind(set, body_true_for(std::nullopt))), "value false");
    std::vector<std::int64_t> order;
    // The expected order is read from the set itself instead of being written as 0 to 6, so the
    // test holds whatever order the set keeps its elements in.
    for (const Value& v : set.elements()) order.push_back(v.int_value());
    EXPECT_EQ(*seen, order);
    EXPECT_EQ(*recorded(), I(order.back()));
}

// The backtracking picker hands out plain positions where they fit its word and indexes
// elsewhere; both give the set's elements in order.
TEST_F(NondetBinding, BacktrackingTakesIntervalsAndHugeDomainsInOrder) {
    env.picker = Picker::backtracking();
    EXPECT_EQ(error_text(bind(Value::interval(-2, 1), body_true_for(std::nullopt))), "value false");
    EXPECT_EQ(*seen, (std::vector<std::int64_t>{-2, -1, 0, 1}));
    seen->clear();
    // A fresh picker drops the interval's choice point, so that `get_choices` below lists just the
    // one made for the naturals.
    env.picker = Picker::backtracking();
    EXPECT_EQ(error_text(bind(Value::infinite_nat(), body_true_for(2))), "value true");
    EXPECT_EQ(*seen, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(*recorded(), I(2));
    // The candidates 0 and 1 fail and 2 holds, so the single choice point stands at 2. The domain
    // has no end, and the bound kept beside the position is 2^63.
    EXPECT_EQ(env.picker.get_choices(), (std::vector<Indexes>{Indexes::normal(2, std::uint64_t{1} << 63)}));
}

// A body that puts a picker of another kind in place leaves the choice's selection with the
// wrong picker: the internal fault of a selection of another form.
TEST_F(NondetBinding, ABodyThatReplacesTheBacktrackingPickerEndsInTheFormFault) {
    for (const Value& set : {range(3), Value::infinite_nat()}) {
        env.picker = Picker::backtracking();
        // The body returns false on purpose: true would end the search, while false makes the
        // binding go on with a selection that the new picker did not make.
        CompiledExpr body = from([](Env& e) -> EvalResult {
            e.picker = Picker::random(1);
            return Value::boolean(false);
        });
        // The starting text makes a run that does not panic fail the comparison below with a
        // readable message.
        std::string text = "no panic";
        try {
            (void)bind(set, body);
        } catch (const runtime::Panic& p) {
            text = p.text();
        }
        EXPECT_EQ(text, "internal error: entered unreachable code") << debug_text(set);
    }
}

TEST_F(NondetBinding, EmptySetsErrorsAndNonFalseResults) {
    // With no candidate the answer is false without the body being run, and there is nothing to
    // record, so the pick stays empty.
    EXPECT_EQ(error_text(bind(Value::set_of({}), body_true_for(1))), "value false");
    EXPECT_TRUE(seen->empty());
    EXPECT_FALSE(recorded().has_value());

    // Anything but false ends the search: another value, or an error.
    EXPECT_EQ(error_text(bind(range(3), konst(I(5)))), "value 5");
    EXPECT_EQ(error_text(bind(range(3), failing("TVX503", "Division by zero"))), "TVX503: Division by zero");

    // Drops whatever the bindings above recorded. Without this the last check could not tell an
    // old pick from one made for the domain that fails to evaluate.
    storage->clear_metadata();
    EXPECT_EQ(error_text(call(eval_nondet_one_of(failing("TVX501", "Infinite set Int is non-enumerable"),
                                                 body_true_for(1), cell, Name("v")),
                              env)),
              "TVX501: Infinite set Int is non-enumerable");
    EXPECT_FALSE(recorded().has_value());
}

// The nested evaluation writes its own candidate to the same cell, so the binding has to put the
// outer candidate back when it ends. If it simply emptied the cell, the outer body would read an
// empty slot after the nested call.
TEST_F(NondetBinding, ARecursiveUseFindsTheEnclosingCandidateAgain) {
    // The body evaluates the same binding once more, nested, before reading its own value.
    auto depth = std::make_shared<int>(0);
    // Made empty first, because the body must capture it before the binding that contains the body
    // exists. It is filled in below, before the first call.
    std::shared_ptr<CompiledExpr> self = std::make_shared<CompiledExpr>();
    CompiledExpr body = from([cell = cell, depth, self](Env& e) -> EvalResult {
        const std::int64_t mine = (**cell->slot).int_value();
        // The counter goes up before the nested call starts. The outer body sees 0 and recurses,
        // the nested one sees 1 and does not, so the recursion is one level deep.
        if ((*depth)++ == 0) (void)call(*self, e);
        EXPECT_EQ((**cell->slot).int_value(), mine);
        return Value::boolean(true);
    });
    *self = eval_nondet_one_of(konst(range(5)), body, cell, Name("v"));
    EXPECT_EQ(error_text(call(*self, env)), "value true");
    EXPECT_FALSE(cell->slot.has_value());
    // The arrow matters: this empties the shared `CompiledExpr` itself. Resetting the pointer
    // `self` would drop one owner and leave the loop alive.
    self->reset(); // the body holds the binding that holds the body
}

// A binding over a small range or a small set with the backtracking picker reads its
// candidates from the position or from a list it keeps: the candidates, their order, the
// answers, the recorded pick and the picker's choice points are those of the set's own lookup; a set
// held where it is built gives the same without its closure being evaluated.
TEST_F(NondetBinding, SmallDomainsPickWhatTheSetsOwnLookupPicks) {
    std::vector<Value> many;
    for (std::int64_t i = 0; i < 1500; ++i) many.push_back(I(i));
    const Value texts = Value::set_of({S("a"), S("b"), S("c"), S("d")});
    // 1500 elements is above the 1024 that the check at the end of `run` counts as small, so this
    // set must go through the general lookup in each mode.
    const Value large = Value::set_of(std::move(many));
    struct Row {
        const char* name;
        std::vector<Value> sets;            // bound one after another, each with a fresh step
        // Counted from 0 in the order the body is called, not by value: 2 means that the third
        // candidate tried holds. Empty means that none does.
        std::optional<std::size_t> true_at; // the body holds for the candidate at this place
        const char* body = "bool";          // "bool", "error" or "value"
        bool again = false;                 // after the first, step back and bind again
    };
    // The same set often enough in a row for its elements to be listed, then another one.
    std::vector<Value> again_and_again(70, texts);
    // The last set shares "a" with the 70 before it but has another size and other elements, so a
    // list kept for the earlier set would give wrong candidates here.
    again_and_again.push_back(Value::set_of({S("e"), S("a")}));
    // The rows cover hits, misses, errors, a result that is not a boolean, equal sets built apart
    // and stepping back. In the last row the first range has four values around `kInlineMax`, and
    // the hit is its third, `kInlineMax` + 1; the second range then checks that the same binding
    // copes with small integers again.
    const std::vector<Row> rows = {
        {"texts, the third holds", {texts}, 2},
        {"the same set again and again, then another", again_and_again, 1},
        {"a range, none holds", {Value::interval(-2, 1)}, std::nullopt},
        {"a set too large to keep", {large}, 1400},
        {"the same set twice, then an equal one", {texts, texts, Value::set_of({S("d"), S("c"), S("b"), S("a")})}, 3},
        {"a body that fails", {texts}, 1, "error"},
        {"a body that gives another value", {range(4)}, 0, "value"},
        {"stepping back to the next candidate", {texts}, 1, "bool", true},
        {"a range, stepping back", {Value::interval(5, 9)}, 2, "bool", true},
        {"a range past the inline integers",
         {Value::interval(Value::kInlineMax - 1, Value::kInlineMax + 2), Value::interval(-3, 0)},
         2},
    };
    // With the set held where it is built, its closure is not evaluated for a small set.
    enum class Mode { General, Small, Held };
    // Runs one row in one mode and returns all that can be observed as a single text: answers,
    // picks, numbers of choice points and the candidates in the order seen. Two modes agree
    // exactly when their texts are equal.
    const auto run = [&](const Row& row, Mode mode) {
        const runtime::ScopedFastPaths paths(runtime::FastPaths{.small_domains = mode != Mode::General});
        std::string out;
        auto seen_text = std::make_shared<std::vector<std::string>>();
        auto count = std::make_shared<std::size_t>(0);
        CompiledExpr body = from([cell = cell, seen_text, count, row](Env&) -> EvalResult {
            seen_text->push_back(runtime::display_text(**cell->slot));
            // The count goes up with each body call and is set back for each set, but not when the
            // binding is repeated after stepping back. For the range 5 to 9 with `true_at` 2, the
            // first binding tries 5 and 6 and takes 7; the second goes on with 8 and 9 at counts 3
            // and 4, so it answers false.
            const bool hit = row.true_at && (*count)++ == *row.true_at;
            if (!hit) return Value::boolean(false);
            if (std::string_view(row.body) == "error")
                return std::unexpected(ir::TavixError::make("TVX503", "Division by zero"));
            if (std::string_view(row.body) == "value") return I(7);
            return Value::boolean(true);
        });
        env.picker = Picker::backtracking();
        // One binding over whichever set is current, as a step's binding sees state after state.
        auto current = std::make_shared<Value>();
        // Holds the same value as `current`, but where the binding can look at it without calling
        // the closure. The binding is given this view in `Held` mode and no other.
        auto held = std::make_shared<std::optional<Value>>();
        auto evaluations = std::make_shared<std::size_t>(0);
        CompiledExpr binding = eval_nondet_one_of(
            from([current, evaluations](Env&) -> EvalResult {
                // Counts how often the set's closure runs, which is how `Held` mode is shown to do
                // without it.
                ++*evaluations;
                return *current;
            }),
            body, cell, Name("v"), mode == Mode::Held ? std::optional(detail::held_cell_peek(held)) : std::nullopt,
            nullptr);
        for (const Value& set : row.sets) {
            *count = 0;
            *current = set;
            *held = set;
            // Each set starts with no recorded pick, so the text below cannot show the pick of the
            // set before.
            storage->clear_metadata();
            out += error_text(call(binding, env));
            out += fmt::format(" picked {} choices {};", recorded() ? runtime::display_text(*recorded()) : "-",
                               env.picker.get_choices().size());
            if (row.again) {
                // Ends the step and goes back into it. The rows that ask for this have candidates
                // left after the hit, so stepping back must succeed, and the second binding
                // continues from the next one.
                env.picker.step_forward();
                EXPECT_TRUE(env.picker.step_back());
                out += error_text(call(binding, env));
                out += fmt::format(" then {};", recorded() ? runtime::display_text(*recorded()) : "-");
            }
            // Moves the picker on, so the next set gets a choice point of its own instead of
            // meeting this one again.
            env.picker.step_forward();
            EXPECT_FALSE(cell->slot.has_value());
        }
        out += fmt::format(" seen {}", fmt::join(*seen_text, " "));
        // An interval counts as small without being asked for its elements, and other sets count
        // up to 1024 elements. One larger set in a row is enough to drop the claim about the
        // closure.
        const bool all_small = std::all_of(row.sets.begin(), row.sets.end(), [](const Value& set) {
            return set.is(runtime::Kind::Interval) || set.elements().size() <= 1024;
        });
        if (mode == Mode::Held && all_small) {
            EXPECT_EQ(*evaluations, 0u);
        }
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The general lookup is the reference. The other two modes are compared with it and not
        // with written results, so a row needs no expected text.
        const std::string general = run(row, Mode::General);
        EXPECT_EQ(run(row, Mode::Small), general);
        EXPECT_EQ(run(row, Mode::Held), general);
    }
}

// A body that answers from the cell for some candidates: the binding passes over those it
// rejects, several at a time, and takes the one it accepts, without evaluating the body, and
// gives the same answers, picks and choice points as the binding that evaluates it for each.
struct GuardedBody {
    // `peek` and the call operator must give the same answer wherever `peek` gives one. Both test
    // `rejected` before `hit`, so a value found in both would be false either way.
    BindingCellRef cell;
    std::shared_ptr<std::vector<std::string>> seen;
    std::vector<Value> rejected; // the guard's false
    Value hit;                   // the body's true; anything else not rejected is false
    bool fails = false;          // the body fails at `hit` instead

    bool rejects(const Value& v) const { return std::find(rejected.begin(), rejected.end(), v) != rejected.end(); }
    // False for a rejected candidate, true for the hit unless the body fails there.
    Truth peek(Env&) const noexcept {
        // `Other` means that the guard cannot tell and the body has to be evaluated. An empty cell
        // gives no candidate to judge, so it is answered this way instead of being read.
        if (!cell->slot || !*cell->slot) return Truth::Other;
        if (rejects(**cell->slot)) return Truth::False;
        // With 0, 1 and 2 rejected and 3 as the hit, this gives false three times and then true,
        // while 4 would give `Other`. A body that fails at the hit also gives `Other`, because an
        // error can come from the evaluation alone.
        return **cell->slot == hit && !fails ? Truth::True : Truth::Other;
    }
    EvalResult operator()(Env&) const {
        const Value& v = **cell->slot;
        // What the guard answers, with nothing done.
        if (rejects(v)) return Value::boolean(false);
        if (v == hit && !fails) return Value::boolean(true);
        // Reached just for candidates that `peek` leaves open. The log is therefore the same
        // whether the binding used the guard or called the body for each candidate, and the two
        // runs can be compared by it.
        seen->push_back(runtime::display_text(v));
        if (v != hit) return Value::boolean(false);
        if (fails) return std::unexpected(ir::TavixError::make("TVX503", "Division by zero"));
        return Value::boolean(true);
    }
};

TEST_F(NondetBinding, ABodysLeadingGuardPassesOverTheCandidatesItRejects) {
    const Value texts = Value::set_of({S("a"), S("b"), S("c"), S("d"), S("e")});
    struct Row {
        const char* name;
        Value set;
        std::vector<Value> rejected;
        Value hit;
        bool fails = false;
        bool again = false; // step back after the first and bind again
    };
    // In the second row 0, 2 and 4 are rejected, 1 and 3 are evaluated and 5 is the hit, so the
    // log reads "1 3". In the row that steps back in a range, 0 is evaluated and 1 is taken; the
    // next binding has only the rejected 2, 3 and 4 left and ends false.
    const std::vector<Row> rows = {
        {"a run rejected, then the hit", Value::interval(0, 6), {I(0), I(1), I(2)}, I(3)},
        {"rejected and evaluated by turns", Value::interval(0, 6), {I(0), I(2), I(4)}, I(5)},
        {"every candidate rejected", Value::interval(-2, 2), {I(-2), I(-1), I(0), I(1), I(2)}, I(9)},
        {"the last ones rejected after a false", Value::interval(0, 4), {I(2), I(3), I(4)}, I(9)},
        {"a set of texts, stepping back past a rejected run", texts, {S("b"), S("c")}, S("a"), false, true},
        {"a range, stepping back past the rejected end", Value::interval(0, 4), {I(2), I(3), I(4)}, I(1), false, true},
        {"a body that fails after a rejected run", texts, {S("a"), S("b")}, S("c"), true},
    };
    // Writes out each choice point in full and not just their number, so that a run of candidates
    // passed over together must leave the picker at the same position as trying them singly.
    const auto choices = [this] {
        std::vector<std::string> texts;
        for (const Indexes& i : env.picker.get_choices()) texts.push_back(i.text());
        return fmt::format("{}", fmt::join(texts, " "));
    };
    const auto run = [&](const Row& row, bool guards) {
        const runtime::ScopedFastPaths paths(runtime::FastPaths{.leading_guards = guards});
        auto seen_text = std::make_shared<std::vector<std::string>>();
        // Both runs get the same body, guard included. Whether the guard is used depends on the
        // `leading_guards` switch alone.
        CompiledExpr body = make_compiled(GuardedBody{cell, seen_text, row.rejected, row.hit, row.fails});
        env.picker = Picker::backtracking();
        CompiledExpr binding = eval_nondet_one_of(konst(row.set), body, cell, Name("v"));
        storage->clear_metadata();
        std::string out = error_text(call(binding, env));
        out += fmt::format(" picked {} choices {};", recorded() ? runtime::display_text(*recorded()) : "-", choices());
        if (row.again) {
            env.picker.step_forward();
            // The result goes into the text instead of being asserted: whether a candidate is left
            // depends on the row, and what counts is that both runs agree.
            out += env.picker.step_back() ? " back " : " no step back ";
            out += error_text(call(binding, env));
            out +=
                fmt::format(" then {} choices {};", recorded() ? runtime::display_text(*recorded()) : "-", choices());
            env.picker.step_forward();
            out += env.picker.step_back() ? " back again" : " no step back";
        }
        EXPECT_FALSE(cell->slot.has_value());
        return out + fmt::format(" seen {}", fmt::join(*seen_text, " "));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(row, true), run(row, false));
    }
}

// ---- bindings under a replay guide ---------------------------------------------------------

class GuidedNondetBinding : public NondetBinding {
protected:
    // `guide` is declared below, but its initializer has run by the time this body does. The
    // environment shares the object, so a test sets pins and budgets through `guide` after the
    // fixture is built.
    GuidedNondetBinding() { env.replay_guide = guide; }
    std::shared_ptr<ReplayGuidance> guide = std::make_shared<ReplayGuidance>();
};

TEST_F(GuidedNondetBinding, APinnedValueInTheDomainIsBoundOnce) {
    guide->pins.emplace("v", I(2));
    // The body rejects the pinned value although four other elements remain. The choice still ends
    // there, since a pin stands for the value to replay and not for a first guess.
    EXPECT_EQ(error_text(bind(range(5), body_true_for(std::nullopt))), "value false");
    EXPECT_EQ(*seen, std::vector<std::int64_t>{2}) << "no retry";
    EXPECT_EQ(guide->stats.pinned, std::vector<std::string>{"v"});
    EXPECT_EQ(*recorded(), I(2));
}

TEST_F(GuidedNondetBinding, APinnedValueOutsideTheDomainIsRejected) {
    guide->pins.emplace("v", I(70));
    // The body would accept 70, so the answer false shows that the domain, 0 to 9, is checked
    // before the body gets its turn.
    EXPECT_EQ(error_text(bind(range(10), body_true_for(70))), "value false");
    EXPECT_TRUE(seen->empty());
    EXPECT_EQ(guide->stats.rejected_count, 1u);
    ASSERT_EQ(guide->stats.rejected_in.size(), 1u);
    EXPECT_EQ(guide->stats.rejected_in[0].first, "v");
    // `rfind` with position 0 tests for a prefix. The text describes the domain and gives its
    // size, so the checks pin those two parts and leave the listing between them open.
    EXPECT_EQ(guide->stats.rejected_in[0].second.rfind("a set of ", 0), 0u);
    EXPECT_NE(guide->stats.rejected_in[0].second.find("(10 in total)"), std::string::npos);
    EXPECT_FALSE(recorded().has_value());
}

TEST_F(GuidedNondetBinding, ALoggedConstructorNameResolvesToItsVariant) {
    // The pin is the text "B", which is not itself an element of the domain. The binding has to
    // find the variant of that name and bind the variant, not the text.
    guide->pins.emplace("v", S("B"));
    const Value a = Value::unit_variant(Name("A"));
    const Value b = Value::unit_variant(Name("B"));
    auto bound = std::make_shared<std::optional<Value>>();
    // Copies the value out while the body runs, as the cell is empty again once the binding
    // returns.
    CompiledExpr body = from([cell = cell, bound](Env&) -> EvalResult {
        *bound = **cell->slot;
        return Value::boolean(true);
    });
    EXPECT_EQ(error_text(bind(Value::set_of({a, b}), body)), "value true");
    ASSERT_TRUE(bound->has_value());
    EXPECT_EQ(**bound, b);
    EXPECT_EQ(guide->stats.pinned_count, 1u);
}

TEST_F(GuidedNondetBinding, MissingPicksSearchWithinTheBudgets) {
    struct Row {
        std::int64_t set_size;
        std::uint64_t per_pick;
        std::uint64_t step_budget;
        std::size_t bodies;
        bool per_pick_exceeded;
        bool step_exceeded;
        bool recorded;
    };
    // In the third row a budget of 0 stops the search before the first body, which counts as
    // exceeded. In the last row the step's budget of 2 runs out before the pick's 10: two bodies
    // run and just the step's flag is set. A search cut short by either budget records no pick.
    const std::vector<Row> rows = {
        // Three candidates fail while a fourth could follow: the budget stops the search.
        {5, 3, 100, 3, true, false, false},
        // The picker runs out first: no budget record, the last candidate is the pick.
        {3, 3, 100, 3, false, false, true},
        {3, 0, 100, 0, true, false, false},
        {5, 10, 2, 2, false, true, false},
    };
    for (const Row& row : rows) {
        // Names the row in a failure by one number: size 5 with a budget of 3 per pick shows as
        // 5003.
        SCOPED_TRACE(row.set_size * 1000 + static_cast<std::int64_t>(row.per_pick));
        // `explored` is compared with the bodies of a single row, so the statistics start anew for
        // each.
        guide->stats = GuidanceStats{};
        guide->per_pick_budget = row.per_pick;
        guide->step_budget = row.step_budget;
        storage->clear_metadata();
        seen->clear();
        EXPECT_EQ(error_text(bind(range(row.set_size), body_true_for(std::nullopt))), "value false");
        EXPECT_EQ(seen->size(), row.bodies);
        EXPECT_EQ(guide->stats.missing_pick, std::vector<std::string>{"v"});
        EXPECT_EQ(guide->stats.missing_pick_budget_exceeded.size(), row.per_pick_exceeded ? 1u : 0u);
        EXPECT_EQ(guide->stats.step_budget_exceeded, row.step_exceeded);
        EXPECT_EQ(guide->stats.explored, row.bodies);
        EXPECT_EQ(recorded().has_value(), row.recorded);
    }
}

// ---- specifications ------------------------------------------------------------------------

TEST(NondetChoice, TheChoiceFixtureStartsInEveryInitialStateUnderBacktracking) {
    const auto& fixtures = tavix::testing::ir::fixtures();
    auto it = std::find_if(fixtures.begin(), fixtures.end(), [](const auto& f) { return f.name == "choice"; });
    ASSERT_NE(it, fixtures.end());
    B b;
    tavix::testing::ir::ParsedSpec spec = it->build(b);
    Compiled c(b, Picker::backtracking());
    CompiledExpr init = c.compile(spec.init);

    // A multiset, so that an initial state reached twice makes the comparison fail instead of
    // vanishing as a duplicate.
    std::multiset<std::int64_t> starts;
    // Each round evaluates `init` under one set of choices. `step_forward` closes the round, and
    // `step_back` moves to the next choice or returns false when none is left, which ends the
    // loop.
    do {
        ASSERT_EQ(error_text(call(init, c.env)), "value true");
        // Makes the next state the current one; the value `init` assigned to x can be read with
        // `current` only after this.
        c.env.shift();
        starts.insert(c.current("x")->int_value());
        c.env.picker.step_forward();
    } while (c.env.picker.step_back());
    EXPECT_EQ(starts, (std::multiset<std::int64_t>{1, 2, 3}));
}

TEST(NondetChoice, ARandomPickFindsTheOnlySatisfyingElementAndRecordsIt) {
    B b;
    b.module("m");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) {
        return b.nondet(
            "v",
            [](B& b) {
                return b.app("to", {b.integer(1), b.integer(60)});
            },
            [](B& b) {
                return b.app("and",
                             {b.app("eq", {b.name("v"), b.integer(37)}), b.app("assign", {b.name("x"), b.name("v")})});
            });
    });
    const ir::TavixEx init = b.name("init");
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        // A new `Compiled` for each seed, so no assignment, pick or trace of one seed reaches the
        // next.
        Compiled c(b, Picker::random(seed));
        c.interpreter.var_storage->store_metadata = true;
        CompiledExpr f = c.compile(init);
        // Must follow `compile`, which gathers the names of the bindings it meets in
        // `nondet_names`. Read earlier, the set would not yet hold v.
        c.interpreter.var_storage->initialize_nondet_picks(c.interpreter.nondet_names);
        ASSERT_EQ(error_text(call(f, c.env)), "value true");
        EXPECT_EQ(*c.next("x"), I(37));
        c.env.shift();
        // The picks are looked up in the last record of the trace, next to the state, so `shift`
        // has to come first.
        const Value& record = c.env.trace.back().value;
        const Value* picks = record.fields().find("mbt::nondetPicks");
        ASSERT_NE(picks, nullptr);
        EXPECT_EQ(runtime::display_text(*picks), "{ v: Some(37) }");
    }
}

// step = nondet v = oneOf(Set(1, 2, 3)) in actionAny(A, B), where A needs v = 1 and B v = 2.
struct TwoAlternatives {
    TwoAlternatives() {
        b.module("m");
        b.var("x");
        b.var("y");
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "v",
                [](B& b) {
                    return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
                },
                [](B& b) {
                    // Builds `v = n and x' = v`. It refers to the builder by reference, which
                    // holds because both calls are made before this function returns.
                    auto needs = [&](std::int64_t n) {
                        return b.app("and", {b.app("eq", {b.name("v"), b.integer(n)}),
                                             b.app("assign", {b.name("x"), b.name("v")})});
                    };
                    return b.app("actionAny", {needs(1), needs(2)});
                });
        });
        step = b.name("step");
    }
    B b;
    ir::TavixEx step;
};

// The value 3 fits neither alternative, and 1 and 2 fit one each. With a single draw shared by
// both, some draws would leave no alternative true; here each seed must succeed, as an alternative
// searches the set for itself.
TEST(NondetChoice, EveryAlternativeOfAScopedActionAnyPicksItsBindingsAgain) {
    TwoAlternatives spec;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        Compiled c(spec.b, Picker::random(seed));
        EXPECT_EQ(error_text(c.run(spec.step)), "value true");
        const std::int64_t x = c.next("x")->int_value();
        EXPECT_TRUE(x == 1 || x == 2) << x;
    }
}

// The pieces of the next test's step, built in the order the step's nesting builds them.
ir::TavixEx b_of_a(B& b) {
    // With a = 1 this is {1, 11} and with a = 2 it is {2, 12}.
    return b.app("Set", {b.name("a"), b.app("iadd", {b.name("a"), b.integer(10)})});
}
ir::TavixEx b_is_100_or_y_is_1(B& b) {
    // b can be 1, 11, 2 or 12 and so never 100. This alternative fails for each choice, and the
    // step can succeed through the second one alone.
    ir::TavixEx first =
        b.app("and", {b.app("eq", {b.name("b"), b.integer(100)}), b.app("assign", {b.name("x"), b.name("b")})});
    return b.app("actionAny", {std::move(first), b.app("assign", {b.name("y"), b.integer(1)})});
}
ir::TavixEx choose_b(B& b) {
    return b.nondet("b", b_of_a, b_is_100_or_y_is_1);
}

TEST(NondetChoice, AnAlternativeBindsWhatItUsesAndWhatThoseUse) {
    // nondet a = oneOf(Set(1, 2)); nondet b = oneOf(Set(a, a + 10));
    // actionAny(b = 100 and x' = b, y' = 1): the first needs b and through it a; the second
    // needs neither, so its step picks nothing.
    B b;
    b.module("m");
    b.var("x");
    b.var("y");
    auto one_or_two = [](B& b) { return b.app("Set", {b.integer(1), b.integer(2)}); };
    b.def("step", OpQualifier::Action, [=](B& b) { return b.nondet("a", one_or_two, choose_b); });
    const ir::TavixEx step = b.name("step");
    Compiled c(b, Picker::backtracking());
    c.storage().store_metadata = true;
    CompiledExpr f = c.compile(step);
    EXPECT_EQ(c.interpreter.nondet_names, (std::unordered_set<Name>{Name("a"), Name("b")}));
    // Without an entry for a and b in the table the record could not show that neither was picked.
    c.storage().initialize_nondet_picks(c.interpreter.nondet_names);
    EXPECT_EQ(error_text(call(f, c.env)), "value true");
    EXPECT_FALSE(c.next("x").has_value());
    EXPECT_EQ(*c.next("y"), I(1));
    c.env.shift();
    // Both names must read `None`. If the failed alternative's tries of a and b left their picks
    // behind, they would show here.
    EXPECT_EQ(runtime::display_text(*c.env.trace.back().value.fields().find("mbt::nondetPicks")),
              runtime::display_text(Value::record_of(
                  {{Name("a"), Value::unit_variant(Name("None"))}, {Name("b"), Value::unit_variant(Name("None"))}})));
}

TEST(NondetChoice, AFalseAlternativeLeavesNoAssignmentBehind) {
    B b;
    b.module("m");
    b.var("x");
    b.var("y");
    b.def("step", OpQualifier::Action, [](B& b) {
        // The assignment comes first, so y' is already 5 when the conjunction turns false. It has
        // to be undone before the other alternative goes on.
        ir::TavixEx falls = b.app("and", {b.app("assign", {b.name("y"), b.integer(5)}), b.boolean(false)});
        return b.app("actionAny", {std::move(falls), b.app("assign", {b.name("x"), b.integer(1)})});
    });
    const ir::TavixEx step = b.name("step");
    Compiled c(b, Picker::backtracking());
    EXPECT_EQ(error_text(c.run(step)), "value true");
    EXPECT_EQ(*c.next("x"), I(1));
    EXPECT_FALSE(c.next("y").has_value());
}

TEST(NondetChoice, AReplayGuideSkipsAlternativesOfActionsItDoesNotAllow) {
    B b;
    b.module("m");
    b.var("x");
    b.var("y");
    b.def("A", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("y"), b.integer(1)}); });
    b.def("B", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(2)}); });
    b.def("step", OpQualifier::Action, [](B& b) { return b.app("actionAny", {b.name("A"), b.name("B")}); });
    const ir::TavixEx step = b.name("step");
    Compiled c(b, Picker::backtracking());
    auto guide = std::make_shared<ReplayGuidance>();
    // "A" stands first in `actionAny` and would succeed if evaluated, setting y' to 1. An empty y'
    // together with one pruned alternative shows that it was passed over by name.
    guide->allowed_actions = std::vector<std::string>{"B"};
    c.env.replay_guide = guide;
    EXPECT_EQ(error_text(c.run(step)), "value true");
    EXPECT_EQ(*c.next("x"), I(2));
    EXPECT_FALSE(c.next("y").has_value()) << "the pruned alternative was not evaluated";
    EXPECT_EQ(guide->stats.pruned, 1u);
    // The flag must be off again once the step is done, so that it does not affect what is
    // evaluated next in this environment.
    EXPECT_FALSE(c.env.guide_armed);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
