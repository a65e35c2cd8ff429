#pragma once
// The label of the transition rule a step followed, built from what the step executed: the
// assignment sites, then the guard branches taken, each ascending without repetitions, joined
// by "|" ("3.17|5.9"). Callers compare and record the text as it is.
#include "engine/evaluator/storage.hpp"

#include <span>
#include <string>

namespace tavix::engine::evaluator {

// Only branch ids that are members of `guard_branch_ids` count.
std::string transition_rule_id(std::span<const IrId> assigned_sites, std::span<const IrId> branch_ids,
                               const IdSet& guard_branch_ids);

} // namespace tavix::engine::evaluator
