#pragma once
// The backtracking picker: enumerates every combination of positions of the choice points of
// a path depth-first, as one mixed-radix counter whose last-asked point varies fastest, and
// splits its remaining work with `steal`.
#include "engine/nondet/bounds.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace tavix::engine::nondet {

struct Choice {
    Indexes indexes;
    bool exhausted = false; // this picker will not try further values here

    friend bool operator==(const Choice&, const Choice&) = default;
};

struct BacktrackingSelection {
    Indexes indexes;
    std::size_t choice = 0; // its choice point in `choices`
};

class BacktrackingPicker {
public:
    // A new choice point asks the domain for its bounds; a recorded one is answered as recorded.
    Outcome<std::optional<BacktrackingSelection>> pick(Domain domain);
    // Panics when the selection's choice point no longer exists.
    std::optional<BacktrackingSelection> retry(BacktrackingSelection selection);

    // Commits the step in progress.
    void step_forward();
    // Returns to the state before the last committed step, with the next combination of its
    // choice points; false when there is none (or nothing was committed).
    bool step_back();
    // Hands the remaining values of the first splittable choice point to a new picker.
    std::optional<BacktrackingPicker> steal();

    const std::vector<Choice>& choices() const noexcept { return choices_; }
    const std::vector<std::size_t>& stack() const noexcept { return stack_; }
    std::size_t position() const noexcept { return position_; }
    std::size_t base() const noexcept { return base_; }

private:
    std::vector<Choice> choices_;
    std::vector<std::size_t> stack_;
    std::size_t position_ = 0;
    std::size_t base_ = 0;
};

} // namespace tavix::engine::nondet
