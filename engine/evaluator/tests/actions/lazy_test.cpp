/*
 * Exercises the operators that receive their arguments as unevaluated expressions and choose which
 * of them to run. Each test builds the arguments by hand, passes them with the fixture's `env` to
 * the compiled operator, and compares the outcome as text: a value, an error code with its
 * message, or a panic. What was evaluated shows in side effects, such as counters captured by the
 * argument closures, the next-state registers and `env.trace`. These live on between applications
 * within one test, so the order of its statements matters.
 */
#include "actions_support.hpp"

#include "engine/evaluator/builtins/builtins.hpp"

namespace tavix::engine::evaluator::actions_test {
namespace {

class LazyOps : public HandMadeEnv {
protected:
    [[nodiscard]] EvalResult apply(std::string_view op, std::vector<CompiledExpr> args) {
        return (*compile_lazy_op(op))(env, args);
    }
};

TEST_F(LazyOps, TableNamesAndUnknownNames) {
    for (const char* name :
         {"or", "and", "ite", "then", "reps", "oneOf", "expect", "implies", "actionAny", "actionAll", "matchVariant"}) {
        EXPECT_TRUE(is_lazy_op(name)) << name;
        EXPECT_EQ(compile_lazy_op(name), compile_lazy_op(name)) << "one shared object per name";
    }
    // Lookup is exact: `And` differs from `and` only in case and is still unknown. For such a name
    // is_lazy_op answers false, while compile_lazy_op panics.
    for (const char* name : {"next", "assign", "And", "", "iadd"}) {
        EXPECT_FALSE(is_lazy_op(name)) << name;
        EXPECT_EQ(panic_text([&] { compile_lazy_op(name); }), fmt::format("Unknown lazy op: {}", name));
    }
}

TEST_F(LazyOps, ShortCircuitLogic) {
    auto calls = std::make_shared<int>(0);
    struct Row {
        const char* op;
        std::vector<CompiledExpr> args;
        std::string want; // "value <debug>" or "CODE: message"
        int evaluated;    // of the counted argument
    };
    // A `failing` argument labelled "never" stands behind one that already decides the result, so
    // evaluating it would turn the wanted value into TVX503. `implies` hands back its second
    // argument unjudged when the first is true, which is why 5 comes out instead of a type panic.
    const std::vector<Row> rows = {
        {"and", {}, "value true", 0},
        {"or", {}, "value false", 0},
        {"and", {konst(T(false)), counted(T(true), calls)}, "value false", 0},
        {"and", {konst(T(false)), failing("TVX503", "never")}, "value false", 0},
        {"and", {counted(T(true), calls), konst(T(true))}, "value true", 1},
        {"and", {konst(T(true)), failing("TVX503", "boom")}, "TVX503: boom", 0},
        {"or", {konst(T(true)), failing("TVX503", "never")}, "value true", 0},
        {"or", {konst(T(false)), counted(T(false), calls)}, "value false", 1},
        {"implies", {konst(T(true)), konst(I(5))}, "value 5", 0},
        {"implies", {konst(T(false)), counted(I(5), calls)}, "value true", 0},
        {"implies", {failing("TVX502", "Variable x not set"), konst(T(true))}, "TVX502: Variable x not set", 0},
        {"ite", {konst(T(true)), konst(I(1)), counted(I(2), calls)}, "value 1", 0},
        {"ite", {konst(T(false)), counted(I(1), calls), konst(I(2))}, "value 2", 0},
    };
    // All rows share one counter, so it is zeroed for each; otherwise the single evaluation in the
    // fifth row would be counted again in the rows after it.
    for (const Row& row : rows) {
        *calls = 0;
        SCOPED_TRACE(row.want);
        EXPECT_EQ(error_text(apply(row.op, row.args)), row.want) << row.op;
        EXPECT_EQ(*calls, row.evaluated) << row.op;
    }
}

TEST_F(LazyOps, TypeConfusionAndMissingArgumentsPanic) {
    // Each call is made for the panic it raises, so its result is dropped.
    EXPECT_EQ(panic_text([&] { (void)apply("and", {konst(I(1))}); }), "Expected boolean");
    EXPECT_EQ(panic_text([&] { (void)apply("or", {konst(S("t"))}); }), "Expected boolean");
    EXPECT_EQ(panic_text([&] { (void)apply("ite", {konst(I(0)), konst(I(1)), konst(I(2))}); }), "Expected boolean");
    // The count is judged before the lambda: both arguments are wrong here, and the panic names
    // the integer.
    EXPECT_EQ(panic_text([&] { (void)apply("reps", {konst(T(true)), konst(I(0))}); }), "Expected integer");
    EXPECT_EQ(panic_text([&] { (void)apply("reps", {konst(I(1)), konst(I(0))}); }), "Expected lambda");
    EXPECT_EQ(panic_text([&] { (void)apply("matchVariant", {konst(I(1))}); }), "Expected variant");
    // Arguments are fetched by index when needed. With a true condition the absent else branch is
    // not touched; the false condition in the next check reaches for index 2 and panics.
    EXPECT_EQ(panic_text([&] { (void)apply("ite", {konst(T(true)), konst(I(1))}); }), "no panic");
    EXPECT_EQ(panic_text([&] {
                  (void)apply("ite", {konst(T(false)), konst(I(1))});
              }),
              "index out of bounds: the len is 2 but the index is 2");
    // Even with zero iterations the lambda is fetched, so a missing one panics.
    EXPECT_EQ(panic_text([&] { (void)apply("reps", {konst(I(0))}); }),
              "index out of bounds: the len is 1 but the index is 1");
    // The condition is fetched before the action's result is judged; otherwise this false action
    // would give TVX508.
    EXPECT_EQ(panic_text([&] { (void)apply("expect", {konst(T(false))}); }),
              "index out of bounds: the len is 1 but the index is 1");
}

TEST_F(LazyOps, ThenShiftsBeforeTheContinuation) {
    // The continuation reads x in the state the first action produced.
    VariableRegisterRef x = storage->vars.at("1");
    // The closure holds the register itself and reads it when called, so it sees whatever value
    // the shift has moved in by then.
    CompiledExpr read_x = from([x](Env&) -> EvalResult { return *x->value; });
    EvalResult r = apply("then", {assign("1", I(4)), read_x});
    EXPECT_EQ(error_text(r), "value 4");
    // One state was appended, by the shift between the two actions. The continuation's own step is
    // left for the caller to close.
    EXPECT_EQ(env.trace.size(), 1u);

    // A false first action stops before the shift, so the trace keeps its single state.
    EvalResult stopped = apply("then", {konst(T(false)), read_x});
    EXPECT_EQ(error_text(stopped),
              "TVX513: Cannot continue in `then` because the highlighted expression evaluated to false");
    EXPECT_TRUE(stopped.error().trace().empty());
    EXPECT_EQ(env.trace.size(), 1u);
}

TEST_F(LazyOps, RepsCallsTheLambdaPerIterationAndShiftsBetween) {
    struct Row {
        std::int64_t count;
        std::int64_t fails_at; // -1: never
        std::string want;
        std::vector<std::int64_t> seen;
        std::size_t shifts;
    };
    // Shifts fall between iterations, so three iterations give two and the last step stays open. A
    // negative count acts like zero. In the last row index 1 fails after one shift, and the
    // message counts from one, hence "#2".
    const std::vector<Row> rows = {
        {0, -1, "value true", {}, 0},
        {-3, -1, "value true", {}, 0},
        {3, -1, "value true", {0, 1, 2}, 2},
        {2, 1, "TVX513: Reps loop could not continue after iteration #2 evaluated to false", {0, 1}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        env.trace.clear();
        auto seen = std::make_shared<std::vector<std::int64_t>>();
        auto param = runtime::make_param_register();
        // `reps` puts the iteration index into the parameter's slot before each call. Indexes
        // start at 0, so a `fails_at` of -1 matches none of them.
        CompiledExpr body = from([param, seen, fails_at = row.fails_at](Env&) -> EvalResult {
            const std::int64_t i = param->slot->as_int();
            seen->push_back(i);
            return Value::boolean(i != fails_at);
        });
        EXPECT_EQ(error_text(apply("reps", {konst(I(row.count)), konst(Value::lambda(body, {param}))})), row.want);
        EXPECT_EQ(*seen, row.seen);
        EXPECT_EQ(env.trace.size(), row.shifts);
    }
}

TEST_F(LazyOps, OneOfPicksOnceWithoutRecording) {
    storage->store_metadata = true;
    EXPECT_EQ(error_text(apply("oneOf", {konst(Value::set_of({}))})), "TVX509: Applied oneOf on an empty set");
    // Read after the empty-set call, so the difference below belongs to the next pick alone. Even
    // a set with one element moves the picker's state on by one.
    const std::uint64_t before = env.picker.get_state();
    EXPECT_EQ(error_text(apply("oneOf", {konst(Value::set_of({I(9)}))})), "value 9");
    EXPECT_EQ(env.picker.get_state(), before + 1);
    EXPECT_TRUE(storage->nondet_picks.empty());
    // The picked integer depends on the picker, so only the six characters of "value " are
    // compared; the next check cuts its error down to the code in the same way.
    EXPECT_EQ(error_text(apply("oneOf", {konst(Value::infinite_int())})).substr(0, 6), "value ");
    // A bounds failure comes back as it is.
    EXPECT_EQ(error_text(apply("oneOf", {konst(Value::power_set(Value::infinite_nat()))})).substr(0, 6), "TVX501");
}

TEST_F(LazyOps, ExpectJudgesTheNextStateAndLeavesTheStepOpen) {
    storage->store_metadata = true;
    env.pending_diagnostics.push_back(DebugMessage{"before", I(1)});
    VariableRegisterRef x = storage->vars.at("1");
    // The condition reads the current register, not the next one, so it can hold only if `expect`
    // makes the action's assignment current while judging it. The test for an unset value comes
    // before the dereference.
    CompiledExpr x_is_4 = from([x](Env& e) -> EvalResult {
        e.pending_diagnostics.push_back(DebugMessage{"during", I(2)});
        return Value::boolean(x->value && *x->value == Value::integer(4));
    });
    CompiledExpr action = from([this](Env&) -> EvalResult {
        next("1").value = I(4);
        storage->assigned_sites.push_back(77);
        return Value::boolean(true);
    });

    EXPECT_EQ(error_text(apply("expect", {action, x_is_4})), "value true");
    // The shift made for the condition is undone, so no state remains in the trace.
    EXPECT_TRUE(env.trace.empty());
    ASSERT_TRUE(next("1").value.has_value());
    EXPECT_EQ(*next("1").value, I(4)) << "the action's assignment stays for the caller's shift";
    EXPECT_EQ(storage->assigned_sites, std::vector<IrId>{77});
    // Diagnostics are not rolled back with the state: the earlier message and the one added by the
    // condition both survive, in order.
    ASSERT_EQ(env.pending_diagnostics.size(), 2u);
    EXPECT_EQ(env.pending_diagnostics[0].label, "before");
    EXPECT_EQ(env.pending_diagnostics[1].label, "during");

    // A false action and a false condition share the code TVX508 and differ only in the message.
    EXPECT_EQ(error_text(apply("expect", {konst(T(false)), x_is_4})), "TVX508: Cannot continue to \"expect\"");
    EXPECT_EQ(error_text(apply("expect", {assign("1", I(5)), x_is_4})), "TVX508: Expect condition does not hold true");
    // Made for the panic it raises, so the result is dropped.
    EXPECT_EQ(panic_text([&] { (void)apply("expect", {konst(T(true)), konst(I(1))}); }), "Expected boolean");
}

TEST_F(LazyOps, ActionAllRollsBackOnTheFirstFalse) {
    storage->store_metadata = true;
    // The next value and the branch id are set beforehand so that rolling back means restoring
    // them: register 2 must return to 0 rather than become unset, and `branch_ids` must lose the 9
    // but keep the 3.
    next("2").value = I(0);
    storage->branch_ids = {3};
    auto third = std::make_shared<int>(0);
    CompiledExpr marks = from([this](Env&) -> EvalResult {
        storage->branch_ids.push_back(9);
        return Value::boolean(true);
    });
    EvalResult r = apply("actionAll", {assign("1", I(1)), marks, assign("2", I(2), false), counted(T(true), third)});
    EXPECT_EQ(error_text(r), "value false");
    EXPECT_FALSE(next("1").value.has_value());
    EXPECT_EQ(*next("2").value, I(0));
    EXPECT_EQ(storage->branch_ids, std::vector<IrId>{3});
    EXPECT_EQ(*third, 0);

    // With no actions nothing can fail, so the result is true, whereas an empty `actionAny` gives
    // false.
    EXPECT_EQ(error_text(apply("actionAll", {})), "value true");
    EXPECT_EQ(error_text(apply("actionAll", {assign("1", I(1)), assign("2", I(2))})), "value true");
    EXPECT_EQ(*next("1").value, I(1));
    EXPECT_EQ(*next("2").value, I(2));
}

TEST_F(LazyOps, ActionAnyTriesEachActionOnceFromARandomStart) {
    // Three actions of which only the second can succeed, under many seeds.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        env.picker = Picker::random(seed);
        // The action that succeeded under the previous seed left 1 here, and the closures expect
        // an unset value on entry.
        next("1").value.reset();
        auto tries = std::make_shared<std::vector<int>>();
        auto action = [&](int n, bool ok) {
            return from([this, tries, n, ok](Env& e) -> EvalResult {
                EXPECT_FALSE(e.guide_armed);
                EXPECT_FALSE(next("1").value.has_value()) << "each action starts from the snapshot";
                tries->push_back(n);
                next("1").value = I(n);
                return Value::boolean(ok);
            });
        };
        EvalResult r = apply("actionAny", {action(0, false), action(1, true), action(2, false)});
        EXPECT_EQ(error_text(r), "value true");
        EXPECT_LE(tries->size(), 3u);
        EXPECT_EQ(tries->back(), 1);
        // Tries go on from the random start and wrap around. Starting at 2 gives 2, 0, 1; starting
        // at 0 gives 0, 1; starting at 1 ends at once.
        for (std::size_t i = 1; i < tries->size(); ++i) EXPECT_EQ((*tries)[i], ((*tries)[i - 1] + 1) % 3);
        // Only the succeeding action's write is left; those of the failed tries were undone.
        EXPECT_EQ(*next("1").value, I(1));
    }
    EXPECT_EQ(error_text(apply("actionAny", {})), "value false");
    next("1").value.reset();
    EXPECT_EQ(error_text(apply("actionAny", {konst(T(false)), assign("1", I(3), false)})), "value false");
    EXPECT_FALSE(next("1").value.has_value());
    // Made for the panic it raises, so the result is dropped.
    EXPECT_EQ(panic_text([&] { (void)apply("actionAny", {konst(I(3))}); }), "Expected boolean");
}

TEST_F(LazyOps, ActionAnyUnderABacktrackingPickerTakesTheFirstInListOrder) {
    // With this picker the start is the head of the list: the false action is passed over, the
    // assignment succeeds, and the counted action is not reached.
    env.picker = Picker::backtracking();
    auto calls = std::make_shared<int>(0);
    EXPECT_EQ(error_text(apply("actionAny", {konst(T(false)), assign("1", I(1)), counted(T(true), calls)})),
              "value true");
    EXPECT_EQ(*next("1").value, I(1));
    EXPECT_EQ(*calls, 0);
}

TEST_F(LazyOps, MatchVariantTakesTheFirstMatchingPair) {
    // The handler returns its tag beside the payload it was given, so the result shows both which
    // pair was taken and what reached its parameter.
    auto handler = [](std::int64_t tag) {
        auto param = runtime::make_param_register();
        CompiledExpr body = from([param, tag](Env&) -> EvalResult {
            return Value::tuple_of({Value::integer(tag), *param->slot});
        });
        return konst(Value::lambda(body, {param}));
    };
    const Value some = Value::variant(Name("Some"), I(5));
    struct Row {
        std::vector<CompiledExpr> args;
        std::string want;
    };
    // After the variant come pairs of label and handler, tried in order, and "_" matches any
    // label. In the first row "None" is skipped and "Some" gives (2, 5). In the fourth the label
    // matches but has no handler, so the incomplete pair counts as no match.
    const std::vector<Row> rows = {
        {{konst(some), konst(S("None")), handler(1), konst(S("Some")), handler(2)}, "value (2, 5)"},
        {{konst(some), konst(S("_")), handler(1), konst(S("Some")), handler(2)}, "value (1, 5)"},
        {{konst(some), konst(S("None")), handler(1)}, "TVX505: No match for variant Some"},
        {{konst(some), konst(S("None")), handler(1), konst(S("Some"))}, "TVX505: No match for variant Some"},
        {{konst(some)}, "TVX505: No match for variant Some"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        EXPECT_EQ(error_text(apply("matchVariant", row.args)), row.want);
    }
    // Made for the panic it raises, so the result is dropped.
    EXPECT_EQ(panic_text([&] {
                  (void)apply("matchVariant", {konst(some), konst(I(1)), handler(1)});
              }),
              "Expected string");
    EXPECT_EQ(panic_text([&] {
                  (void)apply("matchVariant", {konst(some), konst(S("Some")), konst(I(1))});
              }),
              "Expected lambda");
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
