#pragma once
// The role a component plays in the code base, with its one JSON form; on its own for the
// component answers, which name a role without handling findings.
#include "common/json/codec.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tavix::studio::lock {

enum class Role { Central, Peripheral, CrossCutting, User };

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

} // namespace tavix::json
