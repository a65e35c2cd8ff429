#include "actions_support.hpp"

#include "engine/evaluator/nested_sim.hpp"
#include "testing/ir_builder/step_that_may_not_fire.hpp"

namespace tavix::engine::evaluator::actions_test {
namespace {

// A counter x from a start chosen among 10, 20, 30, with the invariants and steps the tests
// combine into `tv::test` and `tv::testOnce` applications.
struct Counter {
    Counter() {
        b.module("m");
        b.var("x");
        b.def("init", OpQualifier::Action, [](B& b) {
            return b.app("assign",
                         {b.name("x"), b.app("oneOf", {b.app("Set", {b.integer(10), b.integer(20), b.integer(30)})})});
        });
        b.def("zero", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
        b.def("never", OpQualifier::Action, [](B& b) { return b.boolean(false); });
        b.def("step", OpQualifier::Action, [](B& b) {
            return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
        });
        b.def("below5", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(5)}); });
        b.def("holds", OpQualifier::Val, [](B& b) { return b.boolean(true); });
        // Noted, then x / (2 - x) < 100: fails when x reaches 2.
        b.def("divides", OpQualifier::Val, [](B& b) {
            return b.app("and", {b.app("tv::debug", {b.str("inv"), b.boolean(true)}),
                                 b.app("ilt", {b.app("idiv", {b.name("x"), b.app("isub", {b.integer(2), b.name("x")})}),
                                               b.integer(100)})});
        });
        b.def("number", OpQualifier::Val, [](B& b) { return b.name("x"); });
        last_trace = b.builtin("tv::lastTrace");
    }

    ir::TavixEx test(std::int64_t runs, std::int64_t steps, std::int64_t traces, const char* init, const char* step,
                     const char* inv) {
        return b.app("tv::test",
                     {b.integer(runs), b.integer(steps), b.integer(traces), b.name(init), b.name(step), b.name(inv)});
    }
    ir::TavixEx test_once(std::int64_t steps, const char* init, const char* step, const char* inv) {
        return b.app("tv::testOnce", {b.integer(steps), b.integer(1), b.name(init), b.name(step), b.name(inv)});
    }

    B b;
    ir::TavixEx last_trace;
};

std::vector<std::int64_t> xs(const std::vector<State>& trace) {
    std::vector<std::int64_t> out;
    for (const State& s : trace) out.push_back(s.value.fields().find("x")->int_value());
    return out;
}

TEST(NestedSim, TestOnceWithoutStepsChecksTheInitialStateOnly) {
    Counter spec;
    const ir::TavixEx e = spec.test_once(0, "zero", "step", "below5");
    Compiled c(spec.b, Picker::random(3));
    c.env.pending_diagnostics.push_back(DebugMessage{"old", I(1)});
    EXPECT_EQ(error_text(c.run(e)), "value \"ok\"");
    EXPECT_EQ(xs(c.env.trace), std::vector<std::int64_t>{0});
    EXPECT_TRUE(c.env.pending_diagnostics.empty());
    EXPECT_FALSE(c.storage().store_metadata);

    // tv::lastTrace gives the records of that trace.
    EXPECT_EQ(error_text(c.run(spec.last_trace)), "value List({ x: 0 })");
}

TEST(NestedSim, TheFirstViolationEndsTheTestWhenOneTraceIsWanted) {
    Counter spec;
    const ir::TavixEx e = spec.test(3, 10, 1, "zero", "step", "below5");
    Compiled c(spec.b);
    EXPECT_EQ(error_text(c.run(e)), "value \"violation\"");
    EXPECT_EQ(xs(c.env.trace), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(NestedSim, RunsOfEqualLengthLeaveTheLastOne) {
    Counter spec;
    const ir::TavixEx e = spec.test(4, 2, 1, "init", "step", "holds");
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        Compiled c(spec.b, Picker::random(seed));
        EXPECT_EQ(error_text(c.run(e)), "value \"ok\"");
        // Each run draws once, in its initial action: the fourth draw made the kept trace.
        Picker replay = Picker::random(seed);
        const Value starts = Value::set_of({I(10), I(20), I(30)});
        Value fourth;
        for (int run = 0; run < 4; ++run) fourth = *starts.at_indexes((*replay.pick(starts))->indexes());
        EXPECT_EQ(xs(c.env.trace),
                  (std::vector<std::int64_t>{fourth.int_value(), fourth.int_value() + 1, fourth.int_value() + 2}));
        EXPECT_EQ(c.env.picker.get_state(), seed + 4);
    }
}

TEST(NestedSim, StartsAndStops) {
    Counter spec;
    struct Row {
        ir::TavixEx expr;
        std::string want;
        std::vector<std::int64_t> trace;
    };
    std::vector<Row> rows;
    // A step that cannot be taken ends its run without a violation.
    rows.push_back({spec.test(3, 5, 2, "zero", "never", "holds"), "value \"ok\"", {0}});
    rows.push_back({spec.test(0, 5, 1, "zero", "step", "holds"), "value \"ok\"", {}});
    rows.push_back({spec.test_once(3, "zero", "step", "holds"), "value \"ok\"", {0, 1, 2, 3}});
    // Errors end the test with the failing run's states so far.
    rows.push_back({spec.test(3, 5, 1, "zero", "step", "divides"), "TVX503: Division by zero", {0, 1, 2}});
    // A panic inside a run becomes an error.
    rows.push_back({spec.test(3, 5, 1, "zero", "step", "number"), "TVX500: Expected boolean", {0}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        Compiled c(spec.b, Picker::random(11));
        EXPECT_EQ(error_text(c.run(row.expr)), row.want);
        EXPECT_EQ(xs(c.env.trace), row.trace);
    }
}

TEST(NestedSim, AnInitialActionThatCannotStartIsAViolation) {
    // Deliberately so: a run whose initial action is false ends the test with "violation", though
    // no invariant was checked; only the runs before it can be kept.
    Counter spec;
    const ir::TavixEx cannot_start = spec.test(3, 5, 1, "never", "step", "holds");
    Compiled c(spec.b);
    EXPECT_EQ(error_text(c.run(cannot_start)), "value \"violation\"");
    EXPECT_TRUE(c.env.trace.empty());
    EXPECT_EQ(error_text(c.run(spec.last_trace)), "value List()");
}

TEST(NestedSim, DiagnosticsOfTheFailingRunAreDropped) {
    Counter spec;
    const ir::TavixEx e = spec.test(1, 5, 1, "zero", "step", "divides");
    Compiled c(spec.b);
    c.env.verbosity = 3;
    EXPECT_EQ(error_text(c.run(e)), "TVX503: Division by zero");
    EXPECT_EQ(xs(c.env.trace), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(c.env.pending_diagnostics.empty());
    EXPECT_EQ(c.env.trace[1].diagnostics.size(), 1u) << "the states keep theirs";
}

TEST(NestedSim, OnlyRandomPickersCanRunATest) {
    Counter spec;
    const ir::TavixEx e = spec.test_once(1, "zero", "step", "holds");
    Compiled c(spec.b, Picker::backtracking());
    EXPECT_EQ(panic_text([&] { (void)c.run(e); }), "Cannot get state of a backtracking picker");
}

KeptTrace run(std::size_t states, bool violation, bool diagnostics = false, std::uint64_t seed = 0) {
    KeptTrace t;
    for (std::size_t i = 0; i < states; ++i) t.states.push_back(State{I(static_cast<std::int64_t>(i)), {}});
    if (diagnostics && states > 0) t.states.back().diagnostics.push_back(DebugMessage{"d", I(0)});
    t.seed = seed;
    t.violation = violation;
    return t;
}

std::string order(const std::vector<KeptTrace>& kept) {
    std::string out;
    for (const KeptTrace& t : kept)
        out += (t.violation ? "V" : "o") + std::to_string(t.states.size()) + std::to_string(t.seed) + " ";
    return out;
}

TEST(NestedSim, KeptTracesAreRankedBestFirst) {
    struct Row {
        std::vector<KeptTrace> runs; // inserted in this order
        std::uint8_t verbosity;
        std::size_t limit;
        std::string want; // kind, length, seed
    };
    std::vector<Row> rows;
    rows.push_back({{}, 2, 3, ""});
    {
        std::vector<KeptTrace> r;
        r.push_back(run(3, false, false, 1));
        r.push_back(run(5, false, false, 2));
        r.push_back(run(4, true, false, 3));
        r.push_back(run(2, true, false, 4));
        rows.push_back({std::move(r), 2, 10, "V24 V43 o52 o31 "});
    }
    {
        // Equal ranks: the newest goes before the last of them, so the last run stays first.
        std::vector<KeptTrace> r;
        for (std::uint64_t s = 1; s <= 3; ++s) r.push_back(run(3, false, false, s));
        rows.push_back({std::move(r), 2, 1, "o33 "});
    }
    {
        std::vector<KeptTrace> r;
        r.push_back(run(6, false, false, 1));
        r.push_back(run(2, false, true, 2));
        rows.push_back({std::move(r), 3, 2, "o22 o61 "});
    }
    {
        std::vector<KeptTrace> r;
        r.push_back(run(6, false, false, 1));
        r.push_back(run(2, false, true, 2));
        rows.push_back({std::move(r), 2, 2, "o61 o22 "});
    }
    for (Row& row : rows) {
        SCOPED_TRACE(row.want);
        std::vector<KeptTrace> kept;
        for (KeptTrace& t : row.runs) insert_kept_trace(kept, std::move(t), row.verbosity, row.limit);
        EXPECT_EQ(order(kept), row.want);
    }
}

// `y` from 0, `x` never assigned by the init; a step either writes `x` and then cannot fire, or
// counts `y` up leaving `x` unassigned; `y < 1` breaks in the second state of any run that counts.
TEST(NestedSim, ARunAfterAStepThatCouldNotFireKeepsNoneOfItsWrites) {
    B b;
    tavix::testing::ir::define_step_that_may_not_fire(b, tavix::testing::ir::count_y);
    b.def("low", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("y"), b.integer(1)}); });
    const ir::TavixEx e =
        b.app("tv::test", {b.integer(40), b.integer(3), b.integer(1), b.name("init"), b.name("step"), b.name("low")});
    std::size_t after_stuck = 0;
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
        SCOPED_TRACE(seed);
        Compiled c(b, Picker::random(seed));
        EXPECT_EQ(error_text(c.run(e)), "value \"violation\"");
        // The violating run is kept; it holds `y` alone, whatever the runs before it left.
        ASSERT_EQ(c.env.trace.size(), 2u);
        for (const State& s : c.env.trace) EXPECT_EQ(s.value.fields().find("x"), nullptr);
        // One draw per run: more than one means runs that ended on the stuck step came first.
        if (c.env.picker.get_state() > seed + 1) ++after_stuck;
    }
    EXPECT_GT(after_stuck, 0u);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
