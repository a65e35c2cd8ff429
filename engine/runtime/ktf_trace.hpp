#pragma once
// The evaluator's record of a run (runtime values) and its conversion into a KTF trace
// document: states with their diagnostics, the status, pending diagnostics and the metadata
// that says what made the document and when.
#include "engine/ktf/trace.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::runtime {

// A diagnostic recorded while evaluating.
struct DebugMessage {
    std::string label;
    Value value;
};

// One state of a run: a record from variable name to value, and the diagnostics recorded
// while it was reached, in recording order.
struct State {
    Value value;
    std::vector<DebugMessage> diagnostics;
};

// When a document is made: milliseconds since the epoch and the local date in the RFC 2822
// shape, read from the clock separately.
struct CreationTime {
    std::uint64_t timestamp_ms = 0;
    std::string date;
};
CreationTime creation_time_now();

// "Tue, 1 Jul 2003 10:52:37 +0200": English day and month abbreviations, the day without a
// leading zero, the offset from UTC rounded to the nearest minute.
std::string rfc2822_date(const std::tm& local, long utc_offset_seconds);

inline constexpr std::string_view kFormatName = "KTF";
inline constexpr std::string_view kFormatDescription = "https://tavix.dev/docs/ktf-format";
// "Created by Tavix (tavix-engine 0.1.0) on <date>"
std::string description_text(std::string_view date);

// The compact JSON text of [{"label":...,"value":...}, ...], each value converted to KTF.
// Panics as to_ktf does.
std::string diagnostics_text(const std::vector<DebugMessage>& messages);

struct Trace {
    std::vector<State> states;
    std::uint64_t seed = 0; // kept for callers
    bool violation = false;

    // The document of this run. "vars" follows the first state's record in its own iteration
    // order; states are indexed from 0 and carry their "diagnostics" text; "status" is
    // "violation" or "ok"; "pending_diagnostics" appears only for a non-empty pending list.
    // Panics: "Expected a record, got <text>" for a first state that is not a record, and
    // those of to_ktf.
    ktf::trace::Trace to_ktf_with_pending_diagnostics(std::string source, std::vector<DebugMessage> pending) &&;
    ktf::trace::Trace to_ktf_with_pending_diagnostics(std::string source, std::vector<DebugMessage> pending,
                                                      const CreationTime& made) &&;
};

} // namespace tavix::engine::runtime
