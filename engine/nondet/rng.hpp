#pragma once
// The counter-based Squares generator: the whole state is one 64-bit counter, so saving,
// restoring and reporting it is free and a seed reproduces every draw.
#include "engine/nondet/bounds.hpp"

#include <cstdint>

namespace tavix::engine::nondet {

inline constexpr std::uint64_t kSquaresKey = 0x5d8491e219f6537dULL;

// The outputs for one counter value, without touching any state.
std::uint64_t squares64(std::uint64_t counter) noexcept;
std::uint32_t squares32(std::uint64_t counter) noexcept;

class Rng {
public:
    explicit Rng(std::uint64_t seed = 0) noexcept : counter(seed) {}

    // Each draw uses the counter and then advances it; it stays at 2^64 - 1 once there.
    std::uint64_t next_u64() noexcept;
    std::uint32_t next_u32() noexcept;
    void advance() noexcept {
        if (counter != UINT64_MAX) ++counter;
    }

    // Draws in tree order, first component first; the result is in normal form.
    Indexes choose_indexes(const Bounds& bounds);
    // The same draws as `choose_indexes(bounds_of(indexes))`, written in place.
    void redraw(Indexes& indexes);

    std::uint64_t counter;
};

// A seed from the calling thread's own random generator (seeded once per thread from the OS).
std::uint64_t thread_seed();

} // namespace tavix::engine::nondet
