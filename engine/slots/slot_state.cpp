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

void Journal::start(std::size_t variables) {
    entries_.clear();
    olds_.clear();
    assigned_.assign(std::max<std::size_t>((variables + 63) / 64, 1), 0);
}

void Journal::assigned_far(std::uint32_t var) {
    std::uint64_t& w = assigned_[var / 64];
    const std::uint64_t bit = std::uint64_t{1} << (var % 64);
    if ((w & bit) != 0) return;
    entries_.push(Entry{var, What::Assigned, 0});
    w |= bit;
}

void Journal::write_general(SlotState& state, std::uint32_t offset, Value v) {
    if (state.words()[offset] == v.word()) return;
    olds_.push_back(state.general(offset));
    entries_.push(Entry{offset, What::General, 0});
    state.set_general(offset, std::move(v));
}

void Journal::undo(SlotState& state, std::size_t to) {
    // The state's words stay where they are while general values are put back.
    Word* const words = const_cast<Word*>(state.data());
    const Entry* const stop = entries_.begin() + to;
    for (const Entry* e = entries_.end(); e != stop;) {
        --e;
        switch (e->what) {
        case What::Plain:
            words[e->offset] = e->old;
            break;
        case What::General:
            state.set_general(e->offset, std::move(olds_.back()));
            olds_.pop_back();
            break;
        case What::Assigned:
            assigned_[e->offset / 64] &= ~(std::uint64_t{1} << (e->offset % 64));
            break;
        }
    }
    entries_.truncate(to);
}

void Journal::Entries::grow() {
    const std::size_t n = size();
    const std::size_t capacity = std::max<std::size_t>(64, 2 * n);
    std::unique_ptr<Entry[]> more(new Entry[capacity]);
    std::copy(data_.get(), end_, more.get());
    data_ = std::move(more);
    end_ = data_.get() + n;
    cap_ = data_.get() + capacity;
}

void Journal::clear() noexcept {
    entries_.clear();
    olds_.clear();
}

} // namespace tavix::engine::slots
