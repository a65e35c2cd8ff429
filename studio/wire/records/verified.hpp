#pragma once
// Whether a proposed fix was verified: a word of the fixes' records (fixes.hpp) and of the
// agents' draft fixes (drafts.hpp).
#include "common/json/codec.hpp"

namespace tavix::studio::records {

enum class Verified { Passed, Unverified };

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Words<studio::records::Verified> {
    using E = studio::records::Verified;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{
        {{"passed", E::Passed}, {"unverified", E::Unverified}}};
};

} // namespace tavix::json
