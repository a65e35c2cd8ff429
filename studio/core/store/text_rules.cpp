/*
 * Turns outside text into forms the project state can use: file and folder names, a repository
 * slug and the lines of a definition. The functions keep no state; those that return a string_view
 * point into the caller's text, which has to outlive the result.
 */
#include "studio/core/store/text_rules.hpp"

#include "common/text.hpp"
#include "common/white_space.hpp"

namespace tavix::studio::store {
std::string slugify(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        auto [c, n] = decode_utf8(text.substr(i));
        bool keep =
            (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
        out += keep && c < 0x80 ? ch : '_';
        // Steps over the whole character, so the two bytes of "é" give one "_".
        i += n;
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    return trim_white_space(text);
}

std::optional<std::string> parse_remote_slug(std::string_view address) {
    std::string_view text = trim_space(address);
    if (text.ends_with(".git")) text.remove_suffix(4);
    // "git@host:team/shop.git" has no scheme and splits into "git@host", "team" and "shop", giving
    // "team/shop".
    if (auto scheme = text.rfind("://"); scheme != std::string_view::npos) text = text.substr(scheme + 3);
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        auto cut = text.find_first_of("/:");
        std::string_view piece = text.substr(0, cut);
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
        // A "\r" goes only together with a "\n"; a last line without a line break keeps it.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Text ending in "\n" leaves nothing over, so no empty line is added after it.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::size_t removed = 0;
        while (removed < line.size()) {
            auto [c, n] = decode_utf8(line.substr(removed));
            // A wide space that would cross the indent width stays whole.
            if (!is_white_space(c) || removed + n > indent) break;
            removed += n;
        }
        lines.emplace_back(line.substr(removed));
    }
    return lines;
}

} // namespace tavix::studio::store
