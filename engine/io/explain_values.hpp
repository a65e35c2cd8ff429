#pragma once
// Which values an explanation's value table can list: only those with a trace form. An
// operator value (anywhere inside) has none, and neither has a lazily described set whose size
// cannot be computed or exceeds kMaxLazySetSize (anywhere inside), which is never enumerated.
// The table itself is simulator::Values (engine/simulator/explain.hpp).
#include "engine/ktf/value.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <optional>

namespace tavix::engine::io {

// A lazily described set of more elements than this is never listed (nor enumerated).
inline constexpr std::uint64_t kMaxLazySetSize = 10000;

// Whether to_ktf can write the value within the table's limits.
bool has_trace_form(const runtime::Value& value);

} // namespace tavix::engine::io
