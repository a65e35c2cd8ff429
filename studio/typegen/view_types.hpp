#pragma once
// The documents the page's views read (studio/core/loops_view) as the page sees them.
#include "common/json/typescript.hpp"

namespace tavix::studio::typegen {

void view_types(json::TypeScript& ts);

} // namespace tavix::studio::typegen
