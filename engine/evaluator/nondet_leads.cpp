// A binding's leading guard: the guard of a body that does not lead with one itself (the first
// conjunct of an `actionAll` that only reads, or of the one-parameter operator the body calls
// with the bound name), with what the body gives once it held (switches `leading_guards`,
// `call_rests`, `led_lets`, `candidate_free_guards`).
#include "engine/evaluator/compile_internal.hpp"

#include "engine/evaluator/hooks.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace tavix::engine::evaluator {

using ir::TavixApp;
using ir::TavixLambda;
using ir::TavixLet;
using ir::TavixName;

namespace {

// Reads that a guard is made of as users write it: comparisons, Boolean and integer operators,
// element and field reads and lengths, nothing that calls, chooses or is a site.
constexpr std::array<std::string_view, 18> kReadingOps = {"eq",  "neq",    "ilt",  "ilte",  "igt",      "igte",
                                                          "not", "and",    "or",   "iadd",  "isub",     "nth",
                                                          "get", "length", "head", "field", "contains", "size"};

// Whether `e` only reads: literals, state variables, parameters, bound names and the reading
// operators over them (not a definition, which might choose). Evaluating it again gives the same.
bool only_reads(const Interpreter& in, const ir::TavixEx& e, int depth) {
    if (depth > 8 || in.var_storage->is_site(e.id())) return false;
    // A collection of constants (the message a guard looks for), built once.
    if (e.kind() == ir::ExprKind::App && in.is_constant(e.id()) && runtime::fast_paths().candidate_free_guards)
        return true;
    switch (e.kind()) {
    case ir::ExprKind::Bool:
    case ir::ExprKind::Int:
    case ir::ExprKind::Str:
        return true;
    case ir::ExprKind::Name: {
        const LookupDefinition* entry = in.table.find(e.id());
        if (entry == nullptr || detail::imported_through_instance(*entry)) return false;
        if (entry->param() != nullptr) return true;
        const ir::TavixDeclaration* d = entry->definition();
        if (d == nullptr) return false;
        if (d->kind() == ir::DeclKind::Var) return true;
        const OpDef* def = d->as<OpDef>();
        return def != nullptr && in.binding_cells.contains(def->id);
    }
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        if (in.table.find(app.id) != nullptr) return false;
        if (std::find(kReadingOps.begin(), kReadingOps.end(), app.opcode.view()) == kReadingOps.end()) return false;
        return std::all_of(app.args.begin(), app.args.end(),
                           [&](const ir::TavixEx& a) { return only_reads(in, a, depth + 1); });
    }
    default:
        return false;
    }
}

// Whether `e` (what `only_reads` accepts) reads no bound name and no parameter: its answer is the
// same whatever candidate a binding around it has put in place.
bool reads_no_candidate(const Interpreter& in, const ir::TavixEx& e) {
    if (e.kind() == ir::ExprKind::App && in.is_constant(e.id())) return true;
    if (const TavixApp* app = e.as<TavixApp>())
        return std::all_of(app->args.begin(), app->args.end(),
                           [&](const ir::TavixEx& a) { return reads_no_candidate(in, a); });
    if (e.kind() != ir::ExprKind::Name) return true;
    const LookupDefinition* entry = in.table.find(e.id());
    const ir::TavixDeclaration* d = entry != nullptr && entry->param() == nullptr ? entry->definition() : nullptr;
    return d != nullptr && d->kind() == ir::DeclKind::Var;
}

// Whether `e` (what `only_reads` accepts) names one of `lets`' definitions.
bool reads_any_let(const Interpreter& in, const ir::TavixEx& e, const std::vector<const TavixLet*>& lets) {
    if (const TavixApp* app = e.as<TavixApp>())
        return std::any_of(app->args.begin(), app->args.end(),
                           [&](const ir::TavixEx& a) { return reads_any_let(in, a, lets); });
    if (e.kind() != ir::ExprKind::Name) return false;
    const LookupDefinition* entry = in.table.find(e.id());
    const ir::TavixDeclaration* d = entry != nullptr ? entry->definition() : nullptr;
    const OpDef* def = d != nullptr ? d->as<OpDef>() : nullptr;
    return def != nullptr &&
           std::any_of(lets.begin(), lets.end(), [def](const TavixLet* l) { return l->opdef->id == def->id; });
}

// Whether `e` may read the let's name: a name that is the let's, or anything but applications
// of names and literals (a lambda or a let inside is not looked into).
bool may_read_let(const Interpreter& in, const ir::TavixEx& e, const TavixLet& let) {
    switch (e.kind()) {
    case ir::ExprKind::App: {
        const TavixApp& app = *e.as<TavixApp>();
        return std::any_of(app.args.begin(), app.args.end(),
                           [&](const ir::TavixEx& a) { return may_read_let(in, a, let); });
    }
    case ir::ExprKind::Name:
        return reads_any_let(in, e, {&let});
    case ir::ExprKind::Int:
    case ir::ExprKind::Bool:
    case ir::ExprKind::Str:
        return false;
    default:
        return true;
    }
}

} // namespace

// The guard a let's body leads with where the binding around the let may ask it before the
// let's scope is entered (switch `led_lets`): the body an `actionAll` whose first conjunct
// leads it and reads nothing of the let, so its answer is the same outside the scope; null
// otherwise.
const runtime::CompiledExprFn* detail::led_let_guard(const Interpreter& in, const TavixLet& let,
                                                     const runtime::CompiledExprFn& body) {
    const runtime::FastPaths& paths = runtime::fast_paths();
    if (!paths.led_lets || !paths.leading_guards) return nullptr;
    const runtime::CompiledExprFn* lead = body.lead();
    const TavixApp* app = let.expr->as<TavixApp>();
    if (lead == nullptr || app == nullptr || app->opcode.view() != "actionAll" || app->args.empty() ||
        in.table.find(app->id) != nullptr || in.var_storage->is_site(app->id))
        return nullptr;
    return may_read_let(in, app->args[0], let) ? nullptr : lead;
}

namespace {

// What a call's body gives once its first conjunct held: the conjunction of the others, with
// the same late snapshot and the conjunction's origin for errors without one, the call site
// appended to an error as the call appends it.
struct CallRest {
    CompiledExpr rest;
    IrId site;

    EvalResult operator()(Env& env) const {
        EvalResult r = call(rest, env);
        if (!r) r.error().push_reference(site);
        return r;
    }
    Truth truth(Env& env, EvalResult& out) const {
        const Truth t = evaluate_truth(rest, env, out);
        if (t == Truth::Other && !out) out.error().push_reference(site);
        return t;
    }
};

CompiledExpr call_rest(Interpreter& in, const TavixApp& conjunction, IrId call_id) {
    std::vector<CompiledExpr> others;
    for (std::size_t i = 1; i < conjunction.args.size(); ++i) others.push_back(in.compile(conjunction.args[i]));
    CompiledExpr rest = detail::conjunction_with_late_snapshot(std::move(others));
    if (!rest->traced()) const_cast<runtime::CompiledExprFn&>(*rest).set_origin(conjunction.id);
    const CompiledExpr body = rest;
    return writes_like(make_compiled(CallRest{body, call_id}), body);
}

} // namespace

// The leading guard of the body of the binding `binding` (`LeadGuard`), or null.
std::shared_ptr<const LeadGuard> detail::lead_guard(Interpreter& in, const ir::TavixEx& body, IrId binding) {
    const TavixApp* app = body.as<TavixApp>();
    if (app == nullptr || in.var_storage->is_site(app->id)) return nullptr;
    const LookupDefinition* entry = in.table.find(app->id);
    if (entry == nullptr) {
        // A conjunction of actions, compiled with its late snapshot: once its first conjunct
        // held, which wrote nothing, the conjunction of the others gives what it gives, with
        // the same snapshot; errors without an origin get the conjunction's.
        if (app->opcode.view() != "actionAll" || app->args.size() < 2 || !runtime::fast_paths().lazy_snapshot ||
            !only_reads(in, app->args[0], 0))
            return nullptr;
        CompiledExpr guard = in.compile(app->args[0]);
        if (guard->writes() != Writes::Nothing || !guard->has_truth()) return nullptr;
        std::vector<CompiledExpr> others;
        for (std::size_t i = 1; i < app->args.size(); ++i) others.push_back(in.compile(app->args[i]));
        CompiledExpr rest = detail::conjunction_with_late_snapshot(std::move(others));
        if (!rest->traced()) const_cast<runtime::CompiledExprFn&>(*rest).set_origin(app->id);
        const bool free = runtime::fast_paths().candidate_free_guards && reads_no_candidate(in, app->args[0]);
        return std::make_shared<const LeadGuard>(LeadGuard{std::move(guard), nullptr, std::move(rest), free});
    }
    // A call `op(name)` of an operator of one parameter with the bound name.
    if (app->args.size() != 1 || detail::imported_through_instance(*entry)) return nullptr;
    const OpDef* def = detail::entry_opdef(*entry);
    if (def == nullptr || in.var_storage->is_site(def->expr.id())) return nullptr;
    const ir::OpQualifier q = def->qualifier;
    if (q != ir::OpQualifier::Action && q != ir::OpQualifier::Def && q != ir::OpQualifier::PureDef) return nullptr;
    const TavixLambda* lambda = def->expr.as<TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 1) return nullptr;
    if (app->args[0].as<TavixName>() == nullptr || in.var_storage->is_site(app->args[0].id())) return nullptr;
    const LookupDefinition* named = in.table.find(app->args[0].id());
    const ir::TavixDeclaration* d = named != nullptr ? named->definition() : nullptr;
    const OpDef* bound = d != nullptr ? d->as<OpDef>() : nullptr;
    if (bound == nullptr || bound->id != binding) return nullptr;
    RegisterRef param = in.get_or_create_param(lambda->params[0]);
    const IrId call_id = app->id;
    const runtime::FastPaths& paths = runtime::fast_paths();
    app = lambda->expr->as<TavixApp>();
    if (app == nullptr || in.var_storage->is_site(app->id)) return nullptr;
    if ((app->opcode.view() != "actionAll" && app->opcode.view() != "and") || app->args.empty() ||
        in.table.find(app->id) != nullptr || !only_reads(in, app->args[0], 0))
        return nullptr;
    CompiledExpr guard = in.compile(app->args[0]);
    if (guard->writes() != Writes::Nothing || !guard->has_truth()) return nullptr;
    CompiledExpr rest;
    if (paths.call_rests && app->opcode.view() == "actionAll" && app->args.size() >= 2 && paths.lazy_snapshot)
        rest = call_rest(in, *app, call_id);
    const bool free = paths.candidate_free_guards && reads_no_candidate(in, app->args[0]);
    return std::make_shared<const LeadGuard>(LeadGuard{std::move(guard), std::move(param), std::move(rest), free});
}

} // namespace tavix::engine::evaluator
