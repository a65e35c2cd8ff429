// Replay's picks of a binding: the pick the replay guide pins, checked against the set, and the
// picker's bounded search where the guide pins none.
#include "engine/evaluator/nondet_internal.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace tavix::engine::evaluator {

// An error or an undecided answer from the membership test is not returned: resolve_pick gets a
// try at the pin unless the test said yes. The definite no only decides which statistic is
// recorded.
EvalResult detail::pinned(Env& env, ReplayGuidance& guide, const Value& set, const Value& pin, const CompiledExpr& body,
                          BindingCell& cell, const Name& name) {
    std::optional<Value> bound;
    auto member = set.try_contains(pin);
    const bool definite_no = member && member->has_value() && !**member;
    if (member && member->has_value() && **member) bound = pin;
    if (!bound) bound = resolve_pick(pin, set);
    if (!bound) {
        if (definite_no)
            guide.stats.record_rejected_in(name.view(), describe_pick_domain(set));
        else
            guide.stats.record_unsupported(name.view());
        return Value::boolean(false);
    }
    guide.stats.record_pinned(name.view());
    CellScope scope(cell);
    scope.bind(std::move(*bound));
    EvalResult result = call(body, env);
    // Taken before the scope puts back the cell's earlier content, so the pick is recorded whether
    // the body gave true, false or an error.
    track(env, name, scope.take());
    return result;
}

EvalResult detail::searched(Env& env, ReplayGuidance& guide, const Value& set, const CompiledExpr& body,
                            BindingCell& cell, const Name& name) {
    GuidanceStats& stats = guide.stats;
    stats.record_missing_pick(name.view());
    auto picked = env.picker.pick(set);
    if (!picked) return std::unexpected(std::move(picked).error());
    if (!*picked) return Value::boolean(false);
    std::optional<Selection> selection = std::move(*picked);
    // Checked after the pick, so a failing or empty set is answered first, with no budget overrun
    // recorded.
    if (guide.per_pick_budget == 0) {
        stats.record_missing_pick_budget_exceeded(name.view());
        return Value::boolean(false);
    }

    CellScope scope(cell);
    std::uint64_t tried = 0;
    while (true) {
        // The count lives in the guide's statistics, not in this call, so searches sharing a guide
        // draw on one step budget.
        if (stats.explored >= guide.step_budget) {
            stats.step_budget_exceeded = true;
            return Value::boolean(false);
        }
        ++stats.explored;
        EvalResult element = set.at_indexes(selection->indexes());
        if (!element) return element;
        scope.bind(std::move(*element));
        EvalResult result = call(body, env);
        ++tried;
        // An error ends the search just as a true result does; only a Boolean false moves on.
        if (!is_false(result)) {
            track(env, name, scope.take());
            return result;
        }
        selection = env.picker.retry(std::move(*selection));
        if (!selection) {
            track(env, name, scope.take());
            return Value::boolean(false);
        }
        // Comes after the retry, so running out of candidates exactly at the budget is no overrun.
        // With a budget of 3, three false candidates and nothing left give a plain false; a fourth
        // candidate gets the overrun recorded.
        if (tried >= guide.per_pick_budget) {
            stats.record_missing_pick_budget_exceeded(name.view());
            return Value::boolean(false);
        }
    }
}

} // namespace tavix::engine::evaluator
