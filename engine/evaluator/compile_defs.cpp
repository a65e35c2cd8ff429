// Compilation of lookup-table entries: operator definitions (with their binding cells,
// action wrappers and memo cells), state variables, constants and parameters, and the
// instance contexts that entries imported through an instance are compiled in.
#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/interpreter.hpp"
#include "engine/ir/definition_errors.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/panic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

using ir::OpQualifier;

namespace {

// Overrides of an instance, evaluated before every call of an entry reached through it.
struct OverrideSlot {
    RegisterRef reg;
    IrId const_id;
    CompiledExpr value;
};

CompiledExpr instance_context(std::vector<OverrideSlot> overrides, PinnedConstsRef pinned, CompiledExpr inner) {
    return make_compiled([overrides = std::move(overrides), pinned = std::move(pinned),
                          inner = std::move(inner)](Env& env) -> EvalResult {
        for (const OverrideSlot& o : overrides) {
            if (auto it = pinned->find(o.const_id); it != pinned->end())
                o.reg->slot = it->second;
            else
                o.reg->slot = call(o.value, env);
        }
        return call(inner, env);
    });
}

CompiledExpr register_reader(RegisterRef reg) {
    return with_writes(make_copyable_compiled([reg = std::move(reg)](Env&) -> EvalResult { return reg->slot; }),
                       Writes::Nothing);
}

// A binding cell that holds no value: an error is read again, and an empty cell takes the
// expression's result. Kept out of the reader's hot path, a picked candidate in its cell.
[[gnu::noinline]] EvalResult read_binding_cell_slowly(BindingCell& cell, const CompiledExpr& expr, Env& env) {
    if (cell.slot) return *cell.slot;
    EvalResult r = call(expr, env);
    cell.slot = r;
    return r;
}

// The cell holds the expression's own results or picked values only.
CompiledExpr binding_cell_reader(BindingCellRef cell, CompiledExpr expr) {
    const CompiledExpr inner = expr;
    return writes_like(
        traced_like(make_compiled([cell = std::move(cell), expr = std::move(expr)](Env& env) -> EvalResult {
                        if (const std::optional<EvalResult>& held = cell->slot; held && *held) [[likely]]
                            return **held;
                        return read_binding_cell_slowly(*cell, expr, env);
                    }),
                    inner),
        inner);
}

// The first action definition entered in a step names the step; under replay, an armed
// action that the recorded step does not allow is skipped.
struct ActionWrapper {
    Name name;
    CompiledExpr inner;
    bool guided;

    // False where the replay guide prunes the action.
    bool enter(Env& env) const {
        const bool armed = std::exchange(env.guide_armed, false);
        Storage& s = *env.storage;
        if (armed && guided && env.replay_guide && env.replay_guide->allowed_actions) {
            const auto& allowed = *env.replay_guide->allowed_actions;
            const bool allowed_here = std::find(allowed.begin(), allowed.end(), name.view()) != allowed.end();
            if (!allowed_here && !s.action_taken) {
                ++env.replay_guide->stats.pruned;
                return false;
            }
        }
        if (s.collects_metadata() && !s.action_taken) s.action_taken = name;
        return true;
    }
    EvalResult operator()(Env& env) const {
        if (!enter(env)) return Value::boolean(false);
        return call(inner, env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (!enter(env)) return Truth::False;
        return evaluate_truth(inner, env, out);
    }
};

CompiledExpr action_wrapper_of(Name name, CompiledExpr inner, bool guided) {
    const CompiledExpr passed = inner;
    return traced_like(make_compiled(ActionWrapper{std::move(name), std::move(inner), guided}), passed);
}

CompiledExpr action_wrapper(Name name, const CompiledExpr& inner, bool guided) {
    // It names the step in the metadata.
    return writes_like(action_wrapper_of(std::move(name), inner, guided), inner, Writes::Metadata);
}

// Errors are not kept: a failing definition is evaluated again at its next use.
// The first evaluation of a memoised definition, out of the path of the later ones.
// A value whose evaluation asked the picker for a point (or whose picker does not count its
// points, or was put in place by the evaluation) marks the storage: such a cell is emptied with
// every step.
[[gnu::noinline]] EvalResult fill_memo_cell(MemoCell& cell, const CompiledExpr& inner, Env& env) {
    const nondet::BacktrackingPicker* before = env.picker.as_backtracking();
    const std::size_t asked = before != nullptr ? before->position() : 0;
    const std::size_t points = before != nullptr ? before->choice_count() : 0;
    EvalResult r = call(inner, env);
    if (r) {
        cell = *r;
        const nondet::BacktrackingPicker* after = env.picker.as_backtracking();
        if (before == nullptr || after != before || after->position() != asked || after->choice_count() != points)
            env.storage->memo_chose = true;
    }
    return r;
}

CompiledExpr memoised(MemoCellRef cell, CompiledExpr inner) {
    const CompiledExpr passed = inner;
    return writes_like(
        traced_like(make_compiled([cell = std::move(cell), inner = std::move(inner)](Env& env) -> EvalResult {
                        if (*cell) [[likely]]
                            return **cell;
                        return fill_memo_cell(*cell, inner, env);
                    }),
                    passed),
        passed);
}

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

const std::optional<ir::ImportedFrom>* entry_origin(const LookupDefinition& entry,
                                                    const std::optional<std::vector<Name>>** namespaces) {
    const ir::TavixDeclaration* d = entry.definition();
    if (!d) return nullptr;
    return std::visit(
        [namespaces](const auto& decl) -> const std::optional<ir::ImportedFrom>* {
            if constexpr (requires {
                              decl.imported_from;
                              decl.namespaces;
                          }) {
                *namespaces = &decl.namespaces;
                return &decl.imported_from;
            } else {
                (void)decl;
                return nullptr;
            }
        },
        d->decl);
}

} // namespace

bool detail::imported_through_instance(const LookupDefinition& entry) {
    const std::optional<std::vector<Name>>* namespaces = nullptr;
    const std::optional<ir::ImportedFrom>* origin = entry_origin(entry, &namespaces);
    return origin && *origin && std::holds_alternative<ir::InstanceOrigin>((*origin)->kind);
}

CompiledExpr Interpreter::compile_def(const LookupDefinition& entry) {
    return compile_under_context(entry, [&] { return compile_def_core(entry); });
}

CompiledExpr Interpreter::compile_under_context(const LookupDefinition& entry,
                                                const std::function<CompiledExpr()>& step) {
    const std::optional<std::vector<Name>>* entry_namespaces = nullptr;
    const std::optional<ir::ImportedFrom>* origin = entry_origin(entry, &entry_namespaces);
    const ir::InstanceOrigin* instance =
        origin && *origin ? std::get_if<ir::InstanceOrigin>(&(*origin)->kind) : nullptr;
    if (!instance) return step();

    // Put the outer context back however the compilation ends: an interpreter outlives a
    // failed request (the evaluation loop keeps it).
    struct Restore {
        Interpreter& self;
        std::vector<Name> namespaces;
        CompileCacheRef cache;
        ~Restore() {
            self.namespaces = std::move(namespaces);
            self.compile_cache = std::move(cache);
        }
    } restore{*this, namespaces, compile_cache};

    CompileCacheRef& cache = instance_caches[instance->id];
    if (!cache) cache = std::make_shared<CompileCache>();
    compile_cache = cache;
    namespaces = *entry_namespaces ? **entry_namespaces : std::vector<Name>{};

    std::vector<OverrideSlot> overrides;
    overrides.reserve(instance->overrides.size());
    for (const ir::InstanceOverride& o : instance->overrides) {
        const LookupDefinition* constant = table.find(o.param.id);
        if (!constant)
            runtime::panic(fmt::format("No lookup-table entry for the overridden constant {} ({})", o.param.name.view(),
                                       o.param.id));
        const IrId const_id = detail::entry_id(*constant);
        RegisterRef reg = get_or_create_const(const_id, o.param.name);
        overrides.push_back(OverrideSlot{std::move(reg), const_id, compile(o.expr)});
    }
    CompiledExpr inner = step();
    return instance_context(std::move(overrides), pinned_consts, std::move(inner));
}

CompiledExpr Interpreter::compile_def_core(const LookupDefinition& entry) {
    const IrId id = detail::entry_id(entry);
    if (auto hit = compile_cache->find(id); hit != compile_cache->end()) return hit->second;

    CompiledExpr f;
    if (const ir::TavixLambdaParameter* param = entry.param()) {
        f = register_reader(get_or_create_param(*param));
    } else {
        const ir::TavixDeclaration& d = *entry.definition();
        switch (d.kind()) {
        case ir::DeclKind::Var: {
            const ir::TavixVar& var = *d.as<ir::TavixVar>();
            const std::string key = var_with_namespaces(id, namespaces);
            if (!var_storage->vars.contains(key)) create_var(id, var.name);
            VariableRegisterRef reg = var_storage->vars.at(key);
            f = with_writes(make_copyable_compiled([reg = std::move(reg), name = var.name](Env&) -> EvalResult {
                                if (reg->value) return *reg->value;
                                if (reg->flat_live) return materialize(*reg->flat, reg->words);
                                return std::unexpected(ir::errors::variable_not_set(name.view()));
                            }),
                            Writes::Nothing);
            break;
        }
        case ir::DeclKind::Const: {
            const ir::TavixConst& c = *d.as<ir::TavixConst>();
            f = register_reader(get_or_create_const(id, c.name));
            break;
        }
        case ir::DeclKind::OpDef:
            f = compile_opdef(*d.as<OpDef>());
            break;
        default:
            runtime::panic("not implemented: " + ir::debug_text(entry));
        }
    }
    compile_cache->insert_or_assign(id, f);
    return f;
}

CompiledExpr Interpreter::compile_opdef(const OpDef& def) {
    // Definitions are acyclic in a well-formed table; a cycle would recurse without end.
    auto& in_progress = defs_in_progress_[compile_cache.get()];
    if (!in_progress.insert(def.id).second)
        runtime::panic(fmt::format("Cyclic definition: {} refers to itself", def.name.view()));
    struct Done {
        std::unordered_map<const CompileCache*, std::unordered_set<IrId, ir::IdHash>>& all;
        const CompileCache* cache;
        IrId id;
        ~Done() {
            auto it = all.find(cache);
            it->second.erase(id);
            if (it->second.empty()) all.erase(it);
        }
    } done{defs_in_progress_, compile_cache.get(), def.id};

    const bool is_lambda = def.expr.kind() == ir::ExprKind::Lambda;
    // A let-bound definition has a depth above 0; its let has also made its binding cell,
    // which no top-level definition has, so the cell marks it even where the depth says 0.
    const bool nested = (def.depth && *def.depth > 0) || binding_cells.contains(def.id);
    CompiledExpr f;
    if (nested && !is_lambda) {
        auto cell = binding_cells.find(def.id);
        if (cell == binding_cells.end())
            runtime::panic(
                fmt::format("No binding cell for the let-bound definition {} ({})", def.name.view(), def.id));
        BindingCellRef binding = cell->second;
        f = binding_cell_reader(std::move(binding), compile(def.expr));
    } else {
        if (is_lambda && !nested) {
            note_state_parts(def);
            note_parameter_parts(def);
        }
        f = compile(def.expr);
    }

    if (def.qualifier == OpQualifier::Action)
        f = action_wrapper(def.name, std::move(f), !is_lambda && !expr_contains_action_any(def.expr));

    // A value built of constants is built once by its own closure and shared after (the set of
    // processes, say): a memo would only keep a second copy of it.
    const bool constant = !is_lambda && constant_ids_.contains(def.expr.id()) && runtime::fast_paths().fused;
    if (constant && def.qualifier != OpQualifier::Action)
        if (auto built = constant_cells_.find(def.expr.id()); built != constant_cells_.end())
            held_values_.insert_or_assign(f.get(), HeldValue{f, built->second});
    if (!nested && !constant) {
        MemoCellRef cell;
        switch (def.qualifier) {
        case OpQualifier::PureVal:
            cell = std::make_shared<MemoCell>();
            break;
        case OpQualifier::Val:
            cell = std::make_shared<MemoCell>();
            // A value no step can change is kept as a pure value's is (never emptied).
            if (!(runtime::fast_paths().state_free_memos && state_free_def(def))) var_storage->caches.push_back(cell);
            break;
        case OpQualifier::Invariant:
        case OpQualifier::Observation:
            cell = std::make_shared<MemoCell>();
            var_storage->caches.push_back(cell);
            break;
        default:
            break;
        }
        if (cell) {
            f = memoised(cell, std::move(f));
            held_values_.insert_or_assign(f.get(), HeldValue{f, std::move(cell)});
        }
    }
    return f;
}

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
    if (f->writes() != Writes::Nothing || f->has_peek() || f->has_truth() || constant_ids_.contains(id) ||
        !namespaces.empty())
        return f;
    auto cell = std::make_shared<MemoCell>();
    var_storage->caches.push_back(cell);
    f = memoised(cell, std::move(f));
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
        if (const Value* kept = memo->find(at.data(), slot)) return *kept;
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

void Interpreter::create_var(IrId id, const Name& declared_name) {
    std::string key = var_with_namespaces(id, namespaces);
    if (var_storage->vars.contains(key)) return;
    std::string qualified;
    for (auto ns = namespaces.rbegin(); ns != namespaces.rend(); ++ns) {
        qualified += ns->view();
        qualified += "::";
    }
    qualified += declared_name.view();
    const Name name(qualified);
    auto current = std::make_shared<VariableRegister>(VariableRegister{std::nullopt, name});
    auto next = std::make_shared<VariableRegister>(VariableRegister{std::nullopt, name});
    if (var_storage->flat_state) {
        std::unique_ptr<FlatVariable>& flat = var_storage->flat_vars[key];
        if (!flat) {
            flat = std::make_unique<FlatVariable>();
            flat->shapes_seen = &var_storage->flat_shapes;
        }
        current->flat = next->flat = flat.get();
    }
    var_storage->vars.insert_or_assign(key, std::move(current));
    var_storage->next_vars.insert_or_assign(std::move(key), std::move(next));
}

VariableRegisterRef Interpreter::flat_var_register(const ir::TavixEx& expr) {
    if (!var_storage->flat_state) return nullptr;
    return var_register(expr);
}

VariableRegisterRef Interpreter::var_register(const ir::TavixEx& expr) {
    const auto* name = expr.as<ir::TavixName>();
    if (name == nullptr) return nullptr;
    const LookupDefinition* entry = table.find(name->id);
    if (entry == nullptr || entry->param() != nullptr) return nullptr;
    const ir::TavixDeclaration* d = entry->definition();
    if (d == nullptr || d->kind() != ir::DeclKind::Var) return nullptr;
    const std::optional<std::vector<Name>>* entry_namespaces = nullptr;
    const std::optional<ir::ImportedFrom>* origin = entry_origin(*entry, &entry_namespaces);
    if (origin && *origin && std::holds_alternative<ir::InstanceOrigin>((*origin)->kind)) return nullptr;
    auto it = var_storage->vars.find(var_with_namespaces(detail::entry_id(*entry), namespaces));
    return it == var_storage->vars.end() ? nullptr : it->second;
}

RegisterRef Interpreter::get_or_create_const(IrId id, const Name& name) {
    RegisterRef& reg = const_registers[id];
    if (!reg) {
        reg = runtime::make_param_register();
        reg->slot = std::unexpected(ir::errors::uninitialized_const(name.view()));
    }
    return reg;
}

RegisterRef Interpreter::get_or_create_param(const ir::TavixLambdaParameter& param) {
    RegisterRef& reg = param_registers[param.id];
    if (!reg) {
        reg = runtime::make_param_register();
        reg->slot = std::unexpected(ir::errors::param_not_set(param.name.view()));
    }
    return reg;
}

void Interpreter::set_const_by_name(std::string_view name, Value value) {
    for (const auto& [key, entry] : table) {
        const ir::TavixDeclaration* d = entry.definition();
        const ir::TavixConst* c = d ? d->as<ir::TavixConst>() : nullptr;
        if (!c || c->name.view() != name) continue;
        pinned_consts->insert_or_assign(c->id, value);
        get_or_create_const(c->id, c->name)->slot = std::move(value);
        return;
    }
}

std::optional<Name> Interpreter::action_name_for_replay_arg(const TavixEx& expr) const {
    const TavixEx* e = &expr;
    while (const auto* let = e->as<ir::TavixLet>()) e = let->expr.get();

    IrId id = 0;
    if (const auto* app = e->as<ir::TavixApp>()) {
        const std::string_view op = app->opcode.view();
        if (op == "ite" || op == "then" || op == "actionAll" || op == "actionAny") {
            std::optional<Name> common;
            for (const TavixEx& arg : app->args) {
                std::optional<Name> name = action_name_for_replay_arg(arg);
                if (!name) continue;
                if (common && *common != *name) return std::nullopt;
                common = std::move(name);
            }
            return common;
        }
        id = app->id;
    } else if (const auto* name = e->as<ir::TavixName>()) {
        id = name->id;
    } else {
        return std::nullopt;
    }
    const LookupDefinition* entry = table.find(id);
    const OpDef* def = entry ? detail::entry_opdef(*entry) : nullptr;
    if (!def || def->qualifier != OpQualifier::Action || expr_contains_action_any(def->expr)) return std::nullopt;
    return def->name;
}

} // namespace tavix::engine::evaluator
