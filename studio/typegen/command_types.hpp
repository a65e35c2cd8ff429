#pragma once
// The page's commands (studio/core/commands/catalog) as the page sends them: each command's
// argument record, and the maps from a command's wire name to its arguments and its answer.
#include "common/json/typescript.hpp"

#include <string>

namespace tavix::studio::typegen {

void command_types(json::TypeScript& ts);
// The answer records, as the program writes them.
void command_answer_types(json::TypeScript& ts);
// The maps, after the declarations they name.
std::string command_maps();

} // namespace tavix::studio::typegen
