#pragma once
// A transition's name in plain words: a member of the coverage view's transitions
// (coverage.hpp) and of the agents' drafts of names (drafts.hpp).
#include "common/json/codec.hpp"

#include <string>

namespace tavix::studio::records {

// The transition's name in plain words.
struct TransitionName {
    std::string title{};
    std::string when{};
    std::string then{};
    bool operator==(const TransitionName&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Record<studio::records::TransitionName> {
    using T = studio::records::TransitionName;
    static constexpr std::string_view name = "TransitionName";
    static constexpr auto fields = entries(field<&T::title>("title"), field<&T::when>("when"), field<&T::then>("then"));
};

} // namespace tavix::json
