/*
 * Builds the simulate command's result and its minimizing event as compact JSON by appending to a
 * string, without an intermediate JSON tree. The order of the appends is therefore the order of
 * the members, and each piece brings its own commas. Trace documents come from the ktf writer,
 * whose failure ends the whole result.
 */
#include "engine/io/simulate_records.hpp"

#include "common/json/json.hpp"
#include "engine/ktf/document_writer.hpp"

#include <fmt/format.h>

namespace tavix::engine::io {

namespace {

// The numbers 3 and 5 become [3,5]; an empty vector becomes [].
template <typename N> void append_numbers(std::string& out, const std::vector<N>& numbers) {
    out += '[';
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(numbers[i]);
    }
    out += ']';
}

} // namespace

std::string_view status_text(SimStatus status) {
    switch (status) {
    case SimStatus::Ok:
        return "ok";
    case SimStatus::Violation:
        return "violation";
    case SimStatus::Observed:
        return "observed";
    case SimStatus::Error:
        return "error";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

Result<std::string> sim_output_json(const SimOutput& output) {
    std::string out = "{\"status\":";
    json::append_quoted(out, status_text(output.status));
    out += ",\"errors\":[";
    for (std::size_t i = 0; i < output.errors.size(); ++i) {
        if (i) out += ',';
        output.errors[i].append_json(out);
    }
    out += "],\"bestTraces\":[";
    for (std::size_t i = 0; i < output.best_traces.size(); ++i) {
        const SimulationTrace& t = output.best_traces[i];
        if (i) out += ',';
        // Doubled braces are fmt's escape for a single one, so the object opened here is closed by
        // the plain append at the end of the loop.
        out += fmt::format("{{\"seed\":{},\"states\":", t.seed);
        // On failure the error is returned at once and the partly built text is dropped.
        out += TAVIX_TRY(ktf::trace_text(t.states));
        out += t.result ? ",\"result\":true" : ",\"result\":false";
        // A trace that was not shrunk has no such member, rather than a null one.
        if (t.minimization) {
            const Minimization& m = *t.minimization;
            out += fmt::format(",\"minimization\":{{\"originalSteps\":{},\"attempts\":{},\"stopped\":\"{}\","
                               "\"elapsedMs\":{}}}",
                               m.original_steps, m.attempts, m.stopped == MinimizeStop::Done ? "done" : "budget",
                               m.elapsed_ms);
        }
        out += '}';
    }
    out += ']';
    // No comma is added here, so the separator before the statistics has to come from the helper.
    trace::append_trace_statistics_member(out, output.trace_statistics, false);
    out += ",\"observingTraces\":";
    append_numbers(out, output.observing_traces);
    out += ",\"stoppedByObservations\":";
    append_numbers(out, output.stopped_by_observations);
    out += fmt::format(",\"samples\":{}", output.samples);
    out += ",\"violatedInvariants\":";
    append_numbers(out, output.violated_invariants);
    out += '}';
    return out;
}

std::string minimizing_event_json(std::size_t original_steps, std::size_t steps, std::size_t attempts,
                                  std::size_t budget) {
    return fmt::format("{{\"type\":\"minimizing\",\"originalSteps\":{},\"steps\":{},\"attempts\":{},\"budget\":{}}}",
                       original_steps, steps, attempts, budget);
}

} // namespace tavix::engine::io
