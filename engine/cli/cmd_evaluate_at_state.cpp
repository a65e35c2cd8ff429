// `evaluate-at-state-from-stdin`: expressions evaluated in one given state.
#include "common/thread/large_stack.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/simulator/evaluate_at_state.hpp"

#include <optional>

namespace tavix::engine::cli {

CommandResult evaluate_at_state_from_stdin(const EvaluateAtStateArgs&) {
    CommandResult result;
    // Reading, evaluating and releasing deep IR all recurse per level.
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<io::EvaluateAtStateInput>();
        if (!input) {
            result = std::unexpected(std::move(input.error()));
            return;
        }
        auto text = simulator::evaluate_at_state_results(*input);
        if (!text) {
            result = std::unexpected(CommandError::raise(std::move(text.error())));
            return;
        }
        if (auto written = io::stdout_output().write(*text); !written)
            result = std::unexpected(CommandError::raise(std::move(written.error())));
    });
    if (!ran) return std::unexpected(CommandError::raise(ran.error()));
    return result;
}

} // namespace tavix::engine::cli
