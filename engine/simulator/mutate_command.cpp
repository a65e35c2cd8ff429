/*
 * Runs the mutants of one request, sends their start and end events while they run, and finishes
 * with a single count on the output. mutate_input takes the settings it needs from the simulation
 * request, builds the optional watch list and deadline, and hands two callbacks to run_mutants.
 * The count is written only after that call has returned normally.
 */
#include "engine/simulator/mutate_command.hpp"

#include "engine/io/progress.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/simulator/mutation.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace tavix::engine::simulator::mutate {

std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::optional<std::uint64_t> timeout_ms) {
    if (!timeout_ms) return std::nullopt;
    using Ms = std::chrono::milliseconds;
    const auto room = std::chrono::duration_cast<Ms>(Clock::time_point::max() - start).count();
    // Compared before adding, since the sum could overflow: with room for 1000 ms, a limit of 1000
    // gives a deadline and 1001 gives none. The sign test must come before the cast, which would
    // turn a negative room into a huge one.
    if (room < 0 || *timeout_ms > static_cast<std::uint64_t>(room)) return std::nullopt;
    return start + Ms(static_cast<Ms::rep>(*timeout_ms));
}

std::expected<void, std::string> mutate_input(const MutateInput& input, Clock::time_point start, ktf::Output& out,
                                              ktf::Output& events) {
    const SimulateInput& request = input.simulation;
    std::optional<mutation::WatchList> watch;
    // An empty list differs from an absent one: it builds a watch list with nothing set, so the
    // mutants end as Emptied before their first sample.
    if (input.watching) watch.emplace(request.parsed.invariants.size(), *input.watching);

    mutation::RunSettings settings;
    settings.seed = request.seed;
    settings.samples = request.nruns;
    settings.steps = request.nsteps;
    settings.verbosity = request.verbosity.level();

    const mutation::OnStart on_start = [&events](std::size_t index) {
        io::progress::json_std_err_event(io::MutantEvent{io::MutantStarted{index}}, events);
    };
    const mutation::OnDone on_done = [&events](std::size_t index, mutation::MutantRun run) {
        // The error of a failed mutant stays out of the event: "failed" is all it says.
        io::progress::json_std_err_event(
            io::MutantEvent{io::MutantFinished::of(index, std::move(run.broke), std::move(run.observing_traces),
                                                   run.samples, run.end)},
            events);
    };

    try {
        mutation::run_mutants(request.parsed, input.mutations, settings, static_cast<std::size_t>(request.nthreads),
                              watch ? &*watch : nullptr, deadline_after(start, input.timeout_ms), on_start, on_done);
    } catch (const runtime::Panic& p) {
        return std::unexpected(std::string(p.text()));
    }

    // The count is of the mutants requested, including those that failed or were cut short.
    if (auto written = out.write(fmt::format("{{\"mutants\":{}}}", input.mutations.size())); !written)
        return std::unexpected(written.error());
    if (auto flushed = out.flush(); !flushed) return std::unexpected(flushed.error());
    return {};
}

} // namespace tavix::engine::simulator::mutate
