#pragma once
// The value table of an explanation: every distinct value the nodes refer to, listed once in
// its trace form, and its position for the nodes' "v" and the runs' "b".
//
// A value gets a position only if it can be written as a trace value: an operator value
// (anywhere inside it) gets none, and so does a lazily described set whose size cannot be
// computed or exceeds kMaxLazySetSize (anywhere inside it), which is never enumerated.
#include "engine/ktf/value.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tavix::engine::sim {

class ExplainValues {
public:
    static constexpr std::uint64_t kMaxLazySetSize = 10000;

    // The value's position, adding it when it is new; none when it has no trace form.
    std::optional<std::uint64_t> position(const runtime::Value& value);

    const std::vector<ktf::value::Value>& values() const { return values_; }
    std::vector<ktf::value::Value> take() && { return std::move(values_); }

private:
    std::vector<ktf::value::Value> values_;
    std::map<ktf::value::Value, std::uint64_t> positions_; // by the trace-value order
};

// Whether to_ktf can write the value within the table's limits.
bool has_trace_form(const runtime::Value& value);

} // namespace tavix::engine::sim
