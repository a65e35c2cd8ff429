/*
 * Measures UTF-8 one sequence at a time in `utf8_sequence_length`, and the other walks over a
 * string build on that. They differ in how they take a length of 0: as failure, as one replacement
 * for the whole invalid unit, or as a single byte to step over.
 */
#include "common/text.hpp"
#include "common/unicode_text.hpp"

namespace tavix {

std::size_t utf8_sequence_length(std::string_view s, std::size_t* maximal_subpart) {
    auto set_bad = [&](std::size_t n) {
        // At least 1, so a caller that advances by it makes progress.
        if (maximal_subpart) *maximal_subpart = n == 0 ? 1 : n;
        return std::size_t{0};
    };
    if (s.empty()) return set_bad(1);
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t need;
    // Bounds for the second byte only. They tighten after E0 and F0 to refuse overlong forms,
    // after ED to refuse surrogates, and after F4 to refuse values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return set_bad(1);
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) return set_bad(i);
        auto b = static_cast<unsigned char>(s[i]);
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        // The offending byte is not counted, so it is looked at again as a possible start: E2 82
        // followed by "x" gives a unit of 2 and keeps the "x".
        if (b < l || b > h) return set_bad(i);
    }
    return need;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence_length(s.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        std::size_t bad = 1;
        std::size_t n = utf8_sequence_length(s.substr(i), &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

char32_t utf8_code_point(std::string_view sequence) {
    // Goes through unsigned char, as a negative char would otherwise fill the high bits.
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
    case 1:
        return b(0);
    case 2:
        // C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
        return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3:
        return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    // Reads four bytes, so the argument must be a sequence already measured as valid.
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    }
}

namespace {

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

} // namespace

// One forward pass: `begin` is fixed at the first character that is not a space and `end` moves
// past each such character, so trailing spaces never extend it. " a b " gives 1 and 4, hence "a
// b".
std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = begin;
    bool seen = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = utf8_sequence_length(text.substr(i));
        const bool space = n > 0 && unicode_space(utf8_code_point(text.substr(i, n)));
        // An ill-formed byte counts as text and is kept.
        if (n == 0) n = 1;
        if (!space) {
            if (!seen) begin = i;
            seen = true;
            end = i + n;
        }
        i += n;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = utf8_sequence_length(text.substr(i));
        // Counts ill-formed bytes singly: a lone E2 82 adds 2 here, though `lossy_utf8` makes it
        // one U+FFFD.
        i += n == 0 ? 1 : n;
        ++count;
    }
    return count;
}

} // namespace tavix
