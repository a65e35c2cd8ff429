#pragma once
// Step matching: the depth-first search over the evaluator's picks that follows a logged run
// through the specification, one logged step per level. At each level every combination of
// picks that the backtracking picker offers is tried; those under which the step fires the
// logged action with the logged arguments and leaves a state that satisfies the logged
// assertions are followed into the next logged step. Rejected steps (an argument "outcome"
// with the value "rejected") are not executed; with droppable guard conjuncts given, a soft
// probe asks whether the specification would have accepted them.
//
// Everything here belongs to the one thread that replays the run.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/guidance.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/oracle/replay/outcome.hpp"
#include "engine/oracle/store/logged_step.hpp"
#include "engine/runtime/compiled_expr.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavix::engine::oracle::replay {

using ActionNameMap = std::map<std::string, std::vector<std::string>>;
// Action name -> logged argument (parameter) name -> the pick that carries its value.
using AliasTable = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// Search figures shared by every level of one run's search and by its probes.
struct SearchLimits {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::uint64_t branch_budget = 0;
    std::uint64_t branches = 0;
    std::size_t deepest_step = 0;
    std::uint64_t hotspot_branching = 0;
    std::size_t hotspot_step = 0;
    std::string hotspot_action;
    bool stop_at_first_match = false;
    bool matched = false;
    Ceiling ceiling = Ceiling::None;

    // Counts one branch; false (with the ceiling set) when a budget is used up. The clock is
    // read only every 4096 branches.
    bool take_branch();
    bool stopped() const { return ceiling != Ceiling::None || (stop_at_first_match && matched); }
};

struct SoftProbeContext {
    std::unordered_set<std::uint64_t> droppable; // probing is on exactly when not empty
    std::vector<GuardEvidence> guard_evidence;   // for rejected steps
    std::vector<AllowedRejection> allowed_rejections;
    std::optional<GuardEvidence> pending_violation; // the deepest unmatched step that fires only soft-stripped
    std::set<std::size_t> probed_rejected;
};

// One complete matching path, kept for full validation.
struct PathRecord {
    std::vector<std::pair<std::uint32_t, std::size_t>> firing; // (observation, state index)
    std::vector<runtime::Value> states;
    std::vector<evaluator::ActionRecord> actions;
};
using PathCollector = std::vector<PathRecord>;

using Firing = std::vector<std::pair<std::uint32_t, std::size_t>>;

// A saved position of the evaluator, restored after each attempt.
struct Anchor {
    evaluator::VarsSnapshot vars;
    evaluator::Snapshot full;
    std::size_t trace_len = 0;
    std::size_t records_len = 0;

    static Anchor capture(const evaluator::Env& env);
    void restore(evaluator::Env& env) const;
};

// What step matching needs of the run besides the environment; shared by every level.
struct MatchContext {
    runtime::CompiledExpr step;
    std::vector<runtime::CompiledExpr> observations;
    std::span<const std::vector<std::string>> candidates; // per step of the run
    const AliasTable* aliases = nullptr;
    // One per step of the run when guided; the evaluator reads the installed one.
    std::vector<std::shared_ptr<evaluator::ReplayGuidance>>* guidance = nullptr;
    const std::optional<std::vector<std::string>>* action_taken_path = nullptr;
    std::optional<ReplayFailure>* best_failure = nullptr;
    SearchLimits* limits = nullptr;
    PathCollector* paths = nullptr; // null in the eager check
    SoftProbeContext* probe = nullptr;
};

// The search from logged step `first` on (`steps` are the remaining ones); one list of
// observation indexes per complete path found.
std::vector<std::vector<std::uint32_t>> replay_steps(evaluator::Env& env, const MatchContext& ctx,
                                                     std::span<const store::LoggedStep> steps, const Firing& firing,
                                                     std::size_t first);

// (rule id, false droppable conjuncts ascending) of the first probe attempt, with the
// droppable conjuncts not enforced, that fires the logged step; none when none does.
std::optional<std::pair<std::string, std::vector<std::uint64_t>>>
soft_probe_step(evaluator::Env& env, const MatchContext& ctx, const store::LoggedStep& step, std::size_t index);

struct StepMetadata {
    std::optional<std::string> action_taken;
    std::vector<std::pair<std::string, std::optional<runtime::Value>>> picks;
};
StepMetadata read_metadata(const evaluator::Storage& storage);

bool matches_mbt(const std::optional<std::string>& action_taken,
                 const std::vector<std::pair<std::string, std::optional<runtime::Value>>>& picks,
                 const std::vector<store::NamedArg>& args, const std::vector<std::string>& candidates,
                 const AliasTable& aliases);

struct PathAction {
    std::string label;
    std::vector<std::pair<std::string, runtime::Value>> fields;
};
// The action a transition took, read from the state being produced, at the given path.
std::optional<PathAction> read_action_from_path(const evaluator::Storage& storage,
                                                const std::vector<std::string>& path);
bool matches_via_path(const evaluator::Storage& storage, const std::vector<std::string>& path,
                      const store::LoggedStep& step);

// The first assertion (in logged order) that the current state does not satisfy.
std::optional<AssertionMismatch> check_assertions(const evaluator::Storage& storage, const store::LoggedStep& step,
                                                  std::size_t index);

bool is_rejected_step(const store::LoggedStep& step);
bool is_rejection_marker(const store::NamedArg& arg);

std::vector<std::string> candidates_for(const ActionNameMap& map, const std::string& logged_action);
std::set<std::string> spec_action_names(const ir::LookupTable& table);
std::vector<std::string> alias_targets(const AliasTable& aliases, const std::vector<std::string>& candidates,
                                       const std::string& argument);
std::vector<std::pair<std::string, std::string>>
dedup_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<std::string> dedup(const std::vector<std::string>& texts);

// Evaluation errors count as false.
bool eval_bool(evaluator::Env& env, const runtime::CompiledExpr& expr);
// The observations, not in `already`, that hold in the current state, ascending.
std::vector<std::uint32_t> first_fired_observations(evaluator::Env& env,
                                                    const std::vector<runtime::CompiledExpr>& observations,
                                                    const std::vector<std::uint32_t>& already);

} // namespace tavix::engine::oracle::replay
