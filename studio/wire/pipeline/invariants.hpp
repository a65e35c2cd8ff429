#pragma once
// The invariants document of one component: for each property, what checking it against the
// specification by sampling runs found. Built by the dashboards, only ever written.
#include "common/json/codec.hpp"
#include "studio/wire/records/verdicts.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::pipeline {

enum class PropertyVerdict { Holds, Violated };

// The earlier and the proposed account of a disputed violation.
struct PropertyReversal {
    std::string earlier{};
    std::string proposed{};
    bool operator==(const PropertyReversal&) const = default;
};

struct PropertyCheck {
    PropertyVerdict verdict = PropertyVerdict::Holds;
    std::uint64_t samples = 0;
    std::uint64_t max_steps = 0;
    std::optional<std::string> seed{};
    std::optional<records::IssueVerdict> triage{};
    std::optional<PropertyReversal> reversal{};
    bool operator==(const PropertyCheck&) const = default;
};

inline constexpr std::string_view kInvariantsFormat = "tavix-invariants";

struct Invariants {
    std::string format{kInvariantsFormat};
    std::uint32_t version = 1;
    std::map<std::string, PropertyCheck> invariants{}; // by property name, in byte order

    // The JSON value; an empty object should writing ever fail.
    json::Json to_value() const;
};

// The name-to-check map of the names that have a check; of equal names the later stays.
std::map<std::string, PropertyCheck>
property_checks(const std::vector<std::string>& names,
                const std::function<std::optional<PropertyCheck>(const std::string& name)>& check);

} // namespace tavix::studio::pipeline

namespace tavix::json {

template <> struct Words<studio::pipeline::PropertyVerdict> {
    using E = studio::pipeline::PropertyVerdict;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{
        {{"holds", E::Holds}, {"violated", E::Violated}}};
};

template <> struct Record<studio::pipeline::PropertyReversal> {
    using T = studio::pipeline::PropertyReversal;
    static constexpr std::string_view name = "PropertyReversal";
    static constexpr auto fields = entries(field<&T::earlier>("earlier"), field<&T::proposed>("proposed"));
};

template <> struct Record<studio::pipeline::PropertyCheck> {
    using T = studio::pipeline::PropertyCheck;
    static constexpr std::string_view name = "PropertyCheck";
    static constexpr auto fields =
        entries(field<&T::verdict>("verdict"), field<&T::samples>("samples"), field<&T::max_steps>("maxSteps"),
                field<&T::seed>("seed", Absent::Default, Write::SkipNone),
                field<&T::triage>("triage", Absent::Default, Write::SkipNone),
                field<&T::reversal>("reversal", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::pipeline::Invariants> {
    using T = studio::pipeline::Invariants;
    static constexpr std::string_view name = "Invariants";
    static constexpr auto fields =
        entries(field<&T::format>("format"), field<&T::version>("version"), field<&T::invariants>("invariants"));
};

} // namespace tavix::json
