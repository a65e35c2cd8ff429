#pragma once
// The shapes in which nondeterministic choice sees a set: Bounds (how many choices, per
// component) and Indexes (one choice, shaped like its bounds). A scalar is normal (64-bit) or
// large (arbitrary precision); a count that fits 64 bits is always normal.
#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavix::engine::runtime {

// An arbitrary-precision unsigned integer as 64-bit words, least significant first, without
// leading zero words.
class BigUnsigned {
public:
    BigUnsigned() = default;
    explicit BigUnsigned(std::vector<std::uint64_t> words);
    static BigUnsigned from_u64(std::uint64_t v) { return BigUnsigned(std::vector<std::uint64_t>{v}); }
    static BigUnsigned pow2(std::uint64_t exponent);

    std::span<const std::uint64_t> words() const noexcept { return words_; }
    bool fits_u64() const noexcept { return words_.size() <= 1; }
    std::uint64_t low_u64() const noexcept { return words_.empty() ? 0 : words_[0]; }
    std::string decimal() const;

    bool is_zero() const noexcept { return words_.empty(); }
    // Number of significant bits; 0 for zero.
    std::uint64_t bit_length() const noexcept;
    // Zero for a zero divisor.
    BigUnsigned remainder(const BigUnsigned& divisor) const;
    BigUnsigned plus_one() const;
    BigUnsigned minus_one() const; // zero stays zero
    // Little-endian bytes without trailing zero bytes; zero is the single byte 0.
    std::vector<std::uint8_t> le_bytes() const;
    static BigUnsigned from_le_bytes(std::span<const std::uint8_t> bytes);

    friend bool operator==(const BigUnsigned&, const BigUnsigned&) = default;
    friend std::strong_ordering operator<=>(const BigUnsigned& a, const BigUnsigned& b) noexcept;

private:
    std::vector<std::uint64_t> words_;
};

class Bounds {
public:
    enum class Shape : std::uint8_t { Normal, Large, Composite };

    static Bounds normal(std::uint64_t count);
    // Held as a normal bound when it fits 64 bits.
    static Bounds large(BigUnsigned count);
    static Bounds composite(std::vector<Bounds> components);

    Shape shape() const noexcept { return shape_; }
    std::uint64_t normal_count() const noexcept { return normal_; }
    const BigUnsigned& large_count() const noexcept { return large_; }
    const std::vector<Bounds>& components() const noexcept { return components_; }

    // 5, 18446744073709551616, [2, 3]
    std::string text() const;
    friend bool operator==(const Bounds&, const Bounds&) = default;

private:
    Shape shape_ = Shape::Normal;
    std::uint64_t normal_ = 0;
    BigUnsigned large_;
    std::vector<Bounds> components_;
};

class Indexes {
public:
    using Shape = Bounds::Shape;

    // A scalar carries the bound it was drawn from, so that an index alone gives back its
    // bounds (replay compares them, retries redraw from them). The one-argument forms leave
    // the bound at 0, for callers that only address an element.
    static Indexes normal(std::uint64_t index, std::uint64_t bound = 0);
    static Indexes large(BigUnsigned index, BigUnsigned bound = {});
    static Indexes composite(std::vector<Indexes> components);

    Indexes() noexcept = default;
    Indexes(const Indexes& other);
    Indexes(Indexes&& other) noexcept = default;
    Indexes& operator=(const Indexes& other);
    Indexes& operator=(Indexes&& other) noexcept = default;
    ~Indexes() = default;

    Shape shape() const noexcept { return shape_; }
    std::uint64_t normal_index() const noexcept { return normal_; }
    std::uint64_t normal_bound() const noexcept { return normal_bound_; }
    const BigUnsigned& large_index() const noexcept;
    const BigUnsigned& large_bound() const noexcept;
    const std::vector<Indexes>& components() const noexcept;
    std::vector<Indexes>& components();

    std::string text() const;
    friend bool operator==(const Indexes& a, const Indexes& b);

private:
    // The parts of large and composite indexes, kept apart so that a plain position (what
    // nearly every pick is) is three words and copies without allocating.
    struct Heavy;

    Shape shape_ = Shape::Normal;
    std::uint64_t normal_ = 0;
    std::uint64_t normal_bound_ = 0;
    std::unique_ptr<Heavy> heavy_;
};

struct Indexes::Heavy {
    BigUnsigned large;
    BigUnsigned large_bound;
    std::vector<Indexes> components;
};

} // namespace tavix::engine::runtime
