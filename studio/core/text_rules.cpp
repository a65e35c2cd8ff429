/*
 * Turns raw text into forms that other code can compare and store: names reduced to a small ASCII
 * set, trimmed text, the last two parts of a repository address, and lines without their common
 * indent. Apart from the address splitting, the work rests on one decoder that reads a UTF-8 code
 * point at a time, so a multi-byte character is kept, replaced or trimmed as a whole. Ill-formed
 * bytes decode to U+FFFD, which is no space, so trimming stops at them.
 */
#include "studio/core/text_rules.hpp"

#include "common/text.hpp"

namespace tavix::studio::studio_state {
namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at the start of `s` and its length in bytes; an ill-formed sequence gives
// U+FFFD with the length of its maximal invalid subpart.
std::pair<char32_t, std::size_t> decode(std::string_view s) {
    // `s` must not be empty; the callers' loop conditions see to that.
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t bad = 1;
    std::size_t n = utf8_sequence_length(s, &bad);
    if (n == 0) return {0xFFFD, bad};
    // The lead byte carries 5, 4 or 3 bits of the value and each further byte adds six: E2 80 83
    // gives 0x2, then 0x80, then 0x2003, a space.
    char32_t c = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return {c, n};
}

// Length of the code point that ends at s.size(), for trimming from the back.
std::size_t last_char_length(std::string_view s) {
    std::size_t start = s.size() - 1;
    std::size_t steps = 0;
    while (start > 0 && steps < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
        ++steps;
    }
    auto [c, n] = decode(s.substr(start));
    (void)c;
    // When the decoded character does not end exactly at the end, the last byte stands alone: for
    // "A" and a stray 0x80, `start` lands on "A", 0 + 1 is not 2, and the length is 1.
    return start + n == s.size() ? n : 1;
}

} // namespace

std::string slugify(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        auto [c, n] = decode(text.substr(i));
        bool keep =
            (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
        // One underscore stands for a whole code point, not for each byte, so "a/é" becomes "a__".
        out += keep && c < 0x80 ? ch : '_';
        i += n;
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    while (!text.empty()) {
        auto [c, n] = decode(text);
        if (!is_space(c)) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        std::size_t n = last_char_length(text);
        auto [c, m] = decode(text.substr(text.size() - n));
        (void)m;
        if (!is_space(c)) break;
        text.remove_suffix(n);
    }
    return text;
}

std::optional<std::string> parse_remote_slug(std::string_view address) {
    std::string_view text = trim_space(address);
    if (text.ends_with(".git")) text.remove_suffix(4);
    if (auto scheme = text.rfind("://"); scheme != std::string_view::npos) text = text.substr(scheme + 3);
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        auto cut = text.find_first_of("/:");
        std::string_view piece = text.substr(0, cut);
        // Empty pieces are dropped, so doubled slashes do not count: "host:team//app.git" leaves
        // "host", "team", "app" and gives "team/app".
        if (!piece.empty()) pieces.push_back(piece);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    if (pieces.size() < 2) return std::nullopt;
    return std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
}

std::vector<std::string> definition_lines(std::string_view text, std::size_t indent) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // The indent is counted in bytes, and a line with less of it loses only what it has.
        std::size_t removed = 0;
        while (removed < line.size()) {
            auto [c, n] = decode(line.substr(removed));
            // A wide space that would cross the indent width stays whole.
            if (!is_space(c) || removed + n > indent) break;
            removed += n;
        }
        lines.emplace_back(line.substr(removed));
    }
    return lines;
}

} // namespace tavix::studio::studio_state
