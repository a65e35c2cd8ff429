#pragma once
// One complete matching path of a replayed run, as full validation reports it: the
// observations that fired along it and, per logged step, the specification action that
// matched with its picks. Plain data; the report writes it.
#include "common/json/json.hpp"
#include "engine/oracle/store/logged_step.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavix::engine::oracle::replay {

struct ResolvedPick {
    std::string name;
    json::Json value;
    bool pinned = false; // a logged argument gave the value

    bool operator==(const ResolvedPick&) const = default;
};

struct ResolvedStep {
    std::string action;        // the specification action that fired
    std::string logged_action; // the action the test logged
    std::vector<std::string> action_params;
    std::vector<ResolvedPick> picks;
    std::vector<std::string> state_paths_written; // sorted
    std::vector<store::Assertion> assertions;     // the logged step's
    std::string variant_key;
    std::string transition_rule_id;
    std::size_t step = 0;

    bool operator==(const ResolvedStep&) const = default;
};

struct ResolvedPath {
    std::vector<std::uint32_t> family; // observation indexes
    std::vector<std::size_t> fired_at; // state index per family entry
    std::vector<ResolvedStep> steps;

    bool operator==(const ResolvedPath&) const = default;
};

} // namespace tavix::engine::oracle::replay
