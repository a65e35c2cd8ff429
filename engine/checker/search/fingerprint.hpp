#pragma once
// State fingerprints: the same in every worker and every process (the hasher's seed is
// fixed), folded so that 0 never occurs.
#include "engine/checker/symmetry/group.hpp"
#include "engine/evaluator/storage.hpp"

#include <cstdint>
#include <span>

namespace tavix::engine::checker::search {

// Without symmetry: each variable that holds a value, in storage order, its name then its
// value. Panics "Cannot hash lambda" for a lambda.
std::uint64_t registers_fingerprint(std::span<evaluator::VariableRegister* const> registers);

// With symmetry: the canonical values of the current state, in variable-name order.
std::uint64_t canonical_fingerprint(const evaluator::Storage& storage, const symmetry::SymmetryReducer& reducer);

} // namespace tavix::engine::checker::search
