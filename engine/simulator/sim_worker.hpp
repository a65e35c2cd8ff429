#pragma once
// The observation-aware random simulator: one worker run per thread (its own environment,
// compiled specification and sample tracker), the pool that divides the samples and the
// trace quota among the workers, and the merge of their outputs in worker order.
#include "engine/checker/error.hpp"
#include "engine/simulator/live.hpp"
#include "engine/simulator/sample_events.hpp"
#include "engine/simulator/sample_tracker.hpp"
#include "engine/trace/trace_statistics.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavix::engine::simulator {

using checker::Outcome;

struct TrackCount {
    Family family;
    std::uint64_t count = 0;
};
struct RuleTrackCount {
    std::vector<std::string> sequence;
    Family family;
    RuleSegments segments;
    std::uint64_t sample_count = 0;
};
struct GuardValuationCount {
    std::string rule_id;
    std::uint64_t guard_id = 0;
    std::uint64_t fired_true = 0;
    std::uint64_t fired_false = 0;
};

struct ThreadTrace {
    ktf::trace::Trace trace;
    std::uint64_t seed = 0;
    bool violated = false;
};

struct ThreadOutput {
    std::vector<std::uint64_t> invariants_counts;
    std::vector<std::optional<InvariantEvidence>> invariant_evidence;
    std::vector<std::uint64_t> observations_counts;
    std::vector<std::vector<evaluator::ActionRecord>> action_logs;
    std::map<Family, std::uint64_t> track_counts;
    std::map<std::pair<Family, RuleSegments>, std::uint64_t> rule_track_counts;
    std::map<std::pair<std::string, std::uint64_t>, std::pair<std::uint64_t, std::uint64_t>> guard_counts;
    std::map<Family, std::vector<ThreadTrace>> best_traces;
    std::uint64_t samples = 0;
    std::vector<std::uint64_t> trace_lengths;
    std::uint64_t errored_samples = 0;
};

struct SimulationStatistics {
    std::uint64_t samples = 0;
    std::vector<std::uint64_t> invariants_counts;
    std::vector<std::optional<InvariantEvidence>> invariant_evidence;
    std::vector<std::uint64_t> observations_counts;
    trace::TraceStatistics trace_statistics;
    std::vector<TrackCount> families;
    std::vector<RuleTrackCount> rule_families;
    std::uint64_t errored_samples = 0;
    std::vector<GuardValuationCount> guard_counts;
};

struct SimulationOutcome {
    SimulationStatistics statistics;
    std::map<Family, std::vector<BestTrace>> best_traces;
    std::vector<std::vector<evaluator::ActionRecord>> action_logs;
};

struct TrackedRun {
    SampleTracker tracker;
    std::vector<std::uint64_t> invariant_counts;
    std::uint64_t errored_samples = 0;
};

// One worker's share on the calling thread.
[[nodiscard]] Outcome<TrackedRun> run_tracked(const SimulateConfig& config, std::uint64_t samples,
                                              std::uint64_t trace_quota, std::optional<std::uint64_t> seed,
                                              std::uint64_t worker_index, LiveAggregator* aggregator);
[[nodiscard]] Outcome<ThreadOutput> run_one(const SimulateConfig& config, std::uint64_t samples,
                                            std::uint64_t trace_quota, std::optional<std::uint64_t> seed,
                                            std::uint64_t worker_index, LiveAggregator* aggregator);

// The whole pool: the merged statistics, kept traces and action logs.
[[nodiscard]] Outcome<SimulationOutcome> simulate_workers(const SimulateConfig& config, LiveAggregator* aggregator);

// How many threads a configuration gets, and each one's share of a total.
std::size_t worker_count(const SimulateConfig& config);
std::uint64_t share_of(std::uint64_t total, std::size_t workers, std::size_t index);

std::vector<TrackCount> into_track_counts(std::map<Family, std::uint64_t> counts);
std::vector<RuleTrackCount> into_rule_tracks(std::map<std::pair<Family, RuleSegments>, std::uint64_t> counts);
std::vector<GuardValuationCount>
into_guard_counts(std::map<std::pair<std::string, std::uint64_t>, std::pair<std::uint64_t, std::uint64_t>> counts);
void sum_into(std::vector<std::uint64_t>& target, std::vector<std::uint64_t> source);

// Inserts by rank (violated first; violated shortest first; passing longest first), in front
// of the last equal one, and keeps at most max(n_traces, 1).
void insert_ranked(std::vector<ThreadTrace>& list, ThreadTrace trace, std::uint64_t n_traces);

} // namespace tavix::engine::simulator
