#pragma once
// Small walks over IR expressions that the compiler and the engine's commands need besides
// compilation: storage keys of variables, the names and definitions an expression refers to,
// whether it holds `actionAny`, the symmetry classes a specification declares, and the
// aliases under which actions see nondeterministically bound values.
#include "engine/evaluator/storage.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/records.hpp"
#include "engine/ir/tavix_error.hpp"

#include <expected>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavix::engine::evaluator {

class Env;
class Interpreter;

// "42", or "42#a#b" for the variable declared with id 42 reached through namespaces a, b.
std::string var_with_namespaces(IrId id, const std::vector<Name>& namespaces);

// Adds the id of every name reference in the expression.
void collect_name_refs(const ir::TavixEx& expr, IdSet& ids);
// Adds the id of the entry each name reference resolves to; unknown names are skipped.
// Panics "This import-like declaration doesn't have an id" for an import-like entry.
void collect_def_refs(const ir::TavixEx& expr, const ir::LookupTable& table, IdSet& ids);

// One let of a chain around a choice: the let's id and its definition.
struct ChainLet {
    IrId let_id = 0;
    const ir::OpDef* opdef = nullptr;
};
// `body` inside the lets of `chain` (outermost first) that it uses, directly or through the
// lets it uses, in the chain's order: an `actionAny` alternative under a let chain re-binds
// (and so re-picks) only what it reads.
ir::TavixEx rebind_used(const ir::TavixEx& body, const std::vector<ChainLet>& chain, const ir::LookupTable& table);

// True when an application of `actionAny` occurs anywhere in the expression.
bool expr_contains_action_any(const ir::TavixEx& expr);

// One class per `permutations` leaf: the labels of its set's constructors, in set order.
using SymmetryClasses = std::vector<std::vector<Name>>;
// Walks a symmetry declaration (a tree of `permutations(...)` and `union(...)`, possibly
// behind names of definitions), evaluating the sets, and appends its classes.
[[nodiscard]] std::expected<void, ir::TavixError> walk_symmetry_expr(Interpreter& interpreter, Env& env,
                                                                     const ir::TavixEx& expr, SymmetryClasses& classes);

struct AlternativeAliases {
    // Nondeterministic bindings of `oneOf(set)` met in the walk, each once, in order.
    std::vector<std::string> binding_names;
    // Action name -> parameter name -> the binding that the parameter receives.
    std::map<std::string, std::map<std::string, std::string>> parameter_aliases;
};
// `scope` maps the definition ids of the bindings already in scope to their names.
void record_alternative_aliases(const ir::TavixEx& expr, const ir::LookupTable& table,
                                const std::unordered_map<IrId, std::string>& scope, AlternativeAliases& aliases);

} // namespace tavix::engine::evaluator
