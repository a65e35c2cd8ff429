#pragma once
// Two types of the lock-file module that loops records embed: a component's role and a
// person's verdict on a finding. They live here until the lock-file module exists, which
// then takes them over (this header becomes an include of it).
#include "common/json/codec.hpp"

#include <cstdint>
#include <string>

namespace tavix::studio::lock {

enum class Role { Central, Peripheral, CrossCutting, User };

// A person's verdict on a finding, filed by the finding's subject key.
struct FindingVerdict {
    std::string subject{};
    std::string decision{};
    std::string by{};
    std::string via{};
    std::string reason{};
    std::string seed{};
    std::string outcome{};
    std::uint64_t at = 0;
    bool operator==(const FindingVerdict&) const = default;
};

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
    static constexpr auto fields = std::make_tuple(field<&T::subject>("subject", Absent::Default),
                                                   field<&T::decision>("decision", Absent::Default, Write::SkipEmpty),
                                                   field<&T::by>("by", Absent::Default, Write::SkipEmpty),
                                                   field<&T::via>("via", Absent::Default, Write::SkipEmpty),
                                                   field<&T::reason>("reason", Absent::Default, Write::SkipEmpty),
                                                   field<&T::seed>("seed", Absent::Default, Write::SkipEmpty),
                                                   field<&T::outcome>("outcome", Absent::Default, Write::SkipEmpty),
                                                   field<&T::at>("at", Absent::Default));
};

} // namespace tavix::json
