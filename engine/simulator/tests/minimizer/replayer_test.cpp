#include "engine/simulator/minimizer.hpp"

#include "engine/runtime/panic.hpp"
#include "engine/runtime/values.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/ir_builder/step_that_may_not_fire.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::simulator::minimizer {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

// x starts at 0. `tick` adds one; `walk` adds 1 or 2, chosen, and is disabled at x = 2:
//   0 -1-> 1 -1-> 2 (stuck),  0 -2-> 2 (stuck),  0 -1-> 1 -2-> 3 -> 4 or 5.
struct Specs {
    Specs() {
        b.module("m");
        b.var("x");
        b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
        b.def("tick", OpQualifier::Action, [](B& b) {
            return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
        });
        b.def("walk", OpQualifier::Action, [](B& b) {
            return b.nondet(
                "d",
                [](B& b) {
                    return b.app("Set", {b.integer(1), b.integer(2)});
                },
                [](B& b) {
                    return b.app("actionAll",
                                 {b.app("neq", {b.name("x"), b.integer(2)}),
                                  b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.name("d")})})});
                });
        });
        auto below = [this](const char* name, std::int64_t bound) {
            b.def(name, OpQualifier::Val, [bound](B& b) { return b.app("ilt", {b.name("x"), b.integer(bound)}); });
        };
        below("below1", 1);
        below("below4", 4);
        below("below5", 5);
        b.def("nonzero", OpQualifier::Val, [](B& b) { return b.app("neq", {b.name("x"), b.integer(0)}); });
        b.def("number", OpQualifier::Val, [](B& b) { return b.name("x"); });
        b.def("divides", OpQualifier::Val, [](B& b) {
            return b.app("ilt", {b.app("idiv", {b.integer(1), b.name("x")}), b.integer(9)});
        });
        for (const char* n : {"init", "tick", "walk", "below1", "below4", "below5", "nonzero", "number", "divides"})
            refs.emplace(n, b.name(n));
    }

    io::ParsedTavix spec(const char* step, const std::vector<std::string>& invariants) const {
        io::ParsedTavix p;
        p.init = refs.at("init");
        p.step = refs.at(step);
        for (const auto& inv : invariants) p.invariants.push_back(refs.at(inv));
        p.table = b.table();
        return p;
    }

    B b;
    std::map<std::string, ir::TavixEx> refs;
};

std::vector<std::int64_t> xs(const Replay& r) {
    std::vector<std::int64_t> out;
    for (const State& s : r.states) out.push_back(s.value.as_record().find("x")->as_int());
    return out;
}

// A pick that makes `walk` add 1, and one that makes it add 2 (found by trying: a step from 0
// shows its choice in the next state).
struct WalkPicks {
    explicit WalkPicks(const Specs& specs) {
        Replayer probe = Replayer::make(specs.spec("walk", {"below1"}), 0, {});
        for (Pick p = 0; p < 64 && (!one || !two); ++p) {
            auto r = probe.replay({p}, {});
            if (!r || r->states.size() != 2) continue;
            (xs(*r)[1] == 1 ? one : two) = p;
        }
    }
    // "121" -> [one, two, one]
    std::vector<Pick> of(const std::string& text) const {
        std::vector<Pick> out;
        for (char c : text) out.push_back(c == '1' ? *one : *two);
        return out;
    }
    std::optional<Pick> one, two;
};

TEST(Replayer, RecordRunsUntilTheFirstViolatingState) {
    Specs specs;
    struct Case {
        std::vector<std::string> invariants;
        std::size_t limit;
        std::optional<std::vector<std::int64_t>> states; // none: no result
        std::vector<std::size_t> violated;
    };
    const std::vector<Case> cases = {
        {{"nonzero"}, 0, {{0}}, {0}}, // the initial state violates: no step, no pick
        {{"nonzero"}, 5, {{0}}, {0}},
        {{"below4"}, 4, {{0, 1, 2, 3, 4}}, {0}},   // first violation after exactly the limit
        {{"below4"}, 100, {{0, 1, 2, 3, 4}}, {0}}, // the run stops at the violation
        {{"below4"}, 3, std::nullopt, {}},         // the limit comes first
        {{"below5", "below4"}, 9, {{0, 1, 2, 3, 4}}, {1}},
        {{}, 9, std::nullopt, {}},          // no invariants: nothing can violate
        {{"divides"}, 9, std::nullopt, {}}, // 1 / 0 fails in the initial state
    };
    for (const Case& c : cases) {
        const std::string label = (c.invariants.empty() ? "-" : c.invariants.back()) + "/" + std::to_string(c.limit);
        Replayer r = Replayer::make(specs.spec("tick", c.invariants), 7, {});
        auto got = r.record(c.limit);
        ASSERT_EQ(got.has_value(), c.states.has_value()) << label;
        if (!got) continue;
        EXPECT_EQ(xs(*got), *c.states) << label;
        EXPECT_EQ(got->violated, c.violated) << label;
        // No step draws a choice, so every step starts from the seed.
        EXPECT_EQ(got->picks, std::vector<Pick>(c.states->size() - 1, 7)) << label;
        EXPECT_TRUE(r.env.trace.empty()) << label << ": the states were taken out";
    }
}

TEST(Replayer, ReplayingTheRecordedPicksReproducesTheRecordedRun) {
    Specs specs;
    for (bool mbt : {false, true}) {
        const io::ParsedTavix spec = specs.spec("walk", {"below4"});
        std::optional<Replay> recorded;
        std::uint64_t seed = 0;
        for (; seed < 256 && !recorded; ++seed) recorded = Replayer::make(spec, seed, {0, mbt}).record(10);
        ASSERT_TRUE(recorded) << "some seed walks 0, 1, 3 and on";
        ASSERT_GE(recorded->picks.size(), 3u);

        Replayer r = Replayer::make(spec, seed - 1, {0, mbt});
        auto again = r.replay(recorded->picks, recorded->violated);
        ASSERT_TRUE(again);
        EXPECT_EQ(xs(*again), xs(*recorded));
        EXPECT_EQ(again->picks, recorded->picks);
        EXPECT_EQ(again->violated, recorded->violated);
        for (std::size_t i = 0; i < again->states.size(); ++i)
            EXPECT_EQ(again->states[i].value, recorded->states[i].value) << "state " << i;
        EXPECT_EQ(again->states.back().value.as_record().contains("mbt::actionTaken"), mbt);
    }
}

TEST(Replayer, ReplayKeepsOnlyRunsThatViolateEveryTarget) {
    Specs specs;
    WalkPicks picks(specs);
    ASSERT_TRUE(picks.one && picks.two);
    struct Case {
        std::string picks;
        std::vector<std::size_t> targets;
        std::optional<std::vector<std::int64_t>> states; // none: no result
        std::string used;
        std::vector<std::size_t> violated;
    };
    // Invariants: 0 is x < 4, 1 is x < 5.
    const std::vector<Case> cases = {
        {"121", {0}, {{0, 1, 3, 4}}, "121", {0}},
        {"12122", {0}, {{0, 1, 3, 4}}, "121", {0}}, // the picks after the violation are not returned
        {"12", {}, std::nullopt, "", {}},           // picks used up, though one more step would violate
        {"", {}, std::nullopt, "", {}},
        {"2111", {}, std::nullopt, "", {}}, // stuck at 2: the step is false
        {"1121", {}, std::nullopt, "", {}}, // 0, 1, 2, stuck
        {"121", {1}, std::nullopt, "", {}}, // violates another invariant than the target
        {"121", {0, 1}, std::nullopt, "", {}},
        {"122", {0}, {{0, 1, 3, 5}}, "122", {0, 1}}, // the targets and more: all are reported
        {"122", {}, {{0, 1, 3, 5}}, "122", {0, 1}},  // no target accepts any violation
        {"1221", {1}, {{0, 1, 3, 5}}, "122", {0, 1}},
    };
    // One replayer for all: each run starts afresh, whatever the previous one left behind.
    Replayer r = Replayer::make(specs.spec("walk", {"below4", "below5"}), 3, {});
    for (const Case& c : cases) {
        auto got = r.replay(picks.of(c.picks), c.targets);
        ASSERT_EQ(got.has_value(), c.states.has_value()) << c.picks;
        if (!got) continue;
        EXPECT_EQ(xs(*got), *c.states) << c.picks;
        EXPECT_EQ(got->picks, picks.of(c.used)) << c.picks;
        EXPECT_EQ(got->violated, c.violated) << c.picks;
    }
}

TEST(Replayer, AnInitialStateThatViolatesIgnoresEveryPick) {
    Specs specs;
    WalkPicks picks(specs);
    Replayer r = Replayer::make(specs.spec("walk", {"below4", "nonzero"}), 11, {});
    for (const char* p : {"", "1", "1212"}) {
        auto got = r.replay(picks.of(p), {1});
        ASSERT_TRUE(got) << p;
        EXPECT_EQ(xs(*got), std::vector<std::int64_t>{0}) << p;
        EXPECT_TRUE(got->picks.empty()) << p;
        EXPECT_EQ(got->violated, std::vector<std::size_t>{1}) << p;
    }
}

TEST(Replayer, AnInvariantThatIsNotABooleanPanics) {
    Specs specs;
    Replayer r = Replayer::make(specs.spec("tick", {"number"}), 1, {});
    try {
        (void)r.record(3);
        ADD_FAILURE() << "no panic";
    } catch (const runtime::Panic& p) {
        EXPECT_STREQ(p.text(), "Expected boolean");
    }
}

// `y` from 0, `x` never assigned by the init; a step either writes `x` and then cannot fire, or
// counts `y` up leaving `x` unassigned; `y < 1` breaks in the second state of a counting run.
// A replay that ended on the stuck step leaves nothing of its write to the next replay.
TEST(Replayer, AReplayAfterAStepThatCouldNotFireKeepsNoneOfItsWrites) {
    B b;
    tavix::testing::ir::define_step_that_may_not_fire(b, tavix::testing::ir::count_y);
    b.def("low", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("y"), b.integer(1)}); });
    io::ParsedTavix spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    spec.invariants = {b.name("low")};
    spec.table = b.table();

    // A pick that takes the stuck alternative, and one that counts (each probed afresh).
    std::optional<Pick> stuck, count;
    for (Pick p = 0; p < 64 && (!stuck || !count); ++p)
        (Replayer::make(spec, 0, {}).replay({p}, {}) ? count : stuck) = p;
    ASSERT_TRUE(stuck && count);

    for (bool mbt : {false, true}) {
        SCOPED_TRACE(mbt);
        Replayer r = Replayer::make(spec, 0, {0, mbt});
        EXPECT_FALSE(r.replay({*stuck}, {}));
        auto got = r.replay({*count}, {0});
        ASSERT_TRUE(got);
        Replayer fresh = Replayer::make(spec, 0, {0, mbt});
        auto want = fresh.replay({*count}, {0});
        ASSERT_TRUE(want);
        ASSERT_EQ(got->states.size(), 2u);
        for (std::size_t i = 0; i < got->states.size(); ++i) {
            EXPECT_EQ(got->states[i].value.as_record().find("x"), nullptr);
            EXPECT_EQ(got->states[i].value, want->states[i].value);
        }
    }
}

} // namespace
} // namespace tavix::engine::simulator::minimizer
