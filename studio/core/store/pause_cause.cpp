/*
 * Turns a pause cause into its stored word and back, with one table serving both directions so
 * that they cannot drift apart.
 */
#include "studio/core/store/pause_cause.hpp"

#include <array>
#include <utility>

namespace tavix::studio::store::setup_record {
namespace {

constexpr std::array<std::pair<PauseCause, std::string_view>, 5> kCauseWords{{
    {PauseCause::Switch, "switch"},
    {PauseCause::Quit, "quit"},
    {PauseCause::Crash, "crash"},
    {PauseCause::Sleep, "sleep"},
    {PauseCause::Limit, "limit"},
}};

} // namespace

std::string_view to_string(PauseCause cause) {
    for (const auto& [c, word] : kCauseWords)
        if (c == cause) return word;
    // Reached only by a value without a row in the table; it would then read back as Switch.
    return "switch";
}

std::optional<PauseCause> pause_cause_from(std::string_view word) {
    for (const auto& [c, w] : kCauseWords)
        if (w == word) return c;
    return std::nullopt;
}

json::Json to_json(PauseCause cause) {
    return std::string(to_string(cause));
}

std::optional<PauseCause> pause_cause_from_json(const json::Json& value) {
    if (value.is_string()) return pause_cause_from(value.get_ref<const std::string&>());
    // {"quit": null} gives Quit, while {"quit": 1} gives none; the size check also keeps begin()
    // off an empty object.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return pause_cause_from(value.begin().key());
    return std::nullopt;
}

} // namespace tavix::studio::store::setup_record
