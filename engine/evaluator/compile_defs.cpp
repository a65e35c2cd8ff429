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
// expression's result, found where `element` peeks it when the definition is an element read
// (`let c = item(msg, 2)`), without a call of its closure. Kept out of the reader's hot path, a
// picked candidate in its cell.
[[gnu::noinline]] EvalResult read_binding_cell_slowly(BindingCell& cell, const CompiledExpr& expr,
                                                      const std::optional<detail::ElementPeek>& element, Env& env) {
    if (cell.slot) return *cell.slot;
    if (element)
        if (const Value* v = element->peek()) return *cell.slot.emplace(*v);
    EvalResult r = call(expr, env);
    cell.slot = r;
    return r;
}

// The cell holds the expression's own results or picked values only.
CompiledExpr binding_cell_reader(BindingCellRef cell, CompiledExpr expr, std::optional<detail::ElementPeek> element) {
    const CompiledExpr inner = expr;
    return writes_like(traced_like(make_compiled([cell = std::move(cell), expr = std::move(expr),
                                                  element = std::move(element)](Env& env) -> EvalResult {
                                       if (const std::optional<EvalResult>& held = cell->slot; held && *held) [[likely]]
                                           return **held;
                                       return read_binding_cell_slowly(*cell, expr, element, env);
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

} // namespace

CompiledExpr detail::memoised(MemoCellRef cell, CompiledExpr inner) {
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

namespace {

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
        // A plain let's definition read where it is held (a binding's cell holds its picks).
        std::optional<detail::ElementPeek> element;
        if (runtime::fast_paths().fused && plain_lets.contains(def.id))
            element = detail::held_element_peek(*this, def.expr);
        f = binding_cell_reader(std::move(binding), compile(def.expr), std::move(element));
    } else {
        if (is_lambda && !nested) {
            note_state_parts(def);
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
            // (Counted where compiled: the memo is then never emptied.)
            if (runtime::fast_paths().state_free_memos && state_free_def(def))
                TAVIX_PATH_SERVED(state_free_memos);
            else
                var_storage->caches.push_back(cell);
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
            f = detail::memoised(cell, std::move(f));
            held_values_.insert_or_assign(f.get(), HeldValue{f, std::move(cell)});
        }
    }
    return f;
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
