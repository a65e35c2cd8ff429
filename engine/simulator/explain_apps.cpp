// Explanation of operator applications: calls of user-defined operators, the operators whose
// later arguments may not count, the operators that take a function, and variant matches.
#include "engine/simulator/explain.hpp"

#include "engine/runtime/collections.hpp"
#include "engine/runtime/kind.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/vector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace tavix::engine::simulator {

using ir::LookupDefinition;
using ir::TavixEx;
using runtime::EvalResult;
using runtime::Value;

namespace {

// Only too few arguments panic; further ones are accepted.
void require_args(std::string_view op, const std::vector<TavixEx>& args, std::size_t n) {
    if (args.size() < n) runtime::panic(fmt::format("{} takes {} arguments, got {}", op, n, args.size()));
}

bool is_fold(std::string_view op) {
    return op == "fold" || op == "foldl";
}

bool is_element_wise(std::string_view op) {
    return op == "map" || op == "mapBy" || op == "forall" || op == "exists" || op == "filter" || op == "select";
}

// An error or a value that is not Boolean is neither false here nor true in is_true, so such a run
// is not picked as a counterexample or a witness.
bool is_false(const EvalResult& r) {
    return r && r->is(runtime::Kind::Bool) && !r->bool_value();
}
bool is_true(const EvalResult& r) {
    return r && r->is(runtime::Kind::Bool) && r->bool_value();
}

} // namespace

void Walker::explain_app(Node& node, ir::IrId app_id, std::string_view op, const std::vector<TavixEx>& args,
                         bool skip) {
    node.op = std::string(op);
    // The lookup by id comes before the tests on op, so a user-defined operator is explained as a
    // call even if its name equals one of those below. A variant constructor falls through, and
    // its arguments are explained as plain operands.
    if (const LookupDefinition* entry = table_.find(app_id)) {
        if (const ir::OpDef* d = entry_opdef(*entry)) {
            const auto* lambda = d->expr.as<ir::TavixLambda>();
            if (!is_variant_constructor(lambda ? *lambda->expr : d->expr)) {
                explain_call(node, *entry, args, skip);
                return;
            }
        }
    }

    if (op == "or" || op == "and") {
        explain_short_circuit(node, op, args, skip);
    } else if (op == "implies") {
        require_args(op, args, 2);
        Node premise = explain(args[0], skip);
        // The conclusion counts only if the premise is known to be true. For a false or failed
        // premise it is still explained, but marked skipped.
        const bool counts = !skip && truth(premise.v) == true;
        node.c.push_back(std::move(premise));
        node.c.push_back(explain(args[1], !counts));
    } else if (op == "ite") {
        require_args(op, args, 3);
        Node condition = explain(args[0], skip);
        const std::optional<bool> t = truth(condition.v);
        node.c.push_back(std::move(condition));
        // With a true condition the first branch counts and the second is skipped, and the reverse
        // with a false one. If the condition has no truth value, t differs from both and neither
        // branch counts.
        node.c.push_back(explain(args[1], skip || t != true));
        node.c.push_back(explain(args[2], skip || t != false));
    } else if (op == "matchVariant") {
        explain_match(node, args, skip);
    } else if (is_element_wise(op) || is_fold(op) || op == "foldr") {
        explain_iterations(node, op, args, skip);
    } else {
        for (const TavixEx& arg : args) node.c.push_back(explain(arg, skip));
    }
}

void Walker::explain_call(Node& node, const LookupDefinition& def, const std::vector<TavixEx>& args, bool skip) {
    for (const TavixEx& arg : args) node.c.push_back(explain(arg, skip));
    std::vector<Value> values;
    values.reserve(args.size());
    // The arguments are evaluated again because their nodes hold only indices, and a value such as
    // an infinite set has none although it can be passed.
    for (const TavixEx& arg : args) {
        EvalResult r = eval(arg);
        if (!r) return; // the argument's own node shows the error; there is no call to show
        values.push_back(std::move(*r));
    }
    step_into(node, def, std::move(values));
}

void Walker::explain_short_circuit(Node& node, std::string_view op, const std::vector<TavixEx>& args, bool skip) {
    // The value that settles the result is true for "or" and false for "and". For "and" over TRUE,
    // FALSE, x the first two count and x is skipped: the flag is raised after the deciding
    // argument has been explained and stays up. An error stops the counting in the same way.
    const bool decisive = op == "or";
    bool flag = skip;
    for (const TavixEx& arg : args) {
        Node child = explain(arg, flag);
        if (child.e || truth(child.v) == decisive) flag = true;
        node.c.push_back(std::move(child));
    }
}

void Walker::explain_iterations(Node& node, std::string_view op, const std::vector<TavixEx>& args, bool skip) {
    if (args.empty()) runtime::panic("a higher-order operator has operands");
    if (args.size() == 1) runtime::panic("a higher-order operator takes a function");
    const TavixEx& function = args.back();
    // The function is the last operand; those before it, the collection and for folds the initial
    // value, are explained as ordinary children.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) node.c.push_back(explain(args[i], skip));

    std::optional<Callee> f = callee(function);
    if (!f) {
        node.c.push_back(explain(function, skip));
        return;
    }
    // This node is built without explain, so it is counted by hand.
    ++nodes_used_;
    Node fn;
    fn.id = function.id();
    fn.def = f->def;
    for (const auto& p : f->params) fn.params.push_back(p.id);
    fn.skip = skip;

    std::vector<Value> elements;
    // If the collection fails, elements stays empty and the function's node has no runs; the error
    // is shown at the collection's own node.
    if (EvalResult collection = eval(args[0])) {
        if (runtime::is_set_form(collection->kind())) {
            if (auto set = collection->as_set())
                for (const Value& e : *set) elements.push_back(e);
        } else {
            const auto& items = collection->as_list(); // "Expected list, got {}" for any other kind
            elements.assign(items.begin(), items.end());
        }
    }
    // With 12 elements and a limit of 10, more is 2 and unfold visits 10 elements.
    if (elements.size() > budget_.elements) fn.more = elements.size() - budget_.elements;

    std::vector<Unfolded> unfolded = unfold(op, *f, elements, args);

    // The runs that tell most are explained in detail: for a false "forall" the elements
    // that falsify it, for a true "exists" those that witness it; otherwise the first ones.
    const std::optional<bool> own = truth(node.v);
    auto interesting = [&](std::size_t k) {
        if (op == "forall" && own == false) return is_false(unfolded[k].result);
        if (op == "exists" && own == true) return is_true(unfolded[k].result);
        return true;
    };
    // For a false "forall" with results T, F, T, F, the order 0, 1, 2, 3 becomes 1, 3, 0, 2. A
    // limit of two runs then chooses 1 and 3, and a limit of three adds 0. The partition must be
    // stable so that earlier elements win within each group.
    std::vector<std::size_t> order(unfolded.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_partition(order.begin(), order.end(), interesting);
    std::vector<bool> chosen(unfolded.size(), false);
    for (std::size_t i = 0; i < order.size() && i < budget_.runs; ++i) chosen[order[i]] = true;

    // Going by k rather than by order lists the runs in the order they were unfolded. The budget
    // is read anew each time because run() uses up nodes; once it is spent, even chosen elements
    // get the short form with the result already at hand.
    for (std::size_t k = 0; k < unfolded.size(); ++k) {
        if (chosen[k] && nodes_used_ < budget_.nodes) {
            fn.runs.push_back(run(*f, unfolded[k].bound, skip));
            continue;
        }
        Run r;
        r.b = intern_all(unfolded[k].bound);
        set_outcome(r.v, r.e, unfolded[k].result);
        fn.runs.push_back(std::move(r));
    }
    node.c.push_back(std::move(fn));
}

std::vector<Walker::Unfolded> Walker::unfold(std::string_view op, const Callee& f, const std::vector<Value>& elements,
                                             const std::vector<TavixEx>& args) {
    const bool left_fold = is_fold(op);
    const bool right_fold = op == "foldr";
    std::optional<Value> acc;
    if (left_fold || right_fold) {
        // The initial value stands between the collection and the function.
        if (args.size() >= 3)
            if (EvalResult init = eval(args[1])) acc = std::move(*init);
        // A fold without an initial value has no first step, so there are no runs; an error in it
        // shows at its own node.
        if (!acc) return {};
    }

    std::vector<Unfolded> out;
    const std::size_t n = std::min(elements.size(), budget_.elements);
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        // "foldr" starts at the far end: with 5 elements and a limit of 3 it visits indices 4, 3
        // and 2.
        const Value& element = right_fold ? elements[elements.size() - 1 - k] : elements[k];
        std::vector<Value> bound;
        // The accumulator is the first parameter in a left fold and the second in "foldr". Adding
        // up 1, 2 from 0 with "foldl" binds (0, 1), giving 1, and then (1, 2), giving 3.
        if (left_fold)
            bound = {*acc, element};
        else if (right_fold)
            bound = {element, *acc};
        else
            bound = {element};

        const LookupDefinition* outer = std::exchange(context_, f.context);
        auto saved = saved_slots(f.params);
        bind(f.params, bound);
        EvalResult result = eval(*f.body);
        restore_slots(f.params, std::move(saved));
        context_ = outer;

        // Noted before result is moved into the list, as it is needed again after that.
        const bool failed = !result;
        if (!failed && (left_fold || right_fold)) acc = *result;
        out.push_back(Unfolded{std::move(bound), std::move(result)});
        // A failed step leaves a fold no accumulator to go on with, so the failure is its last
        // entry. The other operators treat elements independently and carry on.
        if (failed && (left_fold || right_fold)) break;
    }
    return out;
}

// The values are bound again because unfold has already restored the slots. They must stay bound
// until explain returns, since it evaluates each subexpression of the body by itself.
Run Walker::run(const Callee& f, const std::vector<Value>& bound, bool skip) {
    Run r;
    r.b = intern_all(bound);
    const LookupDefinition* outer = std::exchange(context_, f.context);
    auto saved = saved_slots(f.params);
    bind(f.params, bound);
    set_outcome(r.v, r.e, eval(*f.body));
    if (nodes_used_ < budget_.nodes) r.n = explain(*f.body, skip);
    restore_slots(f.params, std::move(saved));
    context_ = outer;
    return r;
}

void Walker::explain_match(Node& node, const std::vector<TavixEx>& args, bool skip) {
    require_args("matchVariant", args, 1);
    std::optional<std::pair<ir::Name, Value>> variant;
    // The tag and payload are copied out because matched ends with this block, while the arms
    // below still need both.
    if (EvalResult matched = eval(args[0])) {
        const runtime::VariantPayload& p = matched->as_variant(); // "Expected variant"
        variant.emplace(p.tag, p.payload);
    }
    node.c.push_back(explain(args[0], skip));

    bool taken_before = false;
    // Labels and handlers alternate after the matched value: five arguments give pairs at 1 and 3.
    // A last label without a handler is not visited.
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        const auto* label = args[i].as<ir::TavixStr>();
        if (!label) continue;
        const TavixEx& handler = args[i + 1];
        // The first fitting arm wins and "_" fits every tag. For tag "Some" and labels "None",
        // "Some", "_" only the second is taken. If the matched expression failed, variant is empty
        // and no arm is taken.
        const bool taken =
            !taken_before && variant && (label->value.view() == variant->first.view() || label->value.view() == "_");
        taken_before = taken_before || taken;

        Node label_node;
        label_node.id = label->id;
        label_node.skip = skip || !taken;
        node.c.push_back(std::move(label_node));

        if (taken) {
            if (std::optional<Callee> f = callee(handler)) {
                ++nodes_used_;
                Node h;
                h.id = handler.id();
                h.def = f->def;
                for (const auto& p : f->params) h.params.push_back(p.id);
                h.skip = skip;
                // The payload is bound as the handler's single argument.
                h.runs.push_back(run(*f, {variant->second}, skip));
                node.c.push_back(std::move(h));
                continue;
            }
        }
        Node shape = outline(handler);
        // Reached for arms not taken and for a taken handler that callee cannot resolve. Only the
        // top node's mark is set here; the nodes below stay skipped as outline left them.
        shape.skip = skip || !taken;
        node.c.push_back(std::move(shape));
    }
}

} // namespace tavix::engine::simulator
