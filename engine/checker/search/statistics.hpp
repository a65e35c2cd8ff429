#pragma once
// The counts of a model check, per worker and summed.
#include <cstdint>
#include <vector>

namespace tavix::engine::checker::search {

struct Statistics {
    std::uint64_t states_seen = 0;
    std::uint64_t states_visited = 0;
    std::uint64_t errors_found = 0;
    std::vector<std::uint64_t> invariants_counts;
    std::vector<std::uint64_t> observations_counts;

    // Extends `into` with zeros to the length of `other`, then adds entry by entry (wrapping).
    static void sum_counts(std::vector<std::uint64_t>& into, std::vector<std::uint64_t> other);

    friend bool operator==(const Statistics&, const Statistics&) = default;
};

} // namespace tavix::engine::checker::search
