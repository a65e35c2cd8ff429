#pragma once
// One piece of a message too large for one line ("$/chunk", both directions). Joined in
// index order, the pieces' "data" give the message's JSON text.
#include "common/json/codec.hpp"

#include <cstdint>
#include <string>

namespace tavix::studio::loops_wire {

struct ChunkParams {
    std::uint64_t index = 0; // from 0, rising by one with each piece
    std::string data{};
    bool last = false;
    bool operator==(const ChunkParams&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::ChunkParams> {
    using T = studio::loops_wire::ChunkParams;
    static constexpr std::string_view name = "ChunkParams";
    static constexpr auto fields = entries(field<&T::index>("index"), field<&T::data>("data"), field<&T::last>("last"));
};

} // namespace tavix::json
