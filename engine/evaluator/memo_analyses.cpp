// The memo analyses of operators' bodies: the parts that follow from the state alone (switch
// `state_parts`), those that follow from the state and some of the operator's parameters
// (`parameter_parts`), the calls whose results a memo keeps by their arguments (`call_memos`,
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

namespace {

// The parts of an operator's body that read some of its parameters and no other name the
// body binds (`parameter_parts`): `filter(msgs1b, m => m.bal == b and q contains m.acc)`
// inside `safeAt(b, q, v)` follows from the state and (b, q). `free` gives the binders a part
// reads that it does not bind itself and the part's work; the largest parts whose binders are
// parameters, fewer than all of them, that do enough work are marked with those parameters.
class ParameterPartFinder {
public:
    ParameterPartFinder(const LookupTable& table, const Storage& storage, const ir::TavixLambda& op,
                        std::unordered_map<IrId, std::vector<ir::TavixLambdaParameter>, ir::IdHash>& marked)
        : table_(table), storage_(storage), op_(op), marked_(marked) {}

    struct Free {
        std::vector<IrId> binders;
        int cost = 0;
        bool clean = true;
    };

    Free free(const TavixEx& e) {
        Free out;
        if (storage_.is_site(e.id())) out.clean = false;
        switch (e.kind()) {
        case ir::ExprKind::Name: {
            const LookupDefinition* entry = table_.find(e.as<ir::TavixName>()->id);
            if (entry == nullptr) break;
            if (detail::imported_through_instance(*entry)) out.clean = false;
            if (const ir::TavixLambdaParameter* p = entry->param())
                out.binders.push_back(p->id);
            else if (const OpDef* d = detail::entry_opdef(*entry); d != nullptr && lets_.contains(d->id))
                out.binders.push_back(d->id);
            break;
        }
        case ir::ExprKind::App: {
            const auto* app = e.as<ir::TavixApp>();
            const std::string_view op = app->opcode.view();
            if (op == "oneOf" || op == "assign" || op == "actionAll" || op == "actionAny" || op == "then" ||
                op.starts_with("tv::") || op.starts_with("q::"))
                out.clean = false;
            out.cost = 1;
            for (const TavixEx& arg : app->args) join(out, free(arg));
            break;
        }
        case ir::ExprKind::Lambda: {
            const auto* lambda = e.as<ir::TavixLambda>();
            out = free(*lambda->expr);
            out.cost += kLoopCost;
            for (const ir::TavixLambdaParameter& p : lambda->params) std::erase(out.binders, p.id);
            break;
        }
        case ir::ExprKind::Let: {
            const auto* let = e.as<ir::TavixLet>();
            lets_.insert(let->opdef->id);
            if (detail::is_one_of_binding(*let->opdef)) out.clean = false;
            join(out, free(let->opdef->expr));
            join(out, free(*let->expr));
            std::erase(out.binders, let->opdef->id);
            break;
        }
        default:
            break;
        }
        consider(e, out);
        return out;
    }

private:
    static constexpr int kLoopCost = 8;
    static constexpr int kMinCost = 6;

    // Marks `e` (dropping the parts marked inside it) where it qualifies.
    void consider(const TavixEx& e, const Free& f) {
        if (!f.clean || f.binders.empty() || f.binders.size() >= op_.params.size() || f.cost < kMinCost) return;
        if (e.kind() != ir::ExprKind::App || boolean_form(e.as<ir::TavixApp>()->opcode.view())) return;
        std::vector<ir::TavixLambdaParameter> params;
        for (const ir::TavixLambdaParameter& p : op_.params)
            if (std::find(f.binders.begin(), f.binders.end(), p.id) != f.binders.end()) params.push_back(p);
        if (params.size() != f.binders.size()) return; // it reads a binder other than a parameter
        inside(e, [this](IrId id) { marked_.erase(id); });
        marked_.insert_or_assign(e.id(), std::move(params));
    }
    // A Boolean form: its closures answer in place and lead a guard (as `StatePartFinder`'s).
    static bool boolean_form(std::string_view op) {
        static constexpr std::string_view kForms[] = {"eq",  "neq",    "ilt",    "ilte",     "igt",     "igte",
                                                      "not", "and",    "or",     "implies",  "iff",     "contains",
                                                      "in",  "forall", "exists", "subseteq", "isFinite"};
        return std::find(std::begin(kForms), std::end(kForms), op) != std::end(kForms);
    }
    // Calls `f` with the id of every node strictly inside `e`.
    template <typename F> static void inside(const TavixEx& e, const F& f) {
        const auto each = [&f](const TavixEx& c) {
            f(c.id());
            inside(c, f);
        };
        if (const auto* app = e.as<ir::TavixApp>()) {
            for (const TavixEx& arg : app->args) each(arg);
        } else if (const auto* lambda = e.as<ir::TavixLambda>()) {
            each(*lambda->expr);
        } else if (const auto* let = e.as<ir::TavixLet>()) {
            each(let->opdef->expr);
            each(*let->expr);
        }
    }
    static void join(Free& into, const Free& from) {
        for (IrId id : from.binders)
            if (std::find(into.binders.begin(), into.binders.end(), id) == into.binders.end())
                into.binders.push_back(id);
        into.cost += from.cost;
        into.clean = into.clean && from.clean;
    }

    const LookupTable& table_;
    const Storage& storage_;
    const ir::TavixLambda& op_;
    std::unordered_map<IrId, std::vector<ir::TavixLambdaParameter>, ir::IdHash>& marked_;
    std::unordered_set<IrId, ir::IdHash> lets_;
};

// A parameter part's closure: the kept value of the same parameters' words in this state, or
// the part evaluated and its value (not an error) kept.
struct ParameterPart {
    std::vector<RegisterRef> params;
    CompiledExpr inner;
    CallMemoRef memo;

    EvalResult operator()(Env& env) const {
        if (!memo->on()) return call(inner, env);
        std::array<const Value*, CallMemo::kMaxArity> at;
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (!params[i]->slot) return call(inner, env);
            at[i] = &*params[i]->slot;
        }
        std::size_t slot = 0;
        if (const Value* kept = memo->find(at.data(), slot)) {
            TAVIX_PATH_SERVED(parameter_parts);
            return *kept;
        }
        TAVIX_PATH_FELL_BACK(parameter_parts);
        std::array<std::uint64_t, CallMemo::kMaxArity> words;
        for (std::size_t i = 0; i < params.size(); ++i) words[i] = at[i]->word();
        const std::uint64_t epoch = memo->epoch();
        EvalResult r = call(inner, env);
        if (!r) return r;
        for (std::size_t i = 0; i < params.size(); ++i)
            if (!params[i]->slot || params[i]->slot->word() != words[i]) return r; // entered again meanwhile
        memo->keep(slot, at.data(), *r, epoch);
        return r;
    }
};

} // namespace

void Interpreter::note_parameter_parts(const OpDef& def) {
    const auto* lambda = def.expr.as<ir::TavixLambda>();
    if (!runtime::fast_paths().parameter_parts || lambda == nullptr || lambda->params.size() < 2 ||
        lambda->params.size() > CallMemo::kMaxArity || !namespaces.empty())
        return;
    std::unordered_map<IrId, std::vector<ir::TavixLambdaParameter>, ir::IdHash> marked;
    ParameterPartFinder(table, *var_storage, *lambda, marked).free(*lambda->expr);
    for (auto& [id, params] : marked) parameter_parts_.insert_or_assign(id, std::move(params));
}

// A parameter part's closure behind a memo by its parameters' words, emptied with every state:
// not one that may write or answers from what is held (a Boolean form is not marked).
CompiledExpr Interpreter::kept_parameter_part(IrId id, CompiledExpr f) {
    const auto part = parameter_parts_.find(id);
    if (f->writes() != Writes::Nothing || f->has_peek() || constant_ids_.contains(id) || !namespaces.empty()) return f;
    std::vector<RegisterRef> params;
    for (const ir::TavixLambdaParameter& p : part->second) params.push_back(get_or_create_param(p));
    auto alive = std::make_shared<MemoCell>();
    var_storage->caches.push_back(alive);
    auto memo = std::make_shared<CallMemo>(params.size(), std::move(alive));
    const CompiledExpr passed = f;
    return writes_like(
        traced_like(make_compiled(ParameterPart{std::move(params), std::move(f), std::move(memo)}), passed), passed);
}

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
