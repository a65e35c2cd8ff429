#pragma once
// The oracle's validate request: the body of POST /validate and POST /prepare, and the
// "payload" of oracle-replay-from-stdin. Its members are camelCase, unlike the engine's other
// standard-input records; the array form lists them in declaration order.
#include "common/json/codec.hpp"
#include "common/json/text_reader.hpp"
#include "engine/io/parsed_tavix.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::io {

struct ValidateInput {
    ParsedTavix spec;
    std::string source;
    std::vector<std::string> observation_names;
    std::vector<std::string> invariant_names;
    std::uint64_t max_samples = 0;
    std::uint64_t max_steps = 0;
    bool random_steps = false;
    std::optional<std::vector<std::string>> action_taken_path;
    // A logged action name to the specification actions it stands for.
    std::map<std::string, std::vector<std::string>> action_name_map;
    std::optional<std::string> event_scope;
    std::uint64_t unguided_step_budget = 10;
    std::uint64_t step_replay_budget = 50;
    std::uint64_t replay_branch_budget = 2'000'000;
    std::optional<std::uint64_t> max_duration_secs;
    std::optional<std::uint16_t> workers; // 0 or none: the engine's worker cap
    std::optional<std::filesystem::path> report_dir;
    std::uint64_t n_traces = 0;
    bool skip_simulation = false;
    bool guard_scenarios = false;
    std::optional<std::uint64_t> guard_scenario_samples;
    std::optional<std::uint64_t> guard_scenario_confirm_cap;

    ValidateInput deep_copy() const { return *this; }
};

// Nesting budget of a validate request. The record reads recursively, one stack frame chain
// per level, and request threads have ordinary stacks; compiled specifications nest a few
// hundred levels at most, so this leaves a wide margin on both sides.
inline constexpr std::uint32_t kValidateNestingLimit = 4096;

// Reads the request at the start of `text`; what follows the record is not examined.
// Errors: the JSON reader's message (its text form adds the position); a request nested
// deeper than the budget reads "recursion limit exceeded (the request nests deeper than 4096
// levels)".
[[nodiscard]] std::expected<ValidateInput, json::Error> read_validate_input(std::string_view text);

} // namespace tavix::engine::io

namespace tavix::json {

template <> struct Record<engine::io::ValidateInput> {
    using T = engine::io::ValidateInput;
    static constexpr std::string_view name = "ValidateInput";
    static constexpr auto fields = entries(
        field<&T::spec>("spec"), field<&T::source>("source"),
        field<&T::observation_names>("observationNames", Absent::Default),
        field<&T::invariant_names>("invariantNames", Absent::Default), field<&T::max_samples>("maxSamples"),
        field<&T::max_steps>("maxSteps"), field<&T::random_steps>("randomSteps", Absent::Default),
        field<&T::action_taken_path>("actionTakenPath", Absent::Default),
        field<&T::action_name_map>("actionNameMap", Absent::Default),
        field<&T::event_scope>("eventScope", Absent::Default),
        field<&T::unguided_step_budget>("unguidedStepBudget", Absent::Default),
        field<&T::step_replay_budget>("stepReplayBudget", Absent::Default),
        field<&T::replay_branch_budget>("replayBranchBudget", Absent::Default),
        field<&T::max_duration_secs>("maxDurationSecs", Absent::Default),
        field<&T::workers>("workers", Absent::Default), field<&T::report_dir>("reportDir", Absent::Default),
        field<&T::n_traces>("nTraces", Absent::Default), field<&T::skip_simulation>("skipSimulation", Absent::Default),
        field<&T::guard_scenarios>("guardScenarios", Absent::Default),
        field<&T::guard_scenario_samples>("guardScenarioSamples", Absent::Default),
        field<&T::guard_scenario_confirm_cap>("guardScenarioConfirmCap", Absent::Default));
};

} // namespace tavix::json
