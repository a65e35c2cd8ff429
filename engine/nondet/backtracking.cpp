#include "engine/nondet/backtracking.hpp"

#include "engine/runtime/panic.hpp"

namespace tavix::engine::nondet {

Outcome<std::optional<BacktrackingSelection>> BacktrackingPicker::pick(Domain domain) {
    if (position_ == choices_.size()) {
        const Bounds bounds = TAVIX_TRY(domain.bounds());
        if (cardinality(bounds) == std::optional<std::uint64_t>{0}) return std::nullopt;
        choices_.push_back(Choice{zero(bounds), false});
    }
    BacktrackingSelection selection{choices_[position_].indexes, position_};
    ++position_;
    return selection;
}

std::optional<BacktrackingSelection> BacktrackingPicker::retry(BacktrackingSelection selection) {
    const std::size_t p = selection.choice;
    if (p >= choices_.size()) runtime::panic("Cannot retry a choice point that no longer exists");
    Choice& choice = choices_[p];
    if (wrapped_increment(choice.indexes)) {
        choice.exhausted = true;
        return std::nullopt;
    }
    choices_.resize(p + 1);
    position_ = p + 1;
    return BacktrackingSelection{choice.indexes, p};
}

void BacktrackingPicker::step_forward() {
    stack_.push_back(position_ - base_);
    base_ = position_;
}

bool BacktrackingPicker::step_back() {
    if (stack_.empty()) return false;
    const std::size_t k = stack_.back();
    stack_.pop_back();
    choices_.resize(base_);
    base_ -= k;
    position_ = base_;
    while (choices_.size() > base_) {
        Choice& last = choices_.back();
        if (!last.exhausted && !wrapped_increment(last.indexes)) return true;
        choices_.pop_back();
    }
    return false;
}

std::optional<BacktrackingPicker> BacktrackingPicker::steal() {
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        Choice& point = choices_[i];
        if (point.exhausted || is_max(point.indexes)) continue;
        BacktrackingPicker thief;
        thief.choices_.assign(choices_.begin(), choices_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        wrapped_increment(thief.choices_.back().indexes);
        point.exhausted = true;
        return thief;
    }
    return std::nullopt;
}

} // namespace tavix::engine::nondet
