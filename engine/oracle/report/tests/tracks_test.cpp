// The per-family sections of the report and the report of a simulation without tests.
#include "engine/oracle/report/tracks.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::oracle::report {
namespace {

using ktf::value::Record;
using ktf::value::Value;
using Strings = std::vector<std::string>;

// A state of the variables a (a record with b) , a_c and b.
ktf::state::State state(std::int64_t ab, std::int64_t a_c, std::int64_t b) {
    // Gives the diff paths a.b, a_c and b. The names test the byte order of the sorted paths: the
    // dot sorts before the underscore, and both of these come before b.
    ktf::state::State s;
    s.value = Value::record(Record::of({{"a", Value::record(Record::of({{"b", Value::number(ab)}}))},
                                        {"a_c", Value::number(a_c)},
                                        {"b", Value::number(b)}}));
    return s;
}

// Without `meta` the trace has no step metadata, so step_meta finds no entry for it.
simulator::BestTrace trace(std::vector<ktf::state::State> states, std::map<std::string, std::string> meta = {}) {
    simulator::BestTrace t;
    t.trace.states = std::move(states);
    t.trace.meta.extra = std::move(meta);
    return t;
}

TEST(Tracks, StepMetaKeepsOneEntryPerStep) {
    // Three states make two steps, so a valid list has three entries, the first of which belongs
    // to the initial state and is dropped.
    const auto three = std::vector<ktf::state::State>{state(0, 0, 0), state(1, 0, 0), state(1, 1, 1)};
    struct Case {
        std::string text;
        std::optional<Strings> expected;
    };
    // The refused cases are, in order: text after the list, too few entries for three states, an
    // entry that is not a string, a value that is not a list, and text that is not JSON.
    const std::vector<Case> cases = {
        {R"(["init","inc","dec"])", Strings{"inc", "dec"}},
        {"[\"init\",\"inc\",\"dec\"] \t\r\n", Strings{"inc", "dec"}},
        {R"(["init","inc","dec"] x)", std::nullopt},
        {R"(["init","inc"])", std::nullopt},
        {R"(["init","inc",3])", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(step_meta(trace(three, {{"actions", c.text}}).trace, "actions"), c.expected) << c.text;
    EXPECT_EQ(step_meta(trace(three).trace, "actions"), std::nullopt);
    // The count is right here, one entry for one state, but no step would remain after dropping
    // the first, so the answer is none and not an empty list.
    EXPECT_EQ(step_meta(trace({state(0, 0, 0)}, {{"actions", R"(["init"])"}}).trace, "actions"), std::nullopt);
}

TEST(Tracks, SectionsFollowTheTrackCounts) {
    SampleMap samples;
    // Two retained traces of three and four states. Just the first has metadata, so the actions
    // and rules cover two steps while the diffs cover five.
    samples[{0, 2}] = {trace({state(0, 0, 0), state(1, 0, 0), state(1, 1, 1)},
                             {{"actions", R"(["init","x","y"])"}, {"transitionRules", R"(["","r1","r2"])"}}),
                       trace({state(0, 0, 0), state(0, 0, 0), state(0, 0, 5), state(0, 0, 6)})};
    samples[{1}] = {trace({state(0, 0, 0)}, {{"actions", R"(["init"])"}})};
    samples[{9}] = {trace({state(0, 0, 0), state(1, 0, 0)})}; // named by no track count: dropped
    const Strings names = {"zero", "one", "two"};
    // Index 5 lies beyond the three names and is skipped. The family {0, 2} is listed twice, with
    // counts 4 and 1.
    const std::vector<simulator::TrackCount> counts = {{{0, 5, 2}, 1}, {{0, 2}, 4}, {{1}, 2}, {{0, 2}, 1}};
    auto sections = build_tracks(samples, names, counts);
    ASSERT_EQ(sections.size(), 4u);

    // The section keeps its family and count, but no samples exist for {0, 5, 2}, so its lists are
    // empty and its optional members unset.
    EXPECT_EQ(sections[0].track_names, (Strings{"zero", "two"}));
    EXPECT_TRUE(sections[0].state_paths_written.empty());
    EXPECT_TRUE(sections[0].step_diffs.empty());
    EXPECT_FALSE(sections[0].step_actions || sections[0].step_transition_rules);

    const TrackReport& s = sections[1];
    EXPECT_EQ(s.family, (Family{0, 2}));
    // The count comes from the track count, not from the two traces that were retained.
    EXPECT_EQ(s.sample_count, 4u);
    // The union over both traces, each path once: b changes in the first trace and again in the
    // second.
    EXPECT_EQ(s.state_paths_written, (Strings{"a.b", "a_c", "b"}));
    ASSERT_EQ(s.step_diffs.size(), 5u); // 2 + 3 steps
    EXPECT_EQ(s.step_diffs[0], Strings{"a.b"});
    EXPECT_EQ(s.step_diffs[1], (Strings{"a_c", "b"}));
    // The first step of the second trace changes nothing and still takes an entry, so the
    // positions of later steps hold.
    EXPECT_EQ(s.step_diffs[2], Strings{});
    EXPECT_EQ(s.step_actions, (Strings{"x", "y"}));
    EXPECT_EQ(s.step_transition_rules, (Strings{"r1", "r2"}));
    EXPECT_FALSE(s.rule_sequence_count);

    // The only trace of {1} has one state: there is no pair to compare, and its one-entry action
    // list counts as none.
    EXPECT_TRUE(sections[2].step_diffs.empty());
    EXPECT_FALSE(sections[2].step_actions);
    // Listed twice: the paths go to the first section only.
    EXPECT_TRUE(sections[3].step_diffs.empty());
    EXPECT_EQ(sections[3].sample_count, 1u);

    EXPECT_TRUE(build_tracks(samples, names, {}).empty());
}

TEST(Tracks, TheSimulationReportKeepsActionsAndPicksAndEveryName) {
    evaluator::ActionRecord step;
    step.action = "deposit";
    // Only the action and the picks of a record go into the event log; this id is not carried
    // over.
    step.transition_rule_id = "r1";
    step.nondet_picks.emplace("amount", Value::number(3));
    evaluator::ActionRecord quiet;
    quiet.action = "tick";
    // The second sample has no records and must still appear in the report's log.
    std::vector<std::vector<evaluator::ActionRecord>> log = {{step, quiet}, {}};
    TransitionRule r;
    r.id = "r1";
    auto report = build_simulation_report({}, {"a", "b"}, {{{1}, 3}}, std::move(log), {r}, {});
    EXPECT_EQ(report.track_names, (Strings{"a", "b"}));
    ASSERT_EQ(report.event_log.size(), 2u);
    ASSERT_EQ(report.event_log[0].size(), 2u);
    EXPECT_EQ(report.event_log[0][0].action, "deposit");
    EXPECT_EQ(report.event_log[0][0].picks.at("amount"), Value::number(3));
    EXPECT_TRUE(report.event_log[0][1].picks.empty());
    EXPECT_TRUE(report.event_log[1].empty());
    // Holds although no samples and no rule tracks are passed in.
    EXPECT_TRUE(report.transition_rules[0].reached);
    EXPECT_TRUE(report.tests.empty() && report.unmatched_tests.empty() && report.invariants.empty() &&
                report.guard_scenarios.empty());
    EXPECT_FALSE(report.guard_scenario_meta);
    ASSERT_EQ(report.families.size(), 1u);
    // The section names just its own track, b at index 1, while the report's own list holds both
    // names.
    EXPECT_EQ(report.families[0].track_names, Strings{"b"});
}

} // namespace
} // namespace tavix::engine::oracle::report
