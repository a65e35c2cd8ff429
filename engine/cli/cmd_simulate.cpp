// simulate-from-stdin: random simulation with invariant checks from a request on standard
// input; one result object on standard output.
#include "common/thread/large_stack.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/simulate_records.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/simulate_command.hpp"

#include <optional>

namespace tavix::engine::cli {

CommandResult simulate_from_stdin(const SimulateTavixArgs&) {
    std::optional<CommandResult> result;
    // Reading, copying and compiling deep IR recurse per level.
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<io::SimulateInput>();
        if (!input) {
            result.emplace(std::unexpected(std::move(input).error()));
            return;
        }
        io::SimOutput output = simulator::simulate_input(std::move(*input));
        auto text = io::sim_output_json(output);
        if (!text) {
            result.emplace(std::unexpected(CommandError::raise("failed to write the result", {text.error()})));
            return;
        }
        if (auto w = io::stdout_output().write(*text); !w)
            result.emplace(std::unexpected(CommandError::raise("failed to write the result", {w.error()})));
        else
            result.emplace();
    });
    if (!ran) return std::unexpected(CommandError::raise(ran.error()));
    return std::move(*result);
}

} // namespace tavix::engine::cli
