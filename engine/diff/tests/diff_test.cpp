// The behaviour comparison on small walks: identical specifications, an added action, a
// changed pick set, an added variable, the invariant impact and the size limit.
#include "engine/diff/diff.hpp"
#include "engine/diff/lts.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/ir_builder/step_that_may_not_fire.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tavix::engine::diff {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;

// x from 0; "inc" adds one modulo `mod`; "jump" adds a picked d modulo `mod`; "reset" sets 0.
// With `extra_var`, y is 0 and stays 0. Invariants: small (x < 2), number (x itself).
struct Walk {
    int mod = 3;
    std::vector<int> jump;
    bool reset = false;
    bool extra_var = false;

    io::ParsedTavix build() const {
        B b;
        b.module("walk");
        b.var("x");
        if (extra_var) b.var("y");
        const bool y = extra_var;
        auto keep_y = [y](B& b, std::vector<ir::TavixEx> parts) {
            if (y) parts.push_back(b.app("assign", {b.name("y"), b.name("y")}));
            return b.app("actionAll", std::move(parts));
        };
        b.def("init", OpQualifier::Action, [y](B& b) {
            std::vector<ir::TavixEx> parts{b.app("assign", {b.name("x"), b.integer(0)})};
            if (y) parts.push_back(b.app("assign", {b.name("y"), b.integer(0)}));
            return b.app("actionAll", std::move(parts));
        });
        const int m = mod;
        auto plus = [m](B& b, ir::TavixEx d) {
            return b.app("imod", {b.app("iadd", {b.name("x"), std::move(d)}), b.integer(m)});
        };
        std::vector<std::string> actions{"inc"};
        b.def("inc", OpQualifier::Action, [&](B& b) {
            return keep_y(b, {b.app("assign", {b.name("x"), plus(b, b.integer(1))})});
        });
        if (!jump.empty()) {
            actions.push_back("jump");
            b.def("jump", OpQualifier::Action, [&](B& b) {
                return b.nondet(
                    "d",
                    [&](B& b) {
                        std::vector<ir::TavixEx> elems;
                        for (int d : jump) elems.push_back(b.integer(d));
                        return b.app("Set", std::move(elems));
                    },
                    [&](B& b) {
                        return keep_y(b, {b.app("assign", {b.name("x"), plus(b, b.name("d"))})});
                    });
            });
        }
        if (reset) {
            actions.push_back("reset");
            b.def("reset", OpQualifier::Action, [&](B& b) {
                return keep_y(b, {b.app("assign", {b.name("x"), b.integer(0)})});
            });
        }
        b.def("step", OpQualifier::Action, [&](B& b) {
            std::vector<ir::TavixEx> alts;
            for (const auto& a : actions) alts.push_back(b.name(a));
            return b.app("actionAny", std::move(alts));
        });
        b.def("small", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(2)}); });
        b.def("number", OpQualifier::Val, [](B& b) { return b.name("x"); });
        io::ParsedTavix p;
        p.init = b.name("init");
        p.step = b.name("step");
        p.invariants = {b.name("small"), b.name("number")};
        p.table = b.table();
        return p;
    }
};

Walk walk(int mod, std::vector<int> jump = {}, bool reset = false, bool extra_var = false) {
    Walk w;
    w.mod = mod;
    w.jump = std::move(jump);
    w.reset = reset;
    w.extra_var = extra_var;
    return w;
}

std::string compare(const Walk& old_walk, const Walk& new_walk, std::size_t depth,
                    std::vector<std::string> invariants = {}, std::size_t max_states = kMaxStates) {
    io::DiffInput in{old_walk.build(), new_walk.build(), "old.tvx", "new.tvx", depth, std::move(invariants)};
    auto r = diff(std::move(in), max_states);
    return r ? io::diff_done_json(*r) : io::diff_fatal_json(r.error().text());
}

TEST(Diff, IdenticalSpecificationsHaveNoDivergence) {
    const Walk w = walk(3, {1, 2});
    EXPECT_EQ(compare(w, w, 10), R"({"type":"done","result":{"classes":[],"oldStates":3,"newStates":3,)"
                                 R"("divergences":0,"invariantImpact":[],"maxDepth":10}})");
}

TEST(Diff, AnAddedActionIsOneClassCountedWhereverItIsEnabled) {
    EXPECT_EQ(compare(Walk{}, walk(3, {}, true), 10),
              R"({"type":"done","result":{"classes":[{"example":{"kind":"added","prefix":[)"
              R"({"action":"init","picks":[]},{"action":"inc","picks":[]}],"new":{"action":"reset","picks":[]}},)"
              R"("count":2}],"oldStates":3,"newStates":3,"divergences":2,"invariantImpact":[],"maxDepth":10}})");
}

TEST(Diff, AChangedPickSetIsAPicksDivergence) {
    EXPECT_EQ(compare(walk(5, {1, 2}), walk(5, {1, 3}), 2),
              R"({"type":"done","result":{"classes":[{"example":{"kind":"picks","prefix":[)"
              R"({"action":"init","picks":[]}],"old":{"action":"jump","picks":[["d",2]]},)"
              R"("new":{"action":"jump","picks":[["d",3]]}},"count":1}],"oldStates":3,"newStates":3,)"
              R"("divergences":1,"invariantImpact":[],"maxDepth":2}})");
}

TEST(Diff, AnAddedVariableIsTheFirstClass) {
    EXPECT_EQ(compare(Walk{}, walk(3, {}, false, true), 10),
              R"({"type":"done","result":{"classes":[{"example":{"kind":"variables","added":[)"
              R"({"name":"y","value":0}],"removed":[]},"count":1}],"oldStates":3,"newStates":3,)"
              R"("divergences":0,"invariantImpact":[],"maxDepth":10}})");
}

TEST(Diff, InvariantImpactSkipsNumbersAndUnviolatedInvariants) {
    // "number" is an integer in every state: it counts as violated nowhere, and nothing aborts.
    EXPECT_EQ(compare(walk(3), walk(4), 10, {"small", "number", "beyond"}),
              R"({"type":"done","result":{"classes":[{"example":{"kind":"state","prefix":[)"
              R"({"action":"init","picks":[]},{"action":"inc","picks":[]},{"action":"inc","picks":[]}],)"
              R"("action":{"action":"inc","picks":[]},)"
              R"("changed":[{"name":"x","old":0,"new":3}]},"count":1}],"oldStates":3,"newStates":4,)"
              R"("divergences":1,"invariantImpact":[{"name":"small","oldViolations":1,"newViolations":2}],)"
              R"("maxDepth":10}})");
}

TEST(Diff, ExamplesCarryTheWholeShortestPathWithItsPicks) {
    // Modulo 6 and modulo 7 part where x passes 5: by a jump first after init and one jump, by
    // an inc first after init, inc, inc and a jump.
    EXPECT_EQ(
        compare(walk(6, {3}), walk(7, {3}), 10),
        R"({"type":"done","result":{"classes":[{"example":{"kind":"state","prefix":[)"
        R"({"action":"init","picks":[]},{"action":"jump","picks":[["d",3]]}],)"
        R"("action":{"action":"jump","picks":[["d",3]]},"changed":[{"name":"x","old":0,"new":6}]},"count":3},)"
        R"({"example":{"kind":"state","prefix":[{"action":"init","picks":[]},{"action":"inc","picks":[]},)"
        R"({"action":"inc","picks":[]},{"action":"jump","picks":[["d",3]]}],"action":{"action":"inc","picks":[]},)"
        R"("changed":[{"name":"x","old":0,"new":6}]},"count":1}],"oldStates":6,"newStates":7,"divergences":4,)"
        R"("invariantImpact":[],"maxDepth":10}})");
}

TEST(Diff, DepthOneComparesOnlyTheInitialSteps) {
    EXPECT_EQ(compare(Walk{}, walk(3, {}, true), 1),
              R"({"type":"done","result":{"classes":[],"oldStates":1,"newStates":1,"divergences":0,)"
              R"("invariantImpact":[],"maxDepth":1}})");
}

// Each side explores at most 200,000 distinct states; the limit is lowered here so that a
// walk just past it stays small. A walk of `mod` states has exactly that many.
TEST(Diff, MoreStatesThanTheLimitIsFatal) {
    static_assert(kMaxStates == 200'000);
    const std::string too_large =
        R"({"type":"fatal","message":"[TVX512] behavior diff state graph is too large; lower --max-depth"})";
    struct Case {
        const char* name;
        std::size_t limit;
        int old_states;
        int new_states;
        bool fatal;
    };
    for (const Case& c : {
             Case{"one state at a limit of one", 1, 1, 1, false},
             Case{"two states at a limit of one", 1, 2, 2, true},
             Case{"exactly the limit on both sides", 40, 40, 40, false},
             Case{"one past the limit on both sides", 40, 41, 41, true},
             Case{"one past the limit on the new side only", 40, 40, 41, true},
             Case{"one past the limit on the old side only", 40, 41, 3, true},
         }) {
        SCOPED_TRACE(c.name);
        const std::string out = compare(walk(c.old_states), walk(c.new_states), 100, {}, c.limit);
        if (c.fatal) {
            EXPECT_EQ(out, too_large);
        } else {
            EXPECT_TRUE(out.starts_with(R"({"type":"done",)")) << out;
        }
    }
    // Without a limit given, the 200,000 hold: a walk past the lowered ones is compared.
    EXPECT_TRUE(compare(walk(41), walk(41), 100).starts_with(R"({"type":"done",)"));
}

TEST(Diff, BuildGroupsOrdersByCountThenPrefix) {
    auto step = [](const char* a) { return io::DiffStep{a, {}}; };
    std::vector<io::Divergence> found{
        io::AddedDivergence{{step("i"), step("a"), step("b")}, step("z")},
        io::RemovedDivergence{{step("i")}, step("q")},
        io::AddedDivergence{{step("i")}, step("z")},
        io::RemovedDivergence{{step("i")}, step("p")},
        io::RemovedDivergence{{step("i")}, step("p")},
    };
    auto classes = build_groups(std::move(found));
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(io::signature(classes[0].example), "added|z");
    EXPECT_EQ(classes[0].count, 2u);
    EXPECT_EQ(io::prefix_length(classes[0].example), 1u); // the shorter example wins
    EXPECT_EQ(io::signature(classes[1].example), "removed|p");
    EXPECT_EQ(io::signature(classes[2].example), "removed|q");
}

// `y` from 0, `x` never assigned by the init; a step either writes `x` and then cannot fire, or
// flips `y` leaving `x` unassigned, as a value drawn inside it says. The search tries the other
// draw of the step that could not fire, and that step's write reaches no state: both values of
// `y` are found, each alone.
TEST(Diff, AStepThatCouldNotFireHasItsOtherDrawsExploredAndLeavesNoWrites) {
    B b;
    tavix::testing::ir::define_step_that_may_not_fire(b, [](B& b) {
        return b.app("assign", {b.name("y"), b.app("isub", {b.integer(1), b.name("y")})});
    });
    io::ParsedTavix p;
    p.init = b.name("init");
    p.step = b.name("step");
    p.table = b.table();
    auto lts = explore(std::move(p), 6);
    ASSERT_TRUE(lts.has_value()) << lts.error().text();
    std::set<std::int64_t> ys;
    for (const auto& [key, state] : lts->states) {
        EXPECT_EQ(state.as_record().find("x"), nullptr);
        ASSERT_EQ(key.pairs.size(), 1u);
        ys.insert(key.pairs[0].second.as_int());
    }
    EXPECT_EQ(ys, (std::set<std::int64_t>{0, 1}));
}

} // namespace
} // namespace tavix::engine::diff
