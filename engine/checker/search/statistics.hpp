#pragma once
// The counts of a model check, per worker and summed: the command's answer record itself.
#include "engine/io/model_check_records.hpp"

#include <cstdint>
#include <vector>

namespace tavix::engine::checker::search {

using Statistics = io::ModelCheckStatistics;

// Extends `into` with zeros to the length of `other`, then adds entry by entry (wrapping).
void sum_counts(std::vector<std::uint64_t>& into, std::vector<std::uint64_t> other);

} // namespace tavix::engine::checker::search
