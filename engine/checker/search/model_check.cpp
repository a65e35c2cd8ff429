#include "engine/checker/search/model_check.hpp"

#include "common/sys.hpp"
#include "common/thread/large_stack.hpp"
#include "engine/checker/fpset/table.hpp"
#include "engine/checker/search/metrics.hpp"
#include "engine/checker/search/report.hpp"
#include "engine/checker/search/steal.hpp"
#include "engine/checker/search/worker.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <vector>

// mimalloc's, where the binary links it (null elsewhere).
extern "C" void mi_collect(bool force) noexcept __attribute__((weak));

namespace tavix::engine::checker::search {

namespace {

// Removes the work directory with everything in it on every way out; its own failure is
// ignored.
struct WorkDir {
    std::filesystem::path path;
    ~WorkDir() { remove(); }
    void remove() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        path.clear();
    }
};

struct WorkerJob {
    WorkerInputs inputs;
    std::optional<Outcome<WorkerOutput>> result;
    // Set once `result` is in: the driver goes on with it while the thread gives its memory back.
    std::atomic<bool> done{false};
};

void* run_job(void* arg) {
    auto* job = static_cast<WorkerJob*>(arg);
    try {
        job->result.emplace(run_worker(std::move(job->inputs)));
    } catch (...) {
        // A panic outside the guarded evaluations (hashing, canonicalization).
        job->result.emplace(std::unexpected(Error(cast_panic_to_tavix_error(std::current_exception()))));
    }
    job->done.store(true, std::memory_order_release);
    job->done.notify_one();
    // The worker's freed memory given back to the system on its own thread, where the allocator
    // is mimalloc (the engine's binary links it; the sanitizers bring their own, and there is
    // nothing to call): else the process's exit unmaps all of it on one thread, about 110 MB
    // and 5 ms of wall time on the snapshot's large row on 8 workers. The 8 workers' collects
    // at once take 4-6 ms there (the kernel frees their pages under shared locks): the driver
    // releases the set and writes the report meanwhile, and joins the threads last.
    if (mi_collect != nullptr) mi_collect(true);
    return nullptr;
}

} // namespace

Outcome<Statistics> model_check(ModelCheckConfig config) {
    std::string pattern = (config.output_dir / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(Error(SetupError{"failed to create temporary dir: " + sys::error_text(errno)}));
    WorkDir work{pattern};

    if (config.workers == 0) return std::unexpected(Error(SetupError{"at least one work required"}));
    const std::uint16_t n = config.workers;

    auto registry = std::make_unique<Registry>(n);
    // One worker inserts alone: the set's plain form.
    auto table = fpset::HashTable::create(config.set_bytes / 8, n == 1 ? fpset::HashTable::Inserters::One
                                                                       : fpset::HashTable::Inserters::Many);
    if (!table) return std::unexpected(Error(SetupError{table.error()}));
    Shared shared(n);
    std::optional<Timeline> timeline;
    if (std::getenv("TAVIX_TIMELINE") != nullptr) shared.timeline = &timeline.emplace(n);

    // The workers' files lie in the work directory itself, each named by its worker: one
    // directory made and removed, not one a worker.
    std::vector<std::unique_ptr<WorkerJob>> jobs;
    jobs.reserve(n);
    // One cache for the run's workers: each object is built once and said once.
    const std::shared_ptr<native::NativeCache> native =
        config.native_code && config.slot_tier ? std::make_shared<native::NativeCache>() : nullptr;
    std::vector<pthread_t> threads;
    // Joined on every way out, after the report where the run gets that far (and before the jobs
    // they run are destroyed).
    struct JoinAll {
        std::vector<pthread_t>& threads;
        const Timeline* timeline;
        ~JoinAll() {
            for (pthread_t t : threads) pthread_join(t, nullptr);
            if (timeline != nullptr && !threads.empty()) timeline->print_threads_joined(stderr);
        }
    } join_all{threads, shared.timeline};
    std::optional<Error> start_failure;
    // Each worker starts as soon as its inputs are made: the first one's start (its compile, its
    // pre-pass) is what every other worker waits for, and it no longer waits for the others'
    // copies of the specification (on 8 workers it began 0.5-1 ms after the check's start).
    for (std::uint16_t i = 0; i < n; ++i) {
        auto job = std::make_unique<WorkerJob>();
        job->inputs.index = i;
        job->inputs.dir = work.path;
        job->inputs.parsed = config.parsed.deep_copy();
        Metrics& m = job->inputs.metrics =
            Metrics{registry->counter("states"), registry->counter("visited"), Group(0), Group(0), Counter()};
        m.observations = registry->group("observations", config.parsed.observations.size());
        m.invariants = registry->group("invariants", config.parsed.invariants.size());
        m.errors = registry->counter("errors");
        job->inputs.shared = &shared;
        job->inputs.table = table->get();
        job->inputs.undo_codes = config.undo_codes;
        job->inputs.split_at_every_successor = config.split_at_every_successor;
        job->inputs.slot_tier = config.slot_tier;
        job->inputs.slot_pre_pass = config.slot_pre_pass;
        job->inputs.slot_check_parts = config.slot_check_parts;
        job->inputs.slot_late_answers = config.slot_late_answers;
        job->inputs.slot_words_held = config.slot_words_held;
        job->inputs.native = native;
        jobs.push_back(std::move(job));
        // Evaluation recurses per level of the specification's expressions.
        auto started = thread::start_thread(&run_job, jobs[i].get());
        if (started) threads.push_back(*started);
        if (!started) {
            start_failure = Error(SetupError{"failed to spawn thread: " + sys::error_text(started.error().code)});
            // Workers that never start answer no request: their thieves must not wait on them.
            for (std::uint16_t k = i; k < n; ++k) shared.channels[k]->close();
            break;
        }
    }

    if (shared.timeline != nullptr) shared.timeline->mark_spawned();
    if (!start_failure && config.metrics_interval.count() > 0) {
        if (!spawn_reporter_thread(std::move(registry), config.metrics_interval))
            start_failure = Error(SetupError{"failed to spawn thread: " + sys::error_text(EAGAIN)});
    }
    registry.reset();

    // Every started worker's result (a worker that never started has none, and the run fails).
    for (std::size_t i = 0; i < threads.size(); ++i) jobs[i]->done.wait(false, std::memory_order_acquire);
    if (shared.timeline != nullptr) shared.timeline->mark_joined();
    table->reset();
    if (shared.timeline != nullptr) shared.timeline->mark_reset();
    if (start_failure) return std::unexpected(std::move(*start_failure));

    Statistics total;
    std::vector<store::Store> stores;
    for (auto& job : jobs) {
        Outcome<WorkerOutput>& r = *job->result;
        if (!r) return std::unexpected(std::move(r).error());
        stores.push_back(std::move(r->errors));
        stores.push_back(std::move(r->violations));
        total.states_seen += r->statistics.states_seen;
        total.states_visited += r->statistics.states_visited;
        total.errors_found += r->statistics.errors_found;
        sum_counts(total.invariants_counts, std::move(r->statistics.invariants_counts));
        sum_counts(total.observations_counts, std::move(r->statistics.observations_counts));
    }
    // Without any worker result the lists still have one entry per invariant and observation.
    if (total.invariants_counts.size() < config.parsed.invariants.size())
        total.invariants_counts.resize(config.parsed.invariants.size(), 0);
    if (total.observations_counts.size() < config.parsed.observations.size())
        total.observations_counts.resize(config.parsed.observations.size(), 0);

    const io::ParsedTavix& parsed = config.parsed;
    auto reported = report(config.source, stores, config.output_dir, [&parsed] { return parsed.deep_copy(); });
    if (!reported) return std::unexpected(Error(std::move(reported).error()));
    if (shared.timeline != nullptr) {
        shared.timeline->mark_reported();
        work.remove();
        shared.timeline->print(stderr);
    }
    return total;
}

} // namespace tavix::engine::checker::search
