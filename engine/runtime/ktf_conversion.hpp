#pragma once
// Conversion between runtime values and trace (KTF) values.
//
// to_ktf is total but for two faults that well-typed input never reaches, which panic: a
// lambda anywhere inside ("Cannot convert Lambda to KTF") and a set form that cannot be
// enumerated ("can't convert value to set for KTF conversion: TavixError { ... }"). Every set
// form becomes a Set of its elements; Int and Nat the Unserializable "Int" and "Nat"; a variant
// the record {"tag": its tag, "value": its payload}. Integers are always Numbers.
//
// try_from_ktf is partial: nothing when some part has no runtime form (an Unserializable, a
// BigInt outside 64 bits). A record of exactly "tag" (a String) and "value" is a variant; one of
// only "tag" holding "UNIT" is the unit value (the empty tuple). The result shares nothing with
// the trace value, which may come from another thread.
#include "engine/ktf/value.hpp"
#include "engine/runtime/value.hpp"

#include <optional>

namespace tavix::engine::runtime {

ktf::value::Value to_ktf(const Value& v);

std::optional<Value> try_from_ktf(ktf::value::Value v);

} // namespace tavix::engine::runtime
