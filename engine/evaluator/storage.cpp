/*
 * Moves variable values between current registers, next registers, records and snapshots, and
 * keeps the metadata of the step beside them. A set register has its value in one of two forms,
 * general or flat, and the transfers here switch the other form off. shift_vars turns the next
 * state into the current one, while take_snapshot and restore undo a partly run action on the next
 * side only. Registers are overwritten in place, because compiled closures hold them directly.
 */
#include "engine/evaluator/storage.hpp"

#include "engine/runtime/collections.hpp"

#include <algorithm>

namespace tavix::engine::evaluator {

using runtime::RecordMap;

namespace {

void empty_caches(const std::vector<MemoCellRef>& caches) {
    // The cells are shared with their other holders, so they are emptied in place and stay listed
    // for the next change of state.
    for (const MemoCellRef& cell : caches) cell->reset();
}

// Register i's row beside the snapshot's values (out of line: most snapshots have none).
[[gnu::noinline]] void keep_flat_row(Snapshot& s, std::size_t i, const VariableRegister& reg) {
    if (!s.flat_values) s.flat_values = std::make_unique<std::vector<std::pair<std::uint32_t, FlatWords>>>();
    FlatWords& row = s.flat_values->emplace_back(static_cast<std::uint32_t>(i), FlatWords{}).second;
    // Only the words the shape uses are copied; restore reads back the same number.
    for (std::size_t k = 0; k < reg.flat->shape->size; ++k) row[k] = reg.words[k];
}

} // namespace

void VariableRegister::assign_flat(Value v) {
    // Off before words is touched, so whatever a failed conversion leaves there is not read as a
    // value.
    flat_live = false;
    if (flat != nullptr && !flat->general_only) {
        if (!flat->shape) {
            // The first value assigned fixes the shape for both registers of the variable; later
            // values must fit it or the variable turns general for good.
            flat->shape = flat_shape_of(v);
            if (flat->shape && flat->shapes_seen != nullptr) *flat->shapes_seen = true;
        }
        if (flat->shape && flatten_into(*flat->shape, v, words)) {
            value.reset();
            flat_live = true;
            return;
        }
        // It left the shape (or never had one): the general form from now on.
        flat->general_only = true;
    }
    value = std::move(v);
}

// A current register without a next counterpart keeps its value. The others take over the next
// value, and the next register ends up unset, ready for the following step.
void Storage::shift_vars() {
    ++current_writes;
    for (const auto& [key, current] : vars) {
        auto next = next_vars.find(key);
        if (next == next_vars.end()) continue;
        VariableRegister& from = *next->second;
        if (from.flat_live) {
            // Both registers share one FlatVariable, so the words mean the same in either and can
            // be copied without building the general value.
            for (std::size_t i = 0; i < from.flat->shape->size; ++i) current->words[i] = from.words[i];
            current->flat_live = true;
            current->value.reset();
            from.flat_live = false;
            continue;
        }
        current->set_general(std::move(from.value));
        // Moving from an optional leaves it engaged with a moved-from value, so the next register
        // must be reset explicitly to count as unset.
        from.value.reset();
    }
    empty_caches(caches);
    memo_chose = false;
}

void Storage::load_record(const Value& record) {
    // Raised before the record check, so a call that panics counts as a write too.
    ++current_writes;
    const RecordMap& fields = record.as_record();
    for (const auto& [key, reg] : vars) {
        if (const Value* field = fields.find(reg->name.view())) reg->set_general(*field);
    }
}

VarsSnapshot Storage::take_vars_snapshot() const {
    VarsSnapshot snapshot;
    snapshot.reserve(vars.size());
    for (const auto& [key, reg] : vars) {
        // A snapshot holds general values: a flat row is not copied.
        VariableRegister copy;
        copy.value = reg->whole();
        copy.name = reg->name;
        // The pointer is borrowed from the storage, and flat_live stays false in the copy, so its
        // whole() gives the general value saved above.
        copy.flat = reg->flat;
        snapshot.emplace_back(key, std::move(copy));
    }
    return snapshot;
}

void Storage::restore_vars(const VarsSnapshot& snapshot) {
    ++current_writes;
    for (const auto& [key, saved] : snapshot) {
        auto it = vars.find(key);
        // Keys the storage does not know are skipped, and registers the snapshot does not name
        // keep their value.
        if (it == vars.end()) continue;
        // The register keeps its own flat state (snapshots hold general values).
        it->second->name = saved.name;
        // Copying the whole register would also replace its flat pointer, which is null in
        // snapshots built by snapshot_from_state.
        it->second->set_general(saved.whole());
    }
    empty_caches(caches);
    memo_chose = false;
}

void Storage::list_next_registers() const {
    next_registers_.clear();
    for (const auto& [key, reg] : next_vars) next_registers_.push_back(reg.get());
}

Snapshot Storage::take_snapshot() const {
    Snapshot s;
    const std::vector<VariableRegister*>& regs = next_registers();
    s.value_count = static_cast<std::uint32_t>(regs.size());
    // With 10 registers, 0 to 7 go inline and 8 and 9 become far_values[0] and far_values[1].
    const std::size_t near = std::min(regs.size(), Snapshot::kInline);
    // A flat register has no general value: it is kept as unset, with its row beside.
    const bool flat = flat_shapes;
    const auto keep_row = [&s, flat](std::size_t i, const VariableRegister& reg) {
        if (flat && reg.flat_live) keep_flat_row(s, i, reg);
    };
    for (std::size_t i = 0; i < near; ++i) {
        if (regs[i]->value) {
            s.near_values[i] = *regs[i]->value;
        } else {
            // The inline array has no empty state, so the bit tells unset apart; far values are
            // optionals and need no bit.
            s.near_unset |= std::uint32_t{1} << i;
            keep_row(i, *regs[i]);
        }
    }
    if (regs.size() > near) {
        s.far_values.reserve(regs.size() - near);
        for (std::size_t i = near; i < regs.size(); ++i) {
            s.far_values.push_back(regs[i]->value);
            if (!regs[i]->value) keep_row(i, *regs[i]);
        }
    }
    // Picks change only while metadata is collected, so without collection a snapshot that
    // holds none of them restores the same.
    const bool picks = !nondet_picks.empty() &&
                       (collects_metadata() || std::any_of(nondet_picks.begin(), nondet_picks.end(),
                                                           [](const auto& entry) { return entry.second.has_value(); }));
    // If nothing is set, the flag stays false and restore clears the fields instead of copying
    // them.
    if (picks || action_taken || !assigned_sites.empty() || !branch_ids.empty() || !soft_guard_outcomes.empty()) {
        s.has_metadata = true;
        SnapshotMetadata& m = s.metadata;
        if (!nondet_picks.empty()) {
            m.nondet_picks.reserve(nondet_picks.size());
            for (const auto& [name, value] : nondet_picks) m.nondet_picks.emplace_back(name, value);
        }
        m.action_taken = action_taken;
        m.assigned_sites = assigned_sites;
        m.branch_ids = branch_ids;
        m.soft_guard_outcomes = soft_guard_outcomes;
    }
    return s;
}

void Storage::restore(const Snapshot& s) {
    // The snapshot stores values by position, which works because registers are only added at the
    // end of next_vars; those beyond value_count are not touched.
    const std::vector<VariableRegister*>& regs = next_registers();
    const std::size_t near = std::min<std::size_t>(s.value_count, Snapshot::kInline);
    // A register is flat only while it has no general value (so one that has one is not).
    for (std::size_t i = 0; i < near; ++i) {
        std::optional<Value>& now = regs[i]->value;
        if ((s.near_unset >> i) & 1) {
            now.reset();
            // The register may have turned flat since the snapshot, so emptying value alone would
            // leave a live row.
            regs[i]->flat_live = false;
        } else if (!now || !now->identical(s.near_values[i])) { // most registers were not written
            now = s.near_values[i];
            regs[i]->flat_live = false;
        }
    }
    for (std::size_t i = near; i < s.value_count; ++i) regs[i]->set_general(s.far_values[i - near]);
    if (s.flat_values)
        for (const auto& [i, words] : *s.flat_values) {
            // Must follow the loops above: they emptied this register and switched its flat form
            // off, and would undo the row if they ran later.
            VariableRegister& reg = *regs[i];
            for (std::size_t k = 0; k < reg.flat->shape->size; ++k) reg.words[k] = words[k];
            reg.flat_live = true;
        }
    if (!s.has_metadata) {
        // Picks are left alone here: such a snapshot was taken with no pick names, or with all of
        // them unset and collection off.
        action_taken.reset();
        assigned_sites.clear();
        branch_ids.clear();
        soft_guard_outcomes.clear();
        return;
    }
    const SnapshotMetadata& m = s.metadata;
    if (!m.nondet_picks.empty() && !nondet_picks.empty()) {
        for (const auto& [name, value] : m.nondet_picks) {
            auto it = nondet_picks.find(name);
            // Only names still present get their value back; restoring adds and removes no keys.
            if (it != nondet_picks.end()) it->second = value;
        }
    }
    action_taken = m.action_taken;
    if (!assigned_sites.empty() || !m.assigned_sites.empty()) assigned_sites = m.assigned_sites;
    if (!branch_ids.empty() || !m.branch_ids.empty()) branch_ids = m.branch_ids;
    if (!soft_guard_outcomes.empty() || !m.soft_guard_outcomes.empty()) soft_guard_outcomes = m.soft_guard_outcomes;
}

void Storage::initialize_nondet_picks(const std::unordered_set<Name>& names) {
    // A name that already has a pick loses its value too.
    for (const Name& name : names) nondet_picks.insert_or_assign(name, std::nullopt);
}

void Storage::track_nondet(Name name, Value value) {
    if (!collects_metadata()) return;
    nondet_picks.insert_or_assign(std::move(name), std::move(value));
}

void Storage::clear_metadata() {
    if (!collects_metadata()) return;
    action_taken.reset();
    transition_rule_id.reset();
    for (auto& [name, value] : nondet_picks) value.reset();
}

const IdSet& Storage::guard_branch_ids_for(const std::optional<std::string_view>& action) const {
    if (action) {
        // The map is keyed by std::string, so the view is copied for the lookup. An action without
        // an entry uses the general set, as does a call without an action.
        auto it = guard_branch_ids_by_action.find(std::string(*action));
        if (it != guard_branch_ids_by_action.end()) return it->second;
    }
    return guard_branch_ids;
}

Value Storage::as_record() const {
    RecordMap fields;
    for (const auto& [key, reg] : vars) {
        // An unset variable is left out of the record, so states can differ in their fields.
        if (std::optional<Value> v = reg->whole()) fields.insert(reg->name, std::move(*v));
    }
    if (!store_metadata) return Value::record(std::move(fields));

    const Value none = Value::unit_variant(Name("None"));
    RecordMap picks;
    for (const auto& [name, value] : nondet_picks)
        picks.insert(name, value ? Value::variant(Name("Some"), *value) : none);
    fields.insert(Name(kNondetPicksField), Value::record(std::move(picks)));
    // A missing action or rule id is written as a string of a default Name, while a missing pick
    // above is the None variant.
    fields.insert(Name(kActionTakenField), Value::str(action_taken ? *action_taken : Name()));
    fields.insert(Name(kTransitionRuleIdField), Value::str(transition_rule_id ? Name(*transition_rule_id) : Name()));
    return Value::record(std::move(fields));
}

} // namespace tavix::engine::evaluator
