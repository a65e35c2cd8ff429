// Folds: `fold` of a two-parameter lambda over a small range or a concrete set and `foldl` over
// a list, the accumulator and each element put into the lambda's registers.
#include "engine/evaluator/fused.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

namespace {

// `fold(set, init, (acc, x) => body)` over a small range, or over a concrete set with the
// switch `small_domains`: each element goes with the accumulator into the lambda's two
// registers and the body is called directly, in the set's order, as the operator calls the
// lambda; any other set goes to the operator. `foldl(list, init, (acc, x) => body)` the same
// over a list's elements in order (the same switch); anything but a list goes to the
// operator.
struct FoldWalk {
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
        for (const Value& e : elements) {
            put(*acc_param, std::move(acc));
            put(*element_param, e);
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
    return make_compiled(FoldWalk{args_[0], args_[1], args_[2], std::move(acc), std::move(element), std::move(body),
                                  fn_, std::make_shared<RangeOrder>(), runtime::fast_paths().small_domains, list,
                                  runtime::fast_paths().run_walks});
}

} // namespace tavix::engine::evaluator::fused
