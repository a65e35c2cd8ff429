/*
 * Provides big-number arithmetic on 64-bit words and the tagged values for choice counts and
 * chosen positions. Results are built without leading zero words, and equality, ordering and the
 * 64-bit test depend on that. Decimal text and wide remainders go through GMP; the other
 * operations work on the words directly. Indexes keep their large and composite parts in an
 * optional heap block, and a missing block reads as empty parts.
 */
#include "engine/runtime/bounds.hpp"

#include "common/check.hpp"

#include <fmt/format.h>
#include <gmp.h>

namespace tavix::engine::runtime {

// Establishes the canonical form: {5, 0} becomes {5}, and zero becomes an empty vector.
BigUnsigned::BigUnsigned(std::vector<std::uint64_t> words) : words_(std::move(words)) {
    while (!words_.empty() && words_.back() == 0) words_.pop_back();
}

// Exponent 64 gives two words with bit 0 of the upper one set, that is {0, 1}.
BigUnsigned BigUnsigned::pow2(std::uint64_t exponent) {
    std::vector<std::uint64_t> w(exponent / 64 + 1, 0);
    w.back() = std::uint64_t{1} << (exponent % 64);
    return BigUnsigned(std::move(w));
}

std::string BigUnsigned::decimal() const {
    if (words_.empty()) return "0";
    mpz_t z;
    mpz_init(z);
    mpz_import(z, words_.size(), -1, sizeof(std::uint64_t), 0, 0, words_.data());
    // GMP's size estimate for base 10 may be one digit too high and leaves out the terminator,
    // hence the extra byte here and the trim to the real length below.
    std::string out(mpz_sizeinbase(z, 10) + 1, '\0');
    mpz_get_str(out.data(), 10, z);
    mpz_clear(z);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// The count of leading zeros is undefined for a zero word, so this needs the canonical form. For
// {0, 1} it gives 64 + (64 - 63) = 65.
std::uint64_t BigUnsigned::bit_length() const noexcept {
    if (words_.empty()) return 0;
    return (words_.size() - 1) * 64 + (64 - static_cast<std::uint64_t>(__builtin_clzll(words_.back())));
}

namespace {

// Owns one GMP integer for a scope. Copying is disabled because two owners would clear the same
// storage twice.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    explicit Mpz(std::span<const std::uint64_t> words) {
        mpz_init(z);
        mpz_import(z, words.size(), -1, sizeof(std::uint64_t), 0, 0, words.data());
    }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    ~Mpz() { mpz_clear(z); }
    BigUnsigned words() const {
        // Rounds the bit count up to whole words. GMP reports one bit for zero but exports no
        // words, so the resize below yields the empty form.
        std::vector<std::uint64_t> out((mpz_sizeinbase(z, 2) + 63) / 64, 0);
        std::size_t count = 0;
        mpz_export(out.data(), &count, -1, sizeof(std::uint64_t), 0, 0, z);
        out.resize(count);
        return BigUnsigned(std::move(out));
    }
};

} // namespace

// GMP raises an error on division by zero, so that case must return first. Smaller dividends and
// 64-bit pairs are answered without any GMP allocation.
BigUnsigned BigUnsigned::remainder(const BigUnsigned& divisor) const {
    if (divisor.is_zero()) return {};
    if (*this < divisor) return *this;
    if (fits_u64() && divisor.fits_u64()) return from_u64(low_u64() % divisor.low_u64());
    Mpz n(words_), d(divisor.words_), r;
    mpz_tdiv_r(r.z, n.z, d.z);
    return r.words();
}

// The carry moves on only while a word wraps to 0. A single all-ones word becomes {0, 1}, and
// zero, having no words, becomes {1}.
BigUnsigned BigUnsigned::plus_one() const {
    std::vector<std::uint64_t> w = words_;
    for (std::uint64_t& word : w)
        if (++word != 0) return BigUnsigned(std::move(w));
    w.push_back(1);
    return BigUnsigned(std::move(w));
}

// The borrow passes through zero words, turning them to all ones, and stops at the first nonzero
// word. {0, 1} becomes an all-ones word and a 0, which the constructor strips.
BigUnsigned BigUnsigned::minus_one() const {
    if (is_zero()) return {};
    std::vector<std::uint64_t> w = words_;
    for (std::uint64_t& word : w)
        if (word-- != 0) break;
    return BigUnsigned(std::move(w));
}

std::vector<std::uint8_t> BigUnsigned::le_bytes() const {
    std::vector<std::uint8_t> out;
    for (std::uint64_t word : words_)
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    while (!out.empty() && out.back() == 0) out.pop_back();
    if (out.empty()) out.push_back(0);
    return out;
}

BigUnsigned BigUnsigned::from_le_bytes(std::span<const std::uint8_t> bytes) {
    // Rounds up to whole words, so 9 bytes take two; high zero bytes vanish in the constructor.
    std::vector<std::uint64_t> w((bytes.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) w[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
    return BigUnsigned(std::move(w));
}

// Without leading zero words the longer number is the larger. Equal lengths are decided by the
// highest word that differs.
std::strong_ordering operator<=>(const BigUnsigned& a, const BigUnsigned& b) noexcept {
    if (a.words_.size() != b.words_.size()) return a.words_.size() <=> b.words_.size();
    for (std::size_t i = a.words_.size(); i-- > 0;)
        if (a.words_[i] != b.words_[i]) return a.words_[i] <=> b.words_[i];
    return std::strong_ordering::equal;
}

Bounds Bounds::normal(std::uint64_t count) {
    Bounds b;
    b.shape_ = Shape::Normal;
    b.normal_ = count;
    return b;
}

// Collapsing small counts gives each count one shape, so the defaulted equality does not depend on
// which factory was used.
Bounds Bounds::large(BigUnsigned count) {
    if (count.fits_u64()) return normal(count.low_u64());
    Bounds b;
    b.shape_ = Shape::Large;
    b.large_ = std::move(count);
    return b;
}

Bounds Bounds::composite(std::vector<Bounds> components) {
    Bounds b;
    b.shape_ = Shape::Composite;
    b.components_ = std::move(components);
    return b;
}

std::string Bounds::text() const {
    switch (shape_) {
    case Shape::Normal:
        return std::to_string(normal_);
    case Shape::Large:
        return large_.decimal();
    case Shape::Composite: {
        std::vector<std::string> parts;
        for (const Bounds& c : components_) parts.push_back(c.text());
        return fmt::format("[{}]", fmt::join(parts, ", "));
    }
    }
    return {};
}

Indexes::Indexes(const Indexes& other)
    : shape_(other.shape_), normal_(other.normal_), normal_bound_(other.normal_bound_),
      heavy_(other.heavy_ ? std::make_unique<Heavy>(*other.heavy_) : nullptr) {}

// Copies first and then moves, so a failed allocation leaves the target unchanged.
Indexes& Indexes::operator=(const Indexes& other) {
    if (this != &other) {
        Indexes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {
// Returned by reference when there is no heap block, so const reads never allocate.
const BigUnsigned kNoBig;
const std::vector<Indexes> kNoComponents;
} // namespace

const BigUnsigned& Indexes::large_index() const noexcept {
    return heavy_ ? heavy_->large : kNoBig;
}

const BigUnsigned& Indexes::large_bound() const noexcept {
    return heavy_ ? heavy_->large_bound : kNoBig;
}

const std::vector<Indexes>& Indexes::components() const noexcept {
    return heavy_ ? heavy_->components : kNoComponents;
}

// Creates the block on demand but leaves the shape as it is.
std::vector<Indexes>& Indexes::components() {
    if (!heavy_) heavy_ = std::make_unique<Heavy>();
    return heavy_->components;
}

// Compares through the accessors, so a missing block equals an empty one. Bounds count too: index
// 3 of 5 differs from index 3 with bound 0.
bool operator==(const Indexes& a, const Indexes& b) {
    return a.shape_ == b.shape_ && a.normal_ == b.normal_ && a.normal_bound_ == b.normal_bound_ &&
           a.large_index() == b.large_index() && a.large_bound() == b.large_bound() && a.components() == b.components();
}

Indexes Indexes::normal(std::uint64_t index, std::uint64_t bound) {
    Indexes i;
    i.shape_ = Shape::Normal;
    i.normal_ = index;
    i.normal_bound_ = bound;
    return i;
}

// Unlike large bounds, a small index is not collapsed: index 3 under a bound of 2^64 stays large,
// matching the shape of its bounds.
Indexes Indexes::large(BigUnsigned index, BigUnsigned bound) {
    Indexes i;
    i.shape_ = Shape::Large;
    i.heavy_ = std::make_unique<Heavy>();
    i.heavy_->large = std::move(index);
    i.heavy_->large_bound = std::move(bound);
    return i;
}

Indexes Indexes::composite(std::vector<Indexes> components) {
    Indexes i;
    i.shape_ = Shape::Composite;
    i.heavy_ = std::make_unique<Heavy>();
    i.heavy_->components = std::move(components);
    return i;
}

// Prints positions only; the bounds they carry are left out at every level.
std::string Indexes::text() const {
    switch (shape_) {
    case Shape::Normal:
        return std::to_string(normal_);
    case Shape::Large:
        return large_index().decimal();
    case Shape::Composite: {
        std::vector<std::string> parts;
        for (const Indexes& c : components()) parts.push_back(c.text());
        return fmt::format("[{}]", fmt::join(parts, ", "));
    }
    }
    return {};
}

} // namespace tavix::engine::runtime
