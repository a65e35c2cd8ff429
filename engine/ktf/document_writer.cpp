/*
 * Streams states, traces and value lists to a JSON writer piece by piece, without building a
 * document first. The order of the calls is the order of the members, so moving a line changes the
 * output. Each step's failure is returned at once, which leaves earlier pieces in the sink and
 * open objects unclosed. The file and string functions at the end only choose the sink and then
 * run the same trace writer.
 */
#include "engine/ktf/document_writer.hpp"

#include "common/sys.hpp"

#include <fcntl.h>

namespace tavix::engine::ktf {

namespace {

// The key is written before the value is looked at, so an absent text still yields a member, with
// null.
[[nodiscard]] Status optional_text(JsonWriter& out, std::string_view name, const std::optional<std::string>& text) {
    TAVIX_TRY_VOID(out.key(name));
    return text ? out.string(*text) : out.null();
}

[[nodiscard]] Status optional_number(JsonWriter& out, std::string_view name, const std::optional<std::uint64_t>& n) {
    TAVIX_TRY_VOID(out.key(name));
    return n ? out.unsigned_number(*n) : out.null();
}

[[nodiscard]] Status texts(JsonWriter& out, std::string_view name, const std::vector<std::string>& list) {
    TAVIX_TRY_VOID(out.key(name));
    TAVIX_TRY_VOID(out.begin_array());
    for (const auto& t : list) TAVIX_TRY_VOID(out.string(t));
    return out.end_array();
}

// Writes no braces: the caller must have an object open. That lets the same loop add further
// members after the fixed ones in "#meta" and fill the whole of "varTypes".
[[nodiscard]] Status text_members(JsonWriter& out, const std::map<std::string, std::string>& members) {
    for (const auto& [name, text] : members) {
        TAVIX_TRY_VOID(out.key(name));
        TAVIX_TRY_VOID(out.string(text));
    }
    return {};
}

} // namespace

Status write_state(JsonWriter& out, const state::State& state) {
    TAVIX_TRY_VOID(out.begin_object());
    TAVIX_TRY_VOID(out.key("#meta"));
    TAVIX_TRY_VOID(out.begin_object());
    TAVIX_TRY_VOID(optional_number(out, "index", state.meta.index));
    TAVIX_TRY_VOID(text_members(out, state.meta.extra));
    TAVIX_TRY_VOID(out.end_object());
    // The value's members go straight into the open state object, beside "#meta", so a record
    // field x becomes a member "x" of the state itself.
    TAVIX_TRY_VOID(out.members_of(state.value));
    return out.end_object();
}

Status write_states(JsonWriter& out, const std::vector<state::State>& states) {
    TAVIX_TRY_VOID(out.begin_array());
    for (const auto& s : states) TAVIX_TRY_VOID(write_state(out, s));
    return out.end_array();
}

Status write_trace(JsonWriter& out, const trace::Trace& trace) {
    const trace::Meta& meta = trace.meta;
    TAVIX_TRY_VOID(out.begin_object());
    TAVIX_TRY_VOID(out.key("#meta"));
    TAVIX_TRY_VOID(out.begin_object());
    TAVIX_TRY_VOID(optional_text(out, "format", meta.format));
    TAVIX_TRY_VOID(optional_text(out, "format-description", meta.format_description));
    TAVIX_TRY_VOID(optional_text(out, "source", meta.source));
    TAVIX_TRY_VOID(optional_text(out, "description", meta.description));
    TAVIX_TRY_VOID(out.key("varTypes"));
    TAVIX_TRY_VOID(out.begin_object());
    TAVIX_TRY_VOID(text_members(out, meta.var_types));
    TAVIX_TRY_VOID(out.end_object());
    TAVIX_TRY_VOID(optional_number(out, "timestamp", meta.timestamp));
    TAVIX_TRY_VOID(text_members(out, meta.extra));
    TAVIX_TRY_VOID(out.end_object());
    TAVIX_TRY_VOID(texts(out, "params", trace.params));
    TAVIX_TRY_VOID(texts(out, "vars", trace.vars));
    TAVIX_TRY_VOID(optional_number(out, "loop", trace.loop));
    TAVIX_TRY_VOID(out.key("states"));
    TAVIX_TRY_VOID(write_states(out, trace.states));
    return out.end_object();
}

Status write_value_list(JsonWriter& out, const std::vector<value::Value>& values) {
    TAVIX_TRY_VOID(out.begin_array());
    for (const auto& v : values) TAVIX_TRY_VOID(out.value(v));
    return out.end_array();
}

Status write_trace_file(const std::string& path, const trace::Trace& trace, FileWrite mode) {
    // Truncation happens at opening, so the old content is gone even when writing fails later, for
    // example on a state whose value is a list.
    auto fd = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return fail(sys::error_text(fd.error()));
    // Works on the raw descriptor, while fd stays the owner; fd is declared first and so outlives
    // the sinks built on it.
    FdOutput file(fd->get());
    if (mode == FileWrite::Unbuffered) {
        JsonWriter out(file);
        return write_trace(out, trace);
    }
    BufferedOutput buffered(file);
    JsonWriter out(buffered);
    TAVIX_TRY_VOID(write_trace(out, trace));
    // The last pieces may still sit in the buffer, so success is known only after the flush, and
    // its status is the result.
    return buffered.flush();
}

Result<std::string> trace_text(const trace::Trace& trace) {
    std::string text;
    StringOutput sink(text);
    JsonWriter out(sink);
    // On failure the partial text is dropped with the local string and the caller gets just the
    // error.
    TAVIX_TRY_VOID(write_trace(out, trace));
    return text;
}

} // namespace tavix::engine::ktf
