/*
 * Declares the four things a finding can be about as plain structs joined in one variant, and then
 * describes each to the JSON layer through template specialisations. The struct members and the
 * JSON keys are tied together only in the field entries, so a member can be renamed without
 * changing the JSON, while a changed key string changes what readers of the cards receive.
 */
#pragma once
// What a finding is about, as the finding cards carry it: tagged by "kind". Written only.
#include "common/json/codec.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::lock {

namespace subject {
struct Observation {
    std::string name{};
    bool operator==(const Observation&) const = default;
};
struct Family {
    std::vector<std::string> track_names{};
    bool operator==(const Family&) const = default;
};
// A guard is named by a number or by a text, and keeps the JSON kind it came with.
using GuardId = std::variant<std::uint64_t, std::string>;
// Equality compares the guard's kind as well as its value, so a guard numbered 7 differs from one
// named "7".
struct GuardScenario {
    std::string rule_id{};
    // A default GuardId holds the first alternative, the number 0, and not an empty text.
    GuardId guard_id{};
    bool operator==(const GuardScenario&) const = default;
};
struct Property {
    std::string property{};
    bool operator==(const Property&) const = default;
};
} // namespace subject

using Subject = std::variant<subject::Observation, subject::Family, subject::GuardScenario, subject::Property>;

} // namespace tavix::studio::lock

namespace tavix::json {

// Untagged because the JSON value's own kind, number or string, already tells the alternatives
// apart.
template <> struct Untagged<studio::lock::subject::GuardId> { static constexpr std::string_view name = "GuardId"; };

template <> struct Record<studio::lock::subject::Observation> {
    using T = studio::lock::subject::Observation;
    static constexpr std::string_view name = "Observation";
    static constexpr auto fields = entries(field<&T::name>("name"));
};
template <> struct Record<studio::lock::subject::Family> {
    using T = studio::lock::subject::Family;
    static constexpr std::string_view name = "Family";
    // The key is "trackNames" while the member is `track_names`; the rule and guard ids below
    // differ in the same way.
    static constexpr auto fields = entries(field<&T::track_names>("trackNames"));
};
template <> struct Record<studio::lock::subject::GuardScenario> {
    using T = studio::lock::subject::GuardScenario;
    static constexpr std::string_view name = "GuardScenario";
    static constexpr auto fields = entries(field<&T::rule_id>("ruleId"), field<&T::guard_id>("guardId"));
};
template <> struct Record<studio::lock::subject::Property> {
    using T = studio::lock::subject::Property;
    static constexpr std::string_view name = "Property";
    static constexpr auto fields = entries(field<&T::property>("property"));
};

// The tag is needed because the alternatives are different records: a GuardScenario goes out with
// "kind" set to "guard-scenario".
template <> struct Tagged<studio::lock::Subject> {
    static constexpr std::string_view name = "Subject";
    static constexpr std::string_view tag = "kind";
    // Each entry pairs a C++ type with its tag word and its type name. A new alternative in
    // Subject needs its struct, its Record and an entry here.
    static constexpr auto variants =
        entries(variant_of<studio::lock::subject::Observation>("observation", "Observation"),
                variant_of<studio::lock::subject::Family>("family", "Family"),
                variant_of<studio::lock::subject::GuardScenario>("guard-scenario", "GuardScenario"),
                variant_of<studio::lock::subject::Property>("property", "Property"));
};

} // namespace tavix::json
