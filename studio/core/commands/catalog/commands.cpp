/*
 * Pairs each argument key, in order, with its default from blank-separated key=json text; the
 * results only view the caller's text, which must outlive them.
 */
#include "studio/core/commands/catalog/commands.hpp"

namespace tavix::studio::commands::catalog {

std::vector<Positional> positional(std::span<const std::string_view> keys, std::string_view defaults) {
    std::vector<Positional> out;
    for (std::string_view key : keys) out.push_back({key, {}});
    while (!defaults.empty()) {
        const auto blank = defaults.find(' ');
        const std::string_view pair = defaults.substr(0, blank);
        // Without the npos case, npos + 1 would wrap to 0 and the last pair would repeat forever.
        defaults = blank == std::string_view::npos ? std::string_view() : defaults.substr(blank + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        // A default whose key is not in the list is dropped.
        for (auto& p : out)
            if (p.key == pair.substr(0, equals)) p.default_json = pair.substr(equals + 1);
    }
    return out;
}

} // namespace tavix::studio::commands::catalog
