/*
 * Builds an evaluation environment around a picker and a shared storage, and closes each step of a
 * run. Closing a step shifts the variables first, then appends the resulting state to the trace
 * and, if asked, an action record, and only then empties the per-step lists both draw on.
 */
#include "engine/evaluator/env.hpp"

#include "engine/evaluator/rule_id.hpp"
#include "engine/runtime/ktf_conversion.hpp"

namespace tavix::engine::evaluator {

Env::Env(Picker picker_, StorageRef storage_, std::uint8_t verbosity_)
    : picker(std::move(picker_)), storage(std::move(storage_)), verbosity(verbosity_) {}

Env::Env(StorageRef storage_, std::uint8_t verbosity_)
    : Env(Picker::thread_random(), std::move(storage_), verbosity_) {}

Env Env::new_with_picker(Picker picker, std::uint8_t verbosity) {
    return Env(std::move(picker), std::make_shared<Storage>(), verbosity);
}

void Env::shift() {
    Storage& s = *storage;
    s.shift_vars();

    auto rule_id = [&s] {
        std::optional<std::string_view> action;
        if (s.action_taken) action = s.action_taken->view();
        return transition_rule_id(s.assigned_sites, s.branch_ids, s.guard_branch_ids_for(action));
    };
    if (s.store_metadata) s.transition_rule_id = rule_id();

    trace.push_back(State{s.as_record(), std::move(pending_diagnostics)});
    // Moving from a container need not leave it empty, so it is cleared explicitly for the next
    // step.
    pending_diagnostics.clear();

    if (s.record_actions) {
        ActionRecord record;
        if (s.action_taken) record.action = s.action_taken->str();
        // Copied, not moved: rule_id() below reads these lists again.
        record.assigned_sites = s.assigned_sites;
        record.branch_ids = s.branch_ids;
        record.soft_guard_outcomes = s.soft_guard_outcomes;
        // A pick without a value is left out of the record.
        for (const auto& [name, value] : s.nondet_picks)
            if (value) record.nondet_picks.insert_or_assign(name.str(), runtime::to_ktf(*value));
        record.transition_rule_id = rule_id();
        action_records.push_back(std::move(record));
    }

    s.clear_metadata();
    s.assigned_sites.clear();
    s.branch_ids.clear();
    s.soft_guard_outcomes.clear();
}

} // namespace tavix::engine::evaluator
