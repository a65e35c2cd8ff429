#pragma once
// Symmetry classes of interchangeable unit variants and the complete group of renamings
// within the classes. Element and class numbers are single bytes, so a reducer holds at most
// 256 classes of at most 256 elements; the whole group is built once and only read after.
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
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

struct SymmetryGroup {
    // Generation order: the first class's renaming varies slowest; the first is the identity.
    std::vector<Permutation> perms;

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
    static std::expected<SymmetryReducer, std::string> make(const std::vector<std::vector<std::string>>& classes);
};

} // namespace tavix::engine::checker::symmetry
