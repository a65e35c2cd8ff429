#pragma once
// The depth-first search of one worker over its units of work, in parts of one concern each:
// the loop over successors and the checks of each state (search_loop.hpp), the path's levels
// entered and stepped back through the undo log (search_levels.hpp, its entries in
// undo_entries.hpp), the fingerprint's feed kept per variable (kept_feed.hpp), and the work
// handed to thieves (worker.cpp). This header holds the class and the members more than one
// part calls.
//
// The parts are headers of one translation unit, worker.cpp's, with the search in its anonymous
// namespace, so that the compiler inlines and clones its members as a file's own functions. With
// external linkage (the parts as .cpp files) it inlined fewer of them into their one caller on
// every successor (`differs_from_head` into `peek`, a variable's and a set's feed) and of the
// templates instantiated with them, and the search ran up to 1 % more instructions a state
// (doc/measurements/2026-12-28-search-parts.md).
#include "engine/checker/search/kept_feed.hpp"
#include "engine/checker/search/steal.hpp"
#include "engine/checker/search/undo_codes.hpp"
#include "engine/checker/search/undo_entries.hpp"
#include "engine/checker/search/worker.hpp"
#include "engine/checker/spec.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/runtime/chunked_stack.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tavix::engine::checker::search {
namespace {

using evaluator::Env;

bool same_value(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

// Two words that are not the same word: equal values only if one of them is a cell (two
// inline words that differ are two values).
[[gnu::always_inline]] inline bool equal_other_words(const Value& a, const Value& b) {
    return !(a.is_inline() && b.is_inline()) && a == b;
}

// same_value, deciding the usual cases of a step without the general equality: the same word,
// two inline words (a different word is another value), two lists of different lengths.
[[gnu::always_inline]] inline bool same_value_quick(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a || a->identical(*b)) return true;
    if (a->is_inline() && b->is_inline()) return false;
    if (a->is(runtime::Kind::List) && b->is(runtime::Kind::List) && a->items().size() != b->items().size())
        return false;
    // A step that adds or takes an element makes a set of another size.
    if (a->is(runtime::Kind::Set) && b->is(runtime::Kind::Set) && a->elements().size() != b->elements().size())
        return false;
    return *a == *b;
}

// What one pass of the search loop ended with: the unit's end (nothing), an evaluation error
// for the recovery to record, or a fatal error.
using LoopEnd = Outcome<std::optional<TavixError>>;

// Where a search unit starts: the initial state, or the state of a stolen level.
struct UnitStart {
    std::uint64_t depth = 0;
    std::shared_ptr<const ChoicePrefix> prefix;
};

// The path is kept as an undo log rather than a state per level: entering a level records
// the old value of each variable the step changed (usually one or two), and stepping back
// puts them back. `mirror_` is the state at the head of the path, so a step is compared with
// it (stutter) and its changes found without copying the state. States of the path are not
// recorded in the environment's trace unless an expression reads it; the evidence's trace
// length is the path's depth either way.
//
// A unit may start below the initial state (stolen work with the state of its level): its
// levels are counted from there, and its evidence is prefixed with the choices of the levels
// above, which the victim handed over.
class Search {
public:
    inline Search(Env& env, CompiledSpec& spec, WorkerInbox& inbox, Metrics& metrics, fpset::HashTable& table,
                  store::StoreMut& errors, store::StoreMut& violations, std::size_t undo_codes);

    std::vector<evaluator::VariableRegister*>& registers() noexcept { return current_; }
    // The test hook (`ModelCheckConfig::split_at_every_successor`).
    void split_at_every_successor() {
        split_every_ = true;
        inbox_.always_asked();
    }
    // Work the hook split off that no thief has taken.
    std::optional<Work> take_offered() {
        if (offered_.empty()) return std::nullopt;
        Work w = std::move(offered_.front());
        offered_.pop_front();
        return w;
    }
    // Work can start below the initial state only when nothing needs the path's states.
    bool may_start_below() const noexcept { return !keep_trace_; }

    // One search unit under error recovery: every caught evaluation error is recorded and
    // counted, and the search resumes where stepping back leads. The registers hold the
    // unit's first state.
    [[nodiscard]] inline Outcome<void> run(UnitStart start);

private:
    // search_loop.hpp: the loop over successors.
    [[nodiscard]] inline Outcome<void> record(store::StoreMut& file, std::size_t& kept, const store::Kind& kind);
    inline const std::vector<nondet::Indexes>& prefix_choices();
    [[nodiscard]] inline LoopEnd loop();
    inline std::optional<fpset::Insert> peek(bool& stutter);
    inline bool differs_from_head(bool flat) const;
    inline bool step_back_peeked();
    inline bool stutter_back();

    // search_levels.hpp: the path's levels, entered and stepped back.
    inline bool enter_level(bool peeked);
    static inline void shift_row(evaluator::VariableRegister& current, evaluator::VariableRegister& next);
    inline void push_key_undos(std::size_t i, const Value& was, const Value& now, std::size_t begin);
    inline bool push_key_code(std::size_t i, const KeyUndo& k, std::size_t begin);
    inline bool push_whole_code(std::size_t i, const Value& was, std::size_t begin);
    inline void push_coded(std::uint32_t entry, std::size_t begin);
    inline void push_entry(std::size_t i, Undo u, std::size_t position, std::size_t begin);
    [[gnu::noinline]] inline bool enter_flat(std::size_t i, std::size_t begin);
    [[gnu::noinline]] inline bool enter_slots(std::size_t i, std::size_t begin);
    inline bool push_slot_code(std::size_t i, std::size_t k, const Value& old, std::size_t begin);
    [[gnu::noinline]] inline bool pop_flat(std::uint32_t entry);
    inline bool pop_slot_into_registers(std::uint32_t entry);
    [[gnu::noinline]] inline void push_list_change(std::size_t i, Value& was, const Value& now, ListChange c,
                                                   bool level_start);
    inline void pop_entry(bool head);
    [[gnu::noinline]] inline void pop_change(std::uint32_t entry, std::optional<Value>& slot, Undo u, bool head);
    inline bool step_back(bool at_head = true);
    inline void restore_popped();
    inline void restore_var(std::size_t i, bool flat);
    inline void restored(bool memos_kept = false);
    static inline bool same_row(const evaluator::VariableRegister& reg, const evaluator::FlatWords& words) noexcept;

    // worker.cpp: the work handed to thieves.
    [[gnu::noinline]] inline void answer_waiting_requests();
    inline Answer give_work();
    inline std::vector<std::optional<Value>> state_at(std::size_t level) const;

    // The words entry `entry` puts back, the first of them at olds_[o]; an entry's code is
    // read as its word.
    void entry_words(std::uint32_t entry, std::size_t o, Value* words) const {
        const Undo u = undo_of(entry);
        if (u >= Undo::WholeCode) {
            words[0] = codes_.value(code_of(entry), code_bits(u));
            return;
        }
        for (std::size_t w = 0; w < undo_words(u); ++w) words[w] = olds_[o + w];
    }

    // Positions in the two stacks of the undo log.
    struct LogEnd {
        std::size_t vars;
        std::size_t olds;
    };

    // Every this many levels the level's state and the undo log's position of its step are
    // kept, so the state of a level (wanted by a thief) is found without walking the log.
    static constexpr std::size_t kCheckpointEvery = 256;

    std::uint64_t depth() const noexcept { return start_.depth + depth_; }

    // The picker stepped back: its points from its new base on may change.
    void picker_stepped_back() noexcept {
        if (const nondet::BacktrackingPicker* bt = env_.picker.as_backtracking()) {
            const std::size_t stable = prefix_len_ + bt->base();
            errors_kept_ = std::min(errors_kept_, stable);
            violations_kept_ = std::min(violations_kept_, stable);
        } else {
            errors_kept_ = violations_kept_ = 0;
        }
    }

    // Whether fingerprint f is one this worker's lookups found in the set or put there lately
    // (`recent_fingerprints`): the set keeps every fingerprint it was given, so it holds f.
    bool seen_lately(std::uint64_t f) const noexcept { return recent_ != nullptr && recent_[f >> kRecentShift] == f; }
    // Fingerprint f's slot among the recent ones (null when they are off).
    std::uint64_t* recent_slot(std::uint64_t f) const noexcept {
        return recent_ != nullptr ? recent_.get() + (f >> kRecentShift) : nullptr;
    }

    // The set's answer for fingerprint f, from the recent ones where f is one of them.
    fpset::Insert insert(std::uint64_t f) {
        std::uint64_t* const recent = recent_slot(f);
        if (recent != nullptr && *recent == f) return fpset::Insert::Present;
        return insert_at(f, recent);
    }
    // The set's answer for fingerprint f, which then takes `recent`, its slot (if any).
    fpset::Insert insert_at(std::uint64_t f, std::uint64_t* recent) {
        const fpset::Insert r = table_.insert(f);
        if (recent != nullptr && r != fpset::Insert::Full) *recent = f;
        return r;
    }

    // Whether old values in cells are worth the table's lookup (a hash of the value): on a
    // path shorter than this its entries hold little whatever they keep, and a search whose
    // paths stay that short (one that rarely finds a new state deeper down) pays nothing.
    static constexpr std::size_t kCellCodesDepth = 256;
    bool deep() const noexcept { return depth_ >= kCellCodesDepth; }

    // The storage takes the state at the head of the path (an action may have left other
    // current values behind, as `expect` does). `kept`: the registers still hold it, as they
    // did when the head was last entered or restored.
    void restore(bool kept = false, bool memos_kept = false) {
        const bool flat = env_.storage->flat_shapes;
        for (std::size_t i = 0; !kept && i < current_.size(); ++i) restore_var(i, flat);
        restored(memos_kept);
    }

    // Undoes undo entry `k`, whose words start at `o`, in the state at `state`.
    void undo_into(std::optional<Value>* state, std::size_t k, std::size_t o) const {
        const std::uint32_t entry = vars_[k];
        Value words[2];
        entry_words(entry, o, words);
        apply_undo(state[var_of(entry)], undo_of(entry), position_of(entry), words);
    }

    // The head's value of variable i in its general form.
    std::optional<Value> mirror_value(std::size_t i) const {
        if (mirror_flat_[i]) return evaluator::materialize(*current_[i]->flat->shape, mirror_words_[i]);
        return mirror_[i];
    }

    // The head takes variable i's current value, in the register's form.
    void take_into_mirror(std::size_t i) {
        const evaluator::VariableRegister& reg = *current_[i];
        mirror_flat_[i] = reg.flat_live;
        if (reg.flat_live) {
            const std::size_t n = reg.flat->shape->size;
            for (std::size_t k = 0; k < n; ++k) mirror_words_[i][k] = reg.words[k];
            mirror_[i].reset();
        } else {
            mirror_[i] = reg.value;
        }
    }

    void answer_steal_requests() {
        if (!inbox_.asked()) [[likely]]
            return;
        answer_waiting_requests();
    }

    Env& env_;
    CompiledSpec& spec_;
    WorkerInbox& inbox_;
    Metrics& metrics_;
    fpset::HashTable& table_;
    store::StoreMut& errors_;
    store::StoreMut& violations_;
    std::vector<evaluator::VariableRegister*> current_;   // storage order
    std::vector<evaluator::VariableRegister*> next_;      // null where a variable has no next register
    std::vector<evaluator::VariableRegister*> peek_regs_; // the next state's: next_, else current_
    std::vector<std::optional<Value>> mirror_;
    // Per variable: the head holds a flat row (`mirror_words_`) instead of `mirror_`.
    std::vector<char> mirror_flat_;
    std::vector<evaluator::FlatWords> mirror_words_;
    // The undo log: per level, an entry per changed variable, or per changed key of a
    // collection, with its one or two words in `olds_`.
    runtime::ChunkedStack<Value> olds_;
    runtime::ChunkedStack<std::uint32_t> vars_;
    std::vector<KeyUndo> key_undos_; // scratch of enter_level
    // The old values of the lists the head level changed (and of its sets and maps changed by
    // keys, `head_keyed_`): a successor seen before is stepped back from at once, and gets the
    // old word back instead of a value rebuilt from the entries. Dropped once the path goes
    // deeper, so no level below holds an old version.
    struct HeadList {
        std::size_t var;
        Value old;
        bool done; // put back already
    };
    std::vector<HeadList> head_lists_;
    std::vector<HeadList> next_lists_; // of the level enter_level is recording
    std::size_t head_level_ = 0;       // the depth head_lists_ belongs to; 0: none
    std::uint64_t fingerprint_ = 0;    // of the state enter_level made current (no symmetry)
    std::size_t depth_ = 0;            // levels of this unit's path
    UnitStart start_;
    std::size_t prefix_len_ = 0; // choices in start_.prefix
    bool prefix_flat_ = false;
    std::vector<nondet::Indexes> prefix_;
    // Per evidence file: how many leading choices of the path are unchanged since its
    // previous record.
    std::size_t errors_kept_ = 0;
    std::size_t violations_kept_ = 0;
    std::vector<nondet::Indexes> own_;
    bool keep_trace_ = false;
    // The storage's count of writes to current registers when they last held the head's
    // state.
    std::uint64_t current_writes_seen_ = 0;
    bool peek_ = true; // successors are looked up before their level is entered (`peek`)
    // Stepping back puts back the popped levels' variables only (`popped_restores`); the
    // variables of the entries popped (other than slots put back into the rows at once), in
    // the first `popped_count_` of `popped_`.
    bool popped_restores_ = true;
    std::array<std::uint32_t, 64> popped_{};
    std::size_t popped_count_ = 0;
    // A peeked successor's flat rows are shifted slot by slot where they differ from the
    // head's (`slot_shifts`).
    bool slot_shifts_ = true;
    // The head's memo cells are kept across a successor that left the registers alone
    // (`kept_memos`); never while the path's states are kept.
    bool kept_memos_ = true;
    bool peek_stutters_ = true; // a stutter peek found is stepped back from without entering it
    // Undo entries name small and repeated old values by a code (`compact_undo`).
    bool compact_ = true;
    // The head level keeps the old values of the sets and maps it changed by keys too
    // (`head_keyed_values`), in `head_lists_`.
    bool head_keyed_ = true;
    // The fingerprints the set answered this worker for lately, one per slot by their top bits
    // (0: none; no fingerprint is 0): 64 KiB, the successors a search meets again within a few
    // levels of the path (`recent_fingerprints`). Null when off.
    static constexpr unsigned kRecentBits = 13;
    static constexpr std::size_t kRecent = std::size_t{1} << kRecentBits;
    static constexpr unsigned kRecentShift = 64 - kRecentBits;
    std::unique_ptr<std::uint64_t[]> recent_;
    UndoCodes codes_;
    // Of level k * kCheckpointEvery: the undo position of the step from it, and its state
    // (`snapshots_`, a state per checkpoint in storage order).
    std::vector<LogEnd> checkpoints_;
    std::vector<std::optional<Value>> snapshots_;
    // Prefixes handed to thieves: the choices of the levels below `level_end` (the first
    // `point_end` of the picker's), valid while the path does not step back above it.
    struct Given {
        std::size_t level_end;
        std::size_t point_end;
        std::shared_ptr<const ChoicePrefix> node;
    };
    std::vector<Given> given_;
    // The test hook: work is split off at every successor where there is some to split, and
    // kept here until a thief asks or the unit ends.
    bool split_every_ = false;
    std::deque<Work> offered_;
    // The fingerprint's fed bytes, per variable and joined.
    KeptFeed kept_feed_;
};

} // namespace
} // namespace tavix::engine::checker::search
