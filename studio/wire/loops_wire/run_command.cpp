/*
 * Builds the run command the user interface sends, moving the arguments in and leaving every other
 * member at its default.
 */
#include "studio/wire/loops_wire/run_command.hpp"

namespace tavix::studio::loops_wire {

RunCommand RunCommand::make(std::string name, std::optional<std::string> scope, TierModels models) {
    RunCommand command;
    command.name = std::move(name);
    command.triggered_by = TriggeredBy::StudioUi;
    command.scope = std::move(scope);
    command.models = std::move(models);
    return command;
}

} // namespace tavix::studio::loops_wire
