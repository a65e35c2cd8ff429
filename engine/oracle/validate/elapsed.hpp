#pragma once
// The whole milliseconds a phase of a validation took, as its report carries them.
#include <chrono>
#include <cstdint>

namespace tavix::engine::oracle::validate {

inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

} // namespace tavix::engine::oracle::validate
