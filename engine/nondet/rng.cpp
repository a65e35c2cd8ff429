/*
 * Turns a counter into random numbers and those into positions within given bounds. Each output
 * depends only on the counter and a fixed key, so restoring the counter repeats the same sequence.
 * Composites consume draws from first component to last, both when choosing and when redrawing,
 * and changing that order would change the positions a given counter yields. Seeds come from a
 * separate per-thread generator.
 */
#include "engine/nondet/rng.hpp"

#include <random>

namespace tavix::engine::nondet {
namespace {

constexpr std::uint64_t swap_halves(std::uint64_t x) noexcept {
    return (x >> 32) | (x << 32);
}

} // namespace

// Relies on unsigned arithmetic wrapping modulo 2^64. The final XOR touches only the low 32 bits,
// so the high half equals squares32 of the same counter.
std::uint64_t squares64(std::uint64_t counter) noexcept {
    const std::uint64_t y = counter * kSquaresKey;
    const std::uint64_t z = y + kSquaresKey;
    std::uint64_t x = y * y + y;
    x = swap_halves(x);
    x = x * x + z;
    x = swap_halves(x);
    x = x * x + y;
    x = swap_halves(x);
    const std::uint64_t t = x * x + z;
    x = swap_halves(t);
    return t ^ ((x * x + y) >> 32);
}

std::uint32_t squares32(std::uint64_t counter) noexcept {
    const std::uint64_t y = counter * kSquaresKey;
    const std::uint64_t z = y + kSquaresKey;
    std::uint64_t x = y * y + y;
    x = swap_halves(x);
    x = x * x + z;
    x = swap_halves(x);
    x = x * x + y;
    x = swap_halves(x);
    return static_cast<std::uint32_t>((x * x + z) >> 32);
}

std::uint64_t Rng::next_u64() noexcept {
    const std::uint64_t out = squares64(counter);
    advance();
    return out;
}

std::uint32_t Rng::next_u32() noexcept {
    const std::uint32_t out = squares32(counter);
    advance();
    return out;
}

namespace {

// Collects enough 32-bit draws to cover the bound's bit length, then reduces them. A 70-bit bound
// takes three draws in two words, low half first, with the third in the low half of the second
// word.
BigUnsigned big_draw(Rng& rng, const BigUnsigned& bound) {
    const std::uint64_t words32 = (bound.bit_length() + 31) / 32;
    std::vector<std::uint64_t> words((words32 + 1) / 2, 0);
    for (std::uint64_t i = 0; i < words32; ++i) {
        std::uint32_t w = rng.next_u32();
        // An all-ones draw is replaced by 0, so no 32-bit piece of the number is ever all ones.
        if (w == UINT32_MAX) w = 0;
        words[i / 2] |= std::uint64_t{w} << (32 * (i % 2));
    }
    return BigUnsigned(std::move(words)).remainder(bound);
}

} // namespace

void Rng::redraw(Indexes& indexes) {
    switch (indexes.shape()) {
    case Indexes::Shape::Normal: {
        const std::uint64_t p = indexes.normal_bound();
        // Drawn before the bound is looked at, so a zero bound still uses up one draw; the test
        // below only avoids a remainder by zero.
        const std::uint64_t draw = next_u64();
        indexes = Indexes::normal(p == 0 ? 0 : draw % p, p);
        return;
    }
    case Indexes::Shape::Large:
        indexes = scalar_index(big_draw(*this, indexes.large_bound()), indexes.large_bound());
        return;
    case Indexes::Shape::Composite:
        for (Indexes& c : indexes.components()) redraw(c);
        return;
    }
}

Indexes Rng::choose_indexes(const Bounds& bounds) {
    switch (bounds.shape()) {
    case Bounds::Shape::Normal: {
        const std::uint64_t p = bounds.normal_count();
        const std::uint64_t draw = next_u64();
        return Indexes::normal(p == 0 ? 0 : draw % p, p);
    }
    case Bounds::Shape::Large: {
        const BigUnsigned& bound = bounds.large_count();
        return scalar_index(big_draw(*this, bound), bound);
    }
    case Bounds::Shape::Composite: {
        std::vector<Indexes> parts;
        parts.reserve(bounds.components().size());
        for (const Bounds& c : bounds.components()) parts.push_back(choose_indexes(c));
        return Indexes::composite(std::move(parts));
    }
    }
    return Indexes::normal(0, 0);
}

std::uint64_t thread_seed() {
    // Seeded once per thread, on its first call; later calls only step the generator.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        // The widening must come before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        return (std::uint64_t{device()} << 32) | device();
    }()};
    return generator();
}

} // namespace tavix::engine::nondet
