// Nondeterministic choice: bindings of `oneOf(set)` and the choice among actions, with the
// picker answering, retries on a false body, roll-back between alternatives, the pick
// recorded in the step metadata, and the pinned and searched picks of oracle replay.
#include "engine/evaluator/nondet_choice.hpp"

#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/guidance.hpp"
#include "engine/evaluator/hooks.hpp"
#include "engine/runtime/fast_paths.hpp"
#include "engine/runtime/panic.hpp"

#include <algorithm>
#include <utility>

namespace tavix::engine::evaluator {
namespace {

bool is_false(const EvalResult& r) {
    return r && r->is(runtime::Kind::Bool) && !r->bool_value();
}

// The binding's cell holds the candidate while the body runs. A recursive evaluation of the
// same binding (an operator that calls itself inside its scope) must find the enclosing
// candidate again when it returns, so the content on entry is put back on exit.
class CellScope {
public:
    explicit CellScope(BindingCell& cell) : cell_(cell), saved_(std::exchange(cell.slot, std::nullopt)) {}
    CellScope(const CellScope&) = delete;
    CellScope& operator=(const CellScope&) = delete;
    ~CellScope() { cell_.slot = std::move(saved_); }

    [[gnu::always_inline]] void bind(Value v) {
        // Usually the previous candidate is there: its value is replaced in place.
        if (cell_.slot && *cell_.slot)
            **cell_.slot = std::move(v);
        else
            cell_.slot.emplace(std::move(v));
    }
    // Empties the cell and gives the value it held, if any.
    std::optional<Value> take() {
        std::optional<EvalResult> held = std::exchange(cell_.slot, std::nullopt);
        if (held && *held) return std::move(**held);
        return std::nullopt;
    }

private:
    BindingCell& cell_;
    std::optional<EvalResult> saved_;
};

// Puts the element of the set at a candidate position into the cell: a plain position (what
// the backtracking picker hands out nearly always) or any index. False, with the error in
// `failed`, when there is no element.
bool bind_element(CellScope& scope, EvalResult element, EvalResult& failed) {
    if (!element) {
        failed = std::move(element);
        return false;
    }
    scope.bind(std::move(*element));
    return true;
}
bool bind_candidate(CellScope& scope, const Value& set, nondet::PlainPosition at, EvalResult& failed) {
    // An integer range (`to`) has its element at hand, as `at_indexes` computes it.
    if (set.is(runtime::Kind::Interval)) {
        scope.bind(Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(set.low()) + at.index)));
        return true;
    }
    return bind_element(scope, set.at_position(at.index), failed);
}
bool bind_candidate(CellScope& scope, const Value& set, const Indexes& at, EvalResult& failed) {
    return bind_element(scope, set.at_indexes(at), failed);
}
std::size_t alternative_at(nondet::PlainPosition at, std::size_t size) {
    if (at.index < size) [[likely]]
        return static_cast<std::size_t>(at.index);
    return nondet::list_position(at.index, size); // the fault's panic
}
std::size_t alternative_at(const Indexes& at, std::size_t size) {
    return nondet::list_position(at, size);
}

// Picks a first selection of `domain`, then retries while `attempt` (given the selection's
// position, a `nondet::PlainPosition` or an `Indexes`) asks for another one. An error of the
// domain's bounds comes back; otherwise whether there was a first selection. With
// `positions`, the backtracking picker (the model checker's) is asked directly, for its
// choice point only: the same answers without a selection per try.
template <typename Attempt>
[[nodiscard]] Outcome<bool> pick_until(Env& env, nondet::Domain domain, bool positions, Attempt&& attempt) {
    if (nondet::BacktrackingPicker* direct = positions ? env.picker.as_backtracking() : nullptr) {
        auto picked = direct->pick_point(domain);
        if (!picked) return std::unexpected(std::move(picked).error());
        if (!*picked) return false;
        const std::size_t point = **picked;
        Indexes tried; // a position that is not plain, while it is tried
        while (true) {
            const std::optional<nondet::PlainPosition> plain = direct->plain(point);
            if (plain) {
                if (!attempt(*plain)) break;
            } else {
                tried = direct->indexes(point);
                if (!attempt(std::as_const(tried))) break;
            }
            // The attempt may have put another picker in place; it answers as it would have.
            direct = env.picker.as_backtracking();
            if (direct == nullptr) {
                if (plain) tried = Indexes::normal(plain->index, plain->bound);
                std::optional<Selection> next =
                    env.picker.retry(Selection(nondet::BacktrackingSelection{std::move(tried), point}));
                while (next && attempt(std::as_const(next->indexes()))) next = env.picker.retry(std::move(*next));
                return true;
            }
            if (!direct->advance(point)) break;
        }
        return true;
    }
    auto picked = env.picker.pick(domain);
    if (!picked) return std::unexpected(std::move(picked).error());
    if (!*picked) return false;
    std::optional<Selection> selection = std::move(*picked);
    while (attempt(std::as_const(selection->indexes()))) {
        selection = env.picker.retry(std::move(*selection));
        if (!selection) break;
    }
    return true;
}

void track(Env& env, const Name& name, std::optional<Value> picked) {
    if (picked) env.storage->track_nondet(name, std::move(*picked));
}

[[nodiscard]] EvalResult unguided(Env& env, const Value& set, const CompiledExpr& body, BindingCell& cell,
                                  const Name& name, bool positions) {
    std::optional<CellScope> scope;
    EvalResult result = Value::boolean(false);
    bool element_failed = false;
    auto picked = pick_until(env, set, positions, [&](const auto& at) {
        if (!scope) scope.emplace(cell);
        if (!bind_candidate(*scope, set, at, result)) {
            element_failed = true;
            return false;
        }
        EvalResult r = call(body, env);
        // A false result is kept as the initial false: only the last one is given back.
        if (is_false(r)) return true;
        result = std::move(r);
        return false;
    });
    if (!picked) return std::unexpected(std::move(picked).error());
    if (!*picked) return Value::boolean(false);
    if (element_failed) return result;
    // Picks are only recorded while metadata is collected; the scope empties the cell anyway.
    if (env.storage->collects_metadata()) track(env, name, scope->take());
    return result;
}

[[nodiscard]] EvalResult pinned(Env& env, ReplayGuidance& guide, const Value& set, const Value& pin,
                                const CompiledExpr& body, BindingCell& cell, const Name& name) {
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
    track(env, name, scope.take());
    return result;
}

[[nodiscard]] EvalResult searched(Env& env, ReplayGuidance& guide, const Value& set, const CompiledExpr& body,
                                  BindingCell& cell, const Name& name) {
    GuidanceStats& stats = guide.stats;
    stats.record_missing_pick(name.view());
    auto picked = env.picker.pick(set);
    if (!picked) return std::unexpected(std::move(picked).error());
    if (!*picked) return Value::boolean(false);
    std::optional<Selection> selection = std::move(*picked);
    if (guide.per_pick_budget == 0) {
        stats.record_missing_pick_budget_exceeded(name.view());
        return Value::boolean(false);
    }

    CellScope scope(cell);
    std::uint64_t tried = 0;
    while (true) {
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
        if (!is_false(result)) {
            track(env, name, scope.take());
            return result;
        }
        selection = env.picker.retry(std::move(*selection));
        if (!selection) {
            track(env, name, scope.take());
            return Value::boolean(false);
        }
        if (tried >= guide.per_pick_budget) {
            stats.record_missing_pick_budget_exceeded(name.view());
            return Value::boolean(false);
        }
    }
}

// Puts the interpreter's compile cache back however the compilation ends.
class CacheSwap {
public:
    CacheSwap(Interpreter& interpreter, CompileCacheRef replacement)
        : interpreter_(interpreter), saved_(std::exchange(interpreter.compile_cache, std::move(replacement))) {}
    CacheSwap(const CacheSwap&) = delete;
    CacheSwap& operator=(const CacheSwap&) = delete;
    ~CacheSwap() { interpreter_.compile_cache = std::move(saved_); }

private:
    Interpreter& interpreter_;
    CompileCacheRef saved_;
};

// The choice's loop; a false alternative is rolled back with `snapshot`, or by itself where
// it is null.
[[nodiscard]] EvalResult choose(Env& env, const std::vector<CompiledExpr>& alternatives,
                                const std::vector<std::optional<Name>>* names, bool positions,
                                const Snapshot* snapshot) {
    EvalResult out; // the one result object, returned in place
    Truth found = Truth::False;
    auto picked = pick_until(env, alternatives, positions, [&](const auto& at) {
        if (env.storage->collects_metadata()) env.storage->clear_metadata();
        const std::size_t i = alternative_at(at, alternatives.size());
        const ReplayGuidance* guide = env.replay_guide.get();
        const bool pruned = names != nullptr && guide != nullptr && (*names)[i].has_value() &&
                            guide->allowed_actions.has_value() && !guide->allows((*names)[i]->view());
        if (pruned) {
            ++env.replay_guide->stats.pruned;
        } else {
            env.guide_armed = guide != nullptr;
            Truth t = evaluate_truth(alternatives[i], env, out);
            env.guide_armed = false;
            if (t == Truth::Other) {
                if (!out) {
                    found = t;
                    return false;
                }
                t = truth_of_value(*out);
            }
            if (t == Truth::True) {
                found = t;
                return false;
            }
        }
        if (snapshot != nullptr) env.storage->restore(*snapshot);
        return true;
    });
    if (!picked) return std::unexpected(std::move(picked).error());
    if (found != Truth::Other) *out = Value::boolean(found == Truth::True);
    return out;
}

[[gnu::noinline]] EvalResult choose_with_snapshot(Env& env, const std::vector<CompiledExpr>& alternatives,
                                                  const std::vector<std::optional<Name>>* names, bool positions) {
    const Snapshot snapshot = env.storage->take_snapshot();
    return choose(env, alternatives, names, positions, &snapshot);
}

} // namespace

EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                         const std::vector<std::optional<Name>>* names) {
    return choose_action(env, alternatives, names, runtime::fast_paths().picker_positions);
}

EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                         const std::vector<std::optional<Name>>* names, bool positions) {
    return choose_action(env, alternatives, names, positions, false);
}

EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                         const std::vector<std::optional<Name>>* names, bool positions, bool undone) {
    // Alternatives that put back what they wrote leave nothing to restore but the step
    // metadata, which a snapshot keeps only while it is collected.
    if (undone && !env.storage->collects_metadata()) return choose(env, alternatives, names, positions, nullptr);
    return choose_with_snapshot(env, alternatives, names, positions);
}

CompiledExpr eval_nondet_one_of(CompiledExpr set, CompiledExpr body, BindingCellRef cell, Name name) {
    // False when every candidate was: each put back what it wrote where the body does.
    const bool undone = set->writes() != Writes::Anything && body->rolls_back();
    CompiledExpr f =
        make_compiled([set = std::move(set), body = std::move(body), cell = std::move(cell), name = std::move(name),
                       positions = runtime::fast_paths().picker_positions](Env& env) -> EvalResult {
            EvalResult domain = call(set, env);
            if (!domain) return domain;
            if (!env.replay_guide) return unguided(env, *domain, body, *cell, name, positions);
            // Held for the whole evaluation: a body may replace the environment's guide.
            std::shared_ptr<ReplayGuidance> guide = env.replay_guide;
            if (const Value* pin = guide->pin(name.view())) {
                const Value logged = *pin;
                return pinned(env, *guide, *domain, logged, body, *cell, name);
            }
            return searched(env, *guide, *domain, body, *cell, name);
        });
    return rolling_back(std::move(f), undone);
}

CompiledExpr Interpreter::compile_scoped_bindings_action_any(const std::vector<LetBinding>& bindings,
                                                             const std::vector<TavixEx>& alternatives) {
    std::vector<CompiledExpr> compiled;
    std::vector<std::optional<Name>> names;
    compiled.reserve(alternatives.size());
    names.reserve(alternatives.size());
    {
        // Every alternative gets compiled bindings of its own, so each re-picks what it uses.
        CacheSwap swap(*this, compile_cache);
        for (const TavixEx& alternative : alternatives) {
            names.push_back(action_name_for_replay_arg(alternative));

            IdSet needed;
            collect_def_refs(alternative, table, needed);
            std::vector<bool> taken(bindings.size(), false);
            for (bool grew = true; grew;) {
                grew = false;
                for (std::size_t i = 0; i < bindings.size(); ++i) {
                    if (taken[i] || !needed.contains(bindings[i].opdef.id)) continue;
                    taken[i] = true;
                    grew = true;
                    collect_def_refs(bindings[i].opdef.expr, table, needed);
                }
            }

            TavixEx rebuilt = alternative;
            for (std::size_t i = bindings.size(); i-- > 0;) {
                if (!taken[i]) continue;
                rebuilt = ir::TavixLet{bindings[i].let_id, bindings[i].opdef, std::move(rebuilt)};
            }
            compile_cache = std::make_shared<CompileCache>();
            compiled.push_back(compile(rebuilt));
        }
    }
    const bool undone =
        runtime::fast_paths().choice_without_snapshot &&
        std::all_of(compiled.begin(), compiled.end(), [](const CompiledExpr& a) { return a->rolls_back(); });
    return rolling_back(
        make_compiled([compiled = std::move(compiled), names = std::move(names),
                       positions = runtime::fast_paths().picker_positions, undone](Env& env) -> EvalResult {
            return choose_action(env, compiled, &names, positions, undone);
        }),
        true);
}

} // namespace tavix::engine::evaluator
