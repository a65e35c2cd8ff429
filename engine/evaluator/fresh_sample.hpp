#pragma once
// What a run that draws one sample after another on the same storage empties before each
// sample: an action that wrote some next-state values and was then false (or failed) leaves
// them behind, with its step metadata, and the next init's shift would take them for every
// variable that init leaves unassigned. The current values need nothing: the init's shift
// replaces them all.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/storage.hpp"

#include <optional>

namespace tavix::engine::evaluator {

// Every next-state register unset, the step metadata as a shift leaves it.
inline void forget_next_state(Storage& s) {
    for (const auto& [key, next] : s.next_vars) next->set_general(std::nullopt);
    s.clear_metadata();
    s.assigned_sites.clear();
    s.branch_ids.clear();
    s.soft_guard_outcomes.clear();
}

// A sample's start: `forget_next_state`, no trace and no diagnostics left from the one before.
inline void start_sample(Env& env) {
    forget_next_state(*env.storage);
    env.trace.clear();
    env.pending_diagnostics.clear();
}

} // namespace tavix::engine::evaluator
