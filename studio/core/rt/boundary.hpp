#pragma once
// The check of one answered call against its size and time limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix::studio::rt::boundary {

// A span of time that reaches past what std::chrono's nanosecond counts hold: "no limit" is
// 2^64 - 1 seconds and 999,999,999 nanoseconds.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0; // below 1,000,000,000

    static constexpr Duration from_nanos(std::uint64_t ns) {
        return Duration{ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
    }
    static constexpr Duration from_millis(std::uint64_t ms) {
        return Duration{ms / 1000u, static_cast<std::uint32_t>(ms % 1000u) * 1'000'000u};
    }
    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

inline constexpr Duration kNoTimeLimit{UINT64_MAX, 999'999'999u};

// "1.5s", "250ms", "12.345678ms", "100µs", "7ns": the largest unit that is at most the span,
// with as many decimals as it takes to be exact.
std::string duration_text(Duration d);

enum class Limit { Size, Time };

struct Miss {
    std::string sentence;
    Limit limit;
};

// The limits the answered call went past: the size miss first, then the time miss. Equal
// values are no miss; a time-exempt call has no time miss.
std::vector<Miss> measure(Duration time_limit, std::size_t size_limit, Duration elapsed, std::size_t answer_bytes,
                          bool time_exempt);

} // namespace tavix::studio::rt::boundary
