/*
 * Decides by a recursive walk whether a runtime value can be listed in an explanation's value
 * table. A container passes only if everything inside it does, so an empty one passes.
 */
#include "engine/io/explain_values.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"

namespace tavix::engine::io {

using runtime::Kind;
using runtime::Value;

bool has_trace_form(const Value& value) {
    switch (value.kind()) {
    case Kind::Int:
    case Kind::Bool:
    case Kind::Str:
    case Kind::InfiniteInt:
    case Kind::InfiniteNat:
        return true;
    case Kind::Lambda:
        return false;
    case Kind::Set:
        for (const Value& e : value.elements())
            if (!has_trace_form(e)) return false;
        return true;
    case Kind::Tuple:
    case Kind::List:
        for (const Value& e : value.items())
            if (!has_trace_form(e)) return false;
        return true;
    case Kind::Record:
        for (const auto& f : value.fields())
            if (!has_trace_form(f.value)) return false;
        return true;
    case Kind::Map:
        // Keys count as much as values: one operator on either side rules out the whole map.
        for (const auto& e : value.entries())
            if (!has_trace_form(e.key) || !has_trace_form(e.value)) return false;
        return true;
    case Kind::Variant:
        return has_trace_form(value.variant_payload().payload);
    case Kind::Interval:
    case Kind::CrossProduct:
    case Kind::PowerSet:
    case Kind::MapSet:
    case Kind::Permutations: {
        // The size is asked for before as_set, so an oversized set is never built. With the limit
        // of 10000, a power set over 13 elements (8192) is enumerated and one over 14 (16384) is
        // refused.
        auto size = value.cardinality();
        if (!size || *size > kMaxLazySetSize) return false;
        // Small enough to enumerate: its elements decide.
        auto elements = value.as_set();
        if (!elements) return false;
        for (const Value& e : *elements)
            if (!has_trace_form(e)) return false;
        return true;
    }
    }
    return false;
}

} // namespace tavix::engine::io
