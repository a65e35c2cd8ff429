#pragma once
// Where the loops client and the model-server start reach subsystems that are not built yet
// (the loop runner and the per-method call counters of the telemetry). Each hook is set once
// by its owner at start-up; until then it does nothing (or answers "no").
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::loops::rpc::hooks {

// One finished loops call, as the telemetry's per-method counters take it.
struct FinishedCall {
    std::string method;
    std::vector<loops_wire::FailureClass> misses;
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t size = 0;
    std::uint8_t outcome = 0; // 254 success, 255 failed without a class, else a FailureClass
};

// telemetry::loops_calls::record
void set_call_recorder(std::function<void(const FinishedCall&)> recorder);
void record_call(const FinishedCall& call);

// telemetry::loops_calls::timed_out
void set_timed_out_counter(std::function<void(std::string_view method)> counter);
void count_timed_out(std::string_view method);

} // namespace tavix::studio::loops::rpc::hooks
