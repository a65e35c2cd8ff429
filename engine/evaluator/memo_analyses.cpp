// The memo analyses of operators' bodies: the calls whose results a memo keeps by their
// arguments (`call_memos`, call_memo.hpp) and the definitions that read no state at all
// (`state_free_memos`).
#include "engine/evaluator/call_memo.hpp"
#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavix::engine::evaluator {

using ir::OpQualifier;

namespace {

// What `Interpreter::call_memo` learns of an operator's body: whether its value follows from
// the state, the constants and its parameters alone, and a rough count of its work.
class MemoBodyWalk {
public:
    MemoBodyWalk(const LookupTable& table, const Storage& storage) : table_(table), storage_(storage) {}

    // False where a part of `e` may pick, write, run steps, sit under a site switch, reach
    // through an instance or read a binder `e` does not bind itself.
    bool walk(const TavixEx& e) {
        if (storage_.is_site(e.id())) return false;
        switch (e.kind()) {
        case ir::ExprKind::Name: {
            const LookupDefinition* entry = table_.find(e.as<ir::TavixName>()->id);
            if (entry == nullptr) return true;
            if (detail::imported_through_instance(*entry)) return false;
            if (const ir::TavixLambdaParameter* p = entry->param()) return bound_.contains(p->id);
            const OpDef* d = detail::entry_opdef(*entry);
            if (d != nullptr && ((d->depth && *d->depth > 0) || is_let_def(*d))) return bound_.contains(d->id);
            return true;
        }
        case ir::ExprKind::App: {
            const auto* app = e.as<ir::TavixApp>();
            const std::string_view op = app->opcode.view();
            if (op == "oneOf" || op == "assign" || op == "actionAll" || op == "actionAny" || op == "then" ||
                op.starts_with("tv::") || op.starts_with("q::"))
                return false;
            cost += 1;
            for (const TavixEx& arg : app->args)
                if (!walk(arg)) return false;
            return true;
        }
        case ir::ExprKind::Lambda: {
            const auto* lambda = e.as<ir::TavixLambda>();
            cost += kLoopCost; // applied to each element of a collection, as a rule
            for (const ir::TavixLambdaParameter& p : lambda->params) bound_.insert(p.id);
            return walk(*lambda->expr);
        }
        case ir::ExprKind::Let: {
            const auto* let = e.as<ir::TavixLet>();
            if (detail::is_one_of_binding(*let->opdef)) return false;
            lets_.insert(let->opdef->id);
            bound_.insert(let->opdef->id);
            if (const auto* inner = let->opdef->expr.as<ir::TavixLambda>())
                for (const ir::TavixLambdaParameter& p : inner->params) bound_.insert(p.id);
            return walk(let->opdef->expr) && walk(*let->expr);
        }
        default:
            return true;
        }
    }

    // The parameters of the operator itself.
    void bind(const ir::TavixLambda& lambda) {
        for (const ir::TavixLambdaParameter& p : lambda.params) bound_.insert(p.id);
    }

    static constexpr int kLoopCost = 8;
    int cost = 0;

private:
    bool is_let_def(const OpDef& d) const { return lets_.contains(d.id); }

    const LookupTable& table_;
    const Storage& storage_;
    std::unordered_set<IrId, ir::IdHash> bound_;
    std::unordered_set<IrId, ir::IdHash> lets_;
};

// The least work (applications, a lambda counting `kLoopCost`) for which a call's memo pays:
// below it, hashing and comparing the arguments costs about what the body does.
constexpr int kMemoMinCost = 6;

} // namespace

CallMemoRef Interpreter::call_memo(const OpDef& def, const ir::TavixLambda& lambda, const CompiledExpr& body) {
    if (!runtime::fast_paths().call_memos || !namespaces.empty()) return nullptr;
    if (def.qualifier != OpQualifier::Def && def.qualifier != OpQualifier::PureDef) return nullptr;
    if (lambda.params.empty() || lambda.params.size() > CallMemo::kMaxArity) return nullptr;
    if ((def.depth && *def.depth > 0) || binding_cells.contains(def.id)) return nullptr; // let-bound
    if (body->writes() != Writes::Nothing) return nullptr;
    if (auto it = call_memos_.find(def.id); it != call_memos_.end()) return it->second;
    MemoBodyWalk walk(table, *var_storage);
    walk.bind(lambda);
    CallMemoRef memo;
    if (walk.walk(*lambda.expr) && walk.cost >= kMemoMinCost) {
        auto alive = std::make_shared<MemoCell>();
        var_storage->caches.push_back(alive);
        memo = std::make_shared<CallMemo>(lambda.params.size(), std::move(alive));
    }
    call_memos_.insert_or_assign(def.id, memo);
    return memo;
}

namespace {

// The operators whose value is a function of their arguments' values alone (lambdas they
// apply included): no state, no choice, no effect, no temporal meaning.
bool pure_operator(std::string_view op) {
    static const std::unordered_set<std::string_view> pure{"List",
                                                           "Map",
                                                           "Rec",
                                                           "Set",
                                                           "Tup",
                                                           "allLists",
                                                           "allListsUpTo",
                                                           "append",
                                                           "concat",
                                                           "contains",
                                                           "eq",
                                                           "exclude",
                                                           "exists",
                                                           "field",
                                                           "fieldNames",
                                                           "filter",
                                                           "flatten",
                                                           "fold",
                                                           "foldl",
                                                           "foldr",
                                                           "forall",
                                                           "get",
                                                           "getOnlyElement",
                                                           "head",
                                                           "iadd",
                                                           "idiv",
                                                           "iff",
                                                           "igt",
                                                           "igte",
                                                           "ilt",
                                                           "ilte",
                                                           "imod",
                                                           "imul",
                                                           "in",
                                                           "indices",
                                                           "intersect",
                                                           "ipow",
                                                           "isFinite",
                                                           "isub",
                                                           "item",
                                                           "iuminus",
                                                           "keys",
                                                           "length",
                                                           "map",
                                                           "mapBy",
                                                           "neq",
                                                           "not",
                                                           "nth",
                                                           "permutations",
                                                           "powerset",
                                                           "put",
                                                           "range",
                                                           "replaceAt",
                                                           "select",
                                                           "set",
                                                           "setBy",
                                                           "setOfMaps",
                                                           "setToMap",
                                                           "size",
                                                           "slice",
                                                           "subseteq",
                                                           "tail",
                                                           "to",
                                                           "tuples",
                                                           "union",
                                                           "variant",
                                                           "with",
                                                           "and",
                                                           "or",
                                                           "implies",
                                                           "ite",
                                                           "matchVariant"};
    return pure.contains(op);
}

} // namespace

bool Interpreter::state_free_def(const OpDef& def) {
    if (auto it = state_free_defs_.find(def.id); it != state_free_defs_.end()) return it->second;
    state_free_defs_.emplace(def.id, false); // a cycle is not state-free
    const bool free = state_free(def.expr);
    state_free_defs_.insert_or_assign(def.id, free);
    return free;
}

// Literals, the parameters of the lambdas inside (a top-level definition sees no others),
// pure operators, and definitions of values and operators that are state-free themselves;
// nothing under a site switch, nothing reached through an instance.
bool Interpreter::state_free(const TavixEx& expr) {
    if (var_storage->is_site(expr.id())) return false;
    switch (expr.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
        return true;
    case ir::ExprKind::Lambda:
        return state_free(*expr.as<ir::TavixLambda>()->expr);
    case ir::ExprKind::Let: {
        const ir::TavixLet& let = *expr.as<ir::TavixLet>();
        const OpQualifier q = let.opdef->qualifier;
        if (q != OpQualifier::Val && q != OpQualifier::PureVal && q != OpQualifier::Def && q != OpQualifier::PureDef)
            return false;
        return state_free(let.opdef->expr) && state_free(*let.expr);
    }
    case ir::ExprKind::App: {
        const ir::TavixApp& app = *expr.as<ir::TavixApp>();
        // A call of a user-defined operator names its definition by the application's id.
        if (const LookupDefinition* called = table.find(app.id)) {
            if (!state_free_entry(*called)) return false;
        } else if (!pure_operator(app.opcode.view())) {
            return false;
        }
        return std::all_of(app.args.begin(), app.args.end(), [this](const TavixEx& a) { return state_free(a); });
    }
    case ir::ExprKind::Name: {
        const LookupDefinition* entry = table.find(expr.as<ir::TavixName>()->id);
        return entry != nullptr && state_free_entry(*entry);
    }
    }
    return false;
}

bool Interpreter::state_free_entry(const LookupDefinition& entry) {
    if (entry.param() != nullptr) return true;
    if (detail::imported_through_instance(entry)) return false;
    const OpDef* def = detail::entry_opdef(entry);
    if (def == nullptr) return false; // a state variable, a constant, anything else
    const bool nested = (def->depth && *def->depth > 0) || binding_cells.contains(def->id);
    if (nested) return true; // a let inside the walk, walked where it is
    const OpQualifier q = def->qualifier;
    if (q != OpQualifier::Val && q != OpQualifier::PureVal && q != OpQualifier::Def && q != OpQualifier::PureDef)
        return false;
    return state_free_def(*def);
}

} // namespace tavix::engine::evaluator
