/*
 * Turns the embedded fixture documents into Checks records and finds them by component key or by
 * the path of their main file. The first lookup parses all four; later ones read the same constant
 * table, so the pointers handed out stay valid while the program runs and reading through them
 * needs no lock.
 */
#include "studio/mock/loops/checks.hpp"

#include "studio/mock/embedded.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace tavix::studio::tavix_studio_mock::loops::checks {

const std::vector<std::pair<std::string, std::string_view>>& fixture_list() {
    static const std::vector<std::pair<std::string, std::string_view>> list{
        {"return", embedded::file("fixtures/loops/return.json")},
        {"order", embedded::file("fixtures/loops/order.json")},
        {"saga", embedded::file("fixtures/loops/saga.json")},
        {"fulfillment", embedded::file("fixtures/loops/fulfillment.json")},
    };
    return list;
}

Result<Checks> parse(std::string_view text) {
    auto parsed = json::from_text<Checks>(text);
    if (!parsed) return fail(parsed.error().to_string());
    return std::move(*parsed);
}

namespace {
const std::unordered_map<std::string, Checks>& parsed_table() {
    // A static local: built once, the other first callers wait for it.
    static const std::unordered_map<std::string, Checks> table = [] {
        std::unordered_map<std::string, Checks> t;
        t.reserve(fixture_list().size());
        for (const auto& [key, text] : fixture_list()) {
            auto c = parse(text);
            if (!c) {
                std::fprintf(stderr, "fixtures/loops/%s.json: %s\n", key.c_str(), c.error().c_str());
                // The text is built into the program, so a parse error cannot be mended at run
                // time; the first lookup prints the fixture's name and ends the process.
                std::abort();
            }
            t.insert_or_assign(key, std::move(*c));
        }
        return t;
    }();
    return table;
}
} // namespace

// Null for a key without a fixture, such as "payment".
const Checks* of(const std::string& key) {
    const auto& t = parsed_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

std::optional<std::pair<std::string, const Checks*>> by_main(const std::string& path) {
    // The order is spelled out because a hash table has none: if two fixtures had the same main
    // path, "return" would win over "order".
    for (const char* key : {"return", "order", "saga", "fulfillment"}) {
        if (const Checks* c = of(key); c && c->spec.main == path) return std::pair{std::string(key), c};
    }
    return std::nullopt;
}

} // namespace tavix::studio::tavix_studio_mock::loops::checks
