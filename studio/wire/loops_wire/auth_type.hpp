#pragma once
// The kinds of sign-in to a model provider, with their one JSON form; on their own for the step
// events, which name a kind without the providers' records.
#include "common/json/codec.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tavix::studio::loops_wire {

enum class AuthType { Oauth, ApiKey };

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::AuthType> {
    using E = studio::loops_wire::AuthType;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{{
        {"oauth", E::Oauth},
        {"api_key", E::ApiKey},
    }};
};

} // namespace tavix::json
