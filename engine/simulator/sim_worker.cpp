/*
 * Draws random samples of a specification, on the calling thread or over a pool, and condenses
 * them into statistics, kept traces and action logs. A worker builds its own environment and
 * compiled specification, lets the driver fill a tracker and counters, and hands these on as a
 * plain ThreadOutput. The pool's workers share the config, the live aggregator and a result vector
 * in which each has one slot. The calling thread waits for them and then merges the slots in index
 * order, so merging needs no lock.
 */
#include "engine/simulator/sim_worker.hpp"
#include "engine/ir/run_errors.hpp"

#include "common/thread/name.hpp"
#include "engine/checker/spec.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/driver.hpp"
#include "engine/simulator/worker_threads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace tavix::engine::simulator {

namespace {

constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ULL;

// A clock set before the epoch gives a negative count, which becomes 0 rather than a huge unsigned
// number.
std::uint64_t wall_clock_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// log_all_actions raises the mode from 1 to 2 but cannot turn the log on: without track_log the
// mode is 0.
std::uint8_t log_mode(const SimulateConfig& c) {
    if (!c.track_log) return 0;
    return c.log_all_actions ? 2 : 1;
}

enum class TraceRank { Before, Equal, After };

// Of two violated traces with 3 and 5 states the one with 3 comes first, of two passing ones the
// one with 5. Equal means the same verdict and number of states, not the same content.
TraceRank rank(const ThreadTrace& a, const ThreadTrace& b) {
    if (a.violated != b.violated) return a.violated ? TraceRank::Before : TraceRank::After;
    const std::size_t la = a.trace.states.size(), lb = b.trace.states.size();
    if (la == lb) return TraceRank::Equal;
    return (a.violated ? la < lb : la > lb) ? TraceRank::Before : TraceRank::After;
}

} // namespace

// The search needs a list already sorted by rank, and the single pop_back needs one no longer than
// the cap. For passing lengths 9, 7, 7, 4 and a new 7, the search ends at index 3 and index 2 is
// equal, so the new trace goes in at 2; with a cap of 4, the trace of length 4 then falls off.
void insert_ranked(std::vector<ThreadTrace>& list, ThreadTrace trace, std::uint64_t n_traces) {
    const std::size_t cap = std::max<std::uint64_t>(n_traces, 1);
    const std::size_t before = list.size();
    // The first position whose trace ranks after the new one, or the last equal one.
    std::size_t at = list.size();
    std::optional<std::size_t> last_equal;
    for (std::size_t lo = 0, hi = list.size(); lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (rank(list[mid], trace) == TraceRank::After)
            hi = mid;
        else
            lo = mid + 1;
        at = hi;
    }
    if (at > 0 && rank(list[at - 1], trace) == TraceRank::Equal) last_equal = at - 1;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(last_equal ? *last_equal : at), std::move(trace));
    // A list that was full before the insertion drops its last trace, which may be the one just
    // inserted.
    if (before >= cap) list.pop_back();
}

std::vector<TrackCount> into_track_counts(std::map<Family, std::uint64_t> counts) {
    std::vector<TrackCount> out;
    out.reserve(counts.size());
    for (auto& [family, count] : counts) out.push_back(TrackCount{family, count});
    return out;
}

std::vector<RuleTrackCount> into_rule_tracks(std::map<std::pair<Family, RuleSegments>, std::uint64_t> counts) {
    std::vector<RuleTrackCount> out;
    out.reserve(counts.size());
    for (auto& [key, count] : counts)
        out.push_back(RuleTrackCount{flatten_segments(key.second), key.first, key.second, count});
    return out;
}

std::vector<GuardValuationCount>
into_guard_counts(std::map<std::pair<std::string, std::uint64_t>, std::pair<std::uint64_t, std::uint64_t>> counts) {
    std::vector<GuardValuationCount> out;
    out.reserve(counts.size());
    for (auto& [key, fired] : counts)
        out.push_back(GuardValuationCount{key.first, key.second, fired.first, fired.second});
    return out;
}

// Grows the target with zeros first, so an empty one can start a merge: [3, 1] plus [2, 0, 5]
// gives [5, 1, 5].
void sum_into(std::vector<std::uint64_t>& target, std::vector<std::uint64_t> source) {
    if (target.size() < source.size()) target.resize(source.size(), 0);
    for (std::size_t i = 0; i < source.size(); ++i) target[i] += source[i];
}

Outcome<TrackedRun> run_tracked(const SimulateConfig& config, std::uint64_t samples, std::uint64_t trace_quota,
                                std::optional<std::uint64_t> seed, std::uint64_t worker_index,
                                LiveAggregator* aggregator) {
    // The index term keeps workers that read the same clock value from getting the same seed; the
    // product may wrap, which unsigned arithmetic allows.
    const std::uint64_t base = seed ? *seed : wall_clock_ns() + worker_index * kGoldenRatio;
    evaluator::Env env = evaluator::Env::new_with_picker(evaluator::Picker::random(base), 0);
    evaluator::Storage& storage = *env.storage;
    storage.store_metadata = config.mbt;
    storage.record_actions = !config.soft_guard_force.empty() || !config.spec.action_observations.empty() ||
                             config.log_all_actions || config.record_actions;
    storage.guard_branch_ids = config.spec.guard_branch_ids();
    storage.soft_guard_sites.clear();
    for (const auto& rule : config.spec.transition_rules)
        for (const auto& conjunct : rule.guard_conjuncts)
            if (conjunct.droppable) storage.soft_guard_sites.insert(conjunct.id);
    storage.soft_sites.clear();
    for (std::uint64_t id : config.soft_guard_force) storage.soft_sites.insert(id);

    // Works on a deep copy because the config is shared by the workers, while compiled expressions
    // hold state meant for one thread.
    auto compiled = [&]() -> std::expected<checker::CompiledSpec, ir::TavixError> {
        try {
            return checker::CompiledSpec::compile(env, config.spec.deep_copy());
        } catch (...) {
            return std::unexpected(checker::cast_panic_to_tavix_error(std::current_exception()));
        }
    }();
    if (!compiled) return std::unexpected(checker::Error(std::move(compiled).error()));
    checker::CompiledSpec& spec = *compiled;

    // The counter and the tracker hold the same flag vector, so a flag set through one is seen
    // through the other. Counts, flags and evidence share the index of the compiled invariants.
    auto flags = std::make_shared<std::vector<bool>>(spec.invariants.size(), false);
    InvCounter counter{std::vector<std::uint64_t>(spec.invariants.size(), 0), flags};
    SampleTracker tracker(trace_quota, trace::Verbosity(0), spec.track_observations.size());
    tracker.violation_flags = flags;
    tracker.invariant_evidence.assign(spec.invariants.size(), std::nullopt);

    // The step limit is capped before the cast to a signed type: a max_steps of 2^63 becomes
    // INT64_MAX instead of a negative number.
    RandomWalkProducer producer{
        spec.init, spec.step,
        static_cast<std::int64_t>(std::min<std::uint64_t>(config.max_steps, static_cast<std::uint64_t>(INT64_MAX))),
        config.random_steps, std::nullopt};
    ObservationObserver observer(spec.track_observations, config.observation_names, log_mode(config));
    // Stays empty without a time budget. The clock is read after compilation, so compiling does
    // not use up the budget.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (config.max_duration) {
        const auto now = std::chrono::steady_clock::now();
        // A budget beyond what the clock can hold never ends.
        if (*config.max_duration < std::chrono::steady_clock::time_point::max() - now)
            deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*config.max_duration);
    }
    Driver driver(producer, std::move(observer), deadline, InvariantCheck{spec.invariants, counter},
                  Reporting{aggregator, tracker}, samples, config.tolerate_errors, false);

    // A given seed gets a fresh picker after compilation, so the run starts at the seed's first
    // draw whatever happened to the earlier picker.
    if (seed) env.picker = evaluator::Picker::random(*seed);
    auto ran = [&]() -> Outcome<void> {
        try {
            return driver.accept(env);
        } catch (...) {
            return std::unexpected(checker::Error(checker::cast_panic_to_tavix_error(std::current_exception())));
        }
    }();
    if (!ran) return std::unexpected(std::move(ran).error());
    return TrackedRun{std::move(tracker), std::move(counter.counts), driver.errored_samples()};
}

Outcome<ThreadOutput> run_one(const SimulateConfig& config, std::uint64_t samples, std::uint64_t trace_quota,
                              std::optional<std::uint64_t> seed, std::uint64_t worker_index,
                              LiveAggregator* aggregator) {
    TrackedRun run = TAVIX_TRY(run_tracked(config, samples, trace_quota, seed, worker_index, aggregator));
    ThreadOutput out;
    // The fields are moved out before into_best_traces is called, since that call takes the
    // tracker as an rvalue and may consume it.
    SampleTracker& t = run.tracker;
    out.trace_lengths = std::move(t.trace_lengths);
    out.invariant_evidence = std::move(t.invariant_evidence);
    out.observations_counts = std::move(t.observation_counts);
    out.action_logs = std::move(t.action_logs);
    out.track_counts = std::move(t.track_counts);
    out.rule_track_counts = std::move(t.rule_track_counts);
    out.guard_counts = std::move(t.guard_counts);
    out.samples = t.samples;
    for (auto& [family, traces] : std::move(t).into_best_traces()) {
        auto& list = out.best_traces[family];
        for (RetainedTrace& r : traces) {
            // Seed and verdict are copied first: braces evaluate left to right, so into_ktf would
            // already have run when the later members were filled.
            const std::uint64_t s = r.trace.seed;
            const bool violated = r.trace.violation;
            list.push_back(ThreadTrace{std::move(r).into_ktf(config.source), s, violated});
        }
    }
    out.invariants_counts = std::move(run.invariant_counts);
    out.errored_samples = run.errored_samples;
    return out;
}

std::size_t worker_count(const SimulateConfig& config) {
    // A seeded run stays on one thread. Otherwise the smallest limit wins: 3 samples with 8
    // workers wanted give at most 3 threads.
    if (config.seed) return 1;
    const std::uint64_t wanted = std::max<std::uint64_t>(config.workers, 1);
    return static_cast<std::size_t>(std::min(
        {std::max<std::uint64_t>(config.max_samples, 1), static_cast<std::uint64_t>(checker::max_workers()), wanted}));
}

// Worker 0 takes the remainder, so the shares add up to the total: 10 over 4 workers gives 4, 2,
// 2, 2. The number of workers must not be 0.
std::uint64_t share_of(std::uint64_t total, std::size_t workers, std::size_t index) {
    return total / workers + (index == 0 ? total % workers : 0);
}

namespace {

// Last stage of both the single run and the pool. Trace statistics come from the merged raw
// lengths, so no averages have to be combined across workers.
SimulationOutcome finish(ThreadOutput merged) {
    SimulationOutcome out;
    SimulationStatistics& s = out.statistics;
    s.samples = merged.samples;
    s.invariants_counts = std::move(merged.invariants_counts);
    s.invariant_evidence = std::move(merged.invariant_evidence);
    s.observations_counts = std::move(merged.observations_counts);
    s.trace_statistics = trace::get_trace_statistics(merged.trace_lengths);
    s.families = into_track_counts(std::move(merged.track_counts));
    s.rule_families = into_rule_tracks(std::move(merged.rule_track_counts));
    s.errored_samples = merged.errored_samples;
    s.guard_counts = into_guard_counts(std::move(merged.guard_counts));
    for (auto& [family, traces] : merged.best_traces) {
        auto& list = out.best_traces[family];
        for (ThreadTrace& t : traces) list.push_back(BestTrace{std::move(t.trace), t.seed});
    }
    out.action_logs = std::move(merged.action_logs);
    return out;
}

// The caller goes through the workers by index, so the order of logs and lengths does not depend
// on which thread finished first.
void merge_into(ThreadOutput& m, ThreadOutput w, std::uint64_t n_traces) {
    sum_into(m.invariants_counts, std::move(w.invariants_counts));
    sum_into(m.observations_counts, std::move(w.observations_counts));
    if (m.invariant_evidence.size() < w.invariant_evidence.size())
        m.invariant_evidence.resize(w.invariant_evidence.size());
    // The first evidence for an invariant is kept, which is that of the lowest-indexed worker that
    // has any.
    for (std::size_t i = 0; i < w.invariant_evidence.size(); ++i)
        if (!m.invariant_evidence[i] && w.invariant_evidence[i])
            m.invariant_evidence[i] = std::move(w.invariant_evidence[i]);
    for (auto& log : w.action_logs) m.action_logs.push_back(std::move(log));
    m.samples += w.samples;
    m.errored_samples += w.errored_samples;
    m.trace_lengths.insert(m.trace_lengths.end(), w.trace_lengths.begin(), w.trace_lengths.end());
    for (auto& [k, c] : w.track_counts) m.track_counts[k] += c;
    for (auto& [k, c] : w.rule_track_counts) m.rule_track_counts[k] += c;
    for (auto& [k, c] : w.guard_counts) {
        auto& g = m.guard_counts[k];
        g.first += c.first;
        g.second += c.second;
    }
    for (auto& [family, traces] : w.best_traces) {
        auto& list = m.best_traces[family];
        // The limit is the full n_traces, not a worker's share: with 5 wanted, two workers have
        // quotas of 3 and 2, and a family may still keep 5.
        for (ThreadTrace& t : traces) insert_ranked(list, std::move(t), n_traces);
    }
}

} // namespace

Outcome<SimulationOutcome> simulate_workers(const SimulateConfig& config, LiveAggregator* aggregator) {
    const std::size_t n = worker_count(config);
    if (n < 2) {
        ThreadOutput one = TAVIX_TRY(run_one(config, config.max_samples, config.n_traces, config.seed, 0, aggregator));
        return finish(std::move(one));
    }
    // Sized before any thread starts and not resized afterwards, so each worker can write its own
    // slot without a lock.
    std::vector<std::optional<Outcome<ThreadOutput>>> results(n);
    {
        WorkerGroup threads;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = fmt::format("simulator-thread-{}", i);
            // The index and name are copied because the loop moves on while the thread runs; what
            // is captured by reference outlives the wait below.
            auto spawned = threads.start([&, i, name] {
                thread::name_this_thread(name);
                // run_tracked turns its own panics into errors, but run_one also converts traces
                // outside it, and an exception must not leave the thread function.
                try {
                    results[i].emplace(run_one(config, share_of(config.max_samples, n, i),
                                               share_of(config.n_traces, n, i), std::nullopt, i, aggregator));
                } catch (...) {
                    results[i].emplace(std::unexpected(checker::Error(ir::errors::simulator_worker_panicked())));
                }
            });
            if (!spawned) io::stop_program("failed to spawn simulator thread", spawned.error());
        }
        threads.wait();
    }
    for (auto& r : results) {
        // With several failures the error of the lowest-indexed worker is returned, and a single
        // failure discards the outputs of the others.
        if (!r) return std::unexpected(checker::Error(ir::errors::simulator_worker_panicked()));
        if (!*r) return std::unexpected(std::move(*r).error());
    }
    ThreadOutput merged;
    for (auto& r : results) merge_into(merged, std::move(**r), config.n_traces);
    return finish(std::move(merged));
}

} // namespace tavix::engine::simulator
