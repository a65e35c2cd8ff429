/*
 * Derives component keys for discovery runs. A description is trimmed, turned into a readable slug
 * plus a short digest, and becomes the scope of the run command; for a component still being
 * chosen, an existing blank entry is reused before a random key is made.
 */
#include "studio/core/stand_in/discovery.hpp"

#include "common/crypto/crypto.hpp"
#include "common/white_space.hpp"

namespace tavix::studio::discovery {

namespace {

constexpr std::size_t kMaxPieces = 4;
constexpr std::size_t kMaxSlugBytes = 40;

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "The Login-Page" gives the pieces the, login and page; the leading article is dropped and the
// key is "login-page-" plus six hexadecimal digits. Bytes other than ASCII letters and digits only
// separate pieces, so a text without any yields "component-" plus digits.
std::string key_of(std::string_view trimmed) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : trimmed) {
        if (ascii_alnum(c)) {
            piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (!piece.empty()) {
            pieces.push_back(std::move(piece));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // piece is collected.
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    std::size_t first = 0;
    while (first < pieces.size() && (pieces[first] == "a" || pieces[first] == "an" || pieces[first] == "the")) ++first;
    std::string slug;
    for (std::size_t i = first; i < pieces.size() && i < first + kMaxPieces; ++i)
        slug += (slug.empty() ? "" : "-") + pieces[i];
    // The cut can land right after a hyphen, which the next loop removes so that the digits are
    // not preceded by two.
    if (slug.size() > kMaxSlugBytes) slug.resize(kMaxSlugBytes);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // The digest covers the whole trimmed text, not the slug. Descriptions that share their first
    // four words, or differ only in case, thus normally still get different keys; three bytes give
    // the six digits.
    const auto digest = crypto::sha256(trimmed);
    const std::string digits = crypto::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 3));
    return slug.empty() ? "component-" + digits : slug + "-" + digits;
}

} // namespace

Result<loops_wire::RunCommand> discovery_command(std::string_view description) {
    const std::string_view trimmed = trim_white_space(description);
    if (trimmed.empty()) return fail("definition must say what the component is");
    loops_wire::RunCommand command;
    command.name = "discovery";
    command.scope = key_of(trimmed);
    command.definition = std::string(trimmed);
    return command;
}

Result<std::string> choosing_key(const std::vector<loops_wire::ComponentRow>& rows) {
    // Reusing the first blank user component keeps repeated calls on one key while that row
    // exists.
    for (const auto& row : rows)
        if (row.origin == loops_wire::ComponentOrigin::User && row.definition &&
            trim_white_space(*row.definition).empty())
            return row.key;
    auto digits = crypto::random_hex(3);
    if (!digits) return fail(digits.error());
    return "studio-pick-" + *digits;
}

} // namespace tavix::studio::discovery
