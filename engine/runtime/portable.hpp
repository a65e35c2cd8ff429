#pragma once
// A runtime value in a form that another thread may turn back into a value: values belong to
// the thread that made them (their counts are not atomic), so a value that crosses threads is
// taken apart on the sending thread and rebuilt, equal and in the same form, on the receiving
// one. Texts are shared (their counts are atomic). Lambdas hold compiled closures of their
// thread and cannot be carried.
#include "engine/runtime/value.hpp"

#include <optional>
#include <vector>

namespace tavix::engine::runtime {

struct PortableValue {
    Kind kind = Kind::Int;
    std::uint64_t word = 0;           // an inline value's word
    std::int64_t numbers[2] = {};     // a heap integer; an interval's bounds
    Name text;                        // a string; a variant's tag
    std::vector<Name> names;          // a record's field names, in its order
    std::vector<PortableValue> parts; // elements, fields, entries (key, value), payloads
};

// Nothing for a value that holds a lambda.
std::optional<PortableValue> to_portable(const Value& v);
// An equal value of the same form, built on the calling thread.
Value from_portable(const PortableValue& p);

} // namespace tavix::engine::runtime
