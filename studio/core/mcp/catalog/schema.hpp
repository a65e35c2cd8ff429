#pragma once
// The input schemas tools are listed with: the argument record's generated draft-07 schema,
// reshaped for agents (no document members at the root, an object root, the generator's
// null types, formats, defaults and open objects scrubbed, tagged unions flattened into one
// object whose tag lists the variants).
#include "common/json/schema.hpp"

namespace tavix::studio::mcp::catalog {

void scrub(json::Json& schema);
void flatten_tagged(json::Json& schema);
// Root-member removal, object root, scrub, flatten.
json::Json reshape(json::Json generated);

template <typename T> json::Json input_schema() {
    return reshape(json::root_schema<T>());
}

} // namespace tavix::studio::mcp::catalog
