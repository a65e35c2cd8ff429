#pragma once
// The variable storage of one evaluation context: a register per state variable for the
// current and for the next state, the memo cells that a change of state empties, the metadata
// of the step in progress, and the switches of mutation runs and guard probes.
//
// One Storage is shared by the interpreter that compiles against it and by the environments
// that evaluate the compiled closures; all of it belongs to one thread. Compiled closures hold
// registers directly, so evaluation never looks a variable up by key: the maps below serve
// shifting, records and snapshots only.
#include "engine/evaluator/flat_state.hpp"
#include "engine/ir/ir_id.hpp"
#include "engine/ir/ir_name.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/runtime/value.hpp"

#include <tsl/ordered_map.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavix::engine::evaluator {

using ir::IrId;
using ir::Name;
using runtime::Value;

// One state variable's value in the current or in the next state. A flat register
// (flat_state.hpp) holds its value in `words` while `flat_live` is on; `value` is then empty,
// and whoever reads the whole value goes through `whole()`.
struct VariableRegister {
    std::optional<Value> value;   // empty: unset (or flat)
    Name name;                    // the field name in state records
    FlatVariable* flat = nullptr; // shared by the variable's two registers; null: never flat
    bool flat_live = false;
    FlatWords words{};

    std::optional<Value> whole() const {
        if (flat_live) return materialize(*flat, words);
        return value;
    }
    bool has_value() const noexcept { return flat_live || value.has_value(); }
    // Takes a general value (or none), leaving the flat form.
    void set_general(std::optional<Value> v) {
        value = std::move(v);
        flat_live = false;
    }
    // Takes a value that a general write assigns: flat when it has the variable's shape.
    void assign(Value v) {
        if (flat == nullptr || flat->general_only) {
            value = std::move(v);
            flat_live = false;
            return;
        }
        assign_flat(std::move(v));
    }
    void assign_flat(Value v);
};
using VariableRegisterRef = std::shared_ptr<VariableRegister>;

// A cell in which a compiled definition keeps a value; empty when nothing is cached.
using MemoCell = std::optional<Value>;
using MemoCellRef = std::shared_ptr<MemoCell>;

using IdSet = std::unordered_set<IrId, ir::IdHash>;

// Keyed by the variable's storage key (`var_with_namespaces`); insertion order, so records,
// snapshots and shifts visit the registers in the same order on every run.
using RegisterMap = tsl::ordered_map<std::string, VariableRegisterRef>;

// A copy of every current-state register (values are shared, so copies are cheap).
using VarsSnapshot = std::vector<std::pair<std::string, VariableRegister>>;

// The step metadata a snapshot keeps; only taken when some of it is set.
struct SnapshotMetadata {
    std::vector<std::pair<Name, std::optional<Value>>> nondet_picks;
    std::optional<Name> action_taken;
    std::vector<IrId> assigned_sites;
    std::vector<IrId> branch_ids;
    std::vector<std::pair<IrId, bool>> soft_guard_outcomes;
};

// What undoing a partly executed action needs: next-state values and the step metadata.
// Every choice among actions and every conjunction of actions takes one, so it is cheap: the
// next values of the first registers sit inline as plain words (a bit per register tells an
// unset one), in the order of `next_vars`, and metadata that is all empty is not copied. A
// snapshot is restored only into the storage it was taken from; registers created after it
// was taken keep their values.
struct Snapshot {
    static constexpr std::size_t kInline = 8;
    std::array<Value, kInline> near_values;
    std::uint32_t near_unset = 0; // bit i: register i had no value
    std::uint32_t value_count = 0;
    std::vector<std::optional<Value>> far_values; // registers from kInline on
    // Flat registers (kept as unset above): their index and their row; null when none.
    std::unique_ptr<std::vector<std::pair<std::uint32_t, FlatWords>>> flat_values;
    bool has_metadata = false; // false: no metadata was set
    SnapshotMetadata metadata; // empty unless `has_metadata`
};

// Mutation changes as held in `mutation_change`.
inline constexpr std::uint8_t kMutationDropWrite = 0;
inline constexpr std::uint8_t kMutationForceTrue = 1;
inline constexpr std::uint8_t kMutationForceFalse = 2;
inline constexpr std::uint8_t kMutationNone = 255;

class Storage {
public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    std::vector<MemoCellRef> caches;
    // Some memo cell was filled, since the cells were last emptied, by an evaluation that made
    // a choice (or under a picker that does not tell): its value is not the state's alone.
    bool memo_chose = false;
    std::vector<IrId> assigned_sites;
    std::vector<IrId> branch_ids;
    std::vector<std::pair<IrId, bool>> soft_guard_outcomes;
    std::optional<std::string> transition_rule_id;
    IrId mutation_site = 0;
    std::uint8_t mutation_change = kMutationNone;
    RegisterMap vars;
    RegisterMap next_vars;
    std::unordered_map<Name, std::optional<Value>> nondet_picks;
    IdSet guard_branch_ids;
    std::unordered_map<std::string, IdSet> guard_branch_ids_by_action;
    IdSet soft_guard_sites;
    IdSet soft_sites;
    IdSet mutation_sites;
    // A soft-guard or mutation site: its closure goes through the site's switch, so no fast
    // path may read past it.
    bool is_site(IrId id) const { return soft_guard_sites.contains(id) || mutation_sites.contains(id); }
    std::optional<Name> action_taken;
    bool store_metadata = false;
    bool record_actions = false;
    // Registers of bounded containers may be flat (flat_state.hpp); set before compiling.
    bool flat_state = false;
    // Set by a flat update that wrote its result straight into a next register.
    bool flat_written = false;
    // Some variable has a flat shape (until then no register is flat).
    bool flat_shapes = false;
    // The flat state of each variable, by storage key (when `flat_state` is on).
    std::unordered_map<std::string, std::unique_ptr<FlatVariable>> flat_vars;
    // Counts the calls that write current registers (`shift_vars`, `load_record`,
    // `restore_vars`), the only ways evaluation changes the current state: a caller that holds
    // the current state elsewhere knows it unchanged while the count is.
    std::uint64_t current_writes = 0;

    // Step metadata is written only while one of the two flags is on.
    bool collects_metadata() const noexcept { return store_metadata || record_actions; }

    // The next state becomes the current one (unset stays unset); every memo cell is emptied.
    void shift_vars();
    // Each current register takes the record field of its name; other registers keep their
    // value. Panics "Expected record" for a value that is not a record.
    void load_record(const Value& record);

    VarsSnapshot take_vars_snapshot() const;
    // Registers named in the snapshot take its value and name; every memo cell is emptied.
    void restore_vars(const VarsSnapshot& snapshot);

    Snapshot take_snapshot() const;
    // Puts back next-state values and step metadata; current state and caches are untouched.
    void restore(const Snapshot& snapshot);

    // Every binding name becomes a key with no value.
    void initialize_nondet_picks(const std::unordered_set<Name>& names);
    void track_nondet(Name name, Value value);
    // Resets the action taken, the rule id and the pick values (the keys stay).
    void clear_metadata();

    const IdSet& guard_branch_ids_for(const std::optional<std::string_view>& action) const;

    // The current state as a record; with `store_metadata` on, with the metadata fields.
    Value as_record() const;

private:
    // The next registers in `next_vars` order; registers are only ever added, so the list is
    // current while its length matches.
    const std::vector<VariableRegister*>& next_registers() const {
        if (next_registers_.size() != next_vars.size()) list_next_registers();
        return next_registers_;
    }
    void list_next_registers() const;
    mutable std::vector<VariableRegister*> next_registers_;
};

using StorageRef = std::shared_ptr<Storage>;

// The metadata fields of state records.
inline constexpr std::string_view kNondetPicksField = "mbt::nondetPicks";
inline constexpr std::string_view kActionTakenField = "mbt::actionTaken";
inline constexpr std::string_view kTransitionRuleIdField = "mbt::transitionRuleId";

} // namespace tavix::engine::evaluator
