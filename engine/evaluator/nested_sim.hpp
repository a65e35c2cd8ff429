#pragma once
// Random simulations run from inside an evaluation: `tv::test` (several runs), `tv::testOnce`
// (one) and `tv::lastTrace` (the states the last of them left in the environment). The
// closures are built by `Interpreter::compile_simulation` and `builtin_value` (hooks.hpp);
// this header holds what they keep between runs.
#include "engine/evaluator/env.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavix::engine::evaluator {

// One run kept among the best: its states, the seed the random picker reported when it
// started, and whether it violated the invariant.
struct KeptTrace {
    std::vector<State> states;
    std::uint64_t seed = 0;
    bool violation = false;
};

// How a kept run ranks like every other best-N list of traces (engine/trace/trace_quality.hpp).
bool trace_violation(const KeptTrace& t);
std::size_t trace_length(const KeptTrace& t);
bool trace_has_diagnostics(const KeptTrace& t);

// Inserts a run into `kept`, ordered best first: violations before the rest; above
// verbosity 2, runs with diagnostics on some state before those without; then shorter
// violations and longer other runs first. Among runs of equal rank the new one goes just
// before the last of them. The worst entry is dropped when the list then holds more than
// `limit` runs.
void insert_kept_trace(std::vector<KeptTrace>& kept, KeptTrace run, std::uint8_t verbosity, std::size_t limit);

} // namespace tavix::engine::evaluator
