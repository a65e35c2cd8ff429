#pragma once
// One function per subcommand, taking its parsed arguments. Each reads its own input, writes
// its own result and returns success or a command error; only the entry turns an error
// into output and an exit status.
#include "engine/cli/command_error.hpp"
#include "engine/cli/command_line.hpp"

namespace tavix::engine::cli {

[[nodiscard]] CommandResult run_command(const RunArgs& args);
[[nodiscard]] CommandResult simulate_from_stdin(const SimulateTavixArgs& args);
[[nodiscard]] CommandResult smart_simulate_from_stdin(const SmartSimulateTavixArgs& args);
[[nodiscard]] CommandResult test_from_stdin(const TestTavixArgs& args);
[[nodiscard]] CommandResult smart_test_from_stdin(const SmartTestTavixArgs& args);
[[nodiscard]] CommandResult repl_from_stdin(const ReplFromStdinArgs& args);
[[nodiscard]] CommandResult evaluate_at_state_from_stdin(const EvaluateAtStateArgs& args);
[[nodiscard]] CommandResult explain_from_stdin(const ExplainArgs& args);
[[nodiscard]] CommandResult mutate_from_stdin(const MutateArgs& args);
[[nodiscard]] CommandResult model_check(const ModelCheckArgs& args);
[[nodiscard]] CommandResult diff_from_stdin(const DiffTavixArgs& args);
[[nodiscard]] CommandResult oracle_daemon(const OracleDaemonArgs& args);
[[nodiscard]] CommandResult oracle_replay_from_stdin(const OracleReplayArgs& args);

} // namespace tavix::engine::cli
