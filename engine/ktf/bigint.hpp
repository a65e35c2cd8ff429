#pragma once
// The arbitrary-precision integer of trace values: a sign and a magnitude. Zero has no sign,
// so "-0", "+0" and "000" all read as the one zero.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::ktf::value {

class BigInt {
public:
    enum class Sign : std::int8_t { Negative = -1, Zero = 0, Positive = 1 };

    BigInt() = default; // zero
    static BigInt from_i64(std::int64_t v);
    static BigInt from_u64(std::uint64_t v);
    // The decimal text of the trace format: an optional sign, then digits and underscores (not
    // first); nothing else, nothing trimmed. None when the text is not such a number.
    static std::optional<BigInt> parse_decimal(std::string_view text);

    Sign sign() const noexcept { return sign_; }
    bool is_zero() const noexcept { return sign_ == Sign::Zero; }
    // Magnitude as 64-bit words, least significant first, without leading zero words.
    const std::vector<std::uint64_t>& magnitude() const noexcept { return limbs_; }

    // "-123", "0", "45": a minus sign for a negative value, no leading zeros.
    std::string decimal() const;
    // The value when it lies in the signed 64-bit range.
    std::optional<std::int64_t> to_i64() const noexcept;

    friend bool operator==(const BigInt& a, const BigInt& b) noexcept = default;
    friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) noexcept;

private:
    Sign sign_ = Sign::Zero;
    std::vector<std::uint64_t> limbs_;
};

} // namespace tavix::engine::ktf::value
