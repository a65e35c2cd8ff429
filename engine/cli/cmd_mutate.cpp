// mutate-from-stdin: simulates a specification under each of a list of mutations.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/mutate_command.hpp"

namespace tavix::engine::cli {

CommandResult mutate_from_stdin(const MutateArgs&) {
    // The time limit counts from here, so time spent waiting for standard input uses it up.
    const auto start = simulator::mutate::Clock::now();
    return on_large_stack([start]() -> CommandResult {
        auto input = read_stdin_record<simulator::mutate::MutateInput>();
        if (!input) return std::unexpected(std::move(input).error());
        auto done = simulator::mutate::mutate_input(*input, start, io::stdout_output(), io::stderr_output());
        if (!done) return std::unexpected(CommandError::raise("mutation run failed", {done.error()}));
        return {};
    });
}

} // namespace tavix::engine::cli
