// The shrinking of violating best traces after a simulation: replay a trace's sample from its
// seed, then replay it with chunks of steps left out, keeping every shortening that still
// violates the same invariants, until no chunk goes or the budget of replays is spent.
#include "engine/io/std_streams.hpp"
#include "engine/simulator/minimizer.hpp"
#include "engine/simulator/simulate_command.hpp"

#include <algorithm>
#include <chrono>

namespace tavix::engine::simulator {

namespace {

using minimizer::Pick;
using minimizer::Replay;
using minimizer::Replayer;

void write_event(ktf::Output& events, std::size_t original, std::size_t steps, std::size_t attempts,
                 std::size_t budget) {
    auto lock = io::lock_stderr();
    if (auto w = events.write(io::minimizing_event_json(original, steps, attempts, budget)); !w)
        io::stop_program("failed to write event to stderr", w.error());
    if (auto w = events.write("\n"); !w) io::stop_program("failed to write \n to stderr", w.error());
}

struct Shrunk {
    Replay best;
    std::size_t attempts = 0;
    io::MinimizeStop stopped = io::MinimizeStop::Done;
};

// Removes steps greedily, chunk by chunk, starting with half of the run. Each candidate is the
// best run so far without the picks in [p, end), and it becomes the new best when its replay still
// violates all the targets. A replay costs one attempt whether it succeeds or not. An empty run
// returns Done without a replay, even with a budget of 0.
Shrunk shrink(Replayer& replayer, Replay first, std::size_t budget, ktf::Output& events) {
    const std::size_t original = first.picks.size();
    // Copied before first is moved from, and then kept fixed: a shorter run may violate further
    // invariants, but those don't become requirements for later attempts.
    const std::vector<std::size_t> targets = first.violated;
    Shrunk out{std::move(first), 0, io::MinimizeStop::Done};
    std::size_t n = out.best.picks.size();
    if (n == 0) return out;
    std::size_t chunk = std::max<std::size_t>(n / 2, 1);
    for (;;) {
        bool improved = false;
        std::size_t p = 0;
        while (p < n) {
            if (out.attempts == budget) {
                out.stopped = io::MinimizeStop::Budget;
                return out;
            }
            std::vector<Pick> candidate;
            candidate.reserve(n);
            const std::size_t end = std::min(p + chunk, n);
            candidate.insert(candidate.end(), out.best.picks.begin(),
                             out.best.picks.begin() + static_cast<std::ptrdiff_t>(p));
            candidate.insert(candidate.end(), out.best.picks.begin() + static_cast<std::ptrdiff_t>(end),
                             out.best.picks.end());
            // After a success p stays put, because the following picks have moved into the gap;
            // after a failure the chunk is kept and p passes it.
            if (std::optional<Replay> shorter = replayer.replay(candidate, targets)) {
                out.best = std::move(*shorter);
                improved = true;
            } else {
                p += chunk;
            }
            ++out.attempts;
            write_event(events, original, out.best.picks.size(), out.attempts, budget);
            // Read again because a replay may reach its violation early and return fewer picks
            // than the candidate had. n can even fall below p, which ends the pass.
            n = out.best.picks.size();
        }
        // A full pass over single steps that removed nothing shows that no one step can be left
        // out of the best run.
        if (chunk == 1 && !improved) return out;
        const std::size_t half_n = std::max<std::size_t>(n / 2, 1);
        // A pass that helped keeps the chunk size, one that didn't halves it, and half the run is
        // the cap. With n = 8 and chunk = 4, failures throughout give 2; a success that leaves n =
        // 4 gives min(2, 4) = 2.
        chunk = std::min(half_n, improved ? chunk : chunk / 2);
        if (chunk == 0) chunk = 1;
        if (n == 0) return out;
    }
}

} // namespace

// Puts each trace into a new list exactly once, sorted afresh because shortening can change its
// rank. Traces with a true result, and those for which record finds no violation from the seed,
// are passed on as they came, without minimization data.
io::SimOutput minimize_violations(io::SimOutput output, const io::ParsedTavix& spec, const MinimizeSettings& settings,
                                  const std::string& source, ktf::Output* events) {
    ktf::Output& sink = events ? *events : io::stderr_output();
    const std::size_t bound = output.best_traces.size();
    std::vector<io::SimulationTrace> shrunk_list;
    for (io::SimulationTrace& trace : output.best_traces) {
        const auto start = std::chrono::steady_clock::now();
        if (trace.result) {
            trace::insert_sorted_by_quality(shrunk_list, std::move(trace), bound, settings.verbosity);
            continue;
        }
        Replayer replayer = Replayer::make(spec, trace.seed, {settings.verbosity.level(), settings.mbt});
        std::optional<Replay> first = replayer.record(settings.nsteps);
        if (!first) {
            trace::insert_sorted_by_quality(shrunk_list, std::move(trace), bound, settings.verbosity);
            continue;
        }
        const std::size_t original = first->picks.size();
        write_event(sink, original, original, 0, settings.budget);
        Shrunk s = shrink(replayer, std::move(*first), settings.budget, sink);

        io::SimulationTrace out =
            to_simulation_trace(runtime::Trace{std::move(s.best.states), trace.seed, true}, source);
        // Covers compiling the specification and recording the run as well as the shrinking.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        io::Minimization m;
        m.elapsed_ms = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        m.violated = std::move(s.best.violated);
        m.original_steps = original;
        m.attempts = s.attempts;
        m.stopped = s.stopped;
        out.minimization = std::move(m);
        trace::insert_sorted_by_quality(shrunk_list, std::move(out), bound, settings.verbosity);
    }
    output.best_traces = std::move(shrunk_list);
    // The reported invariants follow the trace that now sorts first, since its shortened run may
    // violate more than the original did. If that trace wasn't minimized, the incoming list stays.
    if (!output.best_traces.empty() && output.best_traces.front().minimization)
        output.violated_invariants = output.best_traces.front().minimization->violated;
    return output;
}

} // namespace tavix::engine::simulator
