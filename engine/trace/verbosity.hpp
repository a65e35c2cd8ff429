#pragma once
// The verbosity level of the engine's commands: 0 to 5, nothing else. Read from the
// standard-input records as a plain integer; handed to the evaluation environment as its byte.
#include "common/json/codec.hpp"

#include <compare>
#include <cstdint>

namespace tavix::engine::trace {

class Verbosity {
public:
    static constexpr std::uint8_t kMax = 5;

    constexpr Verbosity() = default;
    // Levels above the maximum have no meaning; the reader refuses them, callers never make them.
    constexpr explicit Verbosity(std::uint8_t level) : level_(level <= kMax ? level : kMax) {}

    constexpr std::uint8_t level() const { return level_; }
    // Diagnostics count in the trace-quality order from this level on.
    constexpr bool ranks_diagnostics() const { return level_ >= 3; }

    friend constexpr auto operator<=>(const Verbosity&, const Verbosity&) = default;

private:
    std::uint8_t level_ = 0;
};

} // namespace tavix::engine::trace

namespace tavix::json {

template <> struct Codec<engine::trace::Verbosity> {
    template <typename S> [[nodiscard]] static Step read(S& s, engine::trace::Verbosity& out) {
        // Checked while the number is read, so a text source places the error after it.
        return s.number(
            [&](const Number& n) -> Step {
                std::uint8_t level = 0;
                TAVIX_TRY_VOID(integer_from(n, level));
                if (level > engine::trace::Verbosity::kMax)
                    return std::unexpected(custom_error("invalid value: " + std::to_string(level) +
                                                        ", expected one of: 0, 1, 2, 3, 4, 5"));
                out = engine::trace::Verbosity(level);
                return {};
            },
            "u8");
    }
    [[nodiscard]] static Status write(engine::trace::Verbosity v, Json& out) {
        out = v.level();
        return {};
    }
};

} // namespace tavix::json
