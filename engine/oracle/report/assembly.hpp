#pragma once
// Assembling the report from what a validation run or a simulation gathered: which transition
// rules simulation reached, the rule tracks attributed to every family their samples passed
// through (ranked, at most kRuleTracksPerFamily per family), and how many distinct rule
// sequences lead into each family.
#include "engine/oracle/report/report.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace tavix::engine::oracle::report {

// Bounds "ruleFamilies" by eight tracks per attributed family, however many distinct rule
// paths the simulation saw.
inline constexpr std::size_t kRuleTracksPerFamily = 8;

// The report with its format and version stamped, `reached` recomputed when rule tracks exist,
// the rule tracks attributed and each section's `ruleSequenceCount` filled. `trackNames` and
// `invariants` are left empty for the caller.
OracleReport new_report(std::vector<TrackReport> sections, std::vector<TestReport> tests,
                        std::vector<std::string> unmatched_tests, std::vector<std::vector<EventRecord>> event_log,
                        std::vector<TransitionRule> transition_rules, std::vector<RuleTrack> rule_tracks,
                        std::vector<GuardScenario> guard_scenarios, std::optional<GuardScenarioMeta> meta);

// The attribution alone: the tracks without family or segments first, unchanged, then per
// family (ascending) its ranked and capped tracks; sets `rule_sequence_count` on the sections.
std::vector<RuleTrack> attribute_rule_tracks(std::vector<RuleTrack> rule_tracks, std::vector<TrackReport>& sections);

} // namespace tavix::engine::oracle::report
