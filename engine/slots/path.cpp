#include "engine/slots/path.hpp"

#include "engine/runtime/hashing.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/slots/codec.hpp"
#include "engine/slots/feed.hpp"

#include <algorithm>

namespace tavix::engine::slots {
namespace {

std::vector<std::uint32_t> variables_of_words(const Layout& layout) {
    std::vector<std::uint32_t> out(layout.words(), 0);
    for (std::uint32_t i = 0; i < layout.variables().size(); ++i) {
        const Variable& v = layout.variables()[i];
        std::fill(out.begin() + v.offset, out.begin() + v.offset + v.words, i);
    }
    return out;
}

bool is_general(const Layout& layout, std::uint32_t offset) {
    return layout.general_index(offset) != Layout::kNotGeneral;
}

} // namespace

SlotPath::SlotPath(SlotState start) : head_(std::move(start)), variable_of_(variables_of_words(head_.layout())) {}

void SlotPath::note_changed(std::uint32_t offset) {
    const std::uint32_t var = variable_of_[offset];
    if (changed_.empty() || changed_.back() != var) changed_.push_back(var);
}

[[gnu::always_inline]] inline void SlotPath::enter_word(const SlotState& next, std::uint32_t i) {
    const Word w = next.data()[i];
    if (head_.data()[i] == w) return;
    if (is_general(head_.layout(), i)) {
        olds_.push_back(head_.general(i));
        entries_.push_back(Entry{i, 1, 0});
        head_.set_general(i, next.general(i));
    } else {
        entries_.push_back(Entry{i, 0, head_.data()[i]});
        head_.set_word(i, w);
    }
    note_changed(i);
}

void SlotPath::enter(const SlotState& next) {
    levels_.push_back(Level{entries_.size(), olds_.size()});
    changed_.clear();
    const auto words = static_cast<std::uint32_t>(next.words().size());
    for (std::uint32_t i = 0; i < words; ++i) enter_word(next, i);
    if (levels_.size() % kCheckpointEvery == 0) checkpoints_.push_back(head_);
}

void SlotPath::enter(const SlotState& next, std::span<const std::uint32_t> vars, std::span<const std::uint32_t> words) {
    levels_.push_back(Level{entries_.size(), olds_.size()});
    changed_.clear();
    const std::span<const Variable> all = head_.layout().variables();
    for (const std::uint32_t v : vars)
        for (std::uint32_t i = all[v].offset; i < all[v].offset + all[v].words; ++i) enter_word(next, i);
    // (A word named twice has the head's word the second time: no second entry.)
    for (const std::uint32_t i : words) enter_word(next, i);
    if (changed_.size() > 1) {
        std::sort(changed_.begin(), changed_.end());
        changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
    }
    if (levels_.size() % kCheckpointEvery == 0) checkpoints_.push_back(head_);
}

void SlotPath::undo(SlotState& state, std::size_t from, std::size_t to, std::size_t olds_end) const {
    std::size_t o = olds_end;
    for (std::size_t k = to; k-- > from;) {
        const Entry& e = entries_[k];
        if (e.general != 0)
            state.set_general(e.offset, olds_[--o]);
        else
            state.set_word(e.offset, e.old);
    }
}

bool SlotPath::step_back() {
    if (levels_.empty()) return false;
    if (levels_.size() % kCheckpointEvery == 0) checkpoints_.pop_back();
    const Level level = levels_.back();
    levels_.pop_back();
    changed_.clear();
    for (std::size_t k = entries_.size(); k-- > level.entries;) note_changed(entries_[k].offset);
    std::sort(changed_.begin(), changed_.end());
    changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
    undo(head_, level.entries, entries_.size(), olds_.size());
    entries_.truncate(level.entries);
    olds_.resize(level.olds);
    return true;
}

bool SlotPath::step_back(SlotState& also) {
    if (levels_.empty()) return false;
    if (levels_.size() % kCheckpointEvery == 0) checkpoints_.pop_back();
    const Level level = levels_.back();
    levels_.pop_back();
    changed_.clear();
    changed_words_.clear();
    std::size_t o = olds_.size();
    for (std::size_t k = entries_.size(); k-- > level.entries;) {
        const Entry& e = entries_[k];
        note_changed(e.offset);
        changed_words_.push_back(e.offset);
        if (e.general != 0) {
            --o;
            also.set_general(e.offset, olds_[o]);
            head_.set_general(e.offset, std::move(olds_[o]));
        } else {
            also.set_word(e.offset, e.old);
            head_.set_word(e.offset, e.old);
        }
    }
    if (changed_.size() > 1) {
        std::sort(changed_.begin(), changed_.end());
        changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
    }
    entries_.truncate(level.entries);
    olds_.resize(level.olds);
    return true;
}

SlotState SlotPath::state_at(std::size_t level) const {
    if (level > depth()) runtime::panic("A level below the path's head");
    // The nearest kept state at or above the level: a checkpoint, or the head.
    const std::size_t k = (level + kCheckpointEvery - 1) / kCheckpointEvery; // checkpoint k at level k * every
    std::size_t from_level = depth();
    const SlotState* from = &head_;
    if (k >= 1 && k <= checkpoints_.size()) {
        from_level = k * kCheckpointEvery;
        from = &checkpoints_[k - 1];
    }
    SlotState out = *from;
    if (from_level == level) return out;
    // Levels from_level down to level + 1: entries from the start of level + 1 to the end of
    // from_level's.
    const Level& first = levels_[level];
    const std::size_t end = from_level == depth() ? entries_.size() : levels_[from_level].entries;
    const std::size_t olds_end = from_level == depth() ? olds_.size() : levels_[from_level].olds;
    undo(out, first.entries, end, olds_end);
    return out;
}

void SlotPath::relayout(const Relayout& r) {
    const Layout& to = *r.to();
    const auto rewritten = [&r](std::uint32_t var) {
        return std::find(r.rewritten().begin(), r.rewritten().end(), var) != r.rewritten().end();
    };

    // Walking down from the head: `old` is the state at the level being rebuilt in the old
    // version, `now` the same state in the new one; each new entry keeps the word of the level
    // below, as the old one did.
    SlotState old = head_;
    SlotState now = relay_state(r, head_);
    runtime::ChunkedStack<Entry> entries;
    std::vector<Value> olds;
    std::vector<Level> levels(levels_.size());
    // The levels' new entries, deepest first; put in path order afterwards.
    struct Built {
        std::vector<Entry> entries;
        std::vector<Value> olds;
    };
    std::vector<Built> built(levels_.size());
    std::vector<std::uint32_t> rewritten_changed;
    for (std::size_t l = levels_.size(); l-- > 0;) {
        const std::size_t begin = levels_[l].entries;
        const std::size_t end = l + 1 < levels_.size() ? levels_[l + 1].entries : entries_.size();
        const std::size_t olds_begin = levels_[l].olds;
        const std::size_t olds_end = l + 1 < levels_.size() ? levels_[l + 1].olds : olds_.size();
        Built& b = built[l];
        rewritten_changed.clear();
        for (std::size_t k = begin, o = olds_begin; k < end; ++k) {
            const Entry& e = entries_[k];
            const std::uint32_t var = variable_of_[e.offset];
            const Value* general = e.general != 0 ? &olds_[o++] : nullptr;
            if (rewritten(var)) {
                if (std::find(rewritten_changed.begin(), rewritten_changed.end(), var) == rewritten_changed.end())
                    rewritten_changed.push_back(var);
                continue;
            }
            const std::optional<std::uint32_t> at = r.word(e.offset);
            if (!at) runtime::panic("A word of a variable kept by a widening has no place in the new layout");
            if (general != nullptr) {
                b.olds.push_back(*general);
                b.entries.push_back(Entry{*at, 1, 0});
                now.set_general(*at, *general);
            } else {
                b.entries.push_back(Entry{*at, 0, e.old});
                now.set_word(*at, e.old);
            }
        }
        undo(old, begin, end, olds_end);
        // The rewritten variables this level changed: their words at the level before, from their
        // values, against the words they have at this level.
        for (const std::uint32_t var : rewritten_changed) {
            SlotState scratch = now;
            if (encode(scratch, var, decode(old, var)))
                runtime::panic("A state of a layout does not fit the layout widened from it");
            const Variable& v = to.variables()[var];
            for (std::uint32_t i = v.offset; i < v.offset + v.words; ++i) {
                if (scratch.words()[i] == now.words()[i]) continue;
                if (is_general(to, i)) {
                    b.olds.push_back(scratch.general(i));
                    b.entries.push_back(Entry{i, 1, 0});
                    now.set_general(i, scratch.general(i));
                } else {
                    b.entries.push_back(Entry{i, 0, scratch.words()[i]});
                    now.set_word(i, scratch.words()[i]);
                }
            }
        }
    }
    // In path order; a level's general old values in the order of its entries that have one.
    for (std::size_t l = 0; l < built.size(); ++l) {
        levels[l] = Level{entries.size(), olds.size()};
        for (const Entry& e : built[l].entries) entries.push_back(e);
        for (Value& v : built[l].olds) olds.push_back(std::move(v));
    }
    std::vector<SlotState> checkpoints;
    checkpoints.reserve(checkpoints_.size());
    for (const SlotState& c : checkpoints_) checkpoints.push_back(relay_state(r, c));

    head_ = relay_state(r, head_);
    entries_ = std::move(entries);
    olds_ = std::move(olds);
    levels_ = std::move(levels);
    checkpoints_ = std::move(checkpoints);
    variable_of_ = variables_of_words(to);
    changed_.clear();
}

void KeptSlotFeed::reset(const SlotState& state) {
    const std::size_t n = state.layout().variables().size();
    parts_.assign(n, std::string());
    joined_.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        feed_variable(state, i, parts_[i]);
        joined_ += parts_[i];
    }
}

void KeptSlotFeed::update(const SlotState& state, std::span<const std::uint32_t> changed) {
    if (changed.empty()) return;
    for (const std::uint32_t i : changed) {
        parts_[i].clear();
        feed_variable(state, i, parts_[i]);
    }
    joined_.clear();
    for (const std::string& p : parts_) joined_ += p;
}

std::uint64_t KeptSlotFeed::hash() const {
    return runtime::FingerprintHasher::of_bytes(joined_.data(), joined_.size());
}

} // namespace tavix::engine::slots
