#pragma once
// The search's loop over successors: each fired step's state peeked or entered, looked up in the
// fingerprint set, and run through the state checks; an evaluation error recorded, and the
// search on from where stepping back leads.
// A part of worker.cpp's translation unit (search.hpp says why).
#include "engine/checker/search/fingerprint.hpp"
#include "engine/checker/search/search.hpp"

#include "common/check.hpp"

#include <algorithm>
#include <iterator>

namespace tavix::engine::checker::search {
namespace {

// One search unit under error recovery: every caught evaluation error is recorded and
// counted, and the search resumes where stepping back leads. The registers hold the
// unit's first state.
[[nodiscard]] Outcome<void> Search::run(UnitStart start) {
    start_ = std::move(start);
    // A new path: its first record shares nothing with the files' previous ones.
    prefix_len_ = start_.prefix ? start_.prefix->total : 0;
    prefix_flat_ = false;
    errors_kept_ = violations_kept_ = 0;
    // Emptied but not freed: a thief runs many units.
    olds_.truncate(0);
    vars_.truncate(0);
    checkpoints_.clear();
    snapshots_.clear();
    given_.clear();
    head_lists_.clear();
    head_level_ = 0;
    depth_ = 0;
    for (std::size_t i = 0; i < current_.size(); ++i) take_into_mirror(i);
    current_writes_seen_ = env_.storage->current_writes;
    for (;;) {
        LoopEnd end = loop();
        if (!end) return std::unexpected(std::move(end).error());
        if (!end->has_value()) return {};
        TavixError& e = **end;
        TAVIX_TRY_VOID(record(errors_, errors_kept_, store::ErrorKind{e.code(), e.message()}));
        metrics_.errors.add();
        if (!step_back()) return {};
    }
}

// Appends a finding to one evidence file. A record keeps only the choices after those it
// shares with the file's previous record, and the path's first `kept` choices are known
// to be unchanged since then: each costs what the search changed in between, not the
// path's depth.
[[nodiscard]] Outcome<void> Search::record(store::StoreMut& file, std::size_t& kept, const store::Kind& kind) {
    const auto depth = static_cast<std::uint32_t>(this->depth());
    const nondet::BacktrackingPicker* bt = env_.picker.as_backtracking();
    if (bt == nullptr) {
        // Not the search's own picker: the whole path, shared with nothing.
        const std::vector<nondet::Indexes>& prefix = prefix_choices();
        own_.assign(prefix.begin(), prefix.end());
        std::vector<nondet::Indexes> choices = env_.picker.get_choices();
        own_.insert(own_.end(), std::make_move_iterator(choices.begin()), std::make_move_iterator(choices.end()));
        kept = 0;
        if (auto w = file.write(kind, depth, 0, own_); !w) return std::unexpected(Error(std::move(w).error()));
        return {};
    }
    const std::size_t total = prefix_len_ + bt->choice_count();
    const std::size_t shared = std::min(kept, total);
    own_.clear();
    if (shared < prefix_len_) {
        const std::vector<nondet::Indexes>& prefix = prefix_choices();
        own_.insert(own_.end(), prefix.begin() + static_cast<std::ptrdiff_t>(shared), prefix.end());
    }
    for (std::size_t i = std::max(shared, prefix_len_) - prefix_len_; i < bt->choice_count(); ++i)
        own_.push_back(bt->indexes(i));
    if (auto w = file.write(kind, depth, static_cast<std::uint32_t>(shared), own_); !w)
        return std::unexpected(Error(std::move(w).error()));
    // The step in progress may still change its points; the committed levels only change
    // when the picker steps back.
    kept = prefix_len_ + bt->base();
    return {};
}

// The choices of the levels above the unit's start, flattened once per unit.
const std::vector<nondet::Indexes>& Search::prefix_choices() {
    if (!prefix_flat_) {
        prefix_ = start_.prefix ? flatten(start_.prefix.get()) : std::vector<nondet::Indexes>{};
        prefix_flat_ = true;
    }
    return prefix_;
}

[[nodiscard]] LoopEnd Search::loop() {
    for (;;) {
        const CompiledExpr& action = depth() == 0 ? spec_.init : spec_.step;
        auto fired = safe_eval_bool(env_, action);
        if (!fired) return std::optional<TavixError>(std::move(fired).error());
        if (!*fired) {
            if (!step_back()) return std::optional<TavixError>();
            continue;
        }
        fpset::Insert inserted;
        bool stutter = false;
        if (const std::optional<fpset::Insert> peeked = peek(stutter)) {
            inserted = *peeked;
            if (inserted == fpset::Insert::Full) return std::unexpected(Error(FingerprintSetFull{}));
            if (inserted != fpset::Insert::New) {
                if (!step_back_peeked()) return std::optional<TavixError>();
                continue;
            }
            // Not a stutter: peek compared it with the head.
            [[maybe_unused]] const bool entered = enter_level(true);
#ifndef NDEBUG
            TAVIX_CHECK(entered);
#endif
        } else if (stutter) {
            // The head again: its level is committed and stepped back from at once, as
            // entering a stutter would.
            env_.picker.step_forward();
            if (!step_back_peeked()) return std::optional<TavixError>();
            continue;
        } else {
            if (!enter_level(false)) {
                if (!stutter_back()) return std::optional<TavixError>();
                continue;
            }
            const auto* bt = env_.picker.as_backtracking();
            // Replaying the path of stolen work: the giver checked these states.
            if (bt != nullptr && bt->position() < bt->choice_count()) continue;
            answer_steal_requests();
            metrics_.states.add();

            const std::uint64_t f =
                spec_.symmetry ? canonical_fingerprint(*env_.storage, *spec_.symmetry) : fingerprint_;
            inserted = insert(f);
            if (inserted == fpset::Insert::Full) return std::unexpected(Error(FingerprintSetFull{}));
        }
        bool keep = inserted == fpset::Insert::New;

        for (std::size_t i = 0; keep && i < spec_.state_constraints.size(); ++i) {
            auto holds = safe_eval_bool(env_, spec_.state_constraints[i]);
            if (!holds) return std::optional<TavixError>(std::move(holds).error());
            keep = *holds;
        }
        if (keep) {
            metrics_.visited.add();
            bool violated = false;
            for (std::size_t i = 0; i < spec_.invariants.size(); ++i) {
                auto holds = safe_eval_bool(env_, spec_.invariants[i]);
                if (!holds) return std::optional<TavixError>(std::move(holds).error());
                if (*holds) continue;
                if (auto w = record(violations_, violations_kept_, store::Violation{static_cast<std::uint32_t>(i)}); !w)
                    return std::unexpected(std::move(w).error());
                metrics_.invariants.add(i);
                violated = true;
            }
            keep = !violated;
        }
        if (keep) {
            for (std::size_t j = 0; j < spec_.observations.size(); ++j) {
                auto holds = safe_eval_bool(env_, spec_.observations[j]);
                if (!holds) return std::optional<TavixError>(std::move(holds).error());
                if (*holds) metrics_.observations.add(j);
            }
            continue;
        }
        if (!step_back()) return std::optional<TavixError>();
    }
}

// The state a fired action made, before its level is entered: counted and looked up in the
// fingerprint set as entering it would (the picker's level committed, thieves answered), so
// that a state seen before is stepped back from without being entered (no shift, no undo
// entries recorded and popped). Nothing when the level must be entered first: a stutter, a
// step that replays stolen work's path, symmetry, a kept trace. `stutter`: the state is
// the head's, and need not be entered to be found a stutter (`peek_stutters`).
std::optional<fpset::Insert> Search::peek(bool& stutter) {
    if (!peek_ || spec_.symmetry || keep_trace_) return std::nullopt;
    const nondet::BacktrackingPicker* bt = env_.picker.as_backtracking();
    if (bt == nullptr || bt->position() < bt->choice_count()) return std::nullopt;
    const bool flat = env_.storage->flat_shapes;
    if (!differs_from_head(flat)) {
#ifndef NDEBUG
        // The quick comparisons agree with the general values'.
        for (std::size_t i = 0; i < peek_regs_.size(); ++i)
            TAVIX_CHECK(same_value(peek_regs_[i]->whole(), mirror_value(i)));
#endif
        stutter = peek_stutters_;
        return std::nullopt;
    }
    fingerprint_ = kept_feed_.fingerprint(flat, peek_regs_);
#ifndef NDEBUG
    TAVIX_CHECK(fingerprint_ == registers_fingerprint(peek_regs_));
#endif
    // A state this worker found in the set lately is in it: the set's slot (a memory miss)
    // is neither asked for nor read.
    std::uint64_t* const recent = recent_slot(fingerprint_);
    const bool seen = recent != nullptr && *recent == fingerprint_;
    if (!seen) table_.prefetch(fingerprint_);
    env_.picker.step_forward();
    answer_steal_requests();
    metrics_.states.add();
    return seen ? fpset::Insert::Present : insert_at(fingerprint_, recent);
}

// Whether the next state (next registers, current ones where a variable has none) differs
// from the head's.
bool Search::differs_from_head(bool flat) const {
    for (std::size_t i = 0; i < peek_regs_.size(); ++i) {
        const evaluator::VariableRegister& reg = *peek_regs_[i];
        if (flat && (reg.flat_live || mirror_flat_[i])) {
            if (!reg.flat_live || !mirror_flat_[i]) {
                if (!same_value(reg.whole(), mirror_value(i))) return true;
                continue;
            }
            const evaluator::FlatWords& head = mirror_words_[i];
            for (std::size_t k = 0; k < reg.flat->shape->size; ++k) {
                const Value& w = reg.words[k];
                if (w.identical(head[k])) continue;
                if (!equal_other_words(w, head[k])) return true;
            }
            continue;
        }
        if (!same_value_quick(reg.value, mirror_[i])) return true;
    }
    return false;
}

// A peeked state seen before: the next registers are emptied as entering would, and the
// picker steps back as from a level entered and stepped back from at once.
bool Search::step_back_peeked() {
    for (evaluator::VariableRegister* next : next_) {
        if (next == nullptr) continue;
        next->value.reset();
        next->flat_live = false;
    }
    evaluator::Storage& s = *env_.storage;
    s.assigned_sites.clear();
    s.branch_ids.clear();
    s.soft_guard_outcomes.clear();
    env_.pending_diagnostics.clear();
    while (!given_.empty() && given_.back().level_end > depth_) given_.pop_back();
    const bool more = env_.picker.step_back();
    picker_stepped_back();
    if (more) {
        // Unless the step shifted (`expect`, say), it left the current registers alone, and
        // the memo cells hold the head's values (`kept_memos`) unless one made a choice.
        const bool kept = env_.storage->current_writes == current_writes_seen_;
        restore(kept, kept && kept_memos_ && !env_.storage->memo_chose);
        return true;
    }
    return step_back();
}

// The stuttering step's level, committed in the picker only: its next combination, or on
// to the levels of the path.
bool Search::stutter_back() {
    const bool more = env_.picker.step_back();
    picker_stepped_back();
    if (more) {
        restore();
        return true;
    }
    // The registers hold the stutter's words, not the head's.
    return step_back(false);
}

} // namespace
} // namespace tavix::engine::checker::search
