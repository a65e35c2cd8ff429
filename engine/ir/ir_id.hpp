#pragma once
#include <cstdint>

namespace tavix::engine::ir {

// Identifies one IR node (an expression or a definition) across a whole specification.
using IrId = std::uint64_t;

} // namespace tavix::engine::ir
