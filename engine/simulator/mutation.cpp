/*
 * Runs a specification's mutants and collects, for each, the invariants it broke and the number of
 * samples in which each observation held. A worker compiles the specification once with switches
 * at the mutated sites, then takes mutant indexes from a shared counter and activates a mutant by
 * setting two fields of its storage. Workers share the counter, the callbacks and the watch list,
 * while env, storage and compiled code belong to one worker. The watch list and the deadline are
 * checked between samples, so they don't interrupt a sample that has begun.
 */
#include "engine/simulator/mutation.hpp"

#include "common/thread/large_stack.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/fresh_sample.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/simulator/sampling.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace tavix::engine::simulator::mutation {

WatchList::WatchList(std::size_t size, std::span<const std::uint64_t> watched)
    : flags_(std::make_unique<std::atomic<bool>[]>(size)), size_(size) {
    for (std::size_t i = 0; i < size_; ++i) flags_[i].store(false, std::memory_order_relaxed);
    // Positions beyond the list are ignored, and a duplicate sets the same flag again. Relaxed
    // order is enough because the flags publish no other data.
    for (std::uint64_t i : watched)
        if (i < size_) flags_[i].store(true, std::memory_order_relaxed);
}

bool WatchList::any_set() const noexcept {
    for (std::size_t i = 0; i < size_; ++i)
        if (is_set(i)) return true;
    return false;
}

void WatchList::clear(std::size_t i) noexcept {
    if (i < size_) flags_[i].store(false, std::memory_order_relaxed);
}

namespace {

// What one worker keeps from mutant to mutant: its storage, environment and compilation.
struct Worker {
    const std::vector<Mutation>& mutations;
    const RunSettings& settings;
    WatchList* watch;
    std::optional<Clock::time_point> deadline;
    Env& env;
    const SampleCompilation& compiled;
};

// The checks before every mutant and every sample: whether the run must end, and how.
std::optional<MutantEnd> must_end(const Worker& w) {
    // An emptied watch list takes precedence over a passed deadline; without a watch list only the
    // deadline can end the run here.
    if (w.watch != nullptr && !w.watch->any_set()) return MutantEnd::Emptied;
    if (w.deadline && Clock::now() >= *w.deadline) return MutantEnd::OutOfTime;
    return std::nullopt;
}

struct MutantState {
    std::set<std::uint64_t> broken;
    std::vector<std::uint64_t> observing;
    std::uint64_t samples = 0;
};

// One sample of the active mutant; an error ends the mutant.
[[nodiscard]] std::expected<void, ir::TavixError> run_sample(const Worker& w, MutantState& m,
                                                             std::vector<bool>& observed) {
    Env& env = w.env;
    const CompiledSample& sample = w.compiled.sample;
    const std::vector<CompiledExpr>& observations = w.compiled.observations;

    // The sample before (or the mutant before) may have ended on a step that wrote and could
    // not fire.
    evaluator::start_sample(env);
    observed.assign(observations.size(), false);

    auto step = [&](const CompiledExpr& action) -> std::expected<bool, ir::TavixError> {
        runtime::EvalResult r = evaluator::call(action, env);
        if (!r) return std::unexpected(std::move(r).error());
        return r->as_bool();
    };

    auto started = step(sample.initial_action);
    if (!started) return std::unexpected(std::move(started).error());
    // A false initial action isn't an error: the sample checks no state but is still counted
    // below.
    if (*started) {
        for (std::uint64_t i = 1;; ++i) {
            env.shift();
            // One by one rather than the conjunction, so that every broken invariant is found.
            for (std::size_t j = 0; j < sample.invariants.size(); ++j) {
                auto holds = step(sample.invariants[j]);
                if (!holds) return std::unexpected(std::move(holds).error());
                if (*holds) continue;
                m.broken.insert(j);
                // The watch list is shared, so a break found here can also end the mutants of
                // other workers at their next check.
                if (w.watch != nullptr) w.watch->clear(j);
            }
            for (std::size_t k = 0; k < observations.size(); ++k) {
                if (observed[k]) continue;
                runtime::EvalResult r = evaluator::call(observations[k], env);
                // An observation that fails to evaluate does not hold in this state.
                if (r && r->as_bool()) observed[k] = true;
            }
            // Placed after the checks so that the last state is examined too: steps = 2 allows
            // three states and two steps.
            if (i > w.settings.steps) break;
            auto stepped = step(sample.step_action);
            if (!stepped) return std::unexpected(std::move(stepped).error());
            if (!*stepped) break;
        }
    }
    // Adds at most one per observation and sample, however many states it held in. An error return
    // above skips this count, but invariants already put into broken stay there.
    for (std::size_t k = 0; k < observed.size(); ++k) m.observing[k] += observed[k] ? 1 : 0;
    ++m.samples;
    return {};
}

MutantRun run_mutant(const Worker& w, const Mutation& mutation) {
    evaluator::Storage& storage = *w.env.storage;
    storage.mutation_site = mutation.site;
    storage.mutation_change = static_cast<std::uint8_t>(mutation.change);
    // In a seeded run every mutant starts from the same random state instead of carrying on from
    // where the mutant before it stopped drawing.
    if (w.settings.seed) w.env.picker = evaluator::Picker::random(*w.settings.seed);

    MutantState m;
    m.observing.assign(w.compiled.observations.size(), 0);
    MutantRun run;
    std::vector<bool> observed;
    for (std::uint64_t s = 0; s < w.settings.samples; ++s) {
        if (auto end = must_end(w)) {
            run.end = *end;
            break;
        }
        if (auto done = run_sample(w, m, observed); !done) {
            run.end = MutantEnd::Failed;
            run.error = std::move(done).error();
            break;
        }
    }
    // Filled in for every kind of end, so a failed or stopped mutant still reports what it had
    // found by then.
    run.broke.assign(m.broken.begin(), m.broken.end());
    run.observing_traces = std::move(m.observing);
    run.samples = m.samples;
    return run;
}

} // namespace

void run_thread(const io::ParsedTavix& spec, const std::vector<Mutation>& mutations, const RunSettings& settings,
                WatchList* watch, std::optional<Clock::time_point> deadline, std::atomic<std::size_t>& next,
                const OnStart& on_start, const OnDone& on_done) {
    auto storage = std::make_shared<evaluator::Storage>();
    // Installed before compiling: only these sites get a switch.
    for (const Mutation& m : mutations) storage->mutation_sites.insert(m.site);
    Env env(storage, settings.verbosity);
    if (settings.seed) env.picker = evaluator::Picker::random(*settings.seed);
    const SampleCompilation compiled = compile_sampling(spec, env, false);

    const Worker w{mutations, settings, watch, deadline, env, compiled};
    for (;;) {
        // The atomic increment gives each index to one worker, and nothing else depends on its
        // order. A worker stops on its first index past the end, so 3 mutants and 2 workers leave
        // the counter at 5.
        const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
        if (index >= mutations.size()) return;
        // A mutant that may not begin gets on_done without on_start, with a zero for each
        // observation. The loop goes on, so the remaining mutants are answered too.
        if (auto end = must_end(w)) {
            MutantRun run;
            run.end = *end;
            run.observing_traces.assign(compiled.observations.size(), 0);
            on_done(index, std::move(run));
            continue;
        }
        on_start(index);
        on_done(index, run_mutant(w, mutations[index]));
    }
}

void run_mutants(const io::ParsedTavix& spec, const std::vector<Mutation>& mutations, const RunSettings& settings,
                 std::size_t threads, WatchList* watch, std::optional<Clock::time_point> deadline,
                 const OnStart& on_start, const OnDone& on_done) {
    // Never more workers than mutants: 8 threads for 3 mutants give 3, while 0 threads or an empty
    // list give 1. With a seed the number is not used, as the run stays on the calling thread.
    const std::size_t workers = std::max<std::size_t>(1, std::min(threads, mutations.size()));
    std::atomic<std::size_t> next{0};
    if (settings.seed || threads == 0 || workers == 1) {
        run_thread(spec, mutations, settings, watch, deadline, next, on_start, on_done);
        return;
    }

    bool spawned = true;
    bool panicked = false;
    {
        thread::ScopedThreads scope;
        // Spawning stops at the first failure, but workers already started keep taking mutants
        // until the join below. Their callbacks may therefore have reported results before the
        // panic that follows.
        for (std::size_t i = 0; i < workers && spawned; ++i) {
            spawned = scope
                          .spawn([&spec, &mutations, &settings, watch, deadline, &next, &on_start, &on_done] {
                              // Compiled expressions share single-threaded state: each worker compiles its own copy.
                              const io::ParsedTavix own = spec.deep_copy();
                              run_thread(own, mutations, settings, watch, deadline, next, on_start, on_done);
                          })
                          .has_value();
        }
        panicked = scope.join();
    }
    // Raised only after the join, when no worker still uses the counter or the arguments captured
    // by reference.
    if (!spawned) runtime::panic("failed to spawn thread");
    if (panicked) runtime::panic("a scoped thread panicked");
}

} // namespace tavix::engine::simulator::mutation
