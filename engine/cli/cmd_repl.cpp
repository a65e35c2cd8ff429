// `repl-from-stdin`: the evaluation loop over standard input and output.
#include "engine/cli/commands.hpp"
#include "engine/simulator/repl.hpp"

namespace tavix::engine::cli {

CommandResult repl_from_stdin(const ReplFromStdinArgs&) {
    if (auto ran = simulator::run_repl_from_stdin(); !ran) return std::unexpected(CommandError::raise(ran.error()));
    return {};
}

} // namespace tavix::engine::cli
