#pragma once
// The loops protocol records (studio/wire) as the page and the plug-ins see them.
#include "common/json/typescript.hpp"

namespace tavix::studio::typegen {

void wire_types(json::TypeScript& ts);

// The loops records the Claude plug-in reads in the operator's answers (its types/index.d.ts).
void claude_plugin_types(json::TypeScript& ts);

} // namespace tavix::studio::typegen
