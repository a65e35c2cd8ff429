/*
 * Turns raw simulation results into the report. Rules are first marked as reached from the fired
 * sequences; then every attributed track is split into the prefixes of its family, equal prefixes
 * are summed, and the sums are ranked and capped per family. The attribution also writes into the
 * sections, so these steps have to run before the inputs are moved into the report.
 */
#include "engine/oracle/report/assembly.hpp"

#include "engine/simulator/sample_tracker.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace tavix::engine::oracle::report {

namespace {

using Segments = std::vector<std::vector<std::string>>;

void mark_reached(std::vector<TransitionRule>& rules, const std::vector<RuleTrack>& tracks) {
    // Without tracks there is no evidence either way, so the flags keep the values they came with.
    if (tracks.empty()) return;
    std::set<std::string> fired;
    for (const RuleTrack& t : tracks) fired.insert(t.sequence.begin(), t.sequence.end());
    for (TransitionRule& r : rules) r.reached = fired.contains(r.id);
}

} // namespace

std::vector<RuleTrack> attribute_rule_tracks(std::vector<RuleTrack> rule_tracks, std::vector<TrackReport>& sections) {
    std::vector<RuleTrack> unattributed;
    // Ordered: the order of the result follows from the keys and counts alone.
    std::map<std::pair<Family, Segments>, std::uint64_t> tally;
    for (RuleTrack& t : rule_tracks) {
        if (!t.family || !t.segments) {
            unattributed.push_back(std::move(t));
            continue;
        }
        const Family& family = *t.family;
        const Segments& segments = *t.segments;
        // A sample that saw no observation has no family prefix, so it is tallied under the empty
        // family with its first segment, if there is one.
        if (family.empty()) {
            Segments first;
            if (!segments.empty()) first.push_back(segments.front());
            tally[{Family{}, std::move(first)}] += t.sample_count;
            continue;
        }
        // A family {2, 5} with segments [a], [b, c] and 4 samples adds 4 to {2} with [a] and 4 to
        // {2, 5} with [a], [b, c]. The smaller length keeps both prefixes within bounds.
        const std::size_t depth = std::min(family.size(), segments.size());
        for (std::size_t k = 1; k <= depth; ++k)
            tally[{Family(family.begin(), family.begin() + static_cast<std::ptrdiff_t>(k)),
                   Segments(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(k))}] += t.sample_count;
    }

    std::map<Family, std::vector<RuleTrack>> groups;
    for (auto& [key, count] : tally) {
        RuleTrack t;
        t.sequence = simulator::flatten_segments(key.second);
        t.sample_count = count;
        t.family = key.first;
        t.segments = key.second;
        groups[key.first].push_back(std::move(t));
    }

    std::vector<RuleTrack> out = std::move(unattributed);
    for (auto& [family, group] : groups) {
        // Higher counts come first and equal counts are ordered by sequence, so the cap below
        // keeps the same tracks on every run.
        std::stable_sort(group.begin(), group.end(), [](const RuleTrack& a, const RuleTrack& b) {
            if (a.sample_count != b.sample_count) return a.sample_count > b.sample_count;
            return a.sequence < b.sequence;
        });
        // The count is taken before the cap, so it can exceed the number of tracks kept.
        for (TrackReport& s : sections)
            if (s.family == family) s.rule_sequence_count = group.size();
        if (group.size() > kRuleTracksPerFamily) group.resize(kRuleTracksPerFamily);
        for (RuleTrack& t : group) out.push_back(std::move(t));
    }
    return out;
}

OracleReport new_report(std::vector<TrackReport> sections, std::vector<TestReport> tests,
                        std::vector<std::string> unmatched_tests, std::vector<std::vector<EventRecord>> event_log,
                        std::vector<TransitionRule> transition_rules, std::vector<RuleTrack> rule_tracks,
                        std::vector<GuardScenario> guard_scenarios, std::optional<GuardScenarioMeta> meta) {
    // This has to come first, because the attribution takes the tracks over by move.
    mark_reached(transition_rules, rule_tracks);
    OracleReport r;
    r.rule_families = attribute_rule_tracks(std::move(rule_tracks), sections);
    r.families = std::move(sections);
    r.tests = std::move(tests);
    r.unmatched_tests = std::move(unmatched_tests);
    r.event_log = std::move(event_log);
    r.transition_rules = std::move(transition_rules);
    r.guard_scenarios = std::move(guard_scenarios);
    r.guard_scenario_meta = std::move(meta);
    return r;
}

} // namespace tavix::engine::oracle::report
