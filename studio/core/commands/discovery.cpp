#include "studio/core/commands/discovery.hpp"

#include "common/crypto/crypto.hpp"
#include "studio/core/text_rules.hpp"

namespace tavix::studio::discovery {

namespace lw = loops_wire;

namespace {

constexpr std::size_t kSlugWords = 4;
constexpr std::size_t kSlugBytes = 40;
constexpr std::size_t kDigestBytes = 3; // six hexadecimal digits

bool word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool article(std::string_view piece) {
    return piece == "a" || piece == "an" || piece == "the";
}

std::string slug_of(std::string_view trimmed) {
    std::vector<std::string> pieces;
    std::string piece;
    // Every byte that is not an ASCII letter or digit separates, so a non-ASCII character
    // (all its bytes) is a separator too.
    for (char c : trimmed) {
        if (word_char(c)) {
            piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (!piece.empty()) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    std::size_t first = 0;
    while (first < pieces.size() && article(pieces[first])) ++first;
    std::string slug;
    for (std::size_t i = first; i < pieces.size() && i < first + kSlugWords; ++i) {
        if (!slug.empty()) slug += '-';
        slug += pieces[i];
    }
    if (slug.size() > kSlugBytes) slug.resize(kSlugBytes);
    while (slug.ends_with('-')) slug.pop_back();
    return slug;
}

} // namespace

std::string described_key(std::string_view trimmed) {
    const auto digest = crypto::sha256(trimmed);
    const std::string digits =
        crypto::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), kDigestBytes));
    const std::string slug = slug_of(trimmed);
    return (slug.empty() ? std::string("component") : slug) + "-" + digits;
}

Result<lw::RunCommand> discovery_command(std::string_view description) {
    const std::string_view trimmed = studio_state::trim_space(description);
    if (trimmed.empty()) return fail(std::string(kBlankDefinitionText));
    lw::RunCommand command = lw::RunCommand::make("discovery", described_key(trimmed), {});
    command.definition = std::string(trimmed);
    return command;
}

Result<std::string> choosing_key(const std::vector<lw::ComponentRow>& rows) {
    for (const auto& row : rows)
        if (row.origin == lw::ComponentOrigin::User && row.definition &&
            studio_state::trim_space(*row.definition).empty())
            return row.key;
    return "studio-pick-" + TAVIX_TRY(crypto::random_hex(kDigestBytes));
}

lw::RunCommand choosing_command(const std::string& key) {
    lw::RunCommand command = lw::RunCommand::make("discovery", key, {});
    command.definition = std::string();
    return command;
}

} // namespace tavix::studio::discovery
