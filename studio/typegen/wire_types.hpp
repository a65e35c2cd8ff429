#pragma once
// The loops protocol records (studio/wire) as the page and the plug-ins see them.
#include "common/json/typescript.hpp"

namespace tavix::studio::typegen {

void wire_types(json::TypeScript& ts);

// The records the agent plug-ins read in the operator's answers: the folder questions and the
// pages of read_run and read_project_runs (the Claude plug-in's types/index.d.ts and the marked
// part of the OpenCode and Pi plug-ins' shared/model.ts).
void plugin_record_types(json::TypeScript& ts);

} // namespace tavix::studio::typegen
