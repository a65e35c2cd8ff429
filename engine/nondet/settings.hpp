#pragma once
// The two process-wide pick settings, read from the environment once, on first use.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavix::engine::nondet {

inline constexpr std::uint16_t kDefaultPickSetting = 100;

// TAVIX_NONDET_PICK_ATTEMPTS: the most candidates one random pick may try.
std::uint16_t max_attempts();
// TAVIX_NONDET_PICK_SEQUENTIAL: domains with at most this many elements are stepped through
// in order after a random start.
std::uint16_t get_sequential_threshold();

// Both settings together, so that a pick can also be made under settings other than the
// process's (tests, benchmarks).
struct PickSettings {
    std::uint16_t max_attempts = kDefaultPickSetting;
    std::uint16_t sequential_threshold = kDefaultPickSetting;

    static PickSettings process() { return {nondet::max_attempts(), get_sequential_threshold()}; }
};

// A decimal unsigned 16-bit number with an optional leading "+" (leading zeros allowed);
// anything else, absent included, is the default.
std::uint16_t parse_pick_setting(std::optional<std::string_view> text);

} // namespace tavix::engine::nondet
