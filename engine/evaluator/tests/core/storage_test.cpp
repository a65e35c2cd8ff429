// Variable storage, snapshots, transition-rule ids and the step shift of the environment.
#include "engine/evaluator/env.hpp"
#include "engine/evaluator/rule_id.hpp"
#include "engine/evaluator/storage.hpp"
#include "engine/ktf/value.hpp"
#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::evaluator {
namespace {

using runtime::Kind;
using runtime::Panic;

// A storage with the variables x and y (keys "1" and "2").
StorageRef two_vars() {
    // Each key gets two separate registers, one in vars and one in next_vars, so a write to the
    // next state cannot show through in the current one. All four start unset, and tests that
    // expect a variable to be missing from a record rely on that.
    auto s = std::make_shared<Storage>();
    for (auto [key, name] : {std::pair{"1", "x"}, std::pair{"2", "y"}}) {
        s->vars.insert_or_assign(key, std::make_shared<VariableRegister>(VariableRegister{std::nullopt, Name(name)}));
        s->next_vars.insert_or_assign(key,
                                      std::make_shared<VariableRegister>(VariableRegister{std::nullopt, Name(name)}));
    }
    return s;
}

// Looks a record field up by name and turns a missing one into the string "<absent>", so a failed
// comparison prints something readable instead of dereferencing null. The result is returned by
// value and so may outlive a temporary record, as in field(s->as_record(), ...).
Value field(const Value& record, std::string_view name) {
    const Value* v = record.as_record().find(name);
    return v ? *v : Value::str(Name("<absent>"));
}

TEST(Storage, ShiftLeavesUnassignedVariablesUnsetAndRecordsOmitThem) {
    StorageRef s = two_vars();
    // y has a current value but no next one. The shift carries the unset state over as well, so y
    // loses its 7 and the record made afterwards holds x alone.
    s->vars.at("2")->value = Value::integer(7);
    s->next_vars.at("1")->value = Value::integer(1);
    s->shift_vars();
    EXPECT_EQ(s->vars.at("1")->value, Value::integer(1));
    EXPECT_FALSE(s->vars.at("2")->value); // the step did not assign y
    EXPECT_FALSE(s->next_vars.at("1")->value);
    const Value record = s->as_record();
    EXPECT_EQ(record.as_record().size(), 1u);
    EXPECT_EQ(field(record, "x"), Value::integer(1));
}

TEST(Storage, ShiftWithoutANextRegisterKeepsTheCurrentValue) {
    StorageRef s = two_vars();
    // Key "3" exists in vars only. With no next register to take from, the shift leaves the 3
    // alone, unlike a variable whose next register exists but is empty, which becomes unset.
    s->vars.insert_or_assign("3", std::make_shared<VariableRegister>(VariableRegister{Value::integer(3), Name("z")}));
    // The test keeps its own pointer to the cell it registers in caches, so it can see the shift
    // empty it. A result computed from the old state must not outlive that state.
    auto cache = std::make_shared<MemoCell>(Value::integer(9));
    s->caches.push_back(cache);
    s->shift_vars();
    EXPECT_EQ(s->vars.at("3")->value, Value::integer(3));
    EXPECT_FALSE(*cache);
}

TEST(Storage, RestoreBringsBackNextValuesPicksActionAndLists) {
    StorageRef s = two_vars();
    // Needed before any pick is tracked: with both flags off track_nondet does nothing, and the
    // later check that v has no pick would pass without proving anything.
    s->record_actions = true;
    s->initialize_nondet_picks({Name("v")});
    s->vars.at("1")->value = Value::integer(10);
    s->next_vars.at("1")->value = Value::integer(11);
    s->assigned_sites = {4};
    s->branch_ids = {5};
    s->soft_guard_outcomes = {{6, false}};
    const Snapshot snap = s->take_snapshot();

    // Covers both directions of a restore: x had 11 and must get it back, while y was unset and
    // must become unset again.
    s->next_vars.at("1")->value = Value::integer(99);
    s->next_vars.at("2")->value = Value::integer(98);
    s->track_nondet(Name("v"), Value::integer(3));
    s->action_taken = Name("A");
    s->assigned_sites.push_back(8);
    s->branch_ids.push_back(9);
    s->soft_guard_outcomes.emplace_back(10, true);
    s->vars.at("1")->value = Value::integer(12);

    s->restore(snap);
    EXPECT_EQ(s->next_vars.at("1")->value, Value::integer(11));
    EXPECT_FALSE(s->next_vars.at("2")->value);
    // at() throws for a missing key, so this also checks that v is still listed, only without a
    // pick.
    EXPECT_FALSE(s->nondet_picks.at(Name("v")));
    EXPECT_FALSE(s->action_taken);
    EXPECT_EQ(s->assigned_sites, std::vector<IrId>{4});
    EXPECT_EQ(s->branch_ids, std::vector<IrId>{5});
    EXPECT_EQ(s->soft_guard_outcomes, (std::vector<std::pair<IrId, bool>>{{6, false}}));
    EXPECT_EQ(s->vars.at("1")->value, Value::integer(12)); // current state is not rolled back
}

// Registers past the inline ones, unset registers, and metadata set only after a snapshot
// that had none: every restore puts back exactly what was there, however often.
TEST(Storage, RestoreOfManyRegistersAndOfNoMetadataPutsBackWhatWasThere) {
    auto s = std::make_shared<Storage>();
    constexpr int kCount = 11;
    for (int i = 0; i < kCount; ++i) {
        const std::string key = std::to_string(i);
        s->vars.insert_or_assign(key, std::make_shared<VariableRegister>(VariableRegister{std::nullopt, Name(key)}));
        s->next_vars.insert_or_assign(key,
                                      std::make_shared<VariableRegister>(VariableRegister{std::nullopt, Name(key)}));
        // Leaves 1, 4, 7 and 10 unset and gives the other seven registers their own index as
        // value.
        if (i % 3 != 1) s->next_vars.at(key)->value = Value::integer(i);
    }
    s->record_actions = true;
    const Snapshot snap = s->take_snapshot();
    // The second round shows that a restore does not use up the snapshot or change it.
    for (int round = 0; round < 2; ++round) {
        // Every register is set here, also those that were unset. The values start at 100, above
        // every index, so one left behind cannot be mistaken for a restored one.
        for (int i = 0; i < kCount; ++i) s->next_vars.at(std::to_string(i))->value = Value::integer(100 + i);
        s->action_taken = Name("A");
        s->assigned_sites = {1, 2};
        s->branch_ids = {3};
        s->soft_guard_outcomes = {{4, true}};
        s->restore(snap);
        for (int i = 0; i < kCount; ++i) {
            const std::optional<Value>& v = s->next_vars.at(std::to_string(i))->value;
            if (i % 3 == 1)
                EXPECT_FALSE(v) << i;
            else
                EXPECT_EQ(v, Value::integer(i)) << i;
        }
        EXPECT_FALSE(s->action_taken);
        EXPECT_TRUE(s->assigned_sites.empty());
        EXPECT_TRUE(s->branch_ids.empty());
        EXPECT_TRUE(s->soft_guard_outcomes.empty());
    }
}

TEST(Storage, RestoreAddsNoPickNamesOfItsOwn) {
    StorageRef s = two_vars();
    s->store_metadata = true;
    // The name was not initialized beforehand; tracking a pick adds its key. The snapshot
    // therefore knows "old" and not "v".
    s->track_nondet(Name("old"), Value::integer(1));
    const Snapshot snap = s->take_snapshot();
    // After this the storage knows only "v". The restore resets picks among the names present and
    // does not bring "old" back, so the size stays 1.
    s->nondet_picks.clear();
    s->initialize_nondet_picks({Name("v")});
    s->restore(snap);
    EXPECT_EQ(s->nondet_picks.size(), 1u);
    EXPECT_TRUE(s->nondet_picks.contains(Name("v")));
}

TEST(Storage, RestoreVarsEmptiesEveryCacheEvenForAnEmptySnapshot) {
    StorageRef s = two_vars();
    auto cache = std::make_shared<MemoCell>(Value::integer(1));
    s->caches.push_back(cache);
    s->vars.at("1")->value = Value::integer(5);
    // An empty snapshot names no variable, so x keeps its 5, but the caches are emptied all the
    // same.
    s->restore_vars({});
    EXPECT_FALSE(*cache);
    EXPECT_EQ(s->vars.at("1")->value, Value::integer(5));
}

TEST(Storage, VarsSnapshotRoundTripsAndSkipsUnknownKeys) {
    StorageRef s = two_vars();
    s->vars.at("1")->value = Value::integer(1);
    VarsSnapshot snap = s->take_vars_snapshot();
    // No register has this key. The restore must pass over the entry instead of creating a
    // variable for it.
    snap.emplace_back("77", VariableRegister{Value::integer(0), Name("ghost")});
    s->vars.at("1")->value = Value::integer(2);
    // y was unset when the snapshot was taken. Variables absent from a snapshot keep their value,
    // so the snapshot has to carry unset registers too, or y would stay at 2.
    s->vars.at("2")->value = Value::integer(2);
    s->restore_vars(snap);
    EXPECT_EQ(s->vars.at("1")->value, Value::integer(1));
    EXPECT_FALSE(s->vars.at("2")->value);
    EXPECT_FALSE(s->vars.contains("77"));
}

TEST(Storage, MetadataRecordListsEveryBindingAsNoneWithoutPicks) {
    StorageRef s = two_vars();
    s->store_metadata = true;
    // Names without a pick still appear in the record, as None, so its set of pick fields does not
    // depend on what the step chose.
    s->initialize_nondet_picks({Name("a"), Name("b")});
    const Value record = s->as_record();
    const Value picks = field(record, kNondetPicksField);
    ASSERT_TRUE(picks.is(Kind::Record));
    EXPECT_EQ(picks.as_record().size(), 2u);
    for (std::string_view name : {"a", "b"}) EXPECT_EQ(field(picks, name), Value::unit_variant(Name("None")));
    // An unset action or rule id is written as an empty string; the field itself is not left out.
    EXPECT_EQ(field(record, kActionTakenField), Value::str(Name("")));
    EXPECT_EQ(field(record, kTransitionRuleIdField), Value::str(Name("")));

    s->track_nondet(Name("a"), Value::integer(4));
    EXPECT_EQ(field(field(s->as_record(), kNondetPicksField), "a"), Value::variant(Name("Some"), Value::integer(4)));
}

TEST(Storage, WithBothFlagsOffMetadataWritersDoNothing) {
    StorageRef s = two_vars();
    s->track_nondet(Name("v"), Value::integer(1));
    EXPECT_TRUE(s->nondet_picks.empty());
    // Both members are set directly, past the flag check, so that clear_metadata has something it
    // could wrongly erase.
    s->action_taken = Name("A");
    s->transition_rule_id = "1|";
    s->clear_metadata();
    EXPECT_EQ(s->action_taken, Name("A"));
    EXPECT_EQ(s->transition_rule_id, "1|");
}

TEST(Storage, ClearMetadataKeepsPickKeys) {
    StorageRef s = two_vars();
    s->record_actions = true;
    s->track_nondet(Name("v"), Value::integer(1));
    s->action_taken = Name("A");
    s->clear_metadata();
    // Asserted first because the at() below would throw if clearing had dropped the key.
    ASSERT_TRUE(s->nondet_picks.contains(Name("v")));
    EXPECT_FALSE(s->nondet_picks.at(Name("v")));
    EXPECT_FALSE(s->action_taken);
}

TEST(Storage, LoadRecordKeepsVariablesTheRecordLacks) {
    StorageRef s = two_vars();
    s->vars.at("2")->value = Value::integer(2);
    // Fields are matched by variable name, not by storage key: "x" reaches the register under "1".
    // The unknown field "other" is ignored, and y, which the record lacks, keeps its 2.
    s->load_record(Value::record_of({{Name("x"), Value::integer(1)}, {Name("other"), Value::integer(0)}}));
    EXPECT_EQ(s->vars.at("1")->value, Value::integer(1));
    EXPECT_EQ(s->vars.at("2")->value, Value::integer(2));
    // Caught by hand so that the panic's text can be compared as well as its type.
    try {
        s->load_record(Value::integer(1));
        FAIL() << "a non-record was loaded";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.text(), "Expected record");
    }
}

TEST(Storage, GuardBranchIdsForFallsBackToTheSpecificationWideSet) {
    Storage s;
    EXPECT_TRUE(s.guard_branch_ids_for(std::nullopt).empty());
    s.guard_branch_ids = {1, 2};
    // An action's own set replaces the general one and is not merged with it: "A" yields {3}, not
    // {1, 2, 3}. An action without an entry, such as "B", gets the general set.
    s.guard_branch_ids_by_action["A"] = {3};
    EXPECT_EQ(s.guard_branch_ids_for(std::nullopt), (IdSet{1, 2}));
    EXPECT_EQ(s.guard_branch_ids_for("B"), (IdSet{1, 2}));
    EXPECT_EQ(s.guard_branch_ids_for("A"), (IdSet{3}));
}

TEST(TransitionRuleId, Cases) {
    struct Case {
        std::vector<IrId> assigned;
        std::vector<IrId> branches;
        IdSet guards;
        std::string expected;
    };
    // Assigned sites come before the bar and branches after it, each sorted without duplicates,
    // and branches outside the guard set are dropped. In the first row {3, 1, 3} becomes "1.3",
    // and {9, 5, 5} with guards {5} becomes "5". The bar stays when a side is empty. The last row
    // pins numeric order: as text, "10" would come before "2".
    const std::vector<Case> cases = {
        {{3, 1, 3}, {9, 5, 5}, {5}, "1.3|5"},
        {{}, {}, {1}, "|"},
        {{4}, {1, 2}, {}, "4|"},
        {{17, 3}, {9, 5, 7}, {5, 9}, "3.17|5.9"},
        {{}, {10, 2}, {2, 10}, "|2.10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transition_rule_id(c.assigned, c.branches, c.guards), c.expected) << c.expected;
}

// ---- the step shift -----------------------------------------------------------------------

Env env_over(StorageRef s) {
    return Env(std::move(s), 0);
}

TEST(EnvShift, WithFlagsOffAppendsOnlyVariablesAndEmptiesTheStepLists) {
    Env env = env_over(two_vars());
    // Read again after the shift, which relies on the shift changing this storage in place and not
    // putting another one into env.
    Storage& s = *env.storage;
    s.next_vars.at("1")->value = Value::integer(1);
    s.assigned_sites = {1};
    s.branch_ids = {2};
    s.soft_guard_outcomes = {{3, true}};
    env.shift();
    ASSERT_EQ(env.trace.size(), 1u);
    EXPECT_EQ(env.trace[0].value, Value::record_of({{Name("x"), Value::integer(1)}}));
    EXPECT_TRUE(env.action_records.empty());
    EXPECT_TRUE(s.assigned_sites.empty());
    EXPECT_TRUE(s.branch_ids.empty());
    EXPECT_TRUE(s.soft_guard_outcomes.empty());
}

TEST(EnvShift, RecordingActionsWithoutMetadataFillsTheActionRecordOnly) {
    Env env = env_over(two_vars());
    Storage& s = *env.storage;
    s.record_actions = true;
    s.guard_branch_ids = {8};
    // "unused" never gets a pick and is left out of the action record, hence two picks below. A
    // metadata record would list it as None.
    s.initialize_nondet_picks({Name("b"), Name("a"), Name("unused")});
    s.next_vars.at("1")->value = Value::integer(1);
    s.action_taken = Name("Step");
    // The action record keeps both lists in the order they were filled, while the rule id is
    // normalized: 5, 3 becomes "3.5", and branch 9 is dropped because only 8 is a guard. "Step"
    // has no set of its own, so the general one applies.
    s.assigned_sites = {5, 3};
    s.branch_ids = {8, 9};
    s.track_nondet(Name("b"), Value::integer(2));
    s.track_nondet(Name("a"), Value::boolean(true));
    env.shift();

    EXPECT_EQ(env.trace[0].value.as_record().size(), 1u); // no metadata fields
    ASSERT_EQ(env.action_records.size(), 1u);
    const ActionRecord& r = env.action_records[0];
    EXPECT_EQ(r.action, "Step");
    EXPECT_EQ(r.assigned_sites, (std::vector<IrId>{5, 3}));
    EXPECT_EQ(r.branch_ids, (std::vector<IrId>{8, 9}));
    EXPECT_EQ(r.transition_rule_id, "3.5|8");
    ASSERT_EQ(r.nondet_picks.size(), 2u);
    // "b" was tracked first, yet "a" comes first here: the order does not follow the order of
    // picking.
    EXPECT_EQ(r.nondet_picks.begin()->first, "a");
    EXPECT_EQ(r.nondet_picks.at("b"), ktf::value::Value::number(2));
    // cleared for the next step
    EXPECT_FALSE(s.action_taken);
    EXPECT_FALSE(s.nondet_picks.at(Name("b")));
}

TEST(EnvShift, MetadataRecordCarriesTheStepsRuleIdActionAndPicks) {
    Env env = env_over(two_vars());
    Storage& s = *env.storage;
    s.store_metadata = true;
    // The shift must work out the rule id while the action is still set, since the action selects
    // this guard set. Branch 8 is not in it, which gives "5|9"; the general set is empty and would
    // give "5|".
    s.guard_branch_ids_by_action["Step"] = {9};
    s.action_taken = Name("Step");
    s.assigned_sites = {5};
    s.branch_ids = {8, 9};
    s.track_nondet(Name("v"), Value::integer(1));
    env.shift();
    const Value& record = env.trace[0].value;
    EXPECT_EQ(field(record, kTransitionRuleIdField), Value::str(Name("5|9")));
    EXPECT_EQ(field(record, kActionTakenField), Value::str(Name("Step")));
    EXPECT_EQ(field(field(record, kNondetPicksField), "v"), Value::variant(Name("Some"), Value::integer(1)));
    EXPECT_FALSE(s.transition_rule_id); // cleared after the record was made
}

TEST(EnvShift, DiagnosticsGoOnTheStateTheShiftAppends) {
    Env env = env_over(two_vars());
    env.shift();
    // Queued between the first and second shift, so it belongs to trace[1]. The shift also empties
    // the queue, otherwise the message would show up again on trace[2].
    env.pending_diagnostics.push_back(DebugMessage{"here", Value::integer(1)});
    env.shift();
    env.shift();
    ASSERT_EQ(env.trace.size(), 3u);
    EXPECT_TRUE(env.trace[0].diagnostics.empty());
    ASSERT_EQ(env.trace[1].diagnostics.size(), 1u);
    EXPECT_EQ(env.trace[1].diagnostics[0].label, "here");
    EXPECT_TRUE(env.trace[2].diagnostics.empty());
    EXPECT_TRUE(env.pending_diagnostics.empty());
}

TEST(EnvShift, AStepWithoutActionHasAnEmptyActionName) {
    Env env = env_over(two_vars());
    env.storage->record_actions = true;
    env.storage->store_metadata = true;
    env.shift();
    ASSERT_EQ(env.action_records.size(), 1u);
    EXPECT_EQ(env.action_records[0].action, "");
    // With no sites and no branches only the bar remains. A step that ran a shift thus has a
    // non-empty id, whereas a record made without one shows an empty string.
    EXPECT_EQ(env.action_records[0].transition_rule_id, "|");
    EXPECT_EQ(field(env.trace[0].value, kActionTakenField), Value::str(Name("")));
}

TEST(Env, NewSharesTheGivenStorageNewWithPickerMakesItsOwn) {
    StorageRef s = two_vars();
    Env shared(s, 1);
    // Compares pointers, not contents: both sides must be the same storage object, so changes made
    // through one are seen through the other.
    EXPECT_EQ(shared.storage, s);
    EXPECT_EQ(shared.picker.kind(), Picker::Kind::Random);
    EXPECT_FALSE(shared.replay_guide);
    EXPECT_FALSE(shared.guide_armed);
    Env a = Env::new_with_picker(Picker::backtracking(), 2);
    Env b = Env::new_with_picker(Picker::backtracking(), 2);
    EXPECT_NE(a.storage, b.storage);
    EXPECT_NE(a.storage, s);
    EXPECT_EQ(a.verbosity, 2);
    EXPECT_TRUE(a.storage->vars.empty());
    EXPECT_EQ(a.storage->mutation_change, kMutationNone);
}

} // namespace
} // namespace tavix::engine::evaluator
