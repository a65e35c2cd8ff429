// Guard scenarios over a stand-in simulator that reports chosen guard counts: the confirm cap,
// the candidates, the classification words and the errors that end the phase.
#include "engine/oracle/validate/guard_scenarios.hpp"

#include "engine/oracle/diag/diag.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::validate::guard_scenarios_test {
namespace {

// Rule "r" with droppable conjuncts 1..n and one fixed conjunct 100.
io::ValidateInput request(int n) {
    io::ValidateInput r;
    io::TransitionRule rule;
    // A single rule carries all the conjuncts, so the counts the fake reports under "r" belong to
    // it, while "r2" and id 999 match nothing in this request.
    rule.id = "r";
    rule.action = "act";
    // The last two values are negated and droppable. Even ids are negated, so request(2) gives 1
    // plain, 2 negated and then the fixed 100.
    for (int i = 1; i <= n; ++i) rule.guard_conjuncts.push_back({i, "c" + std::to_string(i), i % 2 == 0, true});
    rule.guard_conjuncts.push_back({100, "fixed", false, false});
    r.spec.transition_rules = {rule};
    return r;
}

// All-soft run: every id in `falsified` fired false once and true twice; `only_true` fired
// true only. Confirm runs report their one id false.
struct FakeSimulator {
    std::set<std::uint64_t> falsified;
    std::set<std::uint64_t> only_true;
    // Holds the soft_guard_force list of each simulation in call order. Its size also tells fn()
    // whether the all-soft run is in progress, so an instance serves one run_guard_scenarios call
    // and a second call needs a fresh fake.
    std::vector<std::vector<std::uint64_t>> calls;
    std::set<std::uint64_t> never_confirm;

    // The returned function captures this, so the fake must outlive every use of it, and the test
    // can read calls afterwards.
    SimulateFn fn() {
        return [this](simulator::SimulateConfig c) -> checker::Outcome<simulator::SimulationOutcome> {
            calls.push_back(c.soft_guard_force);
            EXPECT_TRUE(c.tolerate_errors);
            simulator::SimulationOutcome out;
            // Echoes the asked sample count, which lets a test see through the report's meta how
            // many samples the phase requested.
            out.statistics.samples = c.max_samples;
            out.statistics.errored_samples = 1;
            // The current call is already recorded, so size 1 means the first, all-soft run; later
            // calls are confirm runs that force a single id.
            if (calls.size() == 1) {
                // The two numbers are the true count and the false count; one false firing is
                // enough to make the conjunct falsifiable.
                for (auto id : falsified) out.statistics.guard_counts.push_back({"r", id, 2, 1});
                for (auto id : only_true) out.statistics.guard_counts.push_back({"r", id, 3, 0});
                out.statistics.guard_counts.push_back({"r2", 1, 0, 0});  // summed with rule r's
                out.statistics.guard_counts.push_back({"r", 999, 0, 4}); // in no rule: ignored
            } else if (!never_confirm.contains(c.soft_guard_force.at(0))) {
                out.statistics.guard_counts.push_back({"r", c.soft_guard_force.at(0), 0, 1});
            }
            return out;
        };
    }
};

// The signed guard_id becomes an unsigned key to match the ids in the tests. Indexing the result
// with an id that has no scenario inserts a default one, so a size check is made on the map before
// such lookups where the count matters.
std::map<std::uint64_t, report::GuardScenario> by_id(const GuardScenarioResult& r) {
    std::map<std::uint64_t, report::GuardScenario> out;
    for (const auto& g : r.scenarios) out.emplace(static_cast<std::uint64_t>(g.guard_id), g);
    return out;
}

// request(0) still holds the fixed conjunct 100, yet it yields no scenario of its own: with
// nothing droppable the phase returns before it simulates or logs, and meta stays unset.
TEST(GuardScenarios, NoDroppableConjunctMeansNoScenarioAndNoSimulation) {
    io::ValidateInput r = request(0);
    FakeSimulator sim;
    diag::ScopedTap tap;
    auto out = run_guard_scenarios(r, {}, sim.fn());
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->scenarios.empty());
    EXPECT_FALSE(out->meta);
    EXPECT_TRUE(sim.calls.empty());
    EXPECT_TRUE(tap.lines().empty());
}

TEST(GuardScenarios, NineCandidatesWithACapOfEightConfirmTheEightSmallest) {
    io::ValidateInput r = request(9);
    FakeSimulator sim;
    // All nine ids fire false in the all-soft run and no evidence is passed, so all nine are
    // candidates for the default cap of eight.
    sim.falsified = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    diag::ScopedTap tap;
    auto out = run_guard_scenarios(r, {}, sim.fn());
    ASSERT_TRUE(out) << out.error();
    // One all-soft run plus eight confirm runs.
    ASSERT_EQ(sim.calls.size(), 9u);
    EXPECT_EQ(sim.calls[0], (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Confirm runs go in ascending id order, so call i forces exactly conjunct i.
    for (std::uint64_t i = 1; i <= 8; ++i) EXPECT_EQ(sim.calls[i], std::vector<std::uint64_t>{i});
    auto g = by_id(*out);
    // Nine droppable conjuncts plus the fixed one, which is listed here but not probed.
    ASSERT_EQ(g.size(), 10u);
    for (std::uint64_t i = 1; i <= 8; ++i) EXPECT_EQ(g[i].confirmed, "single-conjunct") << i;
    // Conjunct 9 lies beyond the cap: it keeps what the all-soft run showed, falsifiable but
    // without a confirmation of its own.
    EXPECT_EQ(g[9].confirmed, "all-off-only");
    EXPECT_EQ(g[9].status, "untested");
    EXPECT_EQ(g[9].falsifiable, "yes");
    EXPECT_EQ(g[1].fired_true, 2u);
    // Every fake run reports one errored sample, so a 1 after nine runs shows that the meta
    // describes the all-soft run and does not add up the confirm runs.
    EXPECT_EQ(out->meta, (report::GuardScenarioMeta{500, 1, 8, 8}));
    EXPECT_EQ(g[100].status, "not-probed");
    EXPECT_EQ(g[100].falsifiable, "unknown");
    EXPECT_EQ(g[100].confirmed, "none");
    EXPECT_FALSE(g[100].probed);
    EXPECT_TRUE(g[2].negated);
    // Eight confirm runs add no line of their own.
    ASSERT_EQ(tap.lines().size(), 2u);
    EXPECT_EQ(tap.lines()[0],
              "[oracle] guard scenarios: all-soft simulation (500 sample(s), 9 droppable conjunct(s))\n");
    // The elapsed time varies between runs, so only the text on either side of it is compared.
    EXPECT_TRUE(tap.lines()[1].starts_with("[oracle] guard scenarios: all-soft run done in "));
    EXPECT_TRUE(tap.lines()[1].ends_with("ms (500 sample(s), 1 errored)\n"));
}

TEST(GuardScenarios, ACapOfZeroRunsNoConfirmSimulation) {
    io::ValidateInput r = request(3);
    // Zero is a real cap and does not fall back to the default: three candidates remain, and each
    // ends as all-off-only after the single all-soft run.
    r.guard_scenario_confirm_cap = 0;
    r.guard_scenario_samples = 20;
    FakeSimulator sim;
    sim.falsified = {1, 2, 3};
    auto out = run_guard_scenarios(r, {}, sim.fn());
    ASSERT_TRUE(out);
    EXPECT_EQ(sim.calls.size(), 1u);
    for (std::uint64_t i = 1; i <= 3; ++i) EXPECT_EQ(by_id(*out)[i].confirmed, "all-off-only");
    EXPECT_EQ(out->meta, (report::GuardScenarioMeta{20, 1, 0, 0}));
}

TEST(GuardScenarios, EvidenceAndCountsDecideTheWords) {
    io::ValidateInput r = request(6);
    FakeSimulator sim;
    // Conjuncts 1, 2 and 3 all fire false, but 1 and 2 have test evidence below, which leaves 3 as
    // the one worth a confirm run.
    sim.falsified = {1, 2, 3};
    sim.only_true = {4};
    // The confirm run for 3 returns no count for it, so the run takes place but does not confirm.
    sim.never_confirm = {3};
    GuardEvidenceIndex evidence;
    evidence.violated[1] = {"b", "a"};
    evidence.exercised[2] = {"t"};
    evidence.exercised[4] = {"u"};
    evidence.exercised[5] = {}; // an empty set names no test
    auto out = run_guard_scenarios(r, evidence, sim.fn());
    ASSERT_TRUE(out);
    EXPECT_EQ(sim.calls.size(), 2u); // only 3 is a candidate
    auto g = by_id(*out);
    EXPECT_EQ(g[1].status, "violated");
    // The names come out sorted, although they were given as b, a.
    EXPECT_EQ(g[1].violated_by, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g[1].confirmed, "all-off-only");
    EXPECT_EQ(g[2].status, "tested");
    EXPECT_EQ(g[2].tested_by, std::vector<std::string>{"t"});
    EXPECT_EQ(g[3].status, "untested");
    EXPECT_EQ(g[3].confirmed, "all-off-only");
    // Evidence outranks the counts: 4 never fired false and would be unfalsifiable by counts
    // alone, but test "u" exercised it.
    EXPECT_EQ(g[4].status, "tested");
    EXPECT_EQ(g[4].falsifiable, "no");
    EXPECT_EQ(g[4].confirmed, "none");
    EXPECT_EQ(g[5].status, "not-probed");
    EXPECT_EQ(g[6].status, "not-probed");
    EXPECT_EQ(g[6].falsifiable, "unknown");
    EXPECT_EQ(g[6].confirmed, "none");
    EXPECT_TRUE(g[6].witness.is_null());

    // A new fake is needed because the first one has already recorded its all-soft call.
    FakeSimulator unfalsifiable;
    unfalsifiable.only_true = {1};
    // The same counts as conjunct 4 above, three true and none false, but without evidence, so the
    // counts decide the status.
    EXPECT_EQ(by_id(*run_guard_scenarios(request(1), {}, unfalsifiable.fn()))[1].status, "unfalsifiable");
}

TEST(GuardScenarios, SimulatorFailuresEndThePhase) {
    io::ValidateInput r = request(2);
    int calls = 0;
    // Builds a simulator whose call number `which` fails. The counter is shared by reference and
    // must be reset between uses.
    auto failing_at = [&](int which) -> SimulateFn {
        // `which` is captured by value because the returned function outlives the parameter of
        // failing_at.
        return [&, which](simulator::SimulateConfig) -> checker::Outcome<simulator::SimulationOutcome> {
            if (++calls == which)
                return std::unexpected(checker::Error(checker::ReportError{checker::ReportError::Kind::Io, "boom"}));
            simulator::SimulationOutcome out;
            // The successful first call must report a false firing, or there would be no candidate
            // and the second, failing call would not happen.
            out.statistics.guard_counts = {{"r", 1, 0, 1}};
            return out;
        };
    };
    auto soft = run_guard_scenarios(r, {}, failing_at(1));
    ASSERT_FALSE(soft);
    EXPECT_TRUE(soft.error().starts_with("soft-guard simulation failed: ")) << soft.error();
    calls = 0;
    auto confirm = run_guard_scenarios(r, {}, failing_at(2));
    ASSERT_FALSE(confirm);
    EXPECT_TRUE(confirm.error().starts_with("single-conjunct confirm simulation failed: ")) << confirm.error();
}

} // namespace
} // namespace tavix::engine::oracle::validate::guard_scenarios_test
