#pragma once
// The hooks through which the loops client reports its calls to the per-method call counters of
// the telemetry, which sit beside it: its owner hands them over when it opens the client.
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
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

// What the loops client reports of its calls, given by whoever opens it (the connect flow
// gives the telemetry's per-method counters); an empty hook is skipped.
struct CallHooks {
    std::function<void(const FinishedCall&)> record;        // telemetry::loops_calls::record
    std::function<void(std::string_view method)> timed_out; // telemetry::loops_calls::timed_out
};

} // namespace tavix::studio::loops::rpc::hooks
