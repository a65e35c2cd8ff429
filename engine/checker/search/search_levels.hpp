#pragma once
// The search's path: a level entered for each new state (the next values made current, what
// undoes each changed variable recorded in the undo log) and stepped back from (the entries
// popped into the head's copy, the registers given the head's values again).
// A part of worker.cpp's translation unit (search.hpp says why).
#include "engine/checker/search/fingerprint.hpp"
#include "engine/checker/search/search.hpp"

#include "common/check.hpp"

#include <utility>

namespace tavix::engine::checker::search {
namespace {

// The action fired: its next state becomes current. A state that differs from the one
// before makes the path one level deeper (true); a stutter leaves the path as it was
// (false), with its level still to be stepped back by the picker. `peeked`: the state was
// fingerprinted and its level committed in the picker already (`peek`).
bool Search::enter_level(bool peeked) {
    // Until some variable has a flat shape nothing is flat.
    const bool flat = env_.storage->flat_shapes;
    // A peeked successor's rows that the head and the current registers hold flat (the
    // registers holding the head) are shifted slot by slot where they differ from the
    // head's, as their entries are recorded (`slot_shifts`): their next registers stay live
    // until then.
    const bool by_slots = peeked && flat && slot_shifts_ && env_.storage->current_writes == current_writes_seen_;
    if (keep_trace_) {
        env_.shift();
    } else {
        // Env::shift without the trace record (nothing collects step metadata here).
        for (std::size_t i = 0; i < current_.size(); ++i) {
            if (next_[i] == nullptr) continue;
            evaluator::VariableRegister& next = *next_[i];
            evaluator::VariableRegister& current = *current_[i];
            if (flat && next.flat_live) {
                if (by_slots && current.flat_live && mirror_flat_[i] && i < kPositionedVars) continue;
                shift_row(current, next);
                continue;
            }
            current.value = std::move(next.value);
            current.flat_live = false;
            next.value.reset();
        }
        evaluator::Storage& s = *env_.storage;
        for (const evaluator::MemoCellRef& cell : s.caches) cell->reset();
        s.memo_chose = false;
        s.assigned_sites.clear();
        s.branch_ids.clear();
        s.soft_guard_outcomes.clear();
        env_.pending_diagnostics.clear();
    }
    if (!spec_.symmetry && !peeked) {
        // The set's slot is a memory miss: asked for now, it arrives while the level is
        // recorded below.
        fingerprint_ = kept_feed_.fingerprint(flat, current_);
        if (!seen_lately(fingerprint_)) table_.prefetch(fingerprint_);
    }
    if (!peeked) env_.picker.step_forward();
    const std::size_t begin = vars_.size();
    const std::size_t olds_begin = olds_.size();
    bool stutters = true;
    for (std::size_t i = 0; i < current_.size(); ++i) {
        const auto push = [&](Undo u, std::size_t position) {
            std::uint32_t entry = static_cast<std::uint32_t>(i) | (static_cast<std::uint32_t>(u) << kUndoShift);
            if (u == Undo::MapChangedAt || u == Undo::KeyAddedAt)
                entry |= static_cast<std::uint32_t>(position) << kPositionShift;
            if (vars_.size() == begin) entry |= kLevelStart;
            vars_.push_back(entry);
        };
        const evaluator::VariableRegister& reg = *current_[i];
        if (by_slots && next_[i] != nullptr && next_[i]->flat_live) {
            if (!enter_slots(i, begin)) stutters = false;
            continue;
        }
        if (flat && (reg.flat_live || mirror_flat_[i])) {
            if (!enter_flat(i, begin)) stutters = false;
            continue;
        }
        const std::optional<Value>& now = reg.value;
        std::optional<Value>& was = mirror_[i];
        if (same_word(now, was)) continue;
        if (was && now && !was->is_inline() && was->is(runtime::Kind::List) && now->is(runtime::Kind::List)) {
            if (const std::optional<ListChange> c = list_change(was->items(), now->items())) {
                // A list of another length is another value.
                stutters = stutters && c->removed && c->appended && *was == *now;
                push_list_change(i, *was, *now, *c, vars_.size() == begin);
                was = now;
                continue;
            }
        }
        bool same = stutters;
        const bool keyed = was && now && key_changes(*was, *now, key_undos_, same);
        // The entries say whether the value is the same; otherwise it is compared whole.
        stutters = stutters && (keyed ? same : same_value_quick(now, was));
        if (keyed) {
            by_position(key_undos_, i, kPositionedVars, kPositions);
            push_key_undos(i, *was, *now, begin);
            // Kept for the head level, as a list's old value is (`head_keyed_values`).
            if (head_keyed_) next_lists_.push_back(HeadList{i, *was, false});
        } else if (!(compact_ && was && push_whole_code(i, *was, begin))) {
            push(was ? Undo::Whole : Undo::Unset, 0);
            olds_.push_back(was.value_or(Value()));
        }
        KeptFeed::keep_word(was, now);
    }
#ifndef NDEBUG
    // The kept and patched parts feed what the general values would.
    if (!spec_.symmetry) TAVIX_CHECK(fingerprint_ == registers_fingerprint(current_));
#endif
    if (!stutters) {
        if (depth_ % kCheckpointEvery == 0) {
            // The state of this level, before the step: the head with the step undone,
            // last entry first as stepping back does.
            checkpoints_.push_back(LogEnd{begin, olds_begin});
            const std::size_t at = snapshots_.size();
            for (std::size_t k = 0; k < mirror_.size(); ++k) snapshots_.push_back(mirror_value(k));
            for (std::size_t k = vars_.size(), o = olds_.size(); k > begin;) {
                --k;
                o -= words_of(vars_[k]);
                undo_into(snapshots_.data() + at, k, o);
            }
        }
        ++depth_;
        if (!head_lists_.empty() || !next_lists_.empty()) {
            head_lists_.swap(next_lists_);
            next_lists_.clear();
        }
        head_level_ = depth_;
        current_writes_seen_ = env_.storage->current_writes;
        return true;
    }
    // Every state with a new value has at least one entry, so a level always starts with
    // a marked one; a stutter's entries go at once.
    if (!next_lists_.empty()) next_lists_.clear();
    while (vars_.size() > begin) pop_entry(false);
    return false;
}

// The flat parts of enter_level, out of its loop so that the general path stays as small
// (and as inlined) as it was.
void Search::shift_row(evaluator::VariableRegister& current, evaluator::VariableRegister& next) {
    const std::size_t n = current.flat->shape->size;
    evaluator::copy_row(current.words, next.words, n);
    current.value.reset();
    current.flat_live = true;
    next.flat_live = false;
}

// The entries of `key_undos_`, the changes that take variable i from `was` to `now`: each
// with a code where one fits, else with its words.
void Search::push_key_undos(std::size_t i, [[maybe_unused]] const Value& was, [[maybe_unused]] const Value& now,
                            std::size_t begin) {
#ifndef NDEBUG
    std::optional<Value> undone = now;
    for (const KeyUndo& k : key_undos_) {
        const Value words[2] = {k.kind == Undo::MapChangedAt ? k.old : k.key, k.old};
        apply_undo(undone, k.kind, k.position, words);
    }
    TAVIX_CHECK(*undone == was);
#endif
    for (KeyUndo& k : key_undos_) {
        if (compact_ && push_key_code(i, k, begin)) continue;
        push_entry(i, k.kind, k.position, begin);
        switch (k.kind) {
        case Undo::MapChangedAt:
            if (compact_ && deep()) codes_.share(k.old);
            olds_.push_back(std::move(k.old));
            break;
        case Undo::KeyAddedAt:
            break;
        default:
            // Equal copies of a key or an old value share the table's cell.
            if (compact_ && deep()) codes_.share(k.key);
            olds_.push_back(std::move(k.key));
            if (undo_words(k.kind) == 2) {
                if (compact_ && deep()) codes_.share(k.old);
                olds_.push_back(std::move(k.old));
            }
        }
    }
}

// Key change `k` of variable i as an entry with a code; false where none fits.
bool Search::push_key_code(std::size_t i, const KeyUndo& k, std::size_t begin) {
    if (i >= kPositionedVars) return false;
    Undo coded;
    const Value* v = &k.key;
    unsigned bits = UndoCodes::kWideBits;
    switch (k.kind) {
    case Undo::MapChangedAt:
        if (k.position >= kCodedPositions) return false;
        coded = Undo::ChangedAtCode;
        v = &k.old;
        bits = UndoCodes::kSlotBits;
        break;
    case Undo::ElemRemoved:
        coded = Undo::ElemRemovedCode;
        break;
    case Undo::KeyAdded:
        coded = Undo::KeyAddedCode;
        break;
    default:
        return false;
    }
    const std::optional<std::uint32_t> c = codes_.code(*v, bits, deep());
    if (!c) return false;
    push_coded(coded_entry(i, coded, k.position, *c), begin);
    return true;
}

// The whole old value of variable i as an entry with a code; false where none fits.
bool Search::push_whole_code(std::size_t i, const Value& was, std::size_t begin) {
    if (i >= kPositionedVars) return false;
    const std::optional<std::uint32_t> c = codes_.code(was, UndoCodes::kWideBits, deep());
    if (!c) return false;
    push_coded(coded_entry(i, Undo::WholeCode, 0, *c), begin);
    return true;
}

void Search::push_coded(std::uint32_t entry, std::size_t begin) {
    if (vars_.size() == begin) entry |= kLevelStart;
    vars_.push_back(entry);
}

void Search::push_entry(std::size_t i, Undo u, std::size_t position, std::size_t begin) {
    std::uint32_t entry = static_cast<std::uint32_t>(i) | (static_cast<std::uint32_t>(u) << kUndoShift);
    if (u == Undo::MapChangedAt || u == Undo::KeyAddedAt)
        entry |= static_cast<std::uint32_t>(position) << kPositionShift;
    if (vars_.size() == begin) entry |= kLevelStart;
    vars_.push_back(entry);
}

// Records what undoes variable i, flat now or at the head; false when its value changed.
bool Search::enter_flat(std::size_t i, std::size_t begin) {
    const evaluator::VariableRegister& reg = *current_[i];
    bool same = true;
    if (reg.flat_live && mirror_flat_[i] && i < kPositionedVars) {
        // Flat rows of one shape: an entry with the old word per changed slot.
        evaluator::FlatWords& head = mirror_words_[i];
        const std::size_t n = reg.flat->shape->size;
        for (std::size_t k = 0; k < n; ++k) {
            if (reg.words[k].identical(head[k])) continue;
            same = same && equal_other_words(reg.words[k], head[k]);
            if (compact_ && push_slot_code(i, k, head[k], begin)) {
                head[k] = reg.words[k];
                continue;
            }
            push_entry(i, Undo::MapChangedAt, k, begin);
            olds_.push_back(std::exchange(head[k], reg.words[k]));
        }
        return same;
    }
    // The form changed (or the rows cannot be named by slot): the whole old value.
    const std::optional<Value> now = reg.whole();
    std::optional<Value> was = mirror_value(i);
    same = same_value(now, was);
    push_entry(i, was ? Undo::Whole : Undo::Unset, 0, begin);
    olds_.push_back(was.value_or(Value()));
    take_into_mirror(i);
    return same;
}

// enter_flat for a row whose shift was left to it (`enter_level`'s `by_slots`): the current
// register holds the head's row, so only the slots where the next row differs from it are
// copied into it, as their entries are recorded.
bool Search::enter_slots(std::size_t i, std::size_t begin) {
    evaluator::VariableRegister& next = *next_[i];
    evaluator::VariableRegister& reg = *current_[i];
    evaluator::FlatWords& head = mirror_words_[i];
    bool same = true;
    const std::size_t n = reg.flat->shape->size;
    for (std::size_t k = 0; k < n; ++k) {
        const Value& w = next.words[k];
        if (w.identical(head[k])) continue;
        same = same && equal_other_words(w, head[k]);
        reg.words[k] = w;
        if (compact_ && push_slot_code(i, k, head[k], begin)) {
            head[k] = w;
            continue;
        }
        push_entry(i, Undo::MapChangedAt, k, begin);
        olds_.push_back(std::exchange(head[k], w));
    }
    reg.value.reset();
    next.flat_live = false;
    return same;
}

// Slot k's old word `old` of variable i's flat row as an entry with a code; false where
// none fits.
bool Search::push_slot_code(std::size_t i, std::size_t k, const Value& old, std::size_t begin) {
    if (k >= kCodedPositions) return false;
    const std::optional<std::uint32_t> c = codes_.code(old, UndoCodes::kSlotBits, deep());
    if (!c) return false;
    push_coded(coded_entry(i, Undo::ChangedAtCode, k, *c), begin);
    return true;
}

// Pops an entry of a variable the head holds flat: a slot's old word goes back into the
// row (true); any other entry finds the head in the general form (false).
bool Search::pop_flat(std::uint32_t entry) {
    const std::size_t var = var_of(entry);
    if (undo_of(entry) == Undo::MapChangedAt) {
        mirror_words_[var][position_of(entry)] = std::move(olds_.back());
        olds_.pop_back();
        vars_.pop_back();
        return true;
    }
    if (undo_of(entry) == Undo::ChangedAtCode) {
        mirror_words_[var][position_of(entry)] = codes_.value(code_of(entry), UndoCodes::kSlotBits);
        vars_.pop_back();
        return true;
    }
    mirror_[var] = mirror_value(var);
    mirror_flat_[var] = false;
    return false;
}

// Pops a slot's entry of a variable that the head and the current register hold flat, the
// register holding the head's row (flat shapes met): the old word goes back into both
// (true). Any other entry is left to pop_entry and restore_var (false).
bool Search::pop_slot_into_registers(std::uint32_t entry) {
    const Undo u = undo_of(entry);
    if (u != Undo::MapChangedAt && u != Undo::ChangedAtCode) return false;
    const std::size_t var = var_of(entry);
    evaluator::VariableRegister& reg = *current_[var];
    if (!mirror_flat_[var] || !reg.flat_live) return false;
    const std::size_t k = position_of(entry);
    Value& head = mirror_words_[var][k];
    if (u == Undo::MapChangedAt) {
        head = std::move(olds_.back());
        olds_.pop_back();
    } else {
        head = codes_.value(code_of(entry), UndoCodes::kSlotBits);
    }
    if (!reg.words[k].identical(head)) reg.words[k] = head;
    vars_.pop_back();
    return true;
}

// The undo entries of a list the step appended to or took the first element from, with
// the old value kept for the head level.
void Search::push_list_change(std::size_t i, Value& was, [[maybe_unused]] const Value& now, ListChange c,
                              bool level_start) {
#ifndef NDEBUG
    std::optional<Value> undone = now;
    if (c.appended) apply_undo(undone, Undo::Appended, 0, nullptr);
    const Value first[1] = {c.removed ? was.items().front() : Value()};
    if (c.removed) apply_undo(undone, Undo::FrontRemoved, 0, first);
    TAVIX_CHECK(*undone == was);
#endif
    std::uint32_t entry = static_cast<std::uint32_t>(i) | (level_start ? kLevelStart : 0);
    // Undone last first: the appended element goes, then the first one comes back.
    if (c.removed) {
        vars_.push_back(entry | (static_cast<std::uint32_t>(Undo::FrontRemoved) << kUndoShift));
        olds_.push_back(was.items().front());
        entry &= ~kLevelStart;
    }
    if (c.appended) vars_.push_back(entry | (static_cast<std::uint32_t>(Undo::Appended) << kUndoShift));
    next_lists_.push_back(HeadList{i, std::move(was), false});
}

// Undoes the last entry of the log; `head`: it is of the head level, whose lists' old
// values are still at hand.
void Search::pop_entry(bool head) {
    const std::uint32_t entry = vars_.back();
    const std::size_t var = var_of(entry);
    const Undo u = undo_of(entry);
    if (env_.storage->flat_shapes && mirror_flat_[var] && pop_flat(entry)) return;
    std::optional<Value>& slot = mirror_[var];
    if (u == Undo::Whole) [[likely]] {
        slot = std::move(olds_.back());
        olds_.pop_back();
        vars_.pop_back();
        return;
    }
    pop_change(entry, slot, u, head);
}

void Search::pop_change(std::uint32_t entry, std::optional<Value>& slot, Undo u, bool head) {
    if (u == Undo::WholeCode) {
        slot = codes_.value(code_of(entry), UndoCodes::kWideBits);
        vars_.pop_back();
        return;
    }
    if (head && (u == Undo::Appended || u == Undo::FrontRemoved || (head_keyed_ && keyed_undo(u)))) {
        for (HeadList& h : head_lists_) {
            if (h.var != var_of(entry)) continue;
            // The variable's first entry of the level puts the old value back; its other
            // entries (an append after a removal, the other keys the step changed) then
            // have nothing left to do.
            if (!h.done) slot = std::move(h.old);
            h.done = true;
            olds_.truncate(olds_.size() - undo_words(u));
            vars_.pop_back();
            return;
        }
    }
    const std::size_t n = undo_words(u);
    Value words[2];
    if (u >= Undo::WholeCode) words[0] = codes_.value(code_of(entry), code_bits(u));
    for (std::size_t w = 0; w < n; ++w) words[w] = std::move(olds_[olds_.size() - n + w]);
    for (std::size_t w = 0; w < n; ++w) olds_.pop_back();
    apply_undo(slot, u, position_of(entry), words);
    vars_.pop_back();
}

// Back to the deepest state on the path whose level still has an untried combination.
// `at_head`: the registers held the head's state when they were last written by the
// search (not a stutter's, which enter_level shifts in).
bool Search::step_back(bool at_head) {
    // Where nothing wrote the current registers since they last held the head, only the
    // variables the popped levels changed differ from the new head's (`popped_restores`).
    bool popped_only = at_head && popped_restores_ && env_.storage->current_writes == current_writes_seen_;
    const bool flat = env_.storage->flat_shapes;
    popped_count_ = 0;
    while (depth_ > 0) {
        const bool head = depth_ == head_level_;
        --depth_;
        for (;;) {
            const std::uint32_t entry = vars_.back();
            const bool first = (entry & kLevelStart) != 0;
            if (!(popped_only && flat && pop_slot_into_registers(entry))) {
                if (popped_only) {
                    const auto var = static_cast<std::uint32_t>(var_of(entry));
                    // (A variable's entries of one level come together: each once, mostly.)
                    if (popped_count_ == 0 || popped_[popped_count_ - 1] != var) {
                        if (popped_count_ < popped_.size()) {
                            popped_[popped_count_++] = var;
                        } else {
                            popped_only = false; // more than it holds: every variable restored
                        }
                    }
                }
                pop_entry(head);
            }
            if (first) break;
        }
        if (head && !head_lists_.empty()) head_lists_.clear();
        if (depth_ % kCheckpointEvery == 0) {
            checkpoints_.pop_back();
            snapshots_.resize(snapshots_.size() - mirror_.size());
        }
        // The choices of this level change now: a prefix handed out from below it is stale.
        while (!given_.empty() && given_.back().level_end > depth_) given_.pop_back();
        const bool more = env_.picker.step_back();
        picker_stepped_back();
        if (more) {
            if (popped_only) {
                restore_popped();
            } else {
                restore();
            }
            return true;
        }
    }
    return false;
}

// The same after popping levels whose entries changed the variables in `popped_` only, the
// registers holding the popped head's state before: those variables take the new head's
// values, the others hold them already.
void Search::restore_popped() {
    const bool flat = env_.storage->flat_shapes;
    for (std::size_t p = 0; p < popped_count_; ++p) restore_var(popped_[p], flat);
#ifndef NDEBUG
    // Every register holds the head's words, as restoring each variable would leave it.
    for (std::size_t i = 0; i < current_.size(); ++i) {
        const evaluator::VariableRegister& reg = *current_[i];
        if (flat && mirror_flat_[i]) {
            TAVIX_CHECK(reg.flat_live && !reg.value && same_row(reg, mirror_words_[i]));
        } else {
            TAVIX_CHECK(!(flat && reg.flat_live) && same_word(reg.value, mirror_[i]));
        }
    }
#endif
    restored();
}

// Variable i's current register takes the head's value (unless it holds it).
void Search::restore_var(std::size_t i, bool flat) {
    evaluator::VariableRegister& reg = *current_[i];
    if (flat && mirror_flat_[i]) {
        // Most steps leave the current row as it was.
        if (reg.flat_live && same_row(reg, mirror_words_[i])) return;
        const std::size_t n = reg.flat->shape->size;
        for (std::size_t k = 0; k < n; ++k)
            if (!reg.words[k].identical(mirror_words_[i][k])) reg.words[k] = mirror_words_[i][k];
        reg.value.reset();
        reg.flat_live = true;
    } else if ((flat && reg.flat_live) || !same_word(reg.value, mirror_[i])) {
        reg.set_general(mirror_[i]);
    }
}

// What every restore ends with: the memo cells emptied (unless `memos_kept`: they hold the
// head's values), the trace cut to the path.
void Search::restored(bool memos_kept) {
    if (!memos_kept) {
        for (const evaluator::MemoCellRef& cell : env_.storage->caches) cell->reset();
        env_.storage->memo_chose = false;
    }
    if (env_.trace.size() >= depth()) env_.trace.resize(depth());
    env_.pending_diagnostics.clear();
    current_writes_seen_ = env_.storage->current_writes;
}

bool Search::same_row(const evaluator::VariableRegister& reg, const evaluator::FlatWords& words) noexcept {
    const std::size_t n = reg.flat->shape->size;
    for (std::size_t k = 0; k < n; ++k)
        if (!reg.words[k].identical(words[k])) return false;
    return true;
}

} // namespace
} // namespace tavix::engine::checker::search
