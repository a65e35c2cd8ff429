#pragma once
// Replay guidance: for one replayed step, the actions that may have been taken and the values
// the test logged for the step's nondeterministic bindings, with the counters from which the
// oracle explains a failed replay. The environment holds a guide as a shared pointer; the
// evaluator reads the configuration and only ever adds to `stats`.
#include "engine/runtime/value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

struct GuidanceStats {
    std::vector<std::string> pinned;                              // bound to their logged value
    std::vector<std::string> rejected;                            // logged value not in the domain
    std::vector<std::pair<std::string, std::string>> rejected_in; // the same, with the domain described
    std::vector<std::string> unsupported;                         // neither resolved nor decided
    std::vector<std::string> missing_pick;                        // no logged value
    std::vector<std::string> missing_pick_budget_exceeded;        // used up the per-pick budget
    std::uint64_t pinned_count = 0;
    std::uint64_t rejected_count = 0;
    std::uint64_t unsupported_count = 0;
    std::uint64_t missing_pick_count = 0;
    std::uint64_t explored = 0; // body evaluations spent on missing picks
    std::uint64_t pruned = 0;   // alternatives skipped because their action was not allowed
    bool step_budget_exceeded = false;

    void record_pinned(std::string_view name);
    void record_rejected(std::string_view name);
    void record_rejected_in(std::string_view name, std::string description);
    void record_unsupported(std::string_view name);
    void record_missing_pick(std::string_view name);
    void record_missing_pick_budget_exceeded(std::string_view name);
    // Sums another step's stats into these: counters added, lists appended in order.
    void absorb(const GuidanceStats& other);
};

struct ReplayGuidance {
    // When present, alternatives and action definitions with another name are pruned.
    std::optional<std::vector<std::string>> allowed_actions;
    std::map<std::string, runtime::Value, std::less<>> pins; // binding name -> logged value
    GuidanceStats stats;
    std::uint64_t per_pick_budget = 0; // most candidates one missing pick may try
    std::uint64_t step_budget = 0;     // most body evaluations all missing picks may use together

    // True when no list of allowed actions is given or the name is in it.
    bool allows(std::string_view action) const;
    // The logged value of a binding, or null.
    const runtime::Value* pin(std::string_view name) const;
};

// A test logs a payload-free constructor of a sum type as its name: the element of a
// concrete set that is such a variant with that label, first in the set's order.
std::optional<runtime::Value> resolve_pick(const runtime::Value& logged, const runtime::Value& domain);
// The domain as rejection records show it.
std::string describe_pick_domain(const runtime::Value& domain);

} // namespace tavix::engine::evaluator
