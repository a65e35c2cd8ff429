#pragma once
// Pieces shared by the bindings of `oneOf` (nondet_binding.cpp), the choice among actions
// (nondet_choice.cpp) and replay's picks (nondet_replay.cpp); not part of the evaluator's
// interface.
#include "engine/evaluator/compile_internal.hpp"
#include "engine/evaluator/guidance.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace tavix::engine::evaluator {

// A binding over a small held range whose body leads with a guard on a flat row's slot at the
// bound name (or at the parameter of the operator the body calls with it): what a choice reads
// to pass over it (switch `slot_led_choices`).
struct SlotLedBinding {
    std::shared_ptr<const detail::SlotGuardReads> reads;
    detail::ElementPeek held;
    BindingCellRef cell;
    // The slots the guard reads at the range's candidates, found for the row's shape and the
    // range last met (a variable keeps its shape once it has one; the range is held).
    struct Slots {
        const FlatShape* shape = nullptr;
        Value range;
        std::uint64_t count = 0;
        bool every = false; // every candidate has a slot
        std::array<std::uint8_t, 32> at{};
    };
    mutable Slots slots;
};

namespace detail {

// A body's Boolean false: its candidate or alternative did not hold.
inline bool is_false(const EvalResult& r) {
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

// Picks a first selection of `domain`, then retries while `attempt` (given the selection's
// position, a `nondet::PlainPosition` or an `Indexes`) asks for another one. An error of the
// domain's bounds comes back; otherwise whether there was a first selection. With
// `positions`, the backtracking picker (the model checker's) is asked directly, for its
// choice point only: the same answers without a selection per try.
template <typename Attempt>
[[nodiscard]] Outcome<bool> pick_until(Env& env, nondet::Domain domain, bool positions, Attempt&& attempt) {
    if (nondet::BacktrackingPicker* direct = positions ? env.picker.as_backtracking() : nullptr) {
        TAVIX_PATH_SERVED(picker_positions);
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

// The pick of `name` recorded in the step metadata, where there is one.
inline void track(Env& env, const Name& name, std::optional<Value> picked) {
    if (picked) env.storage->track_nondet(name, std::move(*picked));
}

// Replay's picks of a binding (nondet_replay.cpp): the pick the guide pins for `name`, and the
// picker's search where it pins none.
[[nodiscard]] EvalResult pinned(Env& env, ReplayGuidance& guide, const Value& set, const Value& pin,
                                const CompiledExpr& body, BindingCell& cell, const Name& name);
[[nodiscard]] EvalResult searched(Env& env, ReplayGuidance& guide, const Value& set, const CompiledExpr& body,
                                  BindingCell& cell, const Name& name);

} // namespace detail
} // namespace tavix::engine::evaluator
