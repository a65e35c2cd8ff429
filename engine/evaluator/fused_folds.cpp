// Folds: `fold` of a two-parameter lambda over a small range or a concrete set and `foldl` over
// a list, the accumulator and each element put into the lambda's registers; a greatest or
// least of a flat row's slots folded from the row's words.
#include "engine/evaluator/fused.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

// A fold's body `ite(cmp(acc, x[e]), acc, x[e])` (the operands of the comparison either way round,
// the branches either way round), `cmp` an integer order, `acc` the accumulator, `x` a variable
// that may be flat and `e` the element: the greatest or the least of the row's slots at the
// elements, folded from the row's words while each is an inline integer.
struct FoldExtreme {
    Comparison c;
    bool then_a;   // the then branch is the comparison's left operand
    bool acc_is_a; // the accumulator is the comparison's left operand
    IrId then_id;
    IrId else_id;
    VariableRegisterRef row;
    bool by_index;

    [[gnu::always_inline]] bool holds(std::int64_t l, std::int64_t r) const noexcept {
        return c == Comparison::Lt ? l < r : c == Comparison::Lte ? l <= r : c == Comparison::Gt ? l > r : l >= r;
    }
    // The elements from `it` on, while each is an inline integer key whose slot holds an inline
    // integer, folded into `acc` (an inline integer) as the body folds them, each branch
    // recorded as the `ite` records it: `it` left at the first element not folded, `last` at the
    // last one folded and `before` holding the accumulator it was folded into. Neither the
    // comparison of two inline integers nor either branch can fail, and the body writes nothing
    // else.
    template <typename It>
    [[gnu::always_inline]] void fold_slots(Env& env, It& it, const It& end, std::int64_t& acc, std::int64_t& before,
                                           const Value*& last) const {
        if (!row->flat_live) return;
        const FlatShape& shape = *row->flat->shape;
        if (shape.is_map == by_index) return;
        const Value* words = row->words.data();
        Storage& s = *env.storage;
        for (; it != end; ++it) {
            const Value& e = *it;
            if (!e.is_inline() || e.kind() != runtime::Kind::Int) return;
            const int slot = shape.slot_of_integer(e.int_value());
            if (slot < 0) return;
            const Value& w = words[slot];
            if (!w.is_inline() || w.kind() != runtime::Kind::Int) return;
            const std::int64_t v = w.int_value();
            const std::int64_t l = acc_is_a ? acc : v;
            const std::int64_t r = acc_is_a ? v : acc;
            const bool h = holds(l, r);
            if (s.collects_metadata()) [[unlikely]]
                s.branch_ids.push_back(h ? then_id : else_id);
            before = acc;
            acc = h == then_a ? l : r;
            last = &e;
        }
    }
};

namespace {

// `fold(set, init, (acc, x) => body)` over a small range, or over a concrete set with the
// switch `small_domains`: each element goes with the accumulator into the lambda's two
// registers and the body is called directly, in the set's order, as the operator calls the
// lambda; any other set goes to the operator. `foldl(list, init, (acc, x) => body)` the same
// over a list's elements in order (the same switch); anything but a list goes to the
// operator.
template <bool Extreme> struct FoldWalk {
    CompiledExpr set;
    CompiledExpr init;
    CompiledExpr lambda;
    RegisterRef acc_param;
    RegisterRef element_param;
    CompiledExpr body;
    EagerOpFn fn;
    std::shared_ptr<RangeOrder> order;
    bool sets;
    bool list = false; // foldl
    bool runs = false; // a set of one run is walked as its array (the switch `run_walks`)
    std::shared_ptr<const FoldExtreme> extreme = nullptr; // with Extreme

    // The operator on the set, the initial value and the lambda.
    [[gnu::noinline]] EvalResult general(Env& env, Value s, Value start) const {
        EvalResult f = call(lambda, env);
        if (!f) return f;
        detail::ArgumentVector buffer(3);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(s));
        values.push_back(std::move(start));
        values.push_back(std::move(*f));
        return fn(env, std::move(values));
    }

    template <typename Elements> EvalResult walked(Env& env, const Elements& elements, Value acc) const {
        TAVIX_PATH_SERVED(folds);
        if constexpr (Extreme) return walked_to_extreme(env, elements, std::move(acc));
        for (const Value& e : elements) {
            put(*acc_param, std::move(acc));
            put(*element_param, e);
            EvalResult next = call(body, env);
            if (!next) return next;
            acc = std::move(*next);
        }
        return acc;
    }

    // With `extreme`: the elements folded from the row's words while they can be, the rest by
    // the body. Apart from `walked`, which the other folds inline.
    template <typename Elements>
    [[gnu::noinline]] EvalResult walked_to_extreme(Env& env, const Elements& elements, Value acc) const {
        auto it = elements.begin();
        const auto end = elements.end();
        if (it != end && acc.is_inline() && acc.kind() == runtime::Kind::Int) {
            std::int64_t folded = acc.int_value();
            std::int64_t before = folded;
            const Value* last = nullptr;
            extreme->fold_slots(env, it, end, folded, before, last);
            if (last != nullptr) {
                // The registers as the calls leave them: the last folded element and the
                // accumulator it was folded into.
                put(*acc_param, Value::integer(before));
                put(*element_param, *last);
                acc = Value::integer(folded);
            }
        }
        for (; it != end; ++it) {
            put(*acc_param, std::move(acc));
            put(*element_param, *it);
            EvalResult next = call(body, env);
            if (!next) return next;
            acc = std::move(*next);
        }
        return acc;
    }

    EvalResult operator()(Env& env) const {
        EvalResult s = call(set, env);
        if (!s) return s;
        EvalResult start = call(init, env);
        if (!start) return start;
        if (list) {
            if (!s->is(runtime::Kind::List)) return general(env, std::move(*s), std::move(*start));
            // Held for the walk: the body may change the register the list came from.
            const Value held = std::move(*s);
            return walked(env, held.items(), std::move(*start));
        }
        if (sets && s->is(runtime::Kind::Set)) {
            // Held for the walk, which visits the set's own elements in its order.
            const Value held = std::move(*s);
            return with_elements(held.elements(), runs,
                                 [&](const auto& elements) { return walked(env, elements, std::move(*start)); });
        }
        if (s->kind() != runtime::Kind::Interval || !small_range(s->low(), s->high()))
            return general(env, std::move(*s), std::move(*start));
        if (order->low != s->low() || order->high != s->high()) {
            // Expanding a range cannot fail.
            runtime::Outcome<runtime::ValueSet> all = s->as_set();
            order->elements = std::make_shared<const std::vector<Value>>(all->begin(), all->end());
            order->low = s->low();
            order->high = s->high();
        }
        // Held for the walk: the body may come back to this closure with another range.
        const std::shared_ptr<const std::vector<Value>> elements = order->elements;
        return walked(env, ValueRun::of(*elements), std::move(*start));
    }
};

} // namespace

std::optional<CompiledExpr> FusedCompiler::folded(bool list) {
    const auto* lambda = app_.args[2].as<ir::TavixLambda>();
    if (lambda == nullptr || lambda->params.size() != 2 || !unswitched(app_.args[2])) return std::nullopt;
    RegisterRef acc = in_.get_or_create_param(lambda->params[0]);
    RegisterRef element = in_.get_or_create_param(lambda->params[1]);
    CompiledExpr body = in_.compile(*lambda->expr);
    std::shared_ptr<const FoldExtreme> extreme = fold_extreme(*lambda->expr, acc.get(), element.get());
    if (extreme != nullptr)
        return make_compiled(FoldWalk<true>{args_[0], args_[1], args_[2], std::move(acc), std::move(element),
                                            std::move(body), fn_, std::make_shared<RangeOrder>(),
                                            runtime::fast_paths().small_domains, list, runtime::fast_paths().run_walks,
                                            std::move(extreme)});
    return make_compiled(FoldWalk<false>{args_[0], args_[1], args_[2], std::move(acc), std::move(element),
                                         std::move(body), fn_, std::make_shared<RangeOrder>(),
                                         runtime::fast_paths().small_domains, list, runtime::fast_paths().run_walks});
}

// `body` as the greatest or the least of the accumulator and a flat row's slot at the element,
// or null. `acc`, `element`: the lambda's registers.
std::shared_ptr<const FoldExtreme> FusedCompiler::fold_extreme(const TavixEx& body, const Register* acc,
                                                               const Register* element) {
    const TavixApp* ite = plain_app(body, "ite", 3);
    if (ite == nullptr || !unswitched(ite->args[0])) return nullptr;
    const TavixApp* cond = ite->args[0].as<TavixApp>();
    if (cond == nullptr || cond->args.size() != 2 || in_.table.find(cond->id) != nullptr) return nullptr;
    const std::optional<Comparison> c = comparison_of(cond->opcode.view());
    if (!c || *c == Comparison::Eq || *c == Comparison::Neq) return nullptr;
    const TavixEx& x = cond->args[0];
    const TavixEx& y = cond->args[1];
    bool then_a;
    if (same_read(ite->args[1], x) && same_read(ite->args[2], y))
        then_a = true;
    else if (same_read(ite->args[1], y) && same_read(ite->args[2], x))
        then_a = false;
    else
        return nullptr;
    const auto is_acc = [&](const TavixEx& e) {
        const Operand o = operand(e);
        return o.from == Operand::From::Parameter && o.parameter.get() == acc;
    };
    const auto slot_at_element = [&](const TavixEx& e) -> std::optional<ElementRead> {
        std::optional<ElementRead> read = element_read(e);
        if (!read || read->flat_reg == nullptr || read->one_based || read->key.from != Operand::From::Parameter ||
            read->key.parameter.get() != element)
            return std::nullopt;
        return read;
    };
    bool acc_is_a = false;
    std::optional<ElementRead> read;
    if (is_acc(x) && (read = slot_at_element(y)))
        acc_is_a = true;
    else if (is_acc(y))
        read = slot_at_element(x);
    if (!read) return nullptr;
    return std::make_shared<const FoldExtreme>(
        FoldExtreme{*c, then_a, acc_is_a, ite->args[1].id(), ite->args[2].id(), read->flat_reg, read->by_index});
}

// Whether `e` and `f` read the same: one name, or an element read `get` or `nth` of the same
// names and integer literals (their ids apart), none of them a site.
bool FusedCompiler::same_read(const TavixEx& e, const TavixEx& f) const {
    if (!unswitched(e) || !unswitched(f)) return false;
    if (const auto* n = e.as<ir::TavixName>()) {
        const auto* m = f.as<ir::TavixName>();
        return m != nullptr && m->name == n->name;
    }
    if (const auto* i = e.as<ir::TavixInt>()) {
        const auto* j = f.as<ir::TavixInt>();
        return j != nullptr && j->value == i->value;
    }
    const TavixApp* r = e.as<TavixApp>();
    const TavixApp* t = f.as<TavixApp>();
    if (r == nullptr || t == nullptr || r->opcode != t->opcode || r->args.size() != 2 || t->args.size() != 2 ||
        (r->opcode.view() != "get" && r->opcode.view() != "nth") || in_.table.find(r->id) != nullptr ||
        in_.table.find(t->id) != nullptr)
        return false;
    for (std::size_t k = 0; k < 2; ++k)
        if (r->args[k].as<TavixApp>() != nullptr || !same_read(r->args[k], t->args[k])) return false;
    return true;
}

} // namespace tavix::engine::evaluator::fused
