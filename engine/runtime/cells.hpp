#pragma once
// Heap cells of values: the header, then the payload of the cell's kind. Only the value
// layer's own sources include this.
#include "engine/runtime/collections.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"

#include <cstddef>
#include <type_traits>

namespace tavix::engine::runtime::detail {

// The header comes first, so a cell's address is its header's address; every payload is at
// most 8-aligned, so it starts at byte 8 (what Value's inline accessors rely on).
template <typename P> struct Cell {
    CellHeader header;
    P payload;
};

// A record's payload with its value hash, taken at the first `value_hash` of the cell (0 until
// then): a cell's payload never changes (a changed record is a new cell), so a message hashed
// when a set stored it is not hashed again when it is looked up. (Tuples keep none: a set's
// changed tuples stay on the search's path, where 8 bytes more per cell cost 10 bytes a state
// on the network of 3.1 million states, with no time saved at that size.)
struct RecordPayload {
    RecordMap payload;
    std::uint64_t hash = 0;
};

struct IntervalBounds {
    std::int64_t bounds[2];
};

template <typename P> constexpr bool payload_at_offset() {
    return alignof(P) <= kPayloadOffset && sizeof(CellHeader) == kPayloadOffset;
}
static_assert(payload_at_offset<std::int64_t>());
static_assert(payload_at_offset<TextPayload>());
static_assert(offsetof(TextPayload, text) == 0); // `Value::text` reads the payload as its text
static_assert(payload_at_offset<ValueSet>());
static_assert(payload_at_offset<ValueVector>());
static_assert(payload_at_offset<RecordMap>());
static_assert(payload_at_offset<RecordPayload>() && offsetof(RecordPayload, payload) == 0);
static_assert(payload_at_offset<ValueMap>());
static_assert(payload_at_offset<LambdaPayload>());
static_assert(payload_at_offset<VariantPayload>());
static_assert(payload_at_offset<IntervalBounds>());
static_assert(payload_at_offset<std::vector<Value>>());
static_assert(payload_at_offset<Value>());
static_assert(payload_at_offset<MapSetPayload>());

} // namespace tavix::engine::runtime::detail
