// `evaluate-at-state-from-stdin`: expressions evaluated in one given state.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/evaluate_at_state.hpp"

namespace tavix::engine::cli {

// Reads one request record from standard input, has the simulator evaluate it and writes the
// resulting text, all on a large stack. A failure at any of these steps becomes the command's
// error.
CommandResult evaluate_at_state_from_stdin(const EvaluateAtStateArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::EvaluateAtStateInput>();
        if (!input) return std::unexpected(std::move(input).error());
        auto text = simulator::evaluate_at_state_results(*input);
        if (!text) return std::unexpected(CommandError::raise(std::move(text).error()));
        // The text goes out exactly as the simulator returned it, with no newline added here.
        if (auto written = io::stdout_output().write(*text); !written)
            return std::unexpected(CommandError::raise(std::move(written).error()));
        return {};
    });
}

} // namespace tavix::engine::cli
