#pragma once
// Model tiers and the model chosen for each tier.
#include "common/json/codec.hpp"

#include <optional>
#include <string>

namespace tavix::studio::loops_wire {

enum class ModelTier { Cheap, Complex };

// The model to use for each tier; a tier that is none is left to the server.
struct TierModels {
    std::optional<std::string> cheap{};
    std::optional<std::string> complex{};
    bool operator==(const TierModels&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::ModelTier> {
    using E = studio::loops_wire::ModelTier;
    static constexpr std::array<std::pair<std::string_view, E>, 2> words{{
        {"cheap", E::Cheap},
        {"complex", E::Complex},
    }};
};

template <> struct Record<studio::loops_wire::TierModels> {
    using T = studio::loops_wire::TierModels;
    static constexpr std::string_view name = "TierModels";
    static constexpr auto fields = std::make_tuple(field<&T::cheap>("cheap", Absent::Default, Write::SkipNone),
                                                   field<&T::complex>("complex", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json
