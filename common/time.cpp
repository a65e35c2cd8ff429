#include "common/time.hpp"

namespace tavix {

std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t) {
    auto since = t.time_since_epoch();
    if (since.count() < 0) return 0;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::uint64_t now_ms() {
    return ms_since_epoch(std::chrono::system_clock::now());
}

} // namespace tavix
