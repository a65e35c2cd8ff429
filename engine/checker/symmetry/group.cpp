/*
 * Builds the numbered symmetry classes from declared labels and derives the group's renamings and
 * size from the class sizes alone. `SymmetryReducer::make` merges and sorts the labels, gives each
 * its class and number, and passes the resulting lists to `SymmetryGroup::make`, which keeps just
 * their lengths.
 */
#include "engine/checker/symmetry/group.hpp"

#include <algorithm>
#include <utility>

namespace tavix::engine::checker::symmetry {

// The counters `c` stand in for the loop variables of the recursive form, and each new ordering
// differs from the last by one swap. For n = 3: 012, 102, 201, 021, 120, 210. For n = 0 the result
// is one empty ordering.
std::vector<std::vector<Id>> heap_orderings(std::size_t n) {
    std::vector<Id> a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<Id>(i);
    std::vector<std::size_t> c(n, 0);
    std::vector<std::vector<Id>> out;
    out.push_back(a);
    std::size_t i = 0;
    while (i < n) {
        if (c[i] < i) {
            if (i % 2 == 0)
                std::swap(a[0], a[i]);
            else
                std::swap(a[c[i]], a[i]);
            out.push_back(a);
            ++c[i];
            i = 0;
        } else {
            c[i] = 0;
            ++i;
        }
    }
    return out;
}

std::vector<Permutation> SymmetryGroup::permutations() const {
    // Starts from one empty renaming, so that each class multiplies the count: sizes 2 and 3 give
    // 1, 2, then 12. With no classes that one empty renaming is the result.
    std::vector<Permutation> partial(1);
    for (const std::size_t n : class_sizes) {
        // Entry j of a renaming is the number of the element at position A[j], which is A[j].
        const auto orderings = heap_orderings(n);
        std::vector<Permutation> next;
        next.reserve(partial.size() * orderings.size());
        for (const Permutation& p : partial)
            for (const auto& o : orderings) {
                Permutation q = p;
                q.push_back(o);
                next.push_back(std::move(q));
            }
        partial = std::move(next);
    }
    return partial;
}

// Multiplies the factorials factor by factor, checking each step: one class of 20 still fits, one
// of 21 gives nothing.
std::optional<std::uint64_t> SymmetryGroup::size() const {
    std::uint64_t total = 1;
    for (const std::size_t n : class_sizes)
        for (std::uint64_t k = 2; k <= n; ++k)
            if (__builtin_mul_overflow(total, k, &total)) return std::nullopt;
    return total;
}

SymmetryGroup SymmetryGroup::make(const std::vector<std::vector<SymVal>>& classes) {
    SymmetryGroup g;
    for (const auto& cls : classes) g.class_sizes.push_back(cls.size());
    return g;
}

std::expected<SymmetryReducer, std::string>
SymmetryReducer::make(const std::vector<std::vector<std::string>>& declared) {
    std::vector<std::vector<std::string>> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    for (const auto& cls : declared) {
        std::vector<std::size_t> hits;
        for (const auto& label : cls)
            if (auto it = group_of.find(label);
                it != group_of.end() && std::find(hits.begin(), hits.end(), it->second) == hits.end())
                hits.push_back(it->second);
        std::size_t target;
        if (hits.empty()) {
            target = groups.size();
            groups.emplace_back();
        } else {
            target = hits.front();
            // A class can join groups that were separate: after {a, b} and {c, d}, {b, c} moves c
            // and d into the first. The emptied group stays in place because `group_of` holds
            // indices, and the label is looked up before it is moved from.
            for (std::size_t k = 1; k < hits.size(); ++k) {
                for (auto& label : groups[hits[k]]) {
                    group_of[label] = target;
                    groups[target].push_back(std::move(label));
                }
                groups[hits[k]].clear();
            }
        }
        for (const auto& label : cls)
            if (!group_of.contains(label)) {
                group_of.emplace(label, target);
                groups[target].push_back(label);
            }
    }
    // Dropping empty groups makes `front()` valid below. Labels are sorted before groups, which
    // are ordered by their smallest label; groups share no label, so there are no ties.
    std::erase_if(groups, [](const auto& g) { return g.empty(); });
    for (auto& g : groups) std::sort(g.begin(), g.end());
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });

    if (groups.size() > kMaxClasses) return std::unexpected(std::string("too many symmetry classes"));
    SymmetryReducer out;
    std::vector<std::vector<SymVal>> lists;
    for (std::size_t c = 0; c < groups.size(); ++c) {
        if (groups[c].size() > kMaxClassElements)
            return std::unexpected(std::string("symmetry class has too many elements"));
        std::vector<SymVal> list;
        for (std::size_t j = 0; j < groups[c].size(); ++j) {
            const SymVal v{static_cast<std::uint8_t>(c), static_cast<Id>(j)};
            out.sym_vals.emplace(groups[c][j], v);
            list.push_back(v);
        }
        lists.push_back(std::move(list));
    }
    out.class_count = groups.size();
    out.group = SymmetryGroup::make(lists);
    return out;
}

} // namespace tavix::engine::checker::symmetry
