// mutate-from-stdin: simulates a specification under each of a list of mutations.
#include "common/thread/large_stack.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/mutate_command.hpp"

#include <optional>

namespace tavix::engine::cli {

CommandResult mutate_from_stdin(const MutateArgs&) {
    // The time limit counts from here, so time spent waiting for standard input uses it up.
    const auto start = simulator::mutate::Clock::now();
    std::optional<CommandResult> result;
    // Specifications nest deeply: reading, compiling and evaluating recurse per level.
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<simulator::mutate::MutateInput>();
        if (!input) {
            result.emplace(std::unexpected(std::move(input).error()));
            return;
        }
        auto done = simulator::mutate::mutate_input(*input, start, io::stdout_output(), io::stderr_output());
        if (!done)
            result.emplace(std::unexpected(CommandError::raise("mutation run failed", {done.error()})));
        else
            result.emplace();
    });
    if (!ran) return std::unexpected(CommandError::raise(ran.error()));
    return std::move(*result);
}

} // namespace tavix::engine::cli
