/*
 * Runs whole simulations of tiny hand-built specs and checks the verdict, the kept traces, the
 * counts and the errors they report. `Walk` builds the definitions once, and its `spec` picks an
 * init, a step, invariants and observations from them by name. `config` fixes the seed, and
 * `simulate` runs the pair in an environment of its own, so two runs share nothing but what the
 * config points to, its stop flag. Most expectations hold whichever values the seed draws, because
 * they rest on the bounds of the walk rather than on one path.
 */
#include "engine/simulator/simulation_run.hpp"

#include "engine/evaluator/storage.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavix::engine::simulator {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

// x starts at 0; `tick` adds 1 or 2 (chosen); `stuck` cannot fire; `broken` divides by 0.
struct Walk {
    Walk() {
        b.module("m");
        b.var("x");
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
        b.def("never", OpQualifier::Action, [](B& b) { return b.boolean(false); });
        // After n steps x lies between n and 2n. Ten steps therefore end in 10 to 20, so `below3`
        // breaks in every full-length sample and `below100` in none; the tests below count on
        // both.
        b.def("tick", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "d",
                [](B& b) {
                    return b.app("Set", {b.integer(1), b.integer(2)});
                },
                [](B& b) {
                    return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.name("d")})});
                });
        });
        b.def("stuck", OpQualifier::Action, [](B& b) { return b.boolean(false); });
        b.def("broken", OpQualifier::Action, [](B& b) {
            return b.app("ilt", {b.app("idiv", {b.integer(1), b.integer(0)}), b.integer(0)});
        });
        // `bound` is captured by value because the inner lambda makes the literal from it, while
        // the inner `b` is the builder handed to the definition and hides the member of that name.
        auto below = [this](const char* name, std::int64_t bound) {
            b.def(name, OpQualifier::Val, [bound](B& b) { return b.app("ilt", {b.name("x"), b.integer(bound)}); });
        };
        below("below3", 3);
        below("below100", 100);
        // Over the integers x > 1 is x >= 2, hence the bound one lower than the name; `atLeast3`
        // is written the same way.
        b.def("atLeast2", OpQualifier::Val, [](B& b) { return b.app("igt", {b.name("x"), b.integer(1)}); });
        b.def("atLeast3", OpQualifier::Val, [](B& b) { return b.app("igt", {b.name("x"), b.integer(2)}); });
        b.def("zero", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(0)}); });
        b.def("failing", OpQualifier::Val, [](B& b) {
            return b.app("ilt", {b.app("idiv", {b.integer(1), b.integer(0)}), b.integer(0)});
        });
        // An integer where an invariant is wanted: the error test uses it to get "Expected
        // boolean".
        b.def("number", OpQualifier::Val, [](B& b) { return b.name("x"); });
        // `spec` finds definitions only through `refs`, and `at` throws for a name it does not
        // hold, so a new definition has to be listed here as well.
        for (const char* n : {"init", "never", "tick", "stuck", "broken", "below3", "below100", "atLeast2", "atLeast3",
                              "zero", "failing", "number"})
            refs.emplace(n, b.name(n));
    }

    // Invariants and observations keep the order given here, and results name them by that
    // position: with {"below100", "below3"} a broken `below3` is reported as index 1.
    ParsedTavix spec(const char* init, const char* step, const std::vector<std::string>& invariants,
                     const std::vector<std::string>& observations = {}) const {
        ParsedTavix p;
        p.init = refs.at(init);
        p.step = refs.at(step);
        for (const auto& n : invariants) p.invariants.push_back(refs.at(n));
        for (const auto& n : observations) p.observations.push_back(refs.at(n));
        p.table = b.table();
        return p;
    }

    B b;
    std::map<std::string, ir::TavixEx> refs;
};

SimulationConfig config(std::size_t samples, std::size_t nsteps, std::size_t traces) {
    SimulationConfig c;
    // The error test expects this same number back as the seed of the failing first sample, so the
    // two change together.
    c.seed = 11;
    c.samples = samples;
    c.nsteps = nsteps;
    c.traces = traces;
    return c;
}

// Each call makes new storage and a new environment, so a repeated run can agree with an earlier
// one only through its config. `drawn`, where given, is raised by one each time the run calls the
// hook at a sample's start.
auto simulate(const ParsedTavix& spec, const SimulationConfig& c, std::size_t* drawn = nullptr) {
    Env env(std::make_shared<evaluator::Storage>(), 0);
    return run_simulation(spec, env, c, [drawn] {
        if (drawn) ++*drawn;
    });
}

// Reads `x` out of each state's record and dereferences what `find` returns, so it suits only
// specs whose init assigns `x`. The states of `write_then_stuck` have no `x` and are compared
// whole, through `values`.
std::vector<std::int64_t> xs(const std::vector<State>& states) {
    std::vector<std::int64_t> out;
    for (const State& s : states) out.push_back(s.value.as_record().find("x")->as_int());
    return out;
}

std::vector<runtime::Value> values(const std::vector<State>& states) {
    std::vector<runtime::Value> out;
    for (const State& s : states) out.push_back(s.value);
    return out;
}

TEST(SimulationRun, WithoutStepsEverySampleIsTheInitialState) {
    Walk w;
    std::size_t drawn = 0;
    // The step would fail with a division by zero if it were evaluated even once, so a result at
    // all shows that zero steps means the step is left alone. Four samples are drawn but only two
    // traces are kept.
    auto r = simulate(w.spec("init", "broken", {"below3"}), config(4, 0, 2), &drawn);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(r->result);
    EXPECT_EQ(r->samples, 4u);
    EXPECT_EQ(drawn, 4u);
    ASSERT_EQ(r->best_traces.size(), 2u);
    for (const auto& t : r->best_traces) EXPECT_EQ(xs(t.states), std::vector<std::int64_t>{0});
    // The fields are average, longest and shortest length, counted in states: the initial state
    // alone has length 1.
    EXPECT_EQ(r->trace_statistics, (TraceStatistics{1.0, 1, 1}));
}

TEST(SimulationRun, NoSamplesGiveAnEmptyTrueResult) {
    Walk w;
    auto r = simulate(w.spec("init", "tick", {"below3"}, {"zero"}), config(0, 5, 1));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->result);
    EXPECT_EQ(r->samples, 0u);
    EXPECT_TRUE(r->best_traces.empty());
    // `zero` holds in the initial state, yet its count is 0 because no sample got that far; the
    // list still has one entry per observation.
    EXPECT_EQ(r->observation_counts, std::vector<std::uint64_t>{0});
    EXPECT_EQ(r->trace_statistics, (TraceStatistics{}));
}

TEST(SimulationRun, AnInitThatCannotFireEndsTheRunFalse) {
    Walk w;
    auto r = simulate(w.spec("never", "tick", {"below3"}), config(5, 5, 1));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->result);
    // The sample that could not start is counted, although it leaves no trace and no length in the
    // statistics.
    EXPECT_EQ(r->samples, 1u);
    EXPECT_TRUE(r->best_traces.empty());
    EXPECT_TRUE(r->violated_invariants.empty());
    EXPECT_EQ(r->trace_statistics, (TraceStatistics{}));
}

TEST(SimulationRun, AViolationEndsTheRunAtItsLimit) {
    Walk w;
    for (std::size_t slots : {0u, 1u}) { // no slots count as one
        // One violation fills the single slot, so the run ends after 1 of its 50 samples. Before
        // the violating step x is at most 2, so the last state holds 3 or 4.
        auto r = simulate(w.spec("init", "tick", {"below100", "below3"}), config(50, 10, slots));
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->result);
        EXPECT_EQ(r->samples, 1u);
        ASSERT_EQ(r->best_traces.size(), 1u);
        EXPECT_TRUE(r->best_traces[0].violation);
        EXPECT_GE(xs(r->best_traces[0].states).back(), 3);
        EXPECT_EQ(r->violated_invariants, std::vector<std::size_t>{1});
    }
}

TEST(SimulationRun, ViolationsBelowTheLimitRankFirstAndTheRunGoesOn) {
    Walk w;
    // All five samples break `below3`, but eight slots put the limit out of reach, so every sample
    // is drawn and each keeps its trace.
    auto r = simulate(w.spec("init", "tick", {"below3"}), config(5, 10, 8));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->result);
    EXPECT_EQ(r->samples, 5u);
    EXPECT_EQ(r->best_traces.size(), 5u);
    EXPECT_TRUE(r->violated_invariants.empty()); // the samples were used up
}

TEST(SimulationRun, AStoppingObservationEndsEveryRun) {
    Walk w;
    SimulationConfig c = config(5, 10, 3);
    // The indexes are out of order on purpose: `zero`, at index 1, holds in the initial state,
    // where `atLeast2` does not, so the run reports 1 alone and the counts are {0, 1}.
    c.stopping.indexes = {1, 0};
    auto r = simulate(w.spec("init", "tick", {"below100"}, {"atLeast2", "zero"}), c);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->result);
    EXPECT_EQ(r->samples, 1u);
    EXPECT_TRUE(c.stopping.stop->load());
    ASSERT_EQ(r->best_traces.size(), 1u);
    EXPECT_EQ(xs(r->best_traces[0].states), std::vector<std::int64_t>{0}); // "zero" holds at once
    EXPECT_EQ(r->stopped_by_observations, std::vector<std::size_t>{1});
    EXPECT_EQ(r->observation_counts, (std::vector<std::uint64_t>{0, 1}));

    // With the flag already set no sample is drawn.
    std::size_t drawn = 0;
    // The same config is passed again: its flag is held through a pointer, so it is still set from
    // the run above.
    auto again = simulate(w.spec("init", "tick", {"below100"}, {"atLeast2", "zero"}), c, &drawn);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->samples, 0u);
    EXPECT_EQ(drawn, 0u);
}

TEST(SimulationRun, AStoppingObservationAfterAViolationDoesNotStop) {
    Walk w;
    // Five slots for four samples keep the violations below the limit; otherwise the run could end
    // on that limit and the sample count would say nothing about the observation.
    SimulationConfig c = config(4, 10, 5);
    c.stopping.indexes = {0};
    // x >= 3 first holds in the state that breaks x < 3; later samples do not check it.
    auto r = simulate(w.spec("init", "tick", {"below3"}, {"atLeast3"}), c);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->result);
    EXPECT_EQ(r->samples, 4u);
    EXPECT_EQ(r->observation_counts, std::vector<std::uint64_t>{4});
    EXPECT_FALSE(c.stopping.stop->load());
}

TEST(SimulationRun, AStoppingIndexBeyondTheObservationsFails) {
    Walk w;
    SimulationConfig c = config(4, 10, 1);
    // There is one observation, so 0 is the only valid index; the run answers with an error
    // instead of ignoring the 3.
    c.stopping.indexes = {3};
    auto r = simulate(w.spec("init", "tick", {"below100"}, {"zero"}), c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error.code(), "TVX500");
}

TEST(SimulationRun, ObservationsAreCountedOncePerSampleAndFailingOnesNever) {
    Walk w;
    auto r = simulate(w.spec("init", "tick", {"below100"}, {"zero", "failing", "atLeast2"}), config(6, 4, 1));
    ASSERT_TRUE(r.has_value());
    // `atLeast2` holds by the second step at the latest (1 + 1) and in every state after it, yet
    // adds one per sample. `failing` divides by zero in each state, which neither counts nor ends
    // the run.
    EXPECT_EQ(r->observation_counts, (std::vector<std::uint64_t>{6, 0, 6}));
}

TEST(SimulationRun, ErrorsAndPanicsEndTheRunWithTheSamplesStates) {
    Walk w;
    struct Case {
        const char* step;
        const char* invariant;
        std::string code;
        std::size_t states;
    };
    // Both cases fail with only the initial state in the trace: `broken` at the first step, before
    // it yields a state, and `number` when the initial state is checked.
    for (const Case& k : {Case{"broken", "below100", "TVX503", 1}, Case{"tick", "number", "TVX500", 1}}) {
        auto r = simulate(w.spec("init", k.step, {k.invariant}), config(3, 5, 1));
        ASSERT_FALSE(r.has_value()) << k.step;
        EXPECT_EQ(r.error().error.code(), k.code);
        EXPECT_EQ(r.error().trace.size(), k.states);
        EXPECT_EQ(r.error().seed, 11u);
    }
    auto r = simulate(w.spec("init", "tick", {"number"}), config(3, 5, 1));
    EXPECT_EQ(r.error().error.message(), "Expected boolean");
}

TEST(SimulationRun, AStepThatCannotFireEndsOnlyTheSample) {
    Walk w;
    auto r = simulate(w.spec("init", "stuck", {"below3"}), config(3, 5, 1));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->result);
    EXPECT_EQ(r->samples, 3u);
    // The initial state is all each sample has, and unlike an init that cannot fire it counts as a
    // sample of length 1.
    EXPECT_EQ(r->trace_statistics, (TraceStatistics{1.0, 1, 1}));
}

TEST(SimulationRun, TheSameSeedDrawsTheSameSamples) {
    Walk w;
    auto a = simulate(w.spec("init", "tick", {"below100"}), config(3, 6, 3));
    auto b = simulate(w.spec("init", "tick", {"below100"}), config(3, 6, 3));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->best_traces.size(), b->best_traces.size());
    for (std::size_t i = 0; i < a->best_traces.size(); ++i) {
        EXPECT_EQ(xs(a->best_traces[i].states), xs(b->best_traces[i].states));
        EXPECT_EQ(a->best_traces[i].seed, b->best_traces[i].seed);
    }
    // A kept sample can be drawn again from its seed alone.
    SimulationConfig one = config(1, 6, 1);
    // A run's first sample uses the run's own seed, so a one-sample run given a kept trace's seed
    // draws that trace again. The step count must be the same too, or the lengths would differ.
    one.seed = a->best_traces[1].seed;
    auto again = simulate(w.spec("init", "tick", {"below100"}), one);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(xs(again->best_traces[0].states), xs(a->best_traces[1].states));
}

// `y` from 0; each step either writes `x` and then cannot fire (through `op`), or counts `y` up
// and leaves `x` unassigned (unset). `x` is never a variable of any state a sample keeps.
ParsedTavix write_then_stuck(const char* op) {
    B b;
    b.module("w");
    b.var("x");
    b.var("y");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("y"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [op](B& b) {
        // A drawn value rather than a nondeterministic binding, which would try the other
        // alternative when the first is false.
        ir::TavixEx drawn = b.app("oneOf", {b.app("Set", {b.integer(0), b.integer(1)})});
        // `actionAll` undoes its writes when a conjunct is false, while `and` leaves them, so with
        // `and` the write of `x` is still standing when the step fails.
        ir::TavixEx stuck = b.app(op, {b.app("assign", {b.name("x"), b.integer(1)}), b.boolean(false)});
        ir::TavixEx count = b.app("assign", {b.name("y"), b.app("iadd", {b.name("y"), b.integer(1)})});
        // Drawing 0 takes the stuck branch and 1 the counting one: draws of 1, 1, 0 give a sample
        // whose states hold y = 0, 1, 2.
        return b.app("ite", {b.app("eq", {std::move(drawn), b.integer(0)}), std::move(stuck), std::move(count)});
    });
    ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    return p;
}

// A sample whose last step wrote `x` before it could not fire leaves nothing of that write to
// the samples after it: their states hold `y` alone, and each replays from its seed as drawn.
TEST(SimulationRun, ASampleAfterAStepThatCouldNotFireKeepsNoneOfItsWrites) {
    struct Case {
        const char* op;
        bool mbt; // the states carry the step metadata, the not-fired step's picks included
    };
    for (const Case& k : {Case{"and", false}, Case{"and", true}, Case{"actionAll", false}, Case{"actionAll", true}}) {
        SCOPED_TRACE(std::string(k.op) + (k.mbt ? " mbt" : ""));
        const ParsedTavix spec = write_then_stuck(k.op);
        // As many slots as samples, so every sample's trace is kept and checked, those right after
        // a stuck one included.
        SimulationConfig c = config(30, 6, 30);
        c.mbt = k.mbt;
        auto r = simulate(spec, c);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        ASSERT_EQ(r->best_traces.size(), 30u);
        // A sample that takes all six steps has seven states with the initial one. Without a
        // shorter one no write would have been left behind, and the checks below would prove
        // nothing.
        EXPECT_LT(r->trace_statistics.min_trace_length, 7u); // some sample ended on the stuck step
        for (const auto& t : r->best_traces) {
            for (const State& s : t.states) EXPECT_EQ(s.value.as_record().find("x"), nullptr);
            SimulationConfig one = config(1, 6, 1);
            one.seed = t.seed;
            one.mbt = k.mbt;
            // This run has no earlier sample, so equal states show that the kept one took nothing
            // from those before it. `mbt` has to match because whole records are compared, step
            // metadata included.
            auto again = simulate(spec, one);
            ASSERT_TRUE(again.has_value() && again->best_traces.size() == 1u);
            EXPECT_EQ(values(again->best_traces[0].states), values(t.states));
        }
    }
}

} // namespace
} // namespace tavix::engine::simulator
