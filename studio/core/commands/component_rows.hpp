#pragma once
// The rows of the component, property and trace commands in the one command table.
namespace tavix::studio::commands {

class CommandTable;

void register_component_commands(CommandTable& table);

} // namespace tavix::studio::commands
