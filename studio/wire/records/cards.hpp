#pragma once
// Card rows of "read.cards": a goal or a hazard of a component with its whole card as one
// JSON value. Only the mock model server answers that request, so the rows are written only.
#include "common/json/codec.hpp"

#include <string>

namespace tavix::studio::records {

enum class CardKind { Goal, Hazard };

struct CardRow {
    std::string component{};
    CardKind kind = CardKind::Goal;
    std::string id{};
    json::Json card{}; // copied unchanged, null included
    bool operator==(const CardRow&) const = default;
};

} // namespace tavix::studio::records

namespace tavix::json {

template <> struct Words<studio::records::CardKind> {
    using E = studio::records::CardKind;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{{{"goal", E::Goal}, {"hazard", E::Hazard}}};
};

template <> struct Record<studio::records::CardRow> {
    using T = studio::records::CardRow;
    static constexpr std::string_view name = "CardRow";
    static constexpr auto fields = entries(field<&T::component>("component"), field<&T::kind>("kind"),
                                           field<&T::id>("id"), field<&T::card>("card"));
};

} // namespace tavix::json
