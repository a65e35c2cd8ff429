/*
 * Builds the run command of a discovery, for a component described in words or for one left to the
 * loop. discovery_command trims the description and sends it with a key derived from it, while
 * choosing_key yields a key for choosing_command, which sends an empty definition. Both go through
 * discovery_run, so the two commands differ only in scope and definition.
 */
#include "studio/core/commands/discovery.hpp"

#include "common/crypto/crypto.hpp"
#include "common/white_space.hpp"

#include <array>

namespace tavix::studio::commands::discovery {

namespace lw = loops_wire;

namespace {

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

lw::RunCommand discovery_run(const std::string& key, std::string definition) {
    lw::RunCommand command;
    command.name = "discovery";
    command.triggered_by = lw::TriggeredBy::StudioUi;
    command.scope = key;
    command.definition = std::move(definition);
    return command;
}

} // namespace

std::string discovery_key(std::string_view trimmed) {
    std::vector<std::string> words;
    std::string word;
    // Any byte that is not an ASCII letter or digit ends a word, the bytes of an accented letter
    // included. "The Login-Form, v2" gives the, login, form, v2, and the key starts with
    // login-form-v2.
    for (char c : trimmed) {
        if (ascii_alnum(c)) {
            word += ascii_lower(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has no promised content, so it must be cleared before the next
            // word grows in it.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::size_t first = 0;
    while (first < words.size() && (words[first] == "a" || words[first] == "an" || words[first] == "the")) ++first;
    std::string joined;
    for (std::size_t i = first; i < words.size() && i < first + kKeyWords; ++i) {
        if (!joined.empty()) joined += '-';
        joined += words[i];
    }
    // The cut can fall right behind a joining hyphen, which the next loop drops so that the suffix
    // does not follow a double one.
    if (joined.size() > kKeyWordBytes) joined.resize(kKeyWordBytes);
    while (!joined.empty() && joined.back() == '-') joined.pop_back();
    // Hashes the whole trimmed text, not the words, so descriptions that share their first four
    // words or differ only in case normally still get different keys.
    const auto digest = crypto::sha256(trimmed);
    const std::string suffix = crypto::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 3));
    return (joined.empty() ? std::string("component") : joined) + "-" + suffix;
}

Result<lw::RunCommand> discovery_command(std::string_view description) {
    const std::string_view trimmed = trim_white_space(description);
    if (trimmed.empty()) return fail("definition must say what the component is");
    return discovery_run(discovery_key(trimmed), std::string(trimmed));
}

Result<std::string> choosing_key(const std::vector<records::ComponentRow>& rows) {
    for (const auto& row : rows) {
        // A row with no definition at all is passed over; only one that is present but blank
        // counts as pending.
        if (row.origin != records::ComponentOrigin::User || !row.definition) continue;
        if (trim_white_space(*row.definition).empty()) return row.key;
    }
    auto digits = TAVIX_TRY(crypto::random_hex(3));
    return "studio-pick-" + digits;
}

lw::RunCommand choosing_command(const std::string& key) {
    return discovery_run(key, "");
}

} // namespace tavix::studio::commands::discovery
