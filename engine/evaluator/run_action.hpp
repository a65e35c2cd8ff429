#pragma once
// Running an action that may produce several states (`then`, `reps` shift between their
// parts) and handing back the current-state registers of each state it appended, so that a
// caller can put the storage into every intermediate state in turn (`Storage::restore_vars`)
// and check properties there.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/runtime/compiled_expr.hpp"

#include <vector>

namespace tavix::engine::evaluator {

struct ActionRun {
    runtime::EvalResult result;          // what the action returned, or its error
    std::vector<VarsSnapshot> snapshots; // one per state the run appended, in trace order
};

// Evaluates the action once, then shifts whatever it returned, so its final state is always
// appended. Never fails by itself: an evaluation error comes back in `result`.
ActionRun execute_with_snapshots(const runtime::CompiledExpr& action, Env& env);

// The registers a state record describes: one entry per record field that names a current
// register (metadata fields name none), in the record's order.
VarsSnapshot snapshot_from_state(const Storage& storage, const runtime::Value& record);

} // namespace tavix::engine::evaluator
