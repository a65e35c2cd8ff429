// Updates of flat rows: `assign(x, set(x, k, v))` (or `put`, `replaceAt`) on a variable that may
// be flat, the slot stored in a copy of the row where the key and the element are held or the
// element is evaluated, or given by a chain of `with`s' kept answers.
#include "engine/evaluator/fused.hpp"
#include "engine/evaluator/fused_records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator::fused {

// `assign(x, update(x, k, v))` on a flat variable (`detail::compile_flat_update`).
// A key or element of a flat update: held, read from a held container, or a held integer
// plus a literal (`l + 1`), computed into the caller's scratch value. Nothing where it must be
// evaluated.
struct UpdateOperand {
    enum class From : std::uint8_t { Held, Read, Sum };
    From from = From::Held;
    Operand held; // Held, or Sum's left operand
    std::optional<ElementRead> read;
    std::int64_t addend = 0; // Sum's literal, within the inline range

    [[gnu::always_inline]] const Value* peek(Value& scratch) const {
        switch (from) {
        case From::Held:
            return held.peek();
        case From::Read:
            return read->peek();
        case From::Sum:
            break;
        }
        const Value* a = held.peek();
        if (a == nullptr || !a->is_inline() || a->kind() != runtime::Kind::Int) return nullptr;
        // Both are inline integers, so the sum fits in 62 bits.
        scratch = Value::integer(a->int_value() + addend);
        return &scratch;
    }
};

namespace {

struct FlatUpdate {
    UpdateOperand key;
    UpdateOperand element;
    CompiledExpr general; // the update under its own id
    VariableRegisterRef current;
    VariableRegisterRef next;
    bool is_map;
    IrId site;
    // With the switch `computed_updates`: an element that must be evaluated (a record built
    // from the old one) is evaluated here, the key held, as the update's general closure
    // would; then stored in its slot, or handed to the operator on the general value.
    bool computed = false;
    IrId update_id = 0;
    EagerOpFn fn = nullptr;
    // With `computed` and the switch `answered_updates`: the element is a chain of `with`s of
    // literals over an element read, answered from its kept answers (its own copy of the
    // chain's closure, so its answers are those of this update).
    std::shared_ptr<const RecordWiths> withs = nullptr;

    EvalResult operator()(Env& env) const {
        Storage& s = *env.storage;
        if (current->flat_live) {
            Value key_scratch;
            Value element_scratch;
            const Value* k = key.peek(key_scratch);
            const Value* v = k ? element.peek(element_scratch) : nullptr;
            const FlatShape& shape = *current->flat->shape;
            if (v != nullptr && shape.is_map == is_map && flat_element(*v))
                if (const int slot = shape.slot(*k); slot >= 0) {
                    TAVIX_PATH_SERVED(flat_state);
                    return stored(s, shape, slot, *v);
                }
            if (computed && k != nullptr && v == nullptr) {
                if (withs != nullptr) {
                    if (const Value* given = withs->kept_answer(env); given != nullptr && shape.is_map == is_map)
                        if (const int slot = shape.slot(*k); slot >= 0) {
                            TAVIX_PATH_SERVED(answered_updates);
                            return stored(s, shape, slot, *given);
                        }
                    TAVIX_PATH_FELL_BACK(answered_updates);
                }
                TAVIX_PATH_SERVED(computed_updates);
                return evaluated_element(env, *k);
            }
        }
        TAVIX_PATH_FELL_BACK(flat_state);
        EvalResult r = call(general, env);
        if (!r) return r;
        if (s.flat_written)
            s.flat_written = false;
        else
            next->assign(std::move(*r));
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    }

private:
    // The next row: the current one with `word` at `slot`.
    template <typename Word>
    [[gnu::always_inline]] EvalResult stored(Storage& s, const FlatShape& shape, int slot, Word&& word) const {
        copy_row(next->words, current->words, shape.size);
        next->words[static_cast<std::size_t>(slot)] = std::forward<Word>(word);
        next->value.reset();
        next->flat_live = true;
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    }

    [[gnu::noinline]] EvalResult evaluated_element(Env& env, Value k) const {
        Storage& s = *env.storage;
        const FlatShape& shape = *current->flat->shape;
        EvalResult v = call(element.held.expr, env);
        if (!v) {
            if (v.error().trace().empty()) v.error().with_reference(update_id);
            return v;
        }
        if (shape.is_map == is_map && flat_element(*v))
            if (const int slot = shape.slot(k); slot >= 0) return stored(s, shape, slot, std::move(*v));
        detail::ArgumentVector buffer(3);
        std::vector<Value>& values = buffer.values();
        values.push_back(materialize(shape, current->words));
        values.push_back(std::move(k));
        values.push_back(std::move(*v));
        EvalResult r = fn(env, std::move(values));
        if (!r) {
            if (r.error().trace().empty()) r.error().with_reference(update_id);
            return r;
        }
        next->assign(std::move(*r));
        if (s.collects_metadata()) s.assigned_sites.push_back(site);
        return Value::boolean(true);
    }
};

} // namespace

CompiledExpr FusedCompiler::flat_update(const TavixApp& update, CompiledExpr general, VariableRegisterRef current,
                                        VariableRegisterRef next, bool is_map, IrId site) {
    FlatUpdate u{update_operand(update.args[1]),
                 update_operand(update.args[2]),
                 std::move(general),
                 std::move(current),
                 std::move(next),
                 is_map,
                 site};
    if (runtime::fast_paths().computed_updates && u.element.from == UpdateOperand::From::Held &&
        u.element.held.from == Operand::From::Closure && u.element.held.expr) {
        u.computed = true;
        u.update_id = update.id;
        u.fn = compile_eager_op(update.opcode.view());
        if (runtime::fast_paths().answered_updates) u.withs = kept_withs(update.args[2]);
    }
    return make_compiled(std::move(u));
}

// The chain of `with`s of literals over an element read that `e` is, compiled again as the
// update's own, where it answers from kept answers; null otherwise.
std::shared_ptr<const RecordWiths> FusedCompiler::kept_withs(const TavixEx& e) {
    const TavixApp* w = e.as<TavixApp>();
    if (w == nullptr || w->opcode.view() != "with" || w->args.size() != 3 || !unswitched(e) ||
        in_.table.find(w->id) != nullptr || literal_text(w->args[1]) == nullptr ||
        !runtime::fast_paths().record_updates)
        return nullptr;
    const std::vector<CompiledExpr> args{in_.compile(w->args[0]), in_.compile(w->args[1]), in_.compile(w->args[2])};
    RecordWiths chain = FusedCompiler(in_, *w, args, nullptr).record_withs_of();
    if (!chain.answers || !chain.element) return nullptr;
    return std::make_shared<const RecordWiths>(std::move(chain));
}

UpdateOperand FusedCompiler::update_operand(const TavixEx& e) {
    UpdateOperand u;
    if (std::optional<ElementRead> read = element_read(e)) {
        u.from = UpdateOperand::From::Read;
        u.read = std::move(read);
        return u;
    }
    const TavixApp* sum = e.as<TavixApp>();
    if (sum != nullptr && sum->opcode.view() == "iadd" && sum->args.size() == 2 && unswitched(e) &&
        in_.table.find(sum->id) == nullptr) {
        const auto* literal = sum->args[1].as<ir::TavixInt>();
        Operand left = operand(sum->args[0]);
        if (literal != nullptr && unswitched(sum->args[1]) && left.from != Operand::From::Closure &&
            left.from != Operand::From::Literal && literal->value >= Value::kInlineMin &&
            literal->value <= Value::kInlineMax) {
            u.from = UpdateOperand::From::Sum;
            u.held = std::move(left);
            u.addend = literal->value;
            return u;
        }
    }
    u.held = operand(e);
    return u;
}

} // namespace tavix::engine::evaluator::fused

namespace tavix::engine::evaluator {

CompiledExpr detail::compile_flat_update(Interpreter& in, const ir::TavixApp& update, CompiledExpr general,
                                         VariableRegisterRef current, VariableRegisterRef next, bool is_map,
                                         IrId site) {
    const std::vector<CompiledExpr> none;
    return fused::FusedCompiler(in, update, none, nullptr)
        .flat_update(update, std::move(general), std::move(current), std::move(next), is_map, site);
}

} // namespace tavix::engine::evaluator
