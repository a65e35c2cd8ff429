#pragma once
// Greedy canonicalization of a state under its symmetry group: symmetric elements are
// numbered in the order they appear at positions no renaming can move, which narrows the
// candidate renamings; the remaining candidates' images are compared and the smallest wins.
// A state and every renaming of it by the group get the same canonical form.
#include "engine/checker/symmetry/canon_value.hpp"
#include "engine/checker/symmetry/group.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tavix::engine::checker::symmetry {

class GreedyContext {
public:
    GreedyContext(const std::vector<Permutation>& perms, std::size_t class_count);

    // Numbers element (c, i) once, keeping the candidates that map i to that number.
    void try_assign(std::uint8_t c, Id i);
    const std::vector<const Permutation*>& candidates() const noexcept { return candidates_; }
    // True when exactly one candidate is left; panics when none is.
    bool settled() const;

private:
    std::vector<std::uint16_t> next_ids_;
    std::vector<const Permutation*> candidates_;
    std::vector<std::vector<bool>> assigned_;
};

// Feeds the value's symmetric elements to the context; true once one candidate is left.
bool constrain(const CanonValue& value, GreedyContext& ctx);

// Positions of the items whose key no other item's key equals under cmp_stable, in the
// sorted order.
std::vector<std::size_t> stable_singletons(std::size_t count, const std::function<const CanonValue&(std::size_t)>& key);

// The image, or nothing when the permutation leaves the value unchanged.
std::optional<CanonValue> permute(const CanonValue& value, const Permutation& perm);
// The total order of the images under a and b, without building them except for sets and maps.
int cmp_images(const CanonValue& value, const Permutation& a, const Permutation& b);

// The state as a record of variables; the canonical values of its variables in ascending
// order of name.
std::vector<CanonValue> canonicalize_state(const runtime::Value& record, const SymmetryReducer& reducer);

} // namespace tavix::engine::checker::symmetry
