/*
 * Translates a validate request into simulator configurations. Both builders start from one shared
 * base and then add what differs: the main simulation takes its source and limits from the
 * request, the guard-scenario one takes the switched-off guards and its sample count from the
 * caller. Two independent helpers name the replay mode and drop repeated tracks.
 */
#include "engine/oracle/validate/simulation_config.hpp"

#include "engine/checker/error.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

namespace tavix::engine::oracle::validate {

// With a cap of 8, a request for 20 gives 8, and none or 0 gives 8 as well. The cap is first held
// to 65535 so that the final cast cannot truncate, and the outer max still yields 1 if the cap
// were 0.
std::uint16_t effective_workers(const io::ValidateInput& request) {
    const std::uint64_t cap =
        std::min<std::uint64_t>(checker::max_workers(), std::numeric_limits<std::uint16_t>::max());
    const std::uint64_t wanted = request.workers.value_or(0) == 0 ? cap : *request.workers;
    return static_cast<std::uint16_t>(std::max<std::uint64_t>(std::min(wanted, cap), 1));
}

namespace {

// The simulator counts its time limit in nanoseconds; a longer limit is held at the longest
// one that count can express (about 292 years).
constexpr std::uint64_t kMaxDurationSecs =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);

// Sets what both kinds of simulation share; source, sample count, kept traces and error tolerance
// are left to the callers. The specification is deep-copied for each configuration.
simulator::SimulateConfig common(const io::ValidateInput& request, std::filesystem::path trace_dir) {
    simulator::SimulateConfig c;
    c.spec = request.spec.deep_copy();
    c.trace_dir = std::move(trace_dir);
    c.observation_names = request.observation_names;
    c.max_steps = request.max_steps;
    c.workers = effective_workers(request);
    c.skip_trace_files = true;
    c.mbt = false;
    c.record_actions = true; // rule tracks and guard counts need each step's branches
    c.random_steps = request.random_steps;
    c.track_log = false;
    c.log_all_actions = false;
    return c;
}

} // namespace

simulator::SimulateConfig simulation_config(const io::ValidateInput& request, std::filesystem::path trace_dir,
                                            std::uint64_t n_traces) {
    simulator::SimulateConfig c = common(request, std::move(trace_dir));
    c.source = request.source;
    // The clamp comes before the conversion because the nanosecond count would overflow: a request
    // of 10,000,000,000 seconds becomes 9,223,372,036.
    if (request.max_duration_secs)
        c.max_duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::seconds(std::min<std::uint64_t>(*request.max_duration_secs, kMaxDurationSecs)));
    c.max_samples = request.max_samples;
    c.n_traces = n_traces;
    c.tolerate_errors = false;
    return c;
}

simulator::SimulateConfig soft_sim_config(const io::ValidateInput& request, std::vector<std::uint64_t> soft,
                                          std::uint64_t samples, std::filesystem::path trace_dir) {
    // The request's source, sample bound and time limit are not carried over; source and time
    // limit keep the configuration's defaults.
    simulator::SimulateConfig c = common(request, std::move(trace_dir));
    c.soft_guard_force = std::move(soft);
    c.max_samples = samples;
    c.n_traces = 0;
    c.tolerate_errors = true;
    return c;
}

std::string_view replay_mode(const std::optional<std::vector<std::string>>& action_taken_path) {
    return action_taken_path ? "actionTakenPath" : "mbt";
}

// Order inside a track matters: {1,2}, {3}, {1,2}, {2,1} gives {1,2}, {3}, {2,1}. The set only
// detects repeats, and the vector keeps the order of arrival.
std::vector<std::vector<std::uint32_t>> distinct_tracks(const std::vector<std::vector<std::uint32_t>>& tracks) {
    std::set<std::vector<std::uint32_t>> seen;
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto& t : tracks)
        if (seen.insert(t).second) out.push_back(t);
    return out;
}

} // namespace tavix::engine::oracle::validate
