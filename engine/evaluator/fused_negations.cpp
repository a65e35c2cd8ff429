// Negations: `not(x)` turning x's Boolean round without an argument list, answered from a held
// x where there is one.
#include "engine/evaluator/fused.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace tavix::engine::evaluator::fused {

namespace {

// `not(x)`: x's Boolean turned round without an argument list; a value of another kind goes
// to the operator, which rejects it as it always does.
struct Negation {
    CompiledExpr operand;
    EagerOpFn fn;
    // x where it is an element read or an operand held where it is (switch `held_negations`):
    // a Boolean found there is turned round without evaluating x, which would give that word.
    std::optional<detail::ElementPeek> held = std::nullopt;

    Truth truth(Env& env, EvalResult& out) const {
        if (held) {
            if (const Value* v = held->peek()) {
                if (v->word() == Value::kTrueWord) {
                    TAVIX_PATH_SERVED(held_negations);
                    return Truth::False;
                }
                if (v->word() == Value::kFalseWord) {
                    TAVIX_PATH_SERVED(held_negations);
                    return Truth::True;
                }
            }
            TAVIX_PATH_FELL_BACK(held_negations);
        }
        const Truth t = evaluate_truth(operand, env, out);
        TAVIX_PATH_WHERE(t == Truth::True || t == Truth::False, TAVIX_PATH_SERVED(boolean_answers));
        if (t == Truth::True) return Truth::False;
        if (t == Truth::False) return Truth::True;
        if (!out) return t;
        if (out->word() == Value::kTrueWord) return Truth::False;
        if (out->word() == Value::kFalseWord) return Truth::True;
        TAVIX_PATH_FELL_BACK(boolean_answers);
        detail::ArgumentVector buffer(1);
        std::vector<Value>& values = buffer.values();
        values.push_back(std::move(*out));
        out = fn(env, std::move(values));
        return Truth::Other;
    }
};

// The same where x is held, answering as a guard from the peeked Boolean (switch
// `held_guards`), so that a conjunction it starts is led by it.
struct HeldNegation : Negation {
    Truth peek(Env&) const noexcept {
        if (const Value* v = held->peek()) {
            if (v->word() == Value::kTrueWord) {
                TAVIX_PATH_SERVED(held_guards);
                return Truth::False;
            }
            if (v->word() == Value::kFalseWord) {
                TAVIX_PATH_SERVED(held_guards);
                return Truth::True;
            }
        }
        TAVIX_PATH_FELL_BACK(held_guards);
        return Truth::Other;
    }
};

// The same where x answers from what is held: its peek turned round.
struct PeekedNegation : Negation {
    Truth peek(Env& env) const noexcept {
        const Truth t = operand->peek(env);
        TAVIX_PATH_TOOK(held_guards, t != Truth::Other);
        return t == Truth::True ? Truth::False : t == Truth::False ? Truth::True : Truth::Other;
    }
};

// The same where x is an element read of a flat row at the key a parameter or a bound name
// holds (`not(participant[i])`; switch `guard_scans`): the keys from `key` on answered from
// the row's Booleans, as the peek would answer with each of them put there.
struct ScannedNegation : HeldNegation {
    detail::KeyedSlotRead keyed;

    const void* key_place() const noexcept { return keyed.place; }
    Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        for (; key < to; ++key) {
            const Value* w = keyed.word_at(key);
            if (w == nullptr || (w->word() != Value::kFalseWord && w->word() != Value::kTrueWord)) {
                TAVIX_PATH_FELL_BACK(guard_scans);
                return Truth::Other;
            }
            if (w->word() == Value::kFalseWord) {
                TAVIX_PATH_SERVED(guard_scans);
                return Truth::True;
            }
        }
        TAVIX_PATH_SERVED(guard_scans);
        return Truth::False;
    }
};

} // namespace

// `not(x)`, answered from a held x where there is one (switches `held_negations`, `held_guards`,
// `guard_scans`).
CompiledExpr FusedCompiler::negation() {
    Negation negation{args_[0], fn_};
    if (runtime::fast_paths().held_negations) negation.held = list_peek(app_.args[0]);
    if (negation.held && runtime::fast_paths().held_guards) {
        if (runtime::fast_paths().guard_scans && runtime::fast_paths().slot_scans)
            if (std::optional<detail::KeyedSlotRead> keyed = keyed_slot_read(app_.args[0]))
                return make_compiled(ScannedNegation{{std::move(negation)}, *keyed});
        return make_compiled(HeldNegation{std::move(negation)});
    }
    if (runtime::fast_paths().held_guards && args_[0]->has_peek() && args_[0]->writes() == Writes::Nothing)
        return make_compiled(PeekedNegation{std::move(negation)});
    return make_compiled(std::move(negation));
}

} // namespace tavix::engine::evaluator::fused
