// explain-from-stdin: explains an expression at every state of a trace.
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/ktf/output.hpp"
#include "engine/simulator/explain_command.hpp"

namespace tavix::engine::cli {

// Reads one request on a large stack and passes the simulator a buffered writer over standard
// output, so the explanation is written during the call instead of being returned as text.
CommandResult explain_from_stdin(const ExplainArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<simulator::ExplainInput>();
        if (!input) return std::unexpected(std::move(input).error());
        // Made only once the request has been read, so unreadable input returns before this writer
        // exists.
        ktf::BufferedOutput out(io::stdout_output());
        if (auto done = simulator::explain_request(*input, out); !done)
            return std::unexpected(CommandError::raise(std::move(done).error()));
        return {};
    });
}

} // namespace tavix::engine::cli
