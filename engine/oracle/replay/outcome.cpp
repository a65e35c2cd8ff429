/*
 * Reads the fields that the failure alternatives share, and folds search results as they come in,
 * keeping one failure and dropping a family that repeats its predecessor.
 */
#include "engine/oracle/replay/outcome.hpp"

namespace tavix::engine::oracle::replay {

std::size_t failure_step(const ReplayFailure& failure) {
    return std::visit([](const auto& f) -> std::size_t { return f.step; }, failure);
}

const std::string& failure_action(const ReplayFailure& failure) {
    return std::visit([](const auto& f) -> const std::string& { return f.action; }, failure);
}

void keep_best_failure(std::optional<ReplayFailure>& kept, ReplayFailure candidate) {
    if (!kept) {
        kept = std::move(candidate);
        return;
    }
    const std::size_t new_step = failure_step(candidate);
    const std::size_t old_step = failure_step(*kept);
    const bool deeper = new_step > old_step;
    // With an ActionUnmatched kept at step 4, an AssertionMismatch at step 4 replaces it and one
    // at step 3 does not; between two mismatches at step 4 the first stays.
    const bool assertion_wins = new_step == old_step && std::holds_alternative<AssertionMismatch>(candidate) &&
                                !std::holds_alternative<AssertionMismatch>(*kept);
    if (deeper || assertion_wins) kept = std::move(candidate);
}

void add_matched_family(std::vector<std::vector<std::uint32_t>>& families, std::vector<std::uint32_t> family) {
    // Only neighbours are compared: A, A, B leaves two entries, A, B, A three.
    if (!families.empty() && families.back() == family) return;
    families.push_back(std::move(family));
}

} // namespace tavix::engine::oracle::replay
