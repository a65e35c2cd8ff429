#pragma once
// Selection of one element of a power set or permutation set from its index alone, without
// expanding the set. Base elements are addressed in set order: position j is the j-th element
// a traversal of the base visits. (Counting, membership, expansion and inclusion are members
// of Value.)
#include "engine/runtime/collections.hpp"
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <span>

namespace tavix::engine::runtime {

// The Set of the base elements at positions j with bit j of index set (bases of at most 63
// elements).
Value powerset_at_index(const ValueSet& base, std::uint64_t index);

// The same with an index given as 64-bit words, least significant first; positions beyond
// the given words are not selected.
Value powerset_at_index_large(const ValueSet& base, std::span<const std::uint64_t> words);

// The permutation read from the index in the factorial number system, least significant
// digit first (radices n, n-1, ..., 1): index 0 is the identity; indexes wrap at n!.
Value permutation_at_index(const ValueSet& base, std::uint64_t index);

} // namespace tavix::engine::runtime
