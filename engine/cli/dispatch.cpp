/*
 * Runs a parsed command in two steps: the log mode its subcommand asks for is set, then the table
 * entry at the variant's index is called. Each entry is an instance of one template, which takes
 * the arguments out of the variant and hands them to the subcommand's body.
 */
#include "engine/cli/dispatch.hpp"

#include "engine/cli/commands.hpp"
#include "engine/io/log.hpp"

namespace tavix::engine::cli {
namespace {

template <typename Args, CommandResult (*Body)(const Args&)>
[[nodiscard]] CommandResult invoke(const Command& command) {
    return Body(std::get<Args>(command));
}

} // namespace

// The order must follow Command's alternatives. A swapped pair still compiles, since all entries
// share one signature, and then std::get throws bad_variant_access when invoked.
const std::array<Handler, kSubcommandCount> kHandlers = {
    &invoke<RunArgs, &run_command>,
    &invoke<SimulateTavixArgs, &simulate_from_stdin>,
    &invoke<SmartSimulateTavixArgs, &smart_simulate_from_stdin>,
    &invoke<TestTavixArgs, &test_from_stdin>,
    &invoke<SmartTestTavixArgs, &smart_test_from_stdin>,
    &invoke<ReplFromStdinArgs, &repl_from_stdin>,
    &invoke<EvaluateAtStateArgs, &evaluate_at_state_from_stdin>,
    &invoke<ExplainArgs, &explain_from_stdin>,
    &invoke<MutateArgs, &mutate_from_stdin>,
    &invoke<ModelCheckArgs, &model_check>,
    &invoke<DiffTavixArgs, &diff_from_stdin>,
    &invoke<OracleDaemonArgs, &oracle_daemon>,
    &invoke<OracleReplayArgs, &oracle_replay_from_stdin>,
};

CommandResult dispatch(const Command& command) {
    switch (subcommand_info(command).log_mode) {
    case LogModeChange::HumanReadable:
        io::log::set_json_mode(false);
        break;
    case LogModeChange::Json:
        io::log::set_json_mode(true);
        break;
    case LogModeChange::Unchanged:
        break;
    }
    return kHandlers[command.index()](command);
}

} // namespace tavix::engine::cli
