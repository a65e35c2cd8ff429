#pragma once
// The rows of the component, property and trace commands in the one command table.
namespace tavix::studio::commands {

class CommandTable;

void register_component_commands(CommandTable& table);
// The property, trace, source, test-file, export and import rows (condition_rows.cpp), which
// register_component_commands adds.
void register_condition_and_source_commands(CommandTable& table);

} // namespace tavix::studio::commands
