#pragma once
// The loops protocol records (studio/wire) as the page and the plug-ins see them.
#include "common/json/typescript.hpp"

namespace tavix::studio::typegen {

void wire_types(json::TypeScript& ts);

} // namespace tavix::studio::typegen
