// explain-from-stdin: explains an expression at every state of a trace.
#include "common/thread/large_stack.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/ktf/output.hpp"
#include "engine/simulator/explain_command.hpp"

namespace tavix::engine::cli {

CommandResult explain_from_stdin(const ExplainArgs&) {
    CommandResult result;
    // Reading, explaining and releasing deep IR recurse per level.
    auto ran = thread::run_on_large_stack([&] {
        auto input = read_stdin_record<simulator::ExplainInput>();
        if (!input) {
            result = std::unexpected(std::move(input.error()));
            return;
        }
        ktf::BufferedOutput out(io::stdout_output());
        if (auto done = simulator::explain_request(*input, out); !done)
            result = std::unexpected(CommandError::raise(std::move(done.error())));
    });
    if (!ran) return std::unexpected(CommandError::raise(std::move(ran.error())));
    return result;
}

} // namespace tavix::engine::cli
