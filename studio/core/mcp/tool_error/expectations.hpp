#pragma once
// What a finished tool call is held to: the argument names its schema lists, the shape of a
// successful answer, and the size and time limits. Misses are logged; they never change the
// answer.
#include "common/json/json.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tavix::studio::mcp {

struct Miss {
    std::string text;
    FailureClass failure;
};

// What a successful answer must show.
// What a tool's answer must hold. A retry answers {"retries", "runId", "tool"}: its run is
// started like the others, but its answer names no status.
enum class Expect : std::uint8_t { Nothing = 0, StartedRun = 1, SamePath = 2, Answered = 3, RetriedRun = 4 };

// "1.5s", "250ms", "120s".
std::string short_duration(std::chrono::nanoseconds d);

namespace expectations {
// Every key of "properties", then recursively those of "oneOf", "anyOf", "allOf".
void collect_names(const json::Json& schema, std::set<std::string>& names);
// One malformed miss per argument key (in key order) that the tool does not read.
std::vector<Miss> classify(const json::Json& arguments, const std::set<std::string>& read);
// The answer text against the expectation (after parsing it as JSON).
std::vector<Miss> check_answer(Expect expect, const std::string& answer, const json::Json& arguments);
} // namespace expectations

// Size first, then time (unless already reported); equal values are no miss.
std::vector<Miss> measure(std::chrono::nanoseconds limit, std::uint64_t answer_limit, std::chrono::nanoseconds elapsed,
                          std::uint64_t length, bool time_reported);

} // namespace tavix::studio::mcp
