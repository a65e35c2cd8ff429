#pragma once
// Greedy canonicalization of a state under its symmetry group: symmetric elements are
// numbered in the order they appear at positions no renaming can move, which narrows the
// candidate renamings; the smallest image under the remaining candidates wins. A state and
// every renaming of it by the group get the same canonical form.
//
// The candidates are never compared one by one: two unnumbered elements that the state cannot
// tell apart (swapping them leaves every value as it is) give the same images whichever of
// them gets which number, so only the ways of handing the free numbers to such groups of
// elements are compared. The smallest image, and so the canonical form, is the one the
// comparison of every candidate would find.
#include "engine/checker/symmetry/canon_value.hpp"
#include "engine/checker/symmetry/group.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tavix::engine::checker::symmetry {

// The renamings still consistent with the numbers handed out. They are kept as the numbers
// themselves: the candidates are exactly the renamings that map every numbered element to its
// number, in any order on the rest, so nothing is listed.
class GreedyContext {
public:
    explicit GreedyContext(const std::vector<std::size_t>& class_sizes);

    // Numbers element (c, i) once, with the next number of its class.
    void try_assign(std::uint8_t c, Id i);
    // True when exactly one candidate is left: at most one element of each class unnumbered.
    bool settled() const noexcept { return open_classes_ == 0; }
    // The number of element i of class c, if it has one.
    std::optional<Id> number(std::uint8_t c, Id i) const;
    std::size_t next_id(std::uint8_t c) const { return next_ids_[c]; }
    const std::vector<std::size_t>& class_sizes() const noexcept { return sizes_; }

private:
    std::vector<std::size_t> sizes_;
    std::vector<std::uint16_t> next_ids_;
    std::vector<std::vector<std::int16_t>> numbers_; // -1 where unnumbered
    std::size_t open_classes_ = 0;                   // classes with two or more unnumbered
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
