#pragma once
// The period of live metrics and progress lines, as requests give it in milliseconds, for the
// reporters that count it in nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tavix::engine::cli {

// A longer period than a nanosecond count holds (about 292 years) is held at the longest it
// holds, so that it never wraps into a short or negative one. 0 stays 0: no reporter.
inline std::chrono::nanoseconds metrics_interval_of(std::uint64_t ms) {
    constexpr std::uint64_t kMaxMs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMaxMs)));
}

} // namespace tavix::engine::cli
