#pragma once
// Trace states, lists of states, trace documents and lists of values as streamed JSON text, on
// every sink alike (standard output piece by piece or buffered, files buffered or not, the
// pretty report). Members come in the document's own order:
//   trace: "#meta" {"format", "format-description", "source", "description", "varTypes",
//          "timestamp", further members by name}, "params", "vars", "loop", "states";
//   state: "#meta" {"index", further members by name}, then the members of its value.
// An absent optional value is written as null, never left out.
//
// The in-memory document of the same records (members in name order) is json::to_json with
// document_codec.hpp.
#include "common/expected.hpp"
#include "engine/ktf/state.hpp"
#include "engine/ktf/trace.hpp"
#include "engine/ktf/writer.hpp"

#include <string>
#include <vector>

namespace tavix::engine::ktf {

// A state whose value is a boolean, number, string or list cannot be written:
// "can only flatten structs and maps (got a sequence)" (after "#meta" was written).
[[nodiscard]] Status write_state(JsonWriter& out, const state::State& state);
[[nodiscard]] Status write_states(JsonWriter& out, const std::vector<state::State>& states);
[[nodiscard]] Status write_trace(JsonWriter& out, const trace::Trace& trace);
[[nodiscard]] Status write_value_list(JsonWriter& out, const std::vector<value::Value>& values);

// How a trace file is written: each piece handed to the file at once, or through the
// 8192-byte buffer. The same text either way.
enum class FileWrite { Unbuffered, Buffered };

// Creates (or truncates) the file and writes the whole document; the file is closed whether
// writing succeeded or not, and what was written before a failure stays.
[[nodiscard]] Status write_trace_file(const std::string& path, const trace::Trace& trace,
                                      FileWrite mode = FileWrite::Buffered);

// The compact text of a whole document, in memory.
[[nodiscard]] Result<std::string> trace_text(const trace::Trace& trace);

} // namespace tavix::engine::ktf
