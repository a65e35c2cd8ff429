/*
 * Keeps the values of general words in step with the words that stand for them, compares states,
 * and does the journal's less frequent work. A general write adds one old value and one entry
 * together, so `undo`, going backwards, finds the right value last in `olds_`. The inline
 * `rollback` hands over to `undo` at the first entry that is not a plain word.
 */
#include "engine/slots/slot_state.hpp"

#include <algorithm>

namespace tavix::engine::slots {

SlotState::SlotState(LayoutRef layout)
    : layout_(std::move(layout)), words_(layout_->empty_words().begin(), layout_->empty_words().end()),
      generals_(layout_->general_words().size()) {}

const Value& SlotState::general(std::uint32_t offset) const noexcept {
    return generals_[layout_->general_index(offset)];
}

void SlotState::set_general(std::uint32_t offset, Value v) noexcept {
    words_[offset] = v.word();
    generals_[layout_->general_index(offset)] = std::move(v);
}

bool operator==(const SlotState& a, const SlotState& b) {
    if (a.words_.size() != b.words_.size()) return false;
    const std::span<const std::uint32_t> general = a.layout_->general_words();
    std::size_t g = 0;
    for (std::size_t i = 0; i < a.words_.size(); ++i) {
        // One pass suffices because `g` steps through the general offsets in ascending order
        // alongside `i`.
        if (g < general.size() && general[g] == i) {
            const Value& x = a.generals_[g];
            const Value& y = b.generals_[g];
            ++g;
            if (!x.identical(y) && !(x == y)) return false;
            continue;
        }
        if (a.words_[i] != b.words_[i]) return false;
    }
    return true;
}

void Journal::start_far(std::size_t variables) {
    // At least one word even for no variables, since `mark` and `rollback` use `assigned_[0]`.
    assigned_.assign(std::max<std::size_t>((variables + 63) / 64, 1), 0);
}

void Journal::grow(std::size_t at_least) {
    entries_.resize(std::max<std::size_t>({16, entries_.size() * 2, at_least}));
}

void Journal::assigned_far(std::uint32_t var) {
    std::uint64_t& w = assigned_[var / 64];
    const std::uint64_t bit = std::uint64_t{1} << (var % 64);
    // A flag already set adds no entry, so undoing an entry can simply clear its bit.
    if ((w & bit) != 0) return;
    push(Entry{var, What::Assigned, 0});
    w |= bit;
}

void Journal::write_general(SlotState& state, std::uint32_t offset, Value v) {
    if (state.words()[offset] == v.word()) return;
    // The old value is saved before `set_general` replaces it.
    olds_.push_back(state.general(offset));
    push(Entry{offset, What::General, 0});
    state.set_general(offset, std::move(v));
}

void Journal::undo(SlotState& state, std::size_t to) {
    while (size_ > to) {
        const Entry e = entries_[--size_];
        switch (e.what) {
        case What::Plain:
            state.set_word(e.offset, e.old);
            break;
        case What::General:
            state.set_general(e.offset, std::move(olds_.back()));
            olds_.pop_back();
            break;
        case What::Assigned:
            assigned_[e.offset / 64] &= ~(std::uint64_t{1} << (e.offset % 64));
            break;
        }
    }
}

} // namespace tavix::engine::slots
