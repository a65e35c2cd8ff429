#pragma once
// The mutate command: its standard-input record and the work between reading it and
// answering. Every mutant's start and end go to standard error as one JSON line each
// (`{"type":"mutant-started","index":0}`, `{"type":"mutant","index":0,"broke":[...],...}`);
// when all have ended, `{"mutants":N}` goes to standard output with no line end.
#include "common/json/codec.hpp"
#include "engine/io/mutation_records.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/io/simulate_records.hpp"
#include "engine/ktf/output.hpp"
#include "engine/trace/verbosity.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::simulator::mutate {

// The simulation request of the simulate command; of it, the mutate command uses the
// specification, `seed`, `nruns`, `nsteps`, `verbosity` and `nthreads`. The rest must be
// well-formed but is not used.
using io::SimulateInput;

struct MutateInput {
    SimulateInput simulation;
    std::vector<io::Mutation> mutations;
    // Positions in the invariant list to watch; none means no watch list.
    std::optional<std::vector<std::uint64_t>> watching;
    // For the whole command, counted from its start.
    std::optional<std::uint64_t> timeout_ms;
};

using Clock = std::chrono::steady_clock;

// Runs every mutant of `input`, writes its events to `events` (each line under the
// standard-error lock) and then `{"mutants":N}` to `out`. The time limit counts from `start`,
// which the command takes before it reads its input. A failed write of the result, and a
// panic of the mutation run, are the error.
[[nodiscard]] std::expected<void, std::string> mutate_input(const MutateInput& input, Clock::time_point start,
                                                            ktf::Output& out, ktf::Output& events);

// `start` plus the limit; none when there is no limit, or when the sum is past what the
// clock can hold (a limit that never ends).
std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::optional<std::uint64_t> timeout_ms);

} // namespace tavix::engine::simulator::mutate

namespace tavix::json {

// In the object form `watching` and `timeout_ms` may be left out; the array form holds all
// four, null standing for none.
template <> struct Record<engine::simulator::mutate::MutateInput> {
    using T = engine::simulator::mutate::MutateInput;
    static constexpr std::string_view name = "MutateInput";
    static constexpr auto fields = entries(field<&T::simulation>("simulation"), field<&T::mutations>("mutations"),
                                           field<&T::watching>("watching"), field<&T::timeout_ms>("timeout_ms"));
};

} // namespace tavix::json
