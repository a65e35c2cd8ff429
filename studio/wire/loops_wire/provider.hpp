#pragma once
// How a model provider is signed in to.
#include "common/json/codec.hpp"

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
