/*
 * Turns two environment variables into 16-bit numbers: the lookup tells unset from empty, the
 * parser gives both the default, and each getter keeps its own result.
 */
#include "engine/nondet/settings.hpp"

#include <cstdlib>

namespace tavix::engine::nondet {
namespace {

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

} // namespace

std::uint16_t parse_pick_setting(std::optional<std::string_view> text) {
    if (!text) return kDefaultPickSetting;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Catches a lone "+" as well as empty text; the loop would pass either through as 0.
    if (digits.empty()) return kDefaultPickSetting;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultPickSetting;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked per digit, so value is at most 65535 before the next multiplication and cannot
        // overflow 32 bits; "65536" gives 100, not a truncated 0.
        if (value > UINT16_MAX) return kDefaultPickSetting;
    }
    return static_cast<std::uint16_t>(value);
}

// Function-local statics: initialised once, thread-safe, and never re-read.
std::uint16_t max_attempts() {
    static const std::uint16_t value = parse_pick_setting(env("TAVIX_NONDET_PICK_ATTEMPTS"));
    return value;
}

std::uint16_t get_sequential_threshold() {
    static const std::uint16_t value = parse_pick_setting(env("TAVIX_NONDET_PICK_SEQUENTIAL"));
    return value;
}

} // namespace tavix::engine::nondet
