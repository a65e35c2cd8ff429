// The reader's numbers: integers as u64 or i64 while they fit, everything else as the
// correctly rounded double of the text.
#include "common/check.hpp"
#include "common/json/reader_impl.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace tavix::json {

namespace {

// For a well-formed number text whose value is out of the double range: whether it is too
// large (rather than too small). Its decimal magnitude decides, since the range ends near
// 1e308 and 1e-324.
bool magnitude_is_large(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    // index counts digits across both parts and skips the point, so a position in the fraction can
    // be compared with int_digits.
    std::int64_t int_digits = 0, first_nonzero = -1, index = 0;
    for (; i < t.size() && is_json_digit(t[i]); ++i, ++index) {
        ++int_digits;
        if (first_nonzero < 0 && t[i] != '0') first_nonzero = index;
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && is_json_digit(t[i]); ++i, ++index)
            if (first_nonzero < 0 && t[i] != '0') first_nonzero = index;
    }
    std::int64_t exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        // The cap keeps a very long exponent from overflowing while leaving its sign to decide the
        // result.
        for (; i < t.size() && is_json_digit(t[i]); ++i)
            exp = std::min<std::int64_t>(exp * 10 + (t[i] - '0'), 1'000'000'000'000);
        if (negative) exp = -exp;
    }
    // A value of zero has no magnitude and is not too large.
    if (first_nonzero < 0) return false;
    // The sum is the power of ten of the first nonzero digit. "123e400" gives 3 - 0 - 1 + 400 =
    // 402, too large; "0.001e-400" gives 1 - 3 - 1 - 400 = -403, too small.
    return int_digits - first_nonzero - 1 + exp >= 0;
}

} // namespace

bool TextReader::Impl::parse_number(Number& out) {
    // Marks the first byte, sign included. It goes along with each look-ahead because finish_float
    // later converts the text from start to p in one piece, which must still be whole by then.
    const char* start = p;
    bool positive = true;
    if (p < end && *p == '-') {
        ++p;
        positive = false;
    }
    int c = peek_keep(start);
    if (c < 0) return fail_end(c, ErrorCode::EofWhileParsingValue);
    ++p;
    std::uint64_t significand = 0;
    if (c == '0') {
        // Only one leading zero.
        int next = peek_keep(start);
        // Only a failed read stops here. The end of the input is a valid end for a number and
        // falls through.
        if (next == kFailed) return false;
        if (is_json_digit(next)) return peek_fail(ErrorCode::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        for (;;) {
            int next = peek_keep(start);
            if (next == kFailed) return false;
            if (!is_json_digit(next)) break;
            auto digit = static_cast<std::uint64_t>(next - '0');
            // Tests before multiplying, so the product cannot wrap. The limit is
            // 18446744073709551615: after 1844674407370955161 a 5 still fits, but a 6 goes to
            // finish_float, which reads that digit again since p has not moved.
            if (significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10)) {
                // Beyond 64 bits the integer is read as a float.
                return finish_float(start, positive, true, out);
            }
            ++p;
            significand = significand * 10 + digit;
        }
    } else {
        return fail(ErrorCode::InvalidNumber);
    }

    int next = peek_keep(start);
    if (next == kFailed) return false;
    if (next == '.' || next == 'e' || next == 'E') return finish_float(start, positive, significand != 0, out);
    if (positive) {
        out = Number::of_u64(significand);
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
        // "-0" and integers below the signed range are floats.
        out = Number::of_f64(-static_cast<double>(significand));
    } else {
        // Unsigned negation wraps and the cast brings it back: 5 becomes 2^64 - 5 and then -5. A
        // significand of exactly 2^63 gives the lowest i64, which negating a signed value could
        // not reach.
        out = Number::of_i64(static_cast<std::int64_t>(0 - significand));
    }
    return true;
}

// After the integer digits that fit in 64 bits: the rest of the digits, the fraction and the
// exponent, checked as they come; the value is the correctly rounded double of the text.
bool TextReader::Impl::finish_float(const char*& start, bool positive, bool nonzero, Number& out) {
    int c;
    // Has digits to read only when the integer outgrew 64 bits; otherwise the caller stopped at
    // the point or exponent.
    for (;;) {
        c = peek_keep(start);
        if (c == kFailed) return false;
        if (!is_json_digit(c)) break;
        ++p;
    }
    if (c == '.') {
        ++p;
        bool any = false;
        for (;;) {
            c = peek_keep(start);
            if (c == kFailed) return false;
            if (!is_json_digit(c)) break;
            any = true;
            // Needed only if the exponent overflows below, where "0.0e99999999999" must be zero
            // and "0.1e99999999999" an error.
            nonzero = nonzero || c != '0';
            ++p;
        }
        // At least one digit must follow the point: "1." at the end of input is an unexpected end,
        // "1.x" an invalid number.
        if (!any) return peek_fail(c == kEnd ? ErrorCode::EofWhileParsingValue : ErrorCode::InvalidNumber);
    }
    if (c == 'e' || c == 'E') {
        ++p;
        bool positive_exp = true;
        c = peek_keep(start);
        if (c == kFailed) return false;
        if (c == '+' || c == '-') {
            positive_exp = c == '+';
            ++p;
        }
        c = peek_keep(start);
        if (c < 0) return fail_end(c, ErrorCode::EofWhileParsingValue);
        ++p;
        if (!is_json_digit(c)) return fail(ErrorCode::InvalidNumber);
        std::int32_t exp = c - '0';
        constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
        for (;;) {
            c = peek_keep(start);
            if (c == kFailed) return false;
            if (!is_json_digit(c)) break;
            ++p;
            int digit = c - '0';
            // The same test before multiplying as for the integer digits, here against 2147483647.
            if (exp >= kMax / 10 && (exp > kMax / 10 || digit > kMax % 10)) {
                // A nonzero value with a huge positive exponent is out of range. A zero, or a huge
                // negative exponent, gives zero with the sign of the text.
                if (nonzero && positive_exp) return fail(ErrorCode::NumberOutOfRange);
                // The remaining digits are still consumed, so that p ends behind the number.
                for (;;) {
                    c = peek_keep(start);
                    if (c == kFailed) return false;
                    if (!is_json_digit(c)) break;
                    ++p;
                }
                out = Number::of_f64(positive ? 0.0 : -0.0);
                return true;
            }
            exp = exp * 10 + digit;
        }
    }
    double v = 0;
    auto r = std::from_chars(start, p, v);
    // The conversion reports too large and too small alike, so the text has to tell them apart:
    // "1e400" is an error, "-1e-400" becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
        if (magnitude_is_large(std::string_view(start, static_cast<std::size_t>(p - start))))
            return fail(ErrorCode::NumberOutOfRange);
        v = positive ? 0.0 : -0.0;
    } else {
        // The grammar was checked on the way, so the conversion must succeed and use the text up
        // to p; anything else is a broken invariant, not bad input.
        TAVIX_CHECK(r.ec == std::errc{} && r.ptr == p);
    }
    out = Number::of_f64(v);
    return true;
}

// Checks the grammar without building a value, so it uses plain peek and keeps no start. Range is
// not tested: "1e400" passes here but fails in parse_number. A leading '-' is rejected as
// InvalidNumber, so the caller has to step over the sign first.
bool TextReader::Impl::ignore_number() {
    int c = peek();
    if (c == kFailed) return false;
    // At the end of input there is no byte to step over; the branches below then report
    // InvalidNumber.
    if (c >= 0) ++p;
    if (c == '0') {
        int next = peek();
        if (next == kFailed) return false;
        if (is_json_digit(next)) return peek_fail(ErrorCode::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        for (;;) {
            int next = peek();
            if (next == kFailed) return false;
            if (!is_json_digit(next)) break;
            ++p;
        }
    } else {
        return fail(ErrorCode::InvalidNumber);
    }
    c = peek();
    if (c == kFailed) return false;
    if (c == '.') {
        ++p;
        bool any = false;
        for (;;) {
            c = peek();
            if (c == kFailed) return false;
            if (!is_json_digit(c)) break;
            any = true;
            ++p;
        }
        if (!any) return peek_fail(ErrorCode::InvalidNumber);
    }
    if (c == 'e' || c == 'E') {
        ++p;
        c = peek();
        if (c == kFailed) return false;
        if (c == '+' || c == '-') ++p;
        c = peek();
        if (c == kFailed) return false;
        // The same guard as for the first digit: the end of input is not a digit and ends in
        // InvalidNumber without moving p.
        if (c >= 0) ++p;
        if (!is_json_digit(c)) return fail(ErrorCode::InvalidNumber);
        for (;;) {
            c = peek();
            if (c == kFailed) return false;
            if (!is_json_digit(c)) break;
            ++p;
        }
    }
    return true;
}

} // namespace tavix::json
