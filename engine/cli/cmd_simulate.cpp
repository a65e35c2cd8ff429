// simulate-from-stdin: random simulation with invariant checks from a request on standard
// input; one result object on standard output.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/simulate_records.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/simulate_command.hpp"

namespace tavix::engine::cli {

CommandResult simulate_from_stdin(const SimulateTavixArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::SimulateInput>();
        if (!input) return std::unexpected(std::move(input).error());
        io::SimOutput output = simulator::simulate_input(std::move(*input));
        auto text = io::sim_output_json(output);
        if (!text) return std::unexpected(CommandError::raise("failed to write the result", {text.error()}));
        if (auto w = io::stdout_output().write(*text); !w)
            return std::unexpected(CommandError::raise("failed to write the result", {w.error()}));
        return {};
    });
}

} // namespace tavix::engine::cli
