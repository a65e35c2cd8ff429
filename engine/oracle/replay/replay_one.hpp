#pragma once
// Replay of one logged run against the compiled specification within budgets: guidance from
// the logged arguments, constants pinned from the run's domains, the branch search over the
// backtracking picker (a branch budget, a fixed 30-second time budget read every 4096
// branches), the run's diagnostic lines and its outcome. Never fails: every shortcoming of
// the run is in the outcome.
#include "engine/io/parsed_tavix.hpp"
#include "engine/oracle/replay/outcome.hpp"
#include "engine/oracle/replay/step_matching.hpp"
#include "engine/oracle/store/logged_step.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavix::engine::oracle::replay {

// Per domain name, the logged values gathered for it.
using DomainTable = std::map<std::string, std::vector<json::Json>>;

inline constexpr std::chrono::seconds kReplayTimeBudget{30};

struct ReplayBudgets {
    std::uint64_t unguided_step_budget = 10;
    std::uint64_t step_replay_budget = 50;
    std::uint64_t replay_branch_budget = 2'000'000;
};

TraceOutcome replay_one_with_budgets(const io::ParsedTavix& spec, const std::string& label,
                                     std::span<const store::LoggedStep> steps,
                                     const std::optional<std::vector<std::string>>& action_taken_path,
                                     const DomainTable& domains, const ActionNameMap& action_name_map,
                                     const ReplayBudgets& budgets, bool eager, bool guided);

} // namespace tavix::engine::oracle::replay
