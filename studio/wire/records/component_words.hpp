#pragma once
// The word sets of a component's row (component_model.hpp): its role, where it came from and
// the kinds of its operations; on their own for the answers that name them without the row.
#include "common/json/codec.hpp"
#include "studio/wire/lock/role.hpp"

namespace tavix::studio::records {

using lock::Role;

enum class OperationKind { Mutates, Query };

namespace user_component {
// Found by the scan, or described by the user.
enum class ComponentOrigin { Scan, User };
} // namespace user_component
using user_component::ComponentOrigin;

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Words<studio::records::OperationKind> {
    using E = studio::records::OperationKind;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{
        {{"mutates", E::Mutates}, {"query", E::Query}}};
};

template <> struct Words<studio::records::ComponentOrigin> {
    using E = studio::records::ComponentOrigin;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{{{"scan", E::Scan}, {"user", E::User}}};
};

} // namespace tavix::json
