/*
 * Checks BigInt through decimal texts: which texts parse, what they print as, how values compare
 * and when they narrow to 64 bits. Several tables hold numbers on both sides of 2^63 or 2^64, the
 * points where a value outgrows a signed or unsigned 64-bit word.
 */
#include "engine/ktf/bigint.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavix::engine::ktf::value {
namespace {

// The decimal text of a parsed text, or "rejected".
std::string parsed(std::string_view text) {
    auto n = BigInt::parse_decimal(text);
    return n ? n->decimal() : "rejected";
}

TEST(BigInt, DecimalTexts) {
    struct Case {
        std::string_view text;
        std::string_view decimal;
    };
    // Underscores are skipped once a digit has been seen, even doubled or trailing, so 1__0_
    // prints 10; straight after a sign or at the start they are rejected. One sign is taken, and a
    // plus, leading zeros and the minus of -0 vanish in printing.
    const Case cases[] = {
        {"123", "123"},
        {"-45", "-45"},
        {"+7", "7"},
        {"1_000", "1000"},
        {"1__0_", "10"},
        {"007", "7"},
        {"000", "0"},
        {"-0", "0"},
        {"+0", "0"},
        {"-007", "-7"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "18446744073709551616"},
        {"-340282366920938463463374607431768211457", "-340282366920938463463374607431768211457"},
        {"0000000000000000000000000000000000012", "12"},
        {"", "rejected"},
        {"-", "rejected"},
        {"+", "rejected"},
        {"--1", "rejected"},
        {"-+1", "rejected"},
        {"+-1", "rejected"},
        {"++1", "rejected"},
        {"_1", "rejected"},
        {"-_1", "rejected"},
        {"+_1", "rejected"},
        {"1.5", "rejected"},
        {"1e3", "rejected"},
        {"0x10", "rejected"},
        {" 1", "rejected"},
        {"1 ", "rejected"},
        {"1 000", "rejected"},
        {"\xd9\xa1", "rejected"}, // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.decimal) << "text: " << c.text;
}

TEST(BigInt, ZeroHasNoSign) {
    // Parsing -0, default construction and conversion from the integer 0 must give one and the
    // same value; a zero that kept its minus would break the equality.
    auto minus_zero = BigInt::parse_decimal("-0");
    ASSERT_TRUE(minus_zero);
    EXPECT_EQ(*minus_zero, BigInt{});
    EXPECT_EQ(minus_zero->sign(), BigInt::Sign::Zero);
    EXPECT_EQ(*minus_zero, BigInt::from_i64(0));
}

TEST(BigInt, NumericOrder) {
    // Each less than the next.
    const std::string_view ascending[] = {
        "-340282366920938463463374607431768211456",
        "-18446744073709551616",
        "-100",
        "-99",
        "-1",
        "0",
        "1",
        "2",
        "9223372036854775808",
        "18446744073709551616",
        "340282366920938463463374607431768211456",
    };
    // Neighbours are compared, ten pairs from eleven texts. Plain text order would fail here: it
    // puts -1 before -100 and 18446744073709551616 before 9223372036854775808.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = BigInt::parse_decimal(ascending[i]);
        auto b = BigInt::parse_decimal(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*b, *a);
        EXPECT_NE(*a, *b);
    }
}

TEST(BigInt, NarrowsToSixtyFourBitsOnlyInRange) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> narrowed;
    };
    const Case cases[] = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"-0", 0},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) {
        auto n = BigInt::parse_decimal(c.text);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->to_i64(), c.narrowed) << c.text;
    }
    // The lowest signed value has no positive counterpart in 64 signed bits, so a conversion that
    // simply negated it to get the magnitude would overflow.
    EXPECT_EQ(BigInt::from_i64(INT64_MIN).decimal(), "-9223372036854775808");
    EXPECT_EQ(BigInt::from_i64(INT64_MIN).to_i64(), INT64_MIN);
    EXPECT_EQ(BigInt::from_u64(UINT64_MAX).decimal(), "18446744073709551615");
}

} // namespace
} // namespace tavix::engine::ktf::value
