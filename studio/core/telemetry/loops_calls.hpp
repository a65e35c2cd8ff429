#pragma once
// Model-server call counters: calls summed per method, sent as one "loops_calls" event per
// method when 100 reports have gathered or 15 minutes passed since the first; a failed call
// also sends "loops_call_failed", at most 5 per method within any 60 seconds.
#include "studio/core/loops/rpc/hooks.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::telemetry {

namespace mcp_failures {
// The pacing rule: at most 5 sends within any 60 seconds; a true answer records `now`.
bool failure_due(std::deque<std::chrono::steady_clock::time_point>& times, std::chrono::steady_clock::time_point now);
} // namespace mcp_failures

namespace loops_calls {

inline constexpr std::uint64_t kReportsPerFlush = 100;
inline constexpr std::chrono::seconds kFlushAge{900};

void record(const loops::rpc::hooks::FinishedCall& call);
void timed_out(std::string_view method);
void flush_due();
void flush_all();
void clear();
// The class word of an outcome: a FailureClass's wire word, or "unsorted" without a class.
std::string class_name(std::optional<loops_wire::FailureClass> failure);

// For tests: `record` with a chosen instant.
void record_at(const loops::rpc::hooks::FinishedCall& call, std::chrono::steady_clock::time_point now);
void flush_due_at(std::chrono::steady_clock::time_point now);

} // namespace loops_calls
} // namespace tavix::studio::telemetry
