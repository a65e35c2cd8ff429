#pragma once
// The checking form of a specification: its actions, invariants, observations and state
// constraints compiled over one environment's storage, with the symmetry reducer when the
// specification declares symmetry. Bound to that environment and its thread: every worker,
// report replay and exploration compiles its own copy.
#include "engine/checker/symmetry/group.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/ir/records.hpp"
#include "engine/runtime/compiled_expr.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::engine::checker {

using io::ParsedTavix;
using runtime::CompiledExpr;

// A tracked observation: a boolean expression over a state, or the name of an action whose
// steps it marks.
struct Observation {
    struct Expr {
        CompiledExpr expr;
    };
    struct Action {
        std::string name;
    };
    std::variant<Expr, Action> form;
};

struct CompiledSpec {
    CompiledExpr init;
    CompiledExpr step;
    std::vector<CompiledExpr> invariants;
    std::vector<CompiledExpr> observations;
    std::vector<CompiledExpr> state_constraints;
    std::vector<Observation> track_observations;
    std::optional<symmetry::SymmetryReducer> symmetry; // present exactly when "symmetry" is not empty
    // Some expression reads the environment's recorded trace (`tv::lastTrace`), so a search
    // must keep the trace of its path; otherwise it may leave it empty.
    bool reads_trace = false;

    // Reads the symmetry declaration first (its error, or a reducer limit as a "TAVIX500"
    // error, is returned before anything is compiled), then compiles in record order.
    [[nodiscard]] static std::expected<CompiledSpec, ir::TavixError> compile(evaluator::Env& env, ParsedTavix parsed);
};

// True when `tv::lastTrace` occurs in any expression or definition of the specification.
bool reads_recorded_trace(const ParsedTavix& parsed);
// The same for what a check evaluates: the step, the initial states, the state checks and the
// assumptions, and the definitions they name; a definition nothing of these reaches is never
// evaluated (the slot tier serves such a specification).
bool checks_read_recorded_trace(const ParsedTavix& parsed);

std::vector<CompiledExpr> compile_exprs(evaluator::Interpreter& interpreter, const std::vector<ir::TavixEx>& exprs);
// One Expr per observation, then one Action per action name.
std::vector<Observation> compile_track_observations(evaluator::Interpreter& interpreter,
                                                    const std::vector<ir::TavixEx>& observations,
                                                    const std::vector<std::string>& action_observations);

} // namespace tavix::engine::checker
