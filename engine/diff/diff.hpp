#pragma once
// The behaviour comparison of two versions of a specification: both state graphs explored to
// a depth bound, walked side by side breadth first from their initial steps; every place
// where their steps or states differ is a divergence, grouped into classes by signature.
#include "engine/checker/error.hpp"
#include "engine/diff/lts.hpp"
#include "engine/io/diff_records.hpp"

#include <set>
#include <string>
#include <vector>

namespace tavix::engine::diff {

// Errors are those of exploring either side, the old one first; each side explores at most
// `max_states` distinct states (kMaxStates but in tests).
[[nodiscard]] checker::Outcome<io::DiffResult> diff(io::DiffInput request, std::size_t max_states = kMaxStates);

// Ordered classes: greater count first, then shorter example prefix, then signature.
std::vector<io::DivergenceClass> build_groups(std::vector<io::Divergence> divergences);

// The states in which the invariant is false. A state whose evaluation fails, or gives a
// value that is not a Boolean, counts as not violating.
std::uint64_t count_violations(const std::unordered_map<StateKey, runtime::Value, StateKeyHash>& states,
                               const ir::TavixEx& invariant, const ir::LookupTable& table);

} // namespace tavix::engine::diff
