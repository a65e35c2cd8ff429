// The subcommands whose bodies this build does not carry yet: each answers a command error
// before reading anything.
#include "engine/cli/commands.hpp"

namespace tavix::engine::cli {

CommandResult oracle_replay_from_stdin(const OracleReplayArgs&) {
    return std::unexpected(not_built("oracle-replay-from-stdin"));
}

} // namespace tavix::engine::cli
