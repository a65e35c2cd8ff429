#pragma once
// The record everything that handles findings shares: a decision on one finding, with its one
// JSON form. The role a component plays is role.hpp's.
#include "common/json/codec.hpp"
#include "studio/wire/lock/role.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavix::studio::lock {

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
