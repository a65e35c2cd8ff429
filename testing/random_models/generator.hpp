#pragma once
// Random specifications for differential checks: a seed names one model (random.hpp), of the
// shapes users write (types.hpp, expressions.hpp, actions.hpp): two to five state variables,
// operators with and without parameters, a step of guarded alternatives, invariants and
// observations that hold in some states and not in others, and, in some models, places that
// fail on some states (an absent key, the head of an empty queue, a zero divisor, a variable
// left unassigned). Every write stays within its variable's bounds, so each model terminates;
// the bounds' product is kept below `Options::states`, and most models reach 10^2 to 10^4
// states of it.
#include "testing/random_models/syntax.hpp"
#include "testing/random_models/types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::testing::random_models {

struct Options {
    // The most states the variables' bounds allow together (the reachable ones are fewer).
    double states = 100000;
    // Sets that hold a range (`to`, a value of a kind of its own) now and then; false leaves
    // them out, to look past the mismatches they give.
    bool intervals = true;
    // Steps that leave a variable unassigned in some models; false never does, likewise.
    bool unassigned = true;
};

struct Generated {
    Model model;
    std::vector<std::string> var_types; // describe() of each variable's type
    int unsafe = 0;                     // the style's percents (scope.hpp)
    int unassigned = 0;
};

Generated generate(std::uint64_t seed, const Options& options = {});

} // namespace tavix::testing::random_models
