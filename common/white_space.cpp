#include "common/white_space.hpp"

#include "common/text.hpp"

namespace tavix {

std::pair<char32_t, std::size_t> decode_utf8(std::string_view s) {
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t bad = 1;
    std::size_t n = utf8_sequence_length(s, &bad);
    if (n == 0) return {0xFFFD, bad};
    char32_t c = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return {c, n};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Length of the code point that ends at s.size(), for trimming from the back.
std::size_t last_char_length(std::string_view s) {
    std::size_t start = s.size() - 1;
    std::size_t steps = 0;
    while (start > 0 && steps < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
        ++steps;
    }
    auto n = decode_utf8(s.substr(start)).second;
    return start + n == s.size() ? n : 1;
}
} // namespace

std::string_view trim_white_space_start(std::string_view text) {
    while (!text.empty()) {
        auto [c, n] = decode_utf8(text);
        if (!is_white_space(c)) break;
        text.remove_prefix(n);
    }
    return text;
}

std::string_view trim_white_space_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = last_char_length(text);
        if (!is_white_space(decode_utf8(text.substr(text.size() - n)).first)) break;
        text.remove_suffix(n);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

} // namespace tavix
