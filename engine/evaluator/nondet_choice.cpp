// The choice among actions: the picker answering, roll-back between alternatives, the
// alternatives a replay guide does not allow pruned, those whose guard rejects every candidate
// passed over, and a choice that is an alternative run in place; the scoped form's bindings;
// the plain form without a snapshot of its own.
#include "engine/evaluator/nondet_choice.hpp"

#include "engine/evaluator/analyses.hpp"
#include "engine/evaluator/nondet_internal.hpp"
#include "engine/runtime/fast_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

// A choice among actions (a binding's, `nondet r = oneOf(s) in actionAny(...)`, or a plain one)
// that an alternative of another choice is: what its closure runs, for the choice around it to
// run the same loop in place of calling the closure (switch `nested_choices`). Noted only where
// its alternatives put back what they wrote, and every error leaving them names an origin (so
// the closure would name none of its own).
struct NestedChoice {
    std::vector<CompiledExpr> alternatives;
    std::vector<std::optional<Name>> names; // empty for a plain choice
    bool positions = false;
    std::shared_ptr<const SlotLedAlternatives> led;
};

struct SlotLedAlternatives {
    std::vector<std::shared_ptr<const SlotLedBinding>> at; // one per alternative, null for the others
    // The alternatives that are choices among actions themselves (one per alternative, null for
    // the others), empty where none is (switch `nested_choices`).
    std::vector<std::shared_ptr<const NestedChoice>> nested;
};

namespace {

std::size_t alternative_at(nondet::PlainPosition at, std::size_t size) {
    if (at.index < size) [[likely]]
        return static_cast<std::size_t>(at.index);
    return nondet::list_position(at.index, size); // the fault's panic
}
std::size_t alternative_at(const Indexes& at, std::size_t size) {
    return nondet::list_position(at, size);
}

// The most candidates a slot binding may have for the choice to read their slots.
constexpr std::uint64_t kReadCandidates = 32;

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

[[gnu::noinline]] void pushed_and_run_through(nondet::BacktrackingPicker& picker, std::uint64_t count) {
    const std::optional<std::size_t> point = picker.pick_point(count);
    if (count == 1)
        picker.advance(*point);
    else
        picker.advance_by(*point, count);
}

// The slots of `b`'s guard at the candidates of `domain` (a range or a concrete set, in the
// order the binding takes them) for the row's shape `shape`: false where the domain is not
// small or the row of the other kind.
[[gnu::noinline]] bool find_slots(const SlotLedBinding& b, const FlatShape& shape, const Value& domain) {
    SlotLedBinding::Slots& slots = b.slots;
    slots.shape = nullptr;
    if (shape.is_map == b.reads->by_index) return false;
    std::uint64_t n = 0;
    slots.every = true;
    const auto at = [&](std::uint64_t j, int slot) {
        if (slot < 0 || slot > 255) slots.every = false;
        slots.at[j] = static_cast<std::uint8_t>(slot < 0 || slot > 255 ? 0 : slot);
    };
    if (domain.is(runtime::Kind::Interval)) {
        const std::optional<std::uint64_t> count = nondet::domain_normal_count(domain);
        if (!count || *count > kReadCandidates) return false;
        n = *count;
        const std::int64_t low = domain.low();
        // The candidates are inline integers, as the binding writes them into its cell.
        if (low < Value::kInlineMin || low > Value::kInlineMax - static_cast<std::int64_t>(kReadCandidates))
            return false;
        for (std::uint64_t j = 0; j < n; ++j) at(j, shape.slot_of_integer(low + static_cast<std::int64_t>(j)));
    } else {
        if (domain.elements().size() > kReadCandidates) return false;
        domain.elements().for_each([&](const Value& e) { at(n++, shape.slot(e)); });
    }
    slots.shape = &shape;
    slots.range = domain;
    slots.count = n;
    return true;
}

// Whether the binding `b`, entered now with its choice point asked for the first time, would
// reject every candidate at its guard, evaluating nothing else: what its guard's peek would
// answer with the candidate in its cell, from the slot the guard would read. `count`: its
// candidates. The caller has the model checker's picker, no replay guide and no step metadata.
[[gnu::always_inline]] inline bool
rejects_every_candidate(const SlotLedBinding& b, const nondet::BacktrackingPicker& picker, std::uint64_t& count) {
    // Inside an evaluation of the same binding, or its point recorded (the binding replays it).
    if (b.cell->slot || picker.position() != picker.choice_count()) return false;
    const Value* range = b.held.peek();
    if (range == nullptr || !(range->is(runtime::Kind::Interval) || range->is(runtime::Kind::Set))) return false;
    const detail::SlotGuardReads& r = *b.reads;
    if (!r.reg->flat_live) return false;
    const FlatShape& shape = *r.reg->flat->shape;
    const SlotLedBinding::Slots& slots = b.slots;
    if (slots.shape != &shape || !slots.range.identical(*range)) {
        if (!find_slots(b, shape, *range)) return false;
    }
    // A candidate without a slot is not answered from the row.
    if (!slots.every) return false;
    count = slots.count;
    const Value* words = r.reg->words.data();
    for (std::uint64_t j = 0; j < count; ++j) {
        const Value& w = words[slots.at[j]];
        bool accepts;
        // Most slots hold the literal's own word or another literal's.
        if (w.identical(r.literal) && (r.by_word || r.text_literal)) {
            accepts = r.equal;
        } else if (w.is_inline() && (r.by_word || r.text_literal)) {
            accepts = !r.equal;
        } else if (r.text_literal && (w.kind() != runtime::Kind::Str ||
                                      w.text_payload().value_hash != r.literal.text_payload().value_hash)) {
            // A text of another hash is another text, and anything else is not the text.
            accepts = !r.equal;
        } else {
            const std::optional<bool> answer = r.answer(r, w);
            if (!answer) return false;
            accepts = *answer;
        }
        if (accepts) return false;
    }
    return true;
}

// The picker as entering such a binding leaves it: its point pushed, then run through (each
// candidate rejected, the point advanced past the last). Where the choice's own next advance
// takes its point on, that advance drops the binding's point again, so none is pushed.
[[gnu::always_inline]] inline void run_through(nondet::BacktrackingPicker& picker, std::uint64_t count) {
    if (count == 0 || picker.advances(picker.position() - 1)) [[likely]]
        return;
    pushed_and_run_through(picker, count);
}

template <bool kLed> Truth nested_loop(Env& env, const NestedChoice& nest, EvalResult& out);

// One try of the choice's loop at the alternative `at`: true when the picker is to be asked for
// another one (the alternative false and rolled back), false with `found` set otherwise. A
// false alternative is rolled back with `snapshot`, or by itself where it is null. `led` (with
// `kLed`, else null): the alternatives that may be passed over, and with `kNested` those that
// are choices among actions, whose loop runs here as their closure would run it (the same
// picks of both choice points), without the call between them. The loop's state comes by
// reference, as the loop's lambda captures it: taken by value, the try held those values across
// the alternative's call, and the choice's loop ran about 2 % more instructions than with a copy
// of the try of its own.
template <bool kLed, bool kNested, typename At>
[[gnu::always_inline]] inline bool try_alternative(Env& env, const std::vector<CompiledExpr>& alternatives,
                                                   const std::vector<std::optional<Name>>* const& names,
                                                   const bool& positions, const Snapshot* const& snapshot,
                                                   const SlotLedAlternatives* const& led, EvalResult& out, Truth& found,
                                                   const At& at) {
    if (env.storage->collects_metadata()) env.storage->clear_metadata();
    const std::size_t i = alternative_at(at, alternatives.size());
    const ReplayGuidance* guide = env.replay_guide.get();
    const bool pruned = names != nullptr && guide != nullptr && (*names)[i].has_value() &&
                        guide->allowed_actions.has_value() && !guide->allows((*names)[i]->view());
    [[maybe_unused]] nondet::BacktrackingPicker* direct = nullptr;
    [[maybe_unused]] std::uint64_t count = 0;
    [[maybe_unused]] const NestedChoice* nest = nullptr;
    if (pruned) {
        ++env.replay_guide->stats.pruned;
    } else if (kLed && led->at[i] != nullptr && positions && guide == nullptr && !env.storage->collects_metadata() &&
               (direct = env.picker.as_backtracking()) != nullptr &&
               rejects_every_candidate(*led->at[i], *direct, count)) {
        TAVIX_PATH_SERVED(slot_led_choices);
        // False having written nothing.
        env.guide_armed = false;
        run_through(*direct, count);
    } else if (kNested && (nest = led->nested[i].get()) != nullptr && guide == nullptr &&
               !env.storage->collects_metadata()) {
        TAVIX_PATH_SERVED(nested_choices);
        // The nested choice as its closure runs it: no snapshot (its alternatives put back what
        // they wrote), its own names and switches.
        env.guide_armed = false;
        const Truth t = nest->led != nullptr ? nested_loop<true>(env, *nest, out) : nested_loop<false>(env, *nest, out);
        env.guide_armed = false;
        if (t != Truth::False) {
            found = t;
            return false;
        }
    } else {
        TAVIX_PATH_WHERE(kLed && led->at[i] != nullptr, TAVIX_PATH_FELL_BACK(slot_led_choices));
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
}

// The choice's loop; a false alternative is rolled back with `snapshot`, or by itself where
// it is null. `led` (with `kLed`, else null): the alternatives that may be passed over, and with
// `kNested` those that are choices themselves (see `try_alternative`).
template <bool kLed, bool kNested = false>
[[nodiscard]] EvalResult choose(Env& env, const std::vector<CompiledExpr>& alternatives,
                                const std::vector<std::optional<Name>>* names, bool positions, const Snapshot* snapshot,
                                const SlotLedAlternatives* led) {
    EvalResult out; // the one result object, returned in place
    Truth found = Truth::False;
    auto picked = detail::pick_until(env, alternatives, positions, [&](const auto& at) {
        return try_alternative<kLed, kNested>(env, alternatives, names, positions, snapshot, led, out, found, at);
    });
    if (!picked) return std::unexpected(std::move(picked).error());
    if (found != Truth::Other) *out = Value::boolean(found == Truth::True);
    return out;
}

// The loop of a nested choice, run by the choice around it: False or True, or Other with the
// error in `out`, as its closure would have given them.
template <bool kLed> Truth nested_loop(Env& env, const NestedChoice& nest, EvalResult& out) {
    const std::vector<std::optional<Name>>* names = nest.names.empty() ? nullptr : &nest.names;
    const SlotLedAlternatives* led = nest.led.get();
    Truth found = Truth::False;
    auto picked = detail::pick_until(env, nest.alternatives, nest.positions, [&](const auto& at) {
        return try_alternative<kLed, false>(env, nest.alternatives, names, nest.positions, nullptr, led, out, found,
                                            at);
    });
    if (!picked) [[unlikely]] {
        out = std::unexpected(std::move(picked).error());
        return Truth::Other;
    }
    return found;
}

[[gnu::noinline]] EvalResult choose_with_snapshot(Env& env, const std::vector<CompiledExpr>& alternatives,
                                                  const std::vector<std::optional<Name>>* names, bool positions,
                                                  const SlotLedAlternatives* led) {
    const Snapshot snapshot = env.storage->take_snapshot();
    if (led != nullptr) {
        if (!led->nested.empty()) return choose<true, true>(env, alternatives, names, positions, &snapshot, led);
        return choose<true>(env, alternatives, names, positions, &snapshot, led);
    }
    return choose<false>(env, alternatives, names, positions, &snapshot, nullptr);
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
    return choose_action(env, alternatives, names, positions, undone, nullptr);
}

EvalResult choose_action(Env& env, const std::vector<CompiledExpr>& alternatives,
                         const std::vector<std::optional<Name>>* names, bool positions, bool undone,
                         const SlotLedAlternatives* led) {
    // Alternatives that put back what they wrote leave nothing to restore but the step
    // metadata, which a snapshot keeps only while it is collected.
    TAVIX_PATH_WHERE(undone, TAVIX_PATH_TOOK(choice_without_snapshot, !env.storage->collects_metadata()));
    if (undone && !env.storage->collects_metadata()) {
        if (led != nullptr) {
            if (!led->nested.empty()) return choose<true, true>(env, alternatives, names, positions, nullptr, led);
            return choose<true>(env, alternatives, names, positions, nullptr, led);
        }
        return choose<false>(env, alternatives, names, positions, nullptr, nullptr);
    }
    return choose_with_snapshot(env, alternatives, names, positions, led);
}

std::shared_ptr<const SlotLedAlternatives> slot_led_alternatives(const std::vector<CompiledExpr>& alternatives) {
    if (!runtime::fast_paths().slot_led_choices) return nullptr;
    auto led = std::make_shared<SlotLedAlternatives>();
    led->at.reserve(alternatives.size());
    bool any = false;
    for (const CompiledExpr& a : alternatives) {
        led->at.push_back(detail::ClosureNotes<SlotLedBinding>::here().find(a.get()));
        any = any || led->at.back() != nullptr;
    }
    if (runtime::fast_paths().nested_choices) {
        bool nested = false;
        led->nested.reserve(alternatives.size());
        for (const CompiledExpr& a : alternatives) {
            led->nested.push_back(detail::ClosureNotes<NestedChoice>::here().find(a.get()));
            nested = nested || led->nested.back() != nullptr;
        }
        if (!nested) led->nested.clear();
        any = any || nested;
    }
    if (!any) return nullptr;
    return led;
}

std::shared_ptr<const NestedChoice> nested_choice(std::vector<CompiledExpr> alternatives,
                                                  std::vector<std::optional<Name>> names, bool positions, bool undone,
                                                  std::shared_ptr<const SlotLedAlternatives> led) {
    if (!runtime::fast_paths().nested_choices || !undone || !positions) return nullptr;
    if (!std::all_of(alternatives.begin(), alternatives.end(), [](const CompiledExpr& a) { return a->traced(); }))
        return nullptr;
    return std::make_shared<const NestedChoice>(
        NestedChoice{std::move(alternatives), std::move(names), positions, std::move(led)});
}

void note_nested_choice(const CompiledExpr& choice, const std::shared_ptr<const NestedChoice>& nested) {
    if (nested != nullptr) detail::ClosureNotes<NestedChoice>::here().add(choice, nested);
}

CompiledExpr Interpreter::compile_scoped_bindings_action_any(const std::vector<LetBinding>& bindings,
                                                             const std::vector<TavixEx>& alternatives) {
    std::vector<CompiledExpr> compiled;
    std::vector<std::optional<Name>> names;
    compiled.reserve(alternatives.size());
    names.reserve(alternatives.size());
    std::vector<ChainLet> chain;
    chain.reserve(bindings.size());
    for (const LetBinding& b : bindings) chain.push_back({b.let_id, &b.opdef});
    {
        // Every alternative gets compiled bindings of its own, so each re-picks what it uses.
        CacheSwap swap(*this, compile_cache);
        for (const TavixEx& alternative : alternatives) {
            names.push_back(action_name_for_replay_arg(alternative));

            const TavixEx rebuilt = rebind_used(alternative, chain, table);
            compile_cache = std::make_shared<CompileCache>();
            compiled.push_back(compile(rebuilt));
        }
    }
    const bool undone =
        runtime::fast_paths().choice_without_snapshot &&
        std::all_of(compiled.begin(), compiled.end(), [](const CompiledExpr& a) { return a->rolls_back(); });
    std::shared_ptr<const SlotLedAlternatives> led = slot_led_alternatives(compiled);
    const bool positions = runtime::fast_paths().picker_positions;
    // Held by the closure, named to a choice around it by the registry.
    std::shared_ptr<const NestedChoice> nested = nested_choice(compiled, names, positions, undone, led);
    CompiledExpr f = rolling_back(make_compiled([compiled = std::move(compiled), names = std::move(names), positions,
                                                 undone, led = std::move(led), nested](Env& env) -> EvalResult {
                                      return choose_action(env, compiled, &names, positions, undone, led.get());
                                  }),
                                  true);
    note_nested_choice(f, nested);
    return f;
}

CompiledExpr plain_choice(std::vector<CompiledExpr> alternatives, const std::function<void(NestedNote)>& noted) {
    const bool undone =
        std::all_of(alternatives.begin(), alternatives.end(), [](const CompiledExpr& a) { return a->rolls_back(); });
    std::shared_ptr<const SlotLedAlternatives> led = slot_led_alternatives(alternatives);
    if (runtime::fast_paths().nested_choices) noted(NestedNote{alternatives, undone, led});
    return make_compiled([alternatives = std::move(alternatives), positions = runtime::fast_paths().picker_positions,
                          undone, led = std::move(led)](Env& env) -> EvalResult {
        return choose_action(env, alternatives, nullptr, positions, undone, led.get());
    });
}

} // namespace tavix::engine::evaluator
