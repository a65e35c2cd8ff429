#pragma once
// The rows of the loops, questions and provider commands in the one command table.
namespace tavix::studio::commands {

class CommandTable;

void register_loops_commands(CommandTable& table);

} // namespace tavix::studio::commands
