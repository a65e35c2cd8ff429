#pragma once
#include <chrono>
#include <cstdint>

namespace tavix {

// Milliseconds since the Unix epoch, truncated; 0 when the clock reads before 1970.
std::uint64_t now_ms();
std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t);

} // namespace tavix
