// The memo analyses of operators' bodies: the parts that follow from the state alone (switch
// `state_parts`), the calls whose results a memo keeps by their arguments (`call_memos`,
// call_memo.hpp) and the definitions that read no state at all (`state_free_memos`).
#include "engine/evaluator/call_memo.hpp"
#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/runtime/fast_path_counts.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavix::engine::evaluator {

using ir::OpQualifier;

namespace {

// The parts of an operator's body that read no name the operator binds (its parameters, its
// lets, its lambdas' parameters, its choices): their value follows from the state alone.
// `free` gathers the binders a part reads that it does not bind itself; a part is kept when
// it reads none, is an application, and nothing in it is under a site switch or reached
// through an instance. Only the largest such parts are marked.
class StatePartFinder {
public:
    StatePartFinder(const LookupTable& table, const Storage& storage, std::vector<IrId>& marked)
        : table_(table), storage_(storage), marked_(marked) {}

    // The binders `e` reads and does not bind (sorted, unique); `clean` false where a part of
    // it may not be kept.
    std::vector<IrId> free(const TavixEx& e, bool& clean) {
        std::vector<IrId> out;
        if (storage_.is_site(e.id())) clean = false;
        if (const auto* name = e.as<ir::TavixName>()) {
            const LookupDefinition* entry = table_.find(name->id);
            if (entry == nullptr) return out;
            if (detail::imported_through_instance(*entry)) clean = false;
            if (const ir::TavixLambdaParameter* p = entry->param()) {
                out.push_back(p->id);
            } else if (const OpDef* d = detail::entry_opdef(*entry); d != nullptr && lets_.contains(d->id)) {
                out.push_back(d->id);
            }
            return out;
        }
        const std::size_t mark = marked_.size();
        bool own = true;
        if (const auto* app = e.as<ir::TavixApp>()) {
            if (!pure(app->opcode.view())) own = false;
            for (const TavixEx& arg : app->args) join(out, free(arg, own));
        } else if (const auto* lambda = e.as<ir::TavixLambda>()) {
            out = free(*lambda->expr, own);
            for (const ir::TavixLambdaParameter& p : lambda->params) drop(out, p.id);
        } else if (const auto* let = e.as<ir::TavixLet>()) {
            lets_.insert(let->opdef->id);
            if (detail::is_one_of_binding(*let->opdef)) own = false;
            out = free(let->opdef->expr, own);
            join(out, free(*let->expr, own));
            drop(out, let->opdef->id);
        }
        if (own && out.empty() && e.kind() == ir::ExprKind::App && !plain_read(*e.as<ir::TavixApp>()) &&
            !guard_form(e.as<ir::TavixApp>()->opcode.view())) {
            marked_.resize(mark); // the parts inside are kept with it
            marked_.push_back(e.id());
        }
        clean = clean && own;
        return out;
    }

private:
    // Not the forms that pick, write, run steps or print, whatever the compiler makes of them.
    static bool pure(std::string_view op) {
        return op != "oneOf" && op != "assign" && op != "actionAll" && op != "actionAny" && op != "then" &&
               !op.starts_with("tv::") && !op.starts_with("q::");
    }
    // A field or an element of a name or a literal read in place: cheaper than its memo.
    static bool plain_read(const ir::TavixApp& app) {
        const std::string_view op = app.opcode.view();
        if (op != "field" && op != "get" && op != "nth" && op != "item" && op != "head") return false;
        return std::all_of(app.args.begin(), app.args.end(), [](const TavixEx& a) {
            return a.kind() != ir::ExprKind::App && a.kind() != ir::ExprKind::Let;
        });
    }
    // A Boolean form: a guard's closures answer it in place (and a leading guard is read from
    // them), so the values inside it are kept instead.
    static bool guard_form(std::string_view op) {
        static constexpr std::string_view kGuards[] = {"eq",  "neq",    "ilt",    "ilte",     "igt",     "igte",
                                                       "not", "and",    "or",     "implies",  "iff",     "contains",
                                                       "in",  "forall", "exists", "subseteq", "isFinite"};
        return std::find(std::begin(kGuards), std::end(kGuards), op) != std::end(kGuards);
    }
    static void join(std::vector<IrId>& into, const std::vector<IrId>& from) {
        for (IrId id : from)
            if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
    }
    static void drop(std::vector<IrId>& from, IrId id) { std::erase(from, id); }

    const LookupTable& table_;
    const Storage& storage_;
    std::vector<IrId>& marked_;
    std::unordered_set<IrId, ir::IdHash> lets_;
};

} // namespace

// The state parts of an operator with parameters, kept once per state by `compile`
// (switch `state_parts`); not under an instance's context, whose constants may differ.
void Interpreter::note_state_parts(const OpDef& def) {
    const auto* lambda = def.expr.as<ir::TavixLambda>();
    if (!runtime::fast_paths().state_parts || lambda == nullptr || lambda->params.empty() || !namespaces.empty())
        return;
    std::vector<IrId> marked;
    bool clean = true;
    StatePartFinder(table, *var_storage, marked).free(*lambda->expr, clean);
    state_parts_.insert(marked.begin(), marked.end());
}

// A state part's closure behind a memo emptied with every state, as a `val`'s is: a part
// that may write (a pick, step metadata), answers from what is held (`has_peek`) or answers a
// Boolean in place (`has_truth`, a call's guard) keeps its closure, as does one whose value
// never changes.
CompiledExpr Interpreter::kept_state_part(IrId id, CompiledExpr f) {
    // (Counted where compiled: the part's memo is a `val`'s.)
    if (f->writes() != Writes::Nothing || f->has_peek() || f->has_truth() || constant_ids_.contains(id) ||
        !namespaces.empty()) {
        TAVIX_PATH_FELL_BACK(state_parts);
        return f;
    }
    TAVIX_PATH_SERVED(state_parts);
    auto cell = std::make_shared<MemoCell>();
    var_storage->caches.push_back(cell);
    f = detail::memoised(cell, std::move(f));
    held_values_.insert_or_assign(f.get(), HeldValue{f, std::move(cell)});
    return f;
}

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
