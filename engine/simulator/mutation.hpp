#pragma once
// Mutation runs: how well a specification's invariants notice changes to its actions. Each
// mutant is the specification with one site changed (an assignment or record update that
// writes nothing, a condition forced to true or to false); every mutant is simulated with the
// same settings, and each reports which invariants broke, how many samples saw each
// observation hold, how many samples ran and how its run ended.
//
// The specification is compiled once per worker with every mutation site wrapped in a switch;
// a mutant only changes the switch setting in the worker's storage.
#include "engine/io/mutation_records.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/tavix_error.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavix::engine::simulator::mutation {

using io::MutantEnd;
using io::Mutation;
using io::SiteChange;

// One flag per invariant: set means watched and not yet broken by any mutant. Shared by all
// workers, which clear flags while others read them; a flag orders nothing else.
class WatchList {
public:
    // `size` flags, flag i set exactly when i is listed; listed indices of `size` or more are
    // ignored (`WatchList::new`).
    WatchList(std::size_t size, std::span<const std::uint64_t> watched);

    std::size_t size() const noexcept { return size_; }
    bool is_set(std::size_t i) const noexcept { return flags_[i].load(std::memory_order_relaxed); }
    // Whether some watched invariant is still unbroken.
    bool any_set() const noexcept;
    // Ignores indices of `size()` or more.
    void clear(std::size_t i) noexcept;

private:
    std::unique_ptr<std::atomic<bool>[]> flags_;
    std::size_t size_ = 0;
};

// How one mutant's run went.
struct MutantRun {
    MutantEnd end = MutantEnd::Sampled;
    // Set exactly when `end` is Failed.
    std::optional<ir::TavixError> error;
    // Invariants false in some checked state of some sample: ascending, each once.
    std::vector<std::uint64_t> broke;
    // Per observation: completed samples in which it held in at least one checked state.
    std::vector<std::uint64_t> observing_traces;
    // Samples completed.
    std::uint64_t samples = 0;
};

struct RunSettings {
    // With a seed, every mutant starts its first sample from a random picker in that state
    // and all mutants run one after another on the calling thread.
    std::optional<std::uint64_t> seed;
    std::uint64_t samples = 0; // per mutant
    std::uint64_t steps = 0;   // most steps per sample
    std::uint8_t verbosity = 0;
};

using Clock = std::chrono::steady_clock;
// Both may be called from several workers at once.
using OnStart = std::function<void(std::size_t index)>;
using OnDone = std::function<void(std::size_t index, MutantRun run)>;

// Runs every mutant of `mutations` (a mutant's index is its position). When it returns, each
// mutant has been reported through `on_done` exactly once, and `on_start` was called for every
// mutant that began to run; a mutant whose turn comes when no watched invariant is left
// unbroken ("emptied") or after the deadline ("out-of-time") is reported without starting.
//
// On the calling thread with a seed, with 0 threads, or when only one worker would run;
// otherwise on min(threads, mutations) worker threads, each with its own copy of `spec`.
//
// Evaluation errors end only their mutant ("failed"). A panic (an action, invariant or
// observation that is not a Boolean, malformed IR) ends its worker: on the calling thread it
// propagates as it is; from worker threads the call throws the panic "a scoped thread
// panicked" once every worker has ended. A worker that cannot be started is the panic
// "failed to spawn thread", also after the others have ended.
void run_mutants(const io::ParsedTavix& spec, const std::vector<Mutation>& mutations, const RunSettings& settings,
                 std::size_t threads, WatchList* watch, std::optional<Clock::time_point> deadline,
                 const OnStart& on_start, const OnDone& on_done);

// One worker: compiles `spec`, then takes indices from `next` until they run out.
void run_thread(const io::ParsedTavix& spec, const std::vector<Mutation>& mutations, const RunSettings& settings,
                WatchList* watch, std::optional<Clock::time_point> deadline, std::atomic<std::size_t>& next,
                const OnStart& on_start, const OnDone& on_done);

} // namespace tavix::engine::simulator::mutation
