#pragma once
// One function per subcommand, taking its parsed arguments. Each reads its own input, writes
// its own result and returns success or a command error; only the entry turns an error
// into output and an exit status.
#include "engine/cli/command_error.hpp"
#include "engine/cli/command_line.hpp"

namespace tavix::engine::cli {

CommandResult run_command(const RunArgs& args);
CommandResult simulate_from_stdin(const SimulateTavixArgs& args);
CommandResult smart_simulate_from_stdin(const SmartSimulateTavixArgs& args);
CommandResult test_from_stdin(const TestTavixArgs& args);
CommandResult smart_test_from_stdin(const SmartTestTavixArgs& args);
CommandResult repl_from_stdin(const ReplFromStdinArgs& args);
CommandResult evaluate_at_state_from_stdin(const EvaluateAtStateArgs& args);
CommandResult explain_from_stdin(const ExplainArgs& args);
CommandResult mutate_from_stdin(const MutateArgs& args);
CommandResult model_check(const ModelCheckArgs& args);
CommandResult diff_from_stdin(const DiffTavixArgs& args);
CommandResult oracle_daemon(const OracleDaemonArgs& args);
CommandResult oracle_replay_from_stdin(const OracleReplayArgs& args);

} // namespace tavix::engine::cli
