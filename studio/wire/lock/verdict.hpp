#pragma once
// The records everything that handles findings and components shares: a decision on one
// finding and the role a component plays in the code base, each with its one JSON form.
#include "common/json/codec.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::lock {

enum class Role { Central, Peripheral, CrossCutting, User };

// A decision on a finding, filed by the finding's subject key. Reads the object form (any
// member may be missing) and the array form (fields in declaration order, at most eight).
struct FindingVerdict {
    std::string subject{};
    std::string decision{};
    std::string by{};
    std::string via{};
    std::string reason{};
    std::string seed{};
    std::string outcome{};
    std::uint64_t at = 0; // whole seconds since the Unix epoch
    bool operator==(const FindingVerdict&) const = default;
};

// Verdicts by subject key, in byte order of the keys.
using FindingVerdicts = std::map<std::string, FindingVerdict>;

// The set built from (subject key, verdict) pairs: of pairs with the same key the last wins.
FindingVerdicts verdict_set(std::vector<std::pair<std::string, FindingVerdict>> pairs);

} // namespace tavix::studio::lock

namespace tavix::json {

template <> struct Words<studio::lock::Role> {
    using E = studio::lock::Role;
    static constexpr std::array<std::pair<std::string_view, E>, 4> words{{
        {"central", E::Central},
        {"peripheral", E::Peripheral},
        {"cross-cutting", E::CrossCutting},
        {"user", E::User},
    }};
};

template <> struct Record<studio::lock::FindingVerdict> {
    using T = studio::lock::FindingVerdict;
    static constexpr std::string_view name = "FindingVerdict";
    static constexpr auto fields =
        entries(field<&T::subject>("subject", Absent::Default),
                field<&T::decision>("decision", Absent::Default, Write::SkipEmpty),
                field<&T::by>("by", Absent::Default, Write::SkipEmpty),
                field<&T::via>("via", Absent::Default, Write::SkipEmpty),
                field<&T::reason>("reason", Absent::Default, Write::SkipEmpty),
                field<&T::seed>("seed", Absent::Default, Write::SkipEmpty),
                field<&T::outcome>("outcome", Absent::Default, Write::SkipEmpty), field<&T::at>("at", Absent::Default));
};

} // namespace tavix::json
