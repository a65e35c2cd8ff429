#include "engine/evaluator/interpreter.hpp"

#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/hooks.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/panic.hpp"

#include <fmt/format.h>

namespace tavix::engine::evaluator {

CompiledExpr constant_expr(Value value) {
    // It cannot fail, so it needs no one to name an origin.
    CompiledExpr f = make_compiled([value = std::move(value)](Env&) -> EvalResult { return value; });
    const_cast<CompiledExprFn&>(*f).mark_traced();
    return with_writes(std::move(f), Writes::Nothing);
}

CompiledExpr traced_like(CompiledExpr wrapper, const CompiledExpr& inner) {
    if (inner->traced()) const_cast<CompiledExprFn&>(*wrapper).mark_traced();
    return wrapper;
}

CompiledExpr with_writes(CompiledExpr f, Writes evaluating, Writes calling) {
    const_cast<CompiledExprFn&>(*f).set_writes(evaluating, calling);
    return f;
}

CompiledExpr writes_like(CompiledExpr wrapper, const CompiledExpr& inner, Writes floor) {
    const_cast<CompiledExprFn&>(*wrapper).mark_rolls_back(inner->rolls_back(), inner->call_rolls_back());
    return with_writes(std::move(wrapper), runtime::most(floor, inner->writes()), inner->call_writes());
}

CompiledExpr never_false(CompiledExpr f) {
    const_cast<CompiledExprFn&>(*f).mark_never_false();
    return f;
}

CompiledExpr rolling_back(CompiledExpr f, bool evaluating, bool calling) {
    const_cast<CompiledExprFn&>(*f).mark_rolls_back(evaluating, calling);
    return f;
}

Writes writes_of(const std::vector<CompiledExpr>& exprs) {
    Writes w = Writes::Nothing;
    for (const CompiledExpr& e : exprs) w = runtime::most(w, e->writes());
    return w;
}

namespace {

// Names `id` as the origin of an error leaving `inner` with an empty trace.
struct OriginWrapper {
    CompiledExpr inner;
    IrId id;

    EvalResult operator()(Env& env) const {
        EvalResult r = (*inner)(env);
        if (!r && r.error().trace().empty()) r.error().with_reference(id);
        return r;
    }
    Truth truth(Env& env, EvalResult& out) const {
        const Truth t = evaluate_truth(inner, env, out);
        if (t == Truth::Other && !out && out.error().trace().empty()) out.error().with_reference(id);
        return t;
    }
};

// The innermost compiled expression that produced an error is the first id of its trace. A
// function object just made for this expression carries the id itself (one call less per
// evaluation), and so does a copy of a small shared one (a variable's reader); one whose
// errors always carry a trace needs nothing; others get a wrapper.
CompiledExpr with_error_origin(CompiledExpr inner, IrId id) {
    if (inner->traced()) return inner;
    if (inner.use_count() == 1) {
        const_cast<CompiledExprFn&>(*inner).set_origin(id);
        return inner;
    }
    if (std::shared_ptr<CompiledExprFn> copy = inner->copy()) {
        copy->set_origin(id);
        return copy;
    }
    const CompiledExpr passed = inner;
    CompiledExpr wrapper = make_compiled(OriginWrapper{std::move(inner), id});
    const_cast<CompiledExprFn&>(*wrapper).mark_traced();
    if (passed->never_false()) const_cast<CompiledExprFn&>(*wrapper).mark_never_false();
    return writes_like(std::move(wrapper), passed);
}

} // namespace

Interpreter::Interpreter(LookupTable table_) : Interpreter(std::move(table_), std::make_shared<Storage>()) {}

Interpreter::Interpreter(LookupTable table_, StorageRef storage)
    : table(std::move(table_)), var_storage(std::move(storage)), compile_cache(std::make_shared<CompileCache>()),
      pinned_consts(std::make_shared<PinnedConsts>()) {}

CompiledExpr Interpreter::compile(const TavixEx& expr) {
    const IrId id = expr.id();
    // Look up and let go: the nested compilations below insert into the same cache.
    if (auto hit = compile_cache->find(id); hit != compile_cache->end()) return hit->second;

    // A literal cannot fail, so it needs nobody to name it as an error's origin.
    const ir::ExprKind kind = expr.kind();
    const bool literal = kind == ir::ExprKind::Int || kind == ir::ExprKind::Bool || kind == ir::ExprKind::Str;
    CompiledExpr f = literal ? compile_expr_core(expr) : with_error_origin(compile_expr_core(expr), id);
    if (literal) constant_ids_.insert(id);
    if (var_storage->is_site(id)) constant_ids_.erase(id); // its value depends on the site's switch
    if (var_storage->soft_guard_sites.contains(id)) f = site_switch::soft_guarded(std::move(f), id);
    if (var_storage->mutation_sites.contains(id)) {
        std::optional<CompiledExpr> alternative;
        const auto* app = expr.as<ir::TavixApp>();
        if (app && app->opcode == "with" && app->args.size() == 3) alternative = compile(app->args[0]);
        f = site_switch::mutable_site(std::move(f), id, std::move(alternative));
    }
    if (!state_parts_.empty() && state_parts_.contains(id)) f = kept_state_part(id, std::move(f));
    compile_cache->insert_or_assign(id, f);
    return f;
}

Value Interpreter::text_literal(const Name& text) {
    if (!runtime::fast_paths().texts) return Value::str(text);
    auto [at, added] = texts_.try_emplace(text);
    // (Counted where compiled: a literal given the cell of an earlier one.)
    TAVIX_PATH_TOOK(texts, !added);
    if (added) at->second = Value::str(text);
    return at->second;
}

CompiledExpr Interpreter::compile_uncached(const TavixEx& expr) {
    return compile_expr_core(expr);
}

EvalResult Interpreter::eval(Env& env, TavixEx expr) {
    CompiledExpr f = compile(expr);
    return (*f)(env);
}

namespace detail {

IrId entry_id(const LookupDefinition& entry) {
    std::optional<IrId> id = entry.try_id();
    if (!id) runtime::panic(std::string(kImportLikeHasNoId));
    return *id;
}

Name entry_name(const LookupDefinition& entry) {
    if (const ir::TavixLambdaParameter* p = entry.param()) return p->name;
    const ir::TavixDeclaration& d = *entry.definition();
    if (const auto* def = d.as<OpDef>()) return def->name;
    if (const auto* var = d.as<ir::TavixVar>()) return var->name;
    if (const auto* c = d.as<ir::TavixConst>()) return c->name;
    if (const auto* a = d.as<ir::TavixAssume>()) return a->name;
    return Name();
}

const OpDef* entry_opdef(const LookupDefinition& entry) {
    const ir::TavixDeclaration* d = entry.definition();
    return d ? d->as<OpDef>() : nullptr;
}

bool is_one_of_binding(const OpDef& def) {
    if (def.qualifier != ir::OpQualifier::Nondet) return false;
    const auto* app = def.expr.as<ir::TavixApp>();
    return app && app->opcode == "oneOf" && app->args.size() == 1;
}

void index_out_of_bounds(std::size_t len, std::size_t index) {
    runtime::panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

} // namespace detail

} // namespace tavix::engine::evaluator
