#pragma once
// The evaluation environment: the one argument of every compiled expression. It carries the
// picker that answers nondeterministic choices, the shared storage, the trace of the states
// produced so far, the diagnostics of the step in progress, the records of the actions taken,
// the replay guide of oracle replay and the verbosity. `shift` ends a step.
#include "engine/evaluator/guidance.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/ktf/value.hpp"
#include "engine/runtime/ktf_trace.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

using runtime::DebugMessage;
using runtime::State;

// What one step did, recorded per shift while the storage's `record_actions` is on.
struct ActionRecord {
    std::string action; // empty when no action definition was entered
    std::vector<IrId> assigned_sites;
    std::vector<IrId> branch_ids;
    std::string transition_rule_id;
    std::vector<std::pair<IrId, bool>> soft_guard_outcomes;
    std::map<std::string, ktf::value::Value> nondet_picks; // only bindings that picked a value
};

class Env {
public:
    // Over a storage shared with an interpreter; a random picker seeded from this thread's
    // random generator. (The constructor is `new` in the evaluator's vocabulary.)
    Env(StorageRef storage, std::uint8_t verbosity);
    // With the given picker and a storage of its own.
    static Env new_with_picker(Picker picker, std::uint8_t verbosity);

    Env(Env&&) = default;
    Env& operator=(Env&&) = default;
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // Ends the step: next state into current, the finished state (with its diagnostics and,
    // when the storage asks for it, its metadata) appended to `trace`, an action record when
    // the storage records actions, and the step metadata cleared. Runs no compiled closure.
    void shift();

    std::vector<State> trace;
    std::vector<DebugMessage> pending_diagnostics;
    std::vector<ActionRecord> action_records;
    Picker picker;
    StorageRef storage;
    std::shared_ptr<ReplayGuidance> replay_guide;
    bool guide_armed = false;
    std::uint8_t verbosity = 0;

private:
    Env(Picker picker, StorageRef storage, std::uint8_t verbosity);
};

} // namespace tavix::engine::evaluator
