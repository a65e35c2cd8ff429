#pragma once
// The one reader of unsigned integers written as text (table keys, command options, seeds):
// one optional leading "+", then digits of the base only, within the target type. The error
// texts are the ones users see:
// - "cannot parse integer from empty string": nothing at all;
// - "invalid digit found in string": a lone "+", a sign "-", a blank or any other character;
// - "number too large to fit in target type": reading stops at the first digit that overflows.
#include "common/expected.hpp"

#include <concepts>
#include <limits>
#include <string_view>

namespace tavix {

// `base` is 10 or 16 (digits 0-9, a-f, A-F).
template <std::unsigned_integral T> [[nodiscard]] Result<T> parse_unsigned(std::string_view text, unsigned base = 10) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return fail("invalid digit found in string");
    }
    T value = 0;
    for (char c : text) {
        unsigned digit = base;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        if (digit >= base) return fail("invalid digit found in string");
        if (value > (std::numeric_limits<T>::max() - digit) / base)
            return fail("number too large to fit in target type");
        value = static_cast<T>(value * base + digit);
    }
    return value;
}

} // namespace tavix
