/*
 * Answers questions about IR expressions by recursing through applications, lambdas and lets. The
 * name, definition and `actionAny` queries share one full walk and differ only in their visitor;
 * the symmetry and alias walks recurse by hand because they follow only certain operators.
 * Definition ids, resolved through the lookup table, tie the parts together: rebind_used and the
 * alias walk match let-bound definitions by them. The collecting functions add to containers the
 * caller owns, so repeated calls accumulate. Only the symmetry walk evaluates anything or returns
 * errors.
 */
#include "engine/evaluator/analyses.hpp"
#include "engine/ir/definition_errors.hpp"

#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/text.hpp"
#include "engine/runtime/vector.hpp"

#include <algorithm>

namespace tavix::engine::evaluator {

using ir::TavixApp;
using ir::TavixEx;
using ir::TavixLambda;
using ir::TavixLet;
using ir::TavixName;

namespace {

// Calls `visit` on every node of the expression, parents before children.
template <typename Visit> void walk(const TavixEx& e, Visit& visit) {
    visit(e);
    if (const auto* app = e.as<TavixApp>()) {
        for (const TavixEx& arg : app->args) walk(arg, visit);
    } else if (const auto* lambda = e.as<TavixLambda>()) {
        walk(*lambda->expr, visit);
    } else if (const auto* let = e.as<TavixLet>()) {
        // The visitor sees the body of the bound definition but not the OpDef itself, which is no
        // expression node.
        walk(let->opdef->expr, visit);
        walk(*let->expr, visit);
    }
}

// Shared by the two ways a symmetry tree can be malformed: a name that leads to no operator
// definition, and an expression of any other shape than those accepted.
TavixError symmetry_tree_error() {
    return ir::errors::symmetry_shape();
}

} // namespace

// Without namespaces the key is the bare id. Their order counts: id 7 through a, b gives "7#a#b",
// through b, a "7#b#a".
std::string var_with_namespaces(IrId id, const std::vector<Name>& namespaces) {
    std::string key = std::to_string(id);
    for (const Name& ns : namespaces) {
        key += '#';
        key += ns.view();
    }
    return key;
}

// Adds the id of the reference itself, which is the key for a table lookup and not the id of the
// definition it leads to.
void collect_name_refs(const TavixEx& expr, IdSet& ids) {
    auto visit = [&ids](const TavixEx& e) {
        if (const auto* name = e.as<TavixName>()) ids.insert(name->id);
    };
    walk(expr, visit);
}

void collect_def_refs(const TavixEx& expr, const ir::LookupTable& table, IdSet& ids) {
    // The raw reference ids stay in a local set, so that the caller's `ids` receives definition
    // ids only.
    IdSet names;
    collect_name_refs(expr, names);
    for (IrId name : names) {
        if (const ir::LookupDefinition* entry = table.find(name)) ids.insert(detail::entry_id(*entry));
    }
}

ir::TavixEx rebind_used(const ir::TavixEx& body, const std::vector<ChainLet>& chain, const ir::LookupTable& table) {
    IdSet needed;
    collect_def_refs(body, table, needed);
    std::vector<bool> taken(chain.size(), false);
    // Repeats until a pass takes nothing new, because a let may need one that stands before it in
    // the chain. With chain x, y, z, where the body reads y and y reads x, the first pass takes y,
    // the second x, and the third ends the loop; z is left out.
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (taken[i] || !needed.contains(chain[i].opdef->id)) continue;
            taken[i] = true;
            grew = true;
            collect_def_refs(chain[i].opdef->expr, table, needed);
        }
    }
    ir::TavixEx rebuilt = body;
    // Wraps from the innermost let outwards, so the first taken let of the chain ends up outermost
    // and each definition stays in scope for those after it. In the example above y wraps the
    // body, then x wraps both.
    for (std::size_t i = chain.size(); i-- > 0;) {
        if (!taken[i]) continue;
        rebuilt = ir::TavixLet{chain[i].let_id, *chain[i].opdef, std::move(rebuilt)};
    }
    return rebuilt;
}

// Looks only at the expression itself: a definition behind a name is not opened. The walk has no
// early exit and visits the remaining nodes after a hit.
bool expr_contains_action_any(const TavixEx& expr) {
    bool found = false;
    auto visit = [&found](const TavixEx& e) {
        if (const auto* app = e.as<TavixApp>(); app && app->opcode == "actionAny") found = true;
    };
    walk(expr, visit);
    return found;
}

std::expected<void, TavixError> walk_symmetry_expr(Interpreter& interpreter, Env& env, const TavixEx& expr,
                                                   SymmetryClasses& classes) {
    if (const auto* name = expr.as<TavixName>()) {
        const ir::LookupDefinition* entry = interpreter.table.find(name->id);
        const ir::TavixDeclaration* decl = entry ? entry->definition() : nullptr;
        const ir::OpDef* def = decl ? decl->as<ir::OpDef>() : nullptr;
        // An unknown name, an entry without a definition and a declaration that is not an operator
        // all end here.
        if (!def) return std::unexpected(symmetry_tree_error());
        // The walk may compile and evaluate; the table is not changed meanwhile.
        return walk_symmetry_expr(interpreter, env, def->expr, classes);
    }
    const auto* app = expr.as<TavixApp>();
    if (app && app->opcode == "permutations" && !app->args.empty()) {
        EvalResult set = interpreter.eval(env, app->args[0]);
        if (!set) return std::unexpected(std::move(set.error()));
        runtime::Outcome<runtime::ValueSet> elements = set->as_set();
        if (!elements) return std::unexpected(std::move(elements.error()));
        std::vector<Name> labels;
        labels.reserve(elements->size());
        for (const Value& element : *elements) {
            // Flat means a variant whose payload is the empty tuple, that is, a constructor
            // without data. A variant carrying 1, or a plain integer, is refused.
            bool flat = element.is(runtime::Kind::Variant);
            if (flat) {
                const Value& payload = element.variant_payload().payload;
                flat = payload.is(runtime::Kind::Tuple) && payload.items().size() == 0;
            }
            if (!flat) return std::unexpected(ir::errors::symmetry_element_not_flat(runtime::display_text(element)));
            labels.push_back(element.variant_payload().tag);
        }
        // Appended only after every element passed, so a refused set leaves no partial class
        // behind.
        classes.push_back(std::move(labels));
        return {};
    }
    if (app && app->opcode == "union" && app->args.size() >= 2) {
        // The left operand goes first, which fixes the order of the classes. If the right one then
        // fails, the classes of the left stay in `classes`.
        if (auto first = walk_symmetry_expr(interpreter, env, app->args[0], classes); !first) return first;
        return walk_symmetry_expr(interpreter, env, app->args[1], classes);
    }
    return std::unexpected(symmetry_tree_error());
}

namespace {

// `scope` is taken by value on purpose: bindings met under one operand must not be visible to its
// siblings. Chained lets are stepped through in the loop, so they all extend the same copy.
void record_aliases(const TavixEx* e, const ir::LookupTable& table, std::unordered_map<IrId, std::string> scope,
                    AlternativeAliases& aliases) {
    while (const auto* let = e->as<TavixLet>()) {
        const ir::OpDef& def = *let->opdef;
        if (detail::is_one_of_binding(def)) {
            std::string name = def.name.str();
            if (std::find(aliases.binding_names.begin(), aliases.binding_names.end(), name) ==
                aliases.binding_names.end())
                aliases.binding_names.push_back(name);
            // Moves the name away, so it has to come after the list above has taken its copy.
            scope.insert_or_assign(def.id, std::move(name));
        }
        e = let->expr.get();
    }
    const auto* app = e->as<TavixApp>();
    if (!app) return;
    // These operators only combine other expressions, so each operand is searched with its own
    // copy of the scope, the condition of `ite` included.
    if (app->opcode == "ite" || app->opcode == "then" || app->opcode == "actionAll" || app->opcode == "actionAny") {
        for (const TavixEx& arg : app->args) record_aliases(&arg, table, scope, aliases);
        return;
    }
    const ir::LookupDefinition* entry = table.find(app->id);
    const ir::TavixDeclaration* decl = entry ? entry->definition() : nullptr;
    const ir::OpDef* def = decl ? decl->as<ir::OpDef>() : nullptr;
    // From here on only applications of user-defined actions matter; other operators pass no
    // aliases on.
    if (!def || def->qualifier != ir::OpQualifier::Action) return;
    const auto* lambda = def->expr.as<TavixLambda>();
    if (!lambda) return;
    // Creates the entry for the action even if none of its parameters turns out to receive a
    // binding.
    auto& params = aliases.parameter_aliases[def->name.str()];
    const std::size_t n = std::min(app->args.size(), lambda->params.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto* arg = app->args[i].as<TavixName>();
        // Only an argument that is a bare name can be an alias; a computed one such as x + 1 is
        // skipped.
        if (!arg) continue;
        const ir::LookupDefinition* arg_entry = table.find(arg->id);
        std::optional<IrId> arg_def = arg_entry ? arg_entry->try_id() : std::nullopt;
        if (!arg_def) continue;
        auto bound = scope.find(*arg_def);
        // With x bound by `oneOf` and the call step(x), where step's parameter is p, this records
        // step -> p -> x. A later call of the same action that passes another binding for p
        // replaces x.
        if (bound != scope.end()) params.insert_or_assign(lambda->params[i].name.str(), bound->second);
    }
}

} // namespace

// The walk works on a copy, so the caller's scope stays as it was.
void record_alternative_aliases(const TavixEx& expr, const ir::LookupTable& table,
                                const std::unordered_map<IrId, std::string>& scope, AlternativeAliases& aliases) {
    record_aliases(&expr, table, scope, aliases);
}

} // namespace tavix::engine::evaluator
