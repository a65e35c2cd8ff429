/*
 * Copies, sorts and deduplicates the two id lists separately and joins them with a bar, so the
 * order and number of times a step reached a site or guard leave the label unchanged.
 */
#include "engine/evaluator/rule_id.hpp"

#include <algorithm>
#include <vector>

namespace tavix::engine::evaluator {

namespace {

void append_sorted_unique(std::string& out, std::vector<IrId> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += '.';
        out += std::to_string(ids[i]);
    }
}

} // namespace

std::string transition_rule_id(std::span<const IrId> assigned_sites, std::span<const IrId> branch_ids,
                               const IdSet& guard_branch_ids) {
    std::string out;
    append_sorted_unique(out, std::vector<IrId>(assigned_sites.begin(), assigned_sites.end()));
    // Written even when a side is empty: sites 17, 3, 3 without guards give "3.17|", and no ids at
    // all give "|".
    out += '|';
    std::vector<IrId> guards;
    if (!guard_branch_ids.empty()) {
        for (IrId id : branch_ids)
            if (guard_branch_ids.contains(id)) guards.push_back(id);
    }
    append_sorted_unique(out, std::move(guards));
    return out;
}

} // namespace tavix::engine::evaluator
