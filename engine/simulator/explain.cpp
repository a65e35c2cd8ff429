/*
 * Builds one tree of evaluated subexpressions per state, with values held as indices into a list
 * shared by all states. explain_trace gives each state a Walker, loads the state and calls
 * explain, which evaluates a node and then recurses into its children; names of definitions go on
 * to step_into and applications to explain_app. The walk works on mutable state: parameter slots,
 * let cells and context_ are set before a body is evaluated and put back afterwards, so the order
 * of those steps matters.
 */
#include "engine/simulator/explain.hpp"

#include "engine/io/explain_values.hpp"
#include "engine/runtime/kind.hpp"
#include "engine/runtime/ktf_conversion.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <utility>

namespace tavix::engine::simulator {

using ir::LookupDefinition;
using ir::TavixEx;
using runtime::EvalResult;
using runtime::Kind;
using runtime::Value;

// ---- values --------------------------------------------------------------------------------

std::optional<std::uint64_t> Values::intern(const Value& value) {
    const Kind kind = value.kind();
    if (kind == Kind::Lambda || runtime::is_infinite_set(kind)) return std::nullopt;
    if (runtime::is_finite_set_form(kind)) {
        // A set that cannot be counted gives no size and is refused like one that is too large; a
        // set of exactly kMaxSetSize elements still passes.
        auto size = value.cardinality();
        if (!size || *size > kMaxSetSize) return std::nullopt;
    }
    // An operator or an oversized lazy set deeper inside has no trace form either; checked
    // before hashing, which would enumerate such a set.
    if (!io::has_trace_form(value)) return std::nullopt;
    if (auto it = index_.find(value); it != index_.end()) return it->second;
    ktf::value::Value written = runtime::to_ktf(value);
    // list_.size() is the index the value gets if it is new. If the range 1..3 holds index 0 and
    // the explicit set {1, 2, 3} is not found in index_, its written form is found here, nothing
    // is appended, and index_ then leads both forms to 0. The map keeps its own copy of the key,
    // so written can be moved into the list.
    auto [it, added] = by_written_.try_emplace(written, list_.size());
    if (added) list_.push_back(std::move(written));
    index_.emplace(value, it->second);
    return it->second;
}

// ---- helpers -------------------------------------------------------------------------------

const ir::OpDef* entry_opdef(const LookupDefinition& entry) {
    const ir::TavixDeclaration* d = entry.definition();
    return d ? d->as<ir::OpDef>() : nullptr;
}

bool is_variant_constructor(const TavixEx& expr) {
    const auto* app = expr.as<ir::TavixApp>();
    return app && app->opcode.view() == "variant";
}

bool imported_through_instance(const LookupDefinition& entry) {
    const ir::OpDef* d = entry_opdef(entry);
    return d && d->imported_from && std::holds_alternative<ir::InstanceOrigin>(d->imported_from->kind);
}

// ---- the trace -----------------------------------------------------------------------------

Explanation explain_trace(const ir::LookupTable& table, const TavixEx& expr, const std::vector<Value>& states,
                          const ExplainBudget& budget) {
    // Declared outside the loop because every walker holds a reference to it and the indices in
    // all roots refer to this one list.
    Values values;
    std::vector<Node> roots;
    roots.reserve(states.size());
    for (const Value& state : states) {
        // A walker per state: a fresh storage, so nothing of one state reaches the next.
        Walker walker(table, values, budget);
        walker.load(expr, state);
        roots.push_back(walker.explain(expr, false));
    }
    // The list is moved out only after the last walk, since truth() reads it while nodes are being
    // explained.
    return Explanation{std::move(values).take(), std::move(roots)};
}

// ---- the walker ----------------------------------------------------------------------------

Walker::Walker(const ir::LookupTable& table, Values& values, ExplainBudget budget)
    : interpreter_(table), env_(interpreter_.var_storage, 2), table_(table), values_(values), budget_(budget) {}

void Walker::load(const TavixEx& expr, const Value& state) {
    // The compiled result is dropped here; eval compiles again for each expression it is given.
    interpreter_.compile(expr);
    interpreter_.var_storage->load_record(state);
}

// A value that intern refuses leaves both v and e empty, so a node without v has not necessarily
// failed.
void Walker::set_outcome(std::optional<std::uint64_t>& v, std::optional<std::string>& e, const EvalResult& r) {
    if (r)
        v = values_.intern(*r);
    else
        e = r.error().message();
}

// A value without an index keeps its place as an empty entry, so the result still lines up with
// the parameters.
std::vector<std::optional<std::uint64_t>> Walker::intern_all(const std::vector<Value>& values) {
    std::vector<std::optional<std::uint64_t>> out;
    out.reserve(values.size());
    for (const Value& v : values) out.push_back(values_.intern(v));
    return out;
}

// The skip flag only marks nodes: a skipped expression is still evaluated, gets its value or error
// recorded and counts towards the nodes budget.
Node Walker::explain(const TavixEx& expr, bool skip) {
    ++nodes_used_;
    Node node;
    node.id = expr.id();
    node.skip = skip;
    if (const auto* lambda = expr.as<ir::TavixLambda>()) {
        // A function that is not applied here: its shape only.
        node.c.push_back(outline(*lambda->expr));
        return node;
    }
    set_outcome(node.v, node.e, eval(expr));

    switch (expr.kind()) {
    case ir::ExprKind::Name:
        // Only a definition without parameters is stepped into here, with an empty argument list.
        // A name defined as a lambda has no arguments at this point; its runs are made where it is
        // applied.
        if (const LookupDefinition* entry = table_.find(expr.id())) {
            const ir::OpDef* d = entry_opdef(*entry);
            if (d && d->expr.kind() != ir::ExprKind::Lambda && !is_variant_constructor(d->expr))
                step_into(node, *entry, {});
        }
        break;
    case ir::ExprKind::App: {
        const auto& app = *expr.as<ir::TavixApp>();
        explain_app(node, app.id, app.opcode.view(), app.args, skip);
        break;
    }
    case ir::ExprKind::Let: {
        const auto& let = *expr.as<ir::TavixLet>();
        const ir::OpDef& def = *let.opdef;
        node.op = "let";
        // The node for the definition is built by hand below, without a call to explain, so it is
        // counted here.
        ++nodes_used_;
        // The bound value is evaluated afresh here, not taken from an enclosing evaluation.
        evaluator::BindingCell* cell = nullptr;
        std::optional<EvalResult> saved;
        // If no cell exists for this definition, cell stays null and there is nothing to clear or
        // put back.
        if (auto it = interpreter_.binding_cells.find(def.id); it != interpreter_.binding_cells.end()) {
            cell = it->second.get();
            saved = std::exchange(cell->slot, std::nullopt);
        }
        const bool def_is_lambda = def.expr.kind() == ir::ExprKind::Lambda;
        Node def_node;
        def_node.id = def.id;
        def_node.skip = skip;
        // A let has three children in fixed order: the defined name with its value, the defining
        // expression, and the body. A lambda definition has no value of its own to show, so its
        // name node stays empty and only its shape follows.
        if (!def_is_lambda) set_outcome(def_node.v, def_node.e, eval(def.expr));
        node.c.push_back(std::move(def_node));
        node.c.push_back(def_is_lambda ? outline(def.expr) : explain(def.expr, skip));
        node.c.push_back(explain(*let.expr, skip));
        // The old contents return only after the body has been walked, so an enclosing evaluation
        // finds its cell as it left it.
        if (cell) cell->slot = std::move(saved);
        break;
    }
    default:
        break; // literals are leaves
    }
    return node;
}

// Follows the syntax only: nothing is evaluated, and names are not looked up or stepped into, so a
// recursive definition cannot make it run on. Every node starts out skipped; explain_match adjusts
// the mark of the top node.
Node Walker::outline(const TavixEx& expr) {
    ++nodes_used_;
    Node node;
    node.id = expr.id();
    node.skip = true;
    if (const auto* app = expr.as<ir::TavixApp>()) {
        for (const TavixEx& arg : app->args) node.c.push_back(outline(arg));
    } else if (const auto* lambda = expr.as<ir::TavixLambda>()) {
        node.c.push_back(outline(*lambda->expr));
    } else if (const auto* let = expr.as<ir::TavixLet>()) {
        Node def_node;
        def_node.id = let->opdef->id;
        def_node.skip = true;
        node.c.push_back(std::move(def_node));
        node.c.push_back(outline(let->opdef->expr));
        node.c.push_back(outline(*let->expr));
    }
    return node;
}

// Compiles on every call, under context_ when one is set. The caller must therefore have set the
// context and bound the parameters that expr reads beforehand.
EvalResult Walker::eval(const TavixEx& expr) {
    runtime::CompiledExpr compiled =
        context_ ? interpreter_.compile_under_context(*context_, [&] { return interpreter_.compile(expr); })
                 : interpreter_.compile(expr);
    return evaluator::call(compiled, env_);
}

void Walker::step_into(Node& node, const LookupDefinition& def, std::vector<Value> args) {
    const ir::OpDef* d = entry_opdef(def);
    if (!d) return;
    std::span<const ir::TavixLambdaParameter> params;
    const TavixEx* body = &d->expr;
    if (const auto* lambda = d->expr.as<ir::TavixLambda>()) {
        params = lambda->params;
        body = lambda->expr.get();
    }
    // A definition that is not a lambda has no parameters and so needs empty args. On a mismatch,
    // such as one argument for two parameters, the node is left without def and runs; bind alone
    // would silently use the shorter length.
    if (args.size() != params.size()) return;

    node.def = d->id;
    node.params.clear();
    for (const auto& p : params) node.params.push_back(p.id);

    Run run;
    run.b = intern_all(args);
    const LookupDefinition* outer = context_;
    // Any other definition keeps the outer context, so an operator called from the body of an
    // instance's definition is still compiled under that instance.
    if (imported_through_instance(def)) context_ = &def;
    // The slots must be read before bind overwrites them. When f(2) calls f(1), the inner run
    // binds 1 and then puts back 2 for the rest of the outer body.
    auto saved = saved_slots(params);
    bind(params, args);
    set_outcome(run.v, run.e, eval(*body));
    // The budget is checked only before entering a body, so the outcome above is recorded even
    // when it is spent, and the count can pass the limit: with a limit of 100 and 99 used, a plain
    // body of 20 nodes is still explained whole and leaves 119. This check also ends the descent
    // into recursive operators.
    if (nodes_used_ < budget_.nodes) run.n = explain(*body, node.skip);
    restore_slots(params, std::move(saved));
    context_ = outer;
    node.runs.push_back(std::move(run));
}

void Walker::bind(std::span<const ir::TavixLambdaParameter> params, std::span<const Value> values) {
    const std::size_t n = std::min(params.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) interpreter_.get_or_create_param(params[i])->slot = values[i];
}

std::vector<EvalResult> Walker::saved_slots(std::span<const ir::TavixLambdaParameter> params) {
    std::vector<EvalResult> saved;
    saved.reserve(params.size());
    for (const auto& p : params) saved.push_back(interpreter_.get_or_create_param(p)->slot);
    return saved;
}

void Walker::restore_slots(std::span<const ir::TavixLambdaParameter> params, std::vector<EvalResult> saved) {
    for (std::size_t i = 0; i < params.size() && i < saved.size(); ++i)
        interpreter_.get_or_create_param(params[i])->slot = std::move(saved[i]);
}

// Resolves a name defined as a lambda, or a lambda written in place. Everything else, including a
// variant constructor, gives none, and the callers then show the function without runs.
std::optional<Walker::Callee> Walker::callee(const TavixEx& function) const {
    if (function.kind() == ir::ExprKind::Name) {
        const LookupDefinition* entry = table_.find(function.id());
        const ir::OpDef* d = entry ? entry_opdef(*entry) : nullptr;
        const auto* lambda = d ? d->expr.as<ir::TavixLambda>() : nullptr;
        if (!lambda || is_variant_constructor(*lambda->expr)) return std::nullopt;
        return Callee{d->id, lambda->params, lambda->expr.get(), imported_through_instance(*entry) ? entry : context_};
    }
    if (const auto* lambda = function.as<ir::TavixLambda>())
        return Callee{std::nullopt, lambda->params, lambda->expr.get(), context_};
    return std::nullopt;
}

// The answer has three cases: none stands for an error, a value without an index or one that is
// not Boolean. Callers compare with == true or != false, so none never counts as either truth
// value.
std::optional<bool> Walker::truth(std::optional<std::uint64_t> index) const {
    if (!index || *index >= values_.list().size()) return std::nullopt;
    const ktf::value::Value& v = values_.list()[*index];
    if (!v.is(ktf::value::Kind::Bool)) return std::nullopt;
    return v.as_bool();
}

} // namespace tavix::engine::simulator
