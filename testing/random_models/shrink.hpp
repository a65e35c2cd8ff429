#pragma once
// Smaller models that keep a mismatch: reductions that only take behaviour away (a property
// fewer, an alternative of an `actionAny` or `or` of actions fewer, an `ite` of actions
// replaced by one branch, a definition nobody names) or put a value of the same type in a
// value's place (an `ite` by a branch, a connective by one of its conditions, where the
// generator marked them free to cut), so a reduced model is still well typed, still bounded and
// still terminates.
#include "testing/ir_builder/fn.hpp"
#include "testing/random_models/syntax.hpp"

#include <vector>

namespace tavix::testing::random_models {

// Every model one reduction smaller than `m`.
std::vector<Model> reductions(const Model& m);

// Takes the first reduction for which `still` holds, again and again, until none does or
// `tries` calls of `still` are spent.
Model shrink(Model m, const Fn<bool(const Model&)>& still, int tries);

} // namespace tavix::testing::random_models
