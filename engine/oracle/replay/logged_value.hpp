#pragma once
// Logged values: the JSON that tests log as argument and assertion values, in the trace-value
// form, plus two shorter forms of a variant without payload: {"tag": L} and
// {"tag": L, "value": {}} (the tag form), and, for matching only, the plain string L.
// Pure functions; nothing is reported.
#include "common/json/json.hpp"
#include "engine/runtime/value.hpp"

#include <optional>
#include <string_view>

namespace tavix::engine::oracle::replay {

// The label of a logged value in the tag form, borrowed from it; none otherwise.
std::optional<std::string_view> logged_unit_variant_tag(const json::Json& logged);

// The runtime value a logged value denotes; none when it denotes none (null, a fraction, an
// integer beyond 64 bits, a form with no runtime counterpart). A plain string is a string.
std::optional<runtime::Value> to_tavix_value(const json::Json& logged);

// Whether the logged value stands for the specification's value: equal trace forms, or, for a
// unit variant, its label as a plain string or in the tag form. A value holding an operator
// has no trace form and matches nothing.
bool matches(const runtime::Value& spec, const json::Json& logged);

} // namespace tavix::engine::oracle::replay
