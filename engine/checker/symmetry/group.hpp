#pragma once
// Symmetry classes of interchangeable unit variants and the complete group of renamings
// within the classes. Element and class numbers are single bytes, so a reducer holds at most
// 256 classes of at most 256 elements.
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavix::engine::checker::symmetry {

using Id = std::uint8_t;

// One symmetric element: its class and its number inside the class.
struct SymVal {
    std::uint8_t cls = 0;
    Id id = 0;
    friend auto operator<=>(const SymVal&, const SymVal&) = default;
};

// One renaming: per class, entry j is the number element j is mapped to.
using Permutation = std::vector<std::vector<Id>>;

// Heap's algorithm, iterative, from the identity: all n! orderings of 0..n-1.
std::vector<std::vector<Id>> heap_orderings(std::size_t n);

// The complete group of renamings within the classes, kept as the class sizes: the group has
// the product of the sizes' factorials as its size (a class of 12 alone gives 479001600), so
// the canonicalization works on the classes and never lists the group.
struct SymmetryGroup {
    std::vector<std::size_t> class_sizes;

    // Every permutation in generation order: Heap's order per class, the first class's
    // renaming varying slowest; the first is the identity. For small groups (tests) only.
    std::vector<Permutation> permutations() const;
    // The group's size, or nothing when it does not fit 64 bits.
    std::optional<std::uint64_t> size() const;

    static SymmetryGroup make(const std::vector<std::vector<SymVal>>& classes);
};

inline constexpr std::size_t kMaxClasses = 256;
inline constexpr std::size_t kMaxClassElements = 256;

// Looks labels up by view, so the hot path allocates nothing.
struct LabelHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using SymVals = std::unordered_map<std::string, SymVal, LabelHash, std::equal_to<>>;

struct SymmetryReducer {
    SymmetryGroup group;
    SymVals sym_vals;
    std::size_t class_count = 0;

    // Merges classes that share a label, sorts labels and classes by bytes and numbers them.
    // Fails with "too many symmetry classes" or "symmetry class has too many elements".
    [[nodiscard]] static std::expected<SymmetryReducer, std::string>
    make(const std::vector<std::vector<std::string>>& classes);
};

} // namespace tavix::engine::checker::symmetry
