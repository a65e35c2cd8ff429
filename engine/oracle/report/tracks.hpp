#pragma once
// The report's per-family sections: for every family of observations the simulator sorted
// samples into, its track names, its sample count, and what its retained sample traces did
// step by step (state paths changed, actions taken, transition rules fired).
#include "engine/ktf/trace.hpp"
#include "engine/oracle/report/report.hpp"
#include "engine/simulator/sim_worker.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::oracle::report {

using SampleMap = std::map<simulator::Family, std::vector<simulator::BestTrace>>;

// The per-step entries stored under `key` in the trace's metadata: a JSON list of strings
// (white space may follow) with one entry per state, the initial state's dropped. None for
// anything else, also for a trace of one state.
std::optional<std::vector<std::string>> step_meta(const ktf::trace::Trace& trace, std::string_view key);

// One section per track count, in their order. Step actions and transition rules describe the
// family's first sample trace; the step diffs cover all its sample traces one after another.
std::vector<TrackReport> build_tracks(const SampleMap& samples, const std::vector<std::string>& track_names,
                                      const std::vector<simulator::TrackCount>& track_counts);

// The report of a simulation without logged tests (smart-simulate-from-stdin): the sections,
// the event log of the logged samples, the transition rules and rule families, and every
// observation name as the track names.
OracleReport build_simulation_report(const SampleMap& samples, const std::vector<std::string>& observation_names,
                                     const std::vector<simulator::TrackCount>& track_counts,
                                     std::vector<std::vector<evaluator::ActionRecord>> action_log,
                                     std::vector<TransitionRule> transition_rules, std::vector<RuleTrack> rule_tracks);

} // namespace tavix::engine::oracle::report
