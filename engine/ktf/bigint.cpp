/*
 * Converts integers between native 64-bit values, decimal text and a sign with 64-bit words, and
 * orders them. Values of one word are handled with the standard library; longer ones pass through
 * a temporary GMP number. Every constructor path keeps one form per value: zero has no words, and
 * other values have no leading zero word. The defaulted equality, to_i64 and the ordering depend
 * on that.
 */
#include "engine/ktf/bigint.hpp"

#include <gmp.h>

#include <algorithm>
#include <charconv>

namespace tavix::engine::ktf::value {

namespace {

// An mpz_t for the length of one conversion.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    ~Mpz() { mpz_clear(z); }
    // A copy would share GMP's memory, and both destructors would free it.
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

} // namespace

BigInt BigInt::from_u64(std::uint64_t v) {
    BigInt out;
    // A stored zero word would make this zero unequal to a default BigInt.
    if (v != 0) {
        out.sign_ = Sign::Positive;
        out.limbs_.push_back(v);
    }
    return out;
}

BigInt BigInt::from_i64(std::int64_t v) {
    BigInt out;
    if (v == 0) return out;
    out.sign_ = v < 0 ? Sign::Negative : Sign::Positive;
    // The magnitude of the most negative value is 2^63, which wraps to itself as unsigned.
    std::uint64_t magnitude = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    out.limbs_.push_back(magnitude);
    return out;
}

std::optional<BigInt> BigInt::parse_decimal(std::string_view text) {
    bool negative = false;
    // The sign stays in place before a '+', so "-+5" fails in the digit loop instead of reading as
    // -5. "--5" and "+-5" fail there too, on their second sign.
    if (text.size() >= 1 && text[0] == '-' && !(text.size() >= 2 && text[1] == '+')) {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.size() >= 1 && text[0] == '+' && !(text.size() >= 2 && text[1] == '+')) text.remove_prefix(1);
    // A lone sign is rejected here, having nothing left. Later underscores are free: "1__2_" reads
    // as 12.
    if (text.empty() || text[0] == '_') return std::nullopt;

    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return std::nullopt;
        digits.push_back(c);
    }
    // Leading zeros carry nothing.
    std::size_t first = digits.find_first_not_of('0');
    // Returning before the sign is set is what makes "-0" plain zero.
    if (first == std::string::npos) return BigInt{};
    digits.erase(0, first);

    BigInt out;
    out.sign_ = negative ? Sign::Negative : Sign::Positive;
    // Any 19 digits fit in 64 bits, as 9999999999999999999 is below 2^64; 20 digits may not.
    if (digits.size() <= 19) {
        std::uint64_t v = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), v);
        out.limbs_.push_back(v);
        return out;
    }
    Mpz n;
    mpz_set_str(n.z, digits.c_str(), 10); // only digits remain: cannot fail
    // Rounds bits up to whole words: 2^64 has 65 bits, and (65 + 63) / 64 gives 2.
    std::size_t words = (mpz_sizeinbase(n.z, 2) + 63) / 64;
    out.limbs_.resize(words);
    std::size_t written = 0;
    // The -1 puts the least significant word first, as limbs_ requires; decimal() imports with the
    // same order.
    mpz_export(out.limbs_.data(), &written, -1, sizeof(std::uint64_t), 0, 0, n.z);
    out.limbs_.resize(written);
    return out;
}

std::string BigInt::decimal() const {
    if (sign_ == Sign::Zero) return "0";
    std::string out;
    if (sign_ == Sign::Negative) out.push_back('-');
    if (limbs_.size() == 1) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, limbs_[0]).ptr;
        out.append(buf, end);
        return out;
    }
    Mpz n;
    mpz_import(n.z, limbs_.size(), -1, sizeof(std::uint64_t), 0, 0, limbs_.data());
    std::size_t at = out.size();
    // GMP's base 10 estimate can be one digit too large and leaves out the terminating NUL, hence
    // the extra byte and the trim below.
    out.resize(at + mpz_sizeinbase(n.z, 10) + 1);
    mpz_get_str(out.data() + at, 10, n.z);
    out.resize(at + std::char_traits<char>::length(out.data() + at));
    return out;
}

std::optional<std::int64_t> BigInt::to_i64() const noexcept {
    if (sign_ == Sign::Zero) return 0;
    if (limbs_.size() != 1) return std::nullopt;
    const std::uint64_t m = limbs_[0];
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (sign_ == Sign::Positive) {
        if (m > kMaxPositive) return std::nullopt;
        return static_cast<std::int64_t>(m);
    }
    // The negative side reaches one further: 2^63 is accepted and becomes INT64_MIN.
    if (m > kMaxPositive + 1) return std::nullopt;
    return static_cast<std::int64_t>(~m + 1);
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) noexcept {
    if (a.sign_ != b.sign_) return a.sign_ <=> b.sign_;
    // Same sign: compare magnitudes, reversed for negative values.
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a.limbs_.size() != b.limbs_.size()) {
        magnitude = a.limbs_.size() <=> b.limbs_.size();
    } else {
        // Runs from the most significant word down, so the first difference decides.
        for (std::size_t i = a.limbs_.size(); i-- > 0;) {
            if (a.limbs_[i] != b.limbs_[i]) {
                magnitude = a.limbs_[i] <=> b.limbs_[i];
                break;
            }
        }
    }
    // For -5 and -3 the magnitudes compare greater, which flips to less.
    if (a.sign_ == BigInt::Sign::Negative) return 0 <=> magnitude;
    return magnitude;
}

} // namespace tavix::engine::ktf::value
