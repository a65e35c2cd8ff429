#pragma once
// The trace data inside standard-input requests: one trace state (the "state" member of
// evaluate-at-state) and a list of plain values (the "states" member of explain), read from the
// request's JSON stream as it arrives. Request records take them as members of these types
// (document_codec.hpp, value_codec.hpp); these read one at the reader's place.
//
// Errors are the JSON reader's: a message and " at line L column C" where the reading stood; a
// value or state matching no shape is placed after it.
#include "common/json/error.hpp"
#include "common/json/text_reader.hpp"
#include "engine/ktf/document_codec.hpp"

#include <expected>
#include <vector>

namespace tavix::engine::ktf {

[[nodiscard]] std::expected<state::State, json::Error> read_state(json::TextReader& reader);
[[nodiscard]] std::expected<std::vector<value::Value>, json::Error> read_value_list(json::TextReader& reader);

} // namespace tavix::engine::ktf
