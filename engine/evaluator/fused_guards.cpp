// The commonest guards: `cmp(x[k], literal)` and `cmp(field(x[k], "name"), literal)` with `x` a
// variable that may be flat and `k` a parameter or a bound name, read from the row's slot; and
// what such a guard reads, for a choice that reads the slots itself.
#include "engine/evaluator/fused.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace tavix::engine::evaluator::fused {

namespace {

// The word a flat row holds at the key a parameter or a bound name holds, or null where the
// row is not live, the key is not held, the row is of the other kind or has no such slot.
template <bool KeyInCell>
[[gnu::always_inline]] inline const Value* held_slot_word(const VariableRegister* reg, const Register* param,
                                                          const BindingCell* cell, bool by_index) noexcept {
    if (!reg->flat_live) return nullptr;
    const Value* k;
    if constexpr (KeyInCell) {
        if (!cell->slot || !*cell->slot) return nullptr;
        k = &**cell->slot;
    } else {
        if (!param->slot) return nullptr;
        k = &*param->slot;
    }
    const FlatShape& shape = *reg->flat->shape;
    if (shape.is_map == by_index) return nullptr;
    const int slot = shape.slot(*k);
    if (slot < 0) return nullptr;
    return &reg->words[static_cast<std::size_t>(slot)];
}

// The commonest guard, `cmp(x[k], literal)` with `x` a variable that may be flat and `k` a
// parameter or a bound name: the slot read where the row is live and the key is held, with
// no dispatch on the operands' kinds; anything else as the general fused comparison. The
// literal is an inline word, or a text for `eq` and `neq`.
template <Comparison C, bool KeyInCell> struct FlatSlotGuard {
    FusedComparison<C, ElementRead, Operand> general;
    // Held by `general` (its read's register and key, its literal).
    const VariableRegister* reg;
    const Register* param;   // the key's register, unless KeyInCell
    const BindingCell* cell; // the key's cell, if KeyInCell
    Value literal;           // an inline word or a text
    bool by_index;
    bool text_literal = false; // a text compared by `eq` or `neq`, with the switch `texts`
    // What it reads, for a choice that reads the slots itself (keyed by a bound name, with the
    // switch `slot_led_choices`), or null.
    std::shared_ptr<const detail::SlotGuardReads> reads = nullptr;
    bool scans = runtime::fast_paths().slot_scans;
    bool text_scans = runtime::fast_paths().text_scans;

    [[gnu::always_inline]] std::optional<bool> peeked() const noexcept {
        const Value* held = held_slot_word<KeyInCell>(reg, param, cell, by_index);
        if (held == nullptr) return std::nullopt;
        return answer(*held);
    }
    // The answer for the slot's word `w`.
    [[gnu::always_inline]] std::optional<bool> answer(const Value& w) const noexcept {
        return answer(w, literal, text_literal, general.texts);
    }
    // The same for a guard's literal given apart (a choice that reads the slots itself).
    [[gnu::always_inline]] static std::optional<bool> answer(const Value& w, const Value& literal, bool text_literal,
                                                             bool texts) noexcept {
        if (text_literal) {
            // `eq` or `neq` with a text literal (with the switch `texts`): the literal's own
            // word, another text, or anything else.
            bool equal = w.identical(literal);
            if (!equal && !w.is_inline() && w.kind() == runtime::Kind::Str)
                equal = w.text_payload().value_hash == literal.text_payload().value_hash && w.text() == literal.text();
            return C == Comparison::Eq ? equal : !equal;
        }
        if (w.is_inline() && literal.is_inline()) return compare_words<C>(w, literal);
        return compare_held<C>(w, literal, texts);
    }
    static std::optional<bool> answer_of(const detail::SlotGuardReads& reads, const Value& w) noexcept {
        return answer(w, reads.literal, reads.text_literal, reads.texts);
    }
    // Where the key is put (switch `slot_scans`, for an inline literal, and for a text with
    // `text_scans`), and the keys from `key` on answered as `peeked` would answer with each of
    // them put there.
    const void* key_place() const noexcept {
        if (!scans || (text_literal ? !text_scans : !literal.is_inline())) return nullptr;
        if constexpr (KeyInCell)
            return cell;
        else
            return param;
    }
    Truth scan_keys(std::int64_t& key, std::int64_t to) const noexcept {
        if (!reg->flat_live) return Truth::Other;
        const FlatShape& shape = *reg->flat->shape;
        if (shape.is_map == by_index) return Truth::Other;
        const Value* words = reg->words.data();
        if (text_literal) return scan_texts(shape, words, key, to);
        // An inline literal against inline words; a slot that holds anything else is asked.
        for (; key < to; ++key) {
            const int slot = shape.slot_of_integer(key);
            const std::optional<bool> r =
                slot < 0 || !words[slot].is_inline() ? std::nullopt : compare_words<C>(words[slot], literal);
            if (!r) {
                TAVIX_PATH_FELL_BACK(slot_scans);
                return Truth::Other;
            }
            if (*r) {
                TAVIX_PATH_SERVED(slot_scans);
                return Truth::True;
            }
        }
        TAVIX_PATH_SERVED(slot_scans);
        return Truth::False;
    }
    // The same for a text literal: the literal's own word is the text, an inline word or a
    // cell of another kind is not, and a text of another kept hash is another text; a text of
    // the same hash in another cell is asked.
    [[gnu::noinline]] Truth scan_texts(const FlatShape& shape, const Value* words, std::int64_t& key,
                                       std::int64_t to) const noexcept {
        const std::uint64_t hash = literal.text_payload().value_hash;
        Truth t = Truth::False;
        std::int64_t k = key;
        for (; k < to; ++k) {
            const int slot = shape.slot_of_integer(k);
            if (slot < 0) {
                t = Truth::Other;
                break;
            }
            const Value& w = words[slot];
            const bool equal = w.identical(literal);
            if (!equal && !w.is_inline() && w.kind() == runtime::Kind::Str && w.text_payload().value_hash == hash) {
                t = Truth::Other;
                break;
            }
            if (equal == (C == Comparison::Eq)) {
                t = Truth::True;
                break;
            }
        }
        key = k;
        TAVIX_PATH_TOOK(text_scans, t != Truth::Other);
        return t;
    }

    EvalResult operator()(Env& env) const {
        if (std::optional<bool> p = peeked()) {
            TAVIX_PATH_SERVED(fused);
            return Value::boolean(*p);
        }
        return general(env);
    }
    Truth truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> p = peeked()) {
            TAVIX_PATH_SERVED(fused);
            return *p ? Truth::True : Truth::False;
        }
        return general.truth(env, out);
    }
    Truth peek(Env&) const noexcept {
        if (std::optional<bool> p = peeked()) return *p ? Truth::True : Truth::False;
        return Truth::Other;
    }
};

// `cmp(field(x[k], "name"), literal)` with `x` a variable that may be flat and `k` a parameter
// or a bound name (a participant's state): the record read in its slot where the row is live
// and the key held, the field where the site found it last; anything else as the general
// fused comparison (switch `field_slots`).
template <Comparison C, bool KeyInCell> struct FlatFieldGuard {
    FusedComparison<C, FieldRead, Operand> general;
    // Held by `general` (its read's register and key, its literal).
    const VariableRegister* reg;
    const Register* param;
    const BindingCell* cell;
    Value literal;
    bool by_index;
    // The answers for the last records met (switch `field_answers`).
    bool answers = runtime::fast_paths().field_answers;
    mutable KeptAnswers<bool> kept_answers{};

    [[gnu::always_inline]] std::optional<bool> peeked() const noexcept {
        const Value* held = held_slot_word<KeyInCell>(reg, param, cell, by_index);
        if (held == nullptr) return std::nullopt;
        if (std::optional<bool> r = kept(*held)) return r;
        return answers && !held->is_inline() ? answered(*held) : compared(*held);
    }
    // The answer kept for this record's word, if any.
    [[gnu::always_inline]] std::optional<bool> kept(const Value& record) const noexcept {
        if (!answers || record.is_inline()) return std::nullopt;
        if (const bool* given = kept_answers.find(record)) {
            TAVIX_PATH_SERVED(field_answers);
            return *given;
        }
        TAVIX_PATH_FELL_BACK(field_answers);
        return std::nullopt;
    }
    [[gnu::always_inline]] std::optional<bool> compared(const Value& record) const noexcept {
        const Value* f = general.lhs.in(record);
        if (f == nullptr) return std::nullopt;
        if (f->is_inline() && literal.is_inline()) return compare_words<C>(*f, literal);
        return compare_held<C>(*f, literal, general.texts);
    }
    // A record not met lately: compared, and its answer kept in place of the oldest.
    [[gnu::noinline]] std::optional<bool> answered(const Value& record) const noexcept {
        const std::optional<bool> r = compared(record);
        if (r) kept_answers.keep(record, *r);
        return r;
    }

    EvalResult operator()(Env& env) const {
        if (std::optional<bool> p = peeked()) return Value::boolean(*p);
        return general(env);
    }
    // A record met lately answers without leaving this frame; anything else goes on in a
    // frame of its own.
    Truth truth(Env& env, EvalResult& out) const {
        if (const Value* held = held_slot_word<KeyInCell>(reg, param, cell, by_index))
            if (std::optional<bool> r = kept(*held)) return *r ? Truth::True : Truth::False;
        return unkept_truth(env, out);
    }
    [[gnu::noinline]] Truth unkept_truth(Env& env, EvalResult& out) const {
        if (std::optional<bool> p = peeked()) return *p ? Truth::True : Truth::False;
        return general.truth(env, out);
    }
};

template <Comparison C> CompiledExpr flat_field_guard(FieldRead read, Operand literal, EagerOpFn fn) {
    const ElementRead& element = *read.element;
    const VariableRegister* reg = element.flat_reg.get();
    const Register* param = element.key.parameter.get();
    const BindingCell* cell = element.key.binding.get();
    const Value word = literal.literal;
    const bool by_index = element.by_index;
    FusedComparison<C, FieldRead, Operand> general{std::move(read), std::move(literal), fn};
    if (cell != nullptr)
        return make_compiled(FlatFieldGuard<C, true>{std::move(general), reg, nullptr, cell, word, by_index});
    return make_compiled(FlatFieldGuard<C, false>{std::move(general), reg, param, nullptr, word, by_index});
}

template <Comparison C> CompiledExpr flat_slot_guard(ElementRead read, Operand literal, EagerOpFn fn) {
    const VariableRegister* reg = read.flat_reg.get();
    const Register* param = read.key.parameter.get();
    const BindingCell* cell = read.key.binding.get();
    const Value word = literal.literal;
    const bool by_index = read.by_index;
    FusedComparison<C, ElementRead, Operand> general{std::move(read), std::move(literal), fn};
    const bool text = kEquality<C> && general.texts && !word.is_inline() && word.kind() == runtime::Kind::Str;
    std::shared_ptr<const detail::SlotGuardReads> reads;
    if (runtime::fast_paths().slot_led_choices && (cell != nullptr || param != nullptr))
        reads = std::make_shared<const detail::SlotGuardReads>(detail::SlotGuardReads{
            reg, cell, cell != nullptr ? nullptr : param, by_index,
            cell != nullptr ? &FlatSlotGuard<C, true>::answer_of : &FlatSlotGuard<C, false>::answer_of, word, text,
            general.texts, kEquality<C> && word.is_inline(), C == Comparison::Eq});
    CompiledExpr guard =
        cell != nullptr
            ? make_compiled(FlatSlotGuard<C, true>{std::move(general), reg, nullptr, cell, word, by_index, text, reads})
            : make_compiled(
                  FlatSlotGuard<C, false>{std::move(general), reg, param, nullptr, word, by_index, text, reads});
    if (reads != nullptr) detail::ClosureNotes<detail::SlotGuardReads>::here().add(guard, reads);
    return guard;
}

} // namespace

CompiledExpr flat_field_guard(Comparison c, FieldRead read, Operand literal, EagerOpFn fn) {
    return with_comparison(
        c, [&]<Comparison C>() { return flat_field_guard<C>(std::move(read), std::move(literal), fn); });
}

CompiledExpr flat_slot_guard(Comparison c, ElementRead read, Operand literal, EagerOpFn fn) {
    return with_comparison(c,
                           [&]<Comparison C>() { return flat_slot_guard<C>(std::move(read), std::move(literal), fn); });
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

std::shared_ptr<const detail::SlotGuardReads> detail::slot_guard_reads(const CompiledExprFn* guard) {
    return ClosureNotes<SlotGuardReads>::here().find(guard);
}

} // namespace tavix::engine::evaluator
