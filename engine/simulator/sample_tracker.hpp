#pragma once
// What one sampler thread learns from its finished samples: counts per track family, per
// family and rule segments and per guard valuation, the trace lengths, the first evidence of
// each violated invariant, the action logs, and per family (and family prefix) a few best
// traces. Single-threaded: one tracker per worker; the pool merges them afterwards.
#include "engine/evaluator/env.hpp"
#include "engine/runtime/ktf_trace.hpp"
#include "engine/simulator/sample_events.hpp"
#include "engine/trace/trace_quality.hpp"
#include "engine/trace/verbosity.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::simulator {

using RuleSegments = std::vector<std::vector<std::string>>;

struct InvariantEvidence {
    Family family;
    std::vector<std::string> rule_sequence;
    std::uint64_t seed = 0;
    std::size_t steps = 0;
};

struct RetainedTrace {
    runtime::Trace trace;
    Family family;
    std::vector<std::string> actions;
    std::vector<std::string> transition_rules;
    std::vector<std::vector<std::uint64_t>> guard_false;

    // The KTF document with "tracks" and, when kept, "actions", "transitionRules" and
    // "guardFalse" added to its metadata.
    ktf::trace::Trace into_ktf(std::string source) &&;
};

// Ordered maps: their iteration order is what the outputs list, so a seeded run writes the
// same files in the same order every time.
struct SampleTracker {
    SampleTracker(std::uint64_t traces_per_family, trace::Verbosity verbosity, std::size_t observations);

    std::vector<std::uint64_t> trace_lengths;
    std::vector<std::uint64_t> observation_counts;
    std::vector<std::vector<evaluator::ActionRecord>> action_logs;
    std::vector<std::optional<InvariantEvidence>> invariant_evidence;
    std::map<Family, std::vector<RetainedTrace>> best_traces;
    std::map<Family, std::uint64_t> track_counts;
    std::map<std::pair<Family, RuleSegments>, std::uint64_t> rule_track_counts;
    std::map<std::pair<std::string, std::uint64_t>, std::pair<std::uint64_t, std::uint64_t>> guard_counts;
    std::shared_ptr<std::vector<bool>> violation_flags = std::make_shared<std::vector<bool>>();
    std::uint64_t traces_per_family = 0;
    std::uint64_t samples = 0;
    trace::Verbosity verbosity;

    // Takes the environment's recorded states and action records, leaving both empty.
    void record_sample(evaluator::Env& env, std::uint64_t seed, bool violated, Family family,
                       std::vector<std::size_t> steps, std::vector<evaluator::ActionRecord> log);

    std::map<Family, std::vector<RetainedTrace>> into_best_traces() && { return std::move(best_traces); }
};

// Skips empty strings and repeats of the last string kept.
std::vector<std::string> rle_collapse_slice(const std::vector<std::string>& ids);
// The same over the concatenation of all segments.
std::vector<std::string> flatten_segments(const RuleSegments& segments);
// Each guard id once, ascending, with its last value.
std::vector<std::pair<std::uint64_t, bool>>
dedupe_guard_valuations(const std::vector<std::pair<std::uint64_t, bool>>& v);

// "0_2_5"; "nothing" for the empty family.
std::string family_label(const Family& family);

// How a retained trace ranks in a best-N list: as the run it holds.
inline bool trace_violation(const RetainedTrace& t) {
    return t.trace.violation;
}
inline std::size_t trace_length(const RetainedTrace& t) {
    return t.trace.states.size();
}
inline bool trace_has_diagnostics(const RetainedTrace& t) {
    return trace::TraceQuality<runtime::Trace>::has_diagnostics(t.trace);
}

} // namespace tavix::engine::simulator
