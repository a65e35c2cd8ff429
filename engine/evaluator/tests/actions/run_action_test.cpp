/*
 * Runs compiled actions while taking a snapshot of the variables for each state appended to the
 * trace, then checks the snapshots as text. It also rebuilds snapshots from recorded state values
 * and restores one into storage to evaluate an invariant in an earlier state.
 */
#include "actions_support.hpp"

#include "engine/evaluator/run_action.hpp"

namespace tavix::engine::evaluator::actions_test {
namespace {

// x := 1 then x := x + 1, and an action that fails after assigning.
struct Sequenced {
    Sequenced() {
        b.module("m");
        b.var("x");
        b.var("y");
        // `then` shifts between the assignments, so the second reads x as 1 and assigns 2.
        b.def("two", OpQualifier::Action, [](B& b) {
            return b.app("then", {b.app("assign", {b.name("x"), b.integer(1)}),
                                  b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})});
        });
        // x gets its 5 before the division for y fails, which leaves a half-finished step behind.
        b.def("fails", OpQualifier::Action, [](B& b) {
            return b.app("actionAll", {b.app("assign", {b.name("x"), b.integer(5)}),
                                       b.app("assign", {b.name("y"), b.app("idiv", {b.integer(1), b.integer(0)})})});
        });
        b.def("small", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(2)}); });
        two = b.name("two");
        fails = b.name("fails");
        small = b.name("small");
    }
    B b;
    ir::TavixEx two, fails, small;
};

// Prints the register names, not the snapshot keys; a register without a value reads "unset".
std::string text(const VarsSnapshot& s) {
    std::string out;
    for (const auto& [key, reg] : s) {
        out += reg.name.str() + "=" + (reg.value ? runtime::display_text(*reg.value) : "unset") + ";";
    }
    return out;
}

TEST(RunAction, EveryStateAnActionAppendsGivesASnapshot) {
    Sequenced spec;
    Compiled c(spec.b);
    c.storage().store_metadata = true;
    ActionRun run = execute_with_snapshots(c.compile(spec.two), c.env);
    EXPECT_EQ(error_text(run.result), "value true");
    // One state comes from the shift inside `then`, the other from the closing shift after the
    // action. y was never assigned and does not appear.
    ASSERT_EQ(run.snapshots.size(), 2u);
    EXPECT_EQ(text(run.snapshots[0]), "x=1;") << "metadata fields are not registers";
    EXPECT_EQ(text(run.snapshots[1]), "x=2;");
    EXPECT_EQ(c.env.trace.size(), 2u);

    // Back in the first state, an invariant says what it said there.
    CompiledExpr small = c.compile(spec.small);
    // x is 2 after the run and 2 < 2 is false. Restoring the first snapshot sets x back to 1, and
    // the same compiled expression then gives true.
    EXPECT_EQ(error_text(call(small, c.env)), "value false");
    c.storage().restore_vars(run.snapshots[0]);
    EXPECT_EQ(error_text(call(small, c.env)), "value true");
}

TEST(RunAction, AFailingActionStillShiftsWhatItAssigned) {
    Sequenced spec;
    Compiled c(spec.b);
    ActionRun run = execute_with_snapshots(c.compile(spec.fails), c.env);
    EXPECT_EQ(error_text(run.result), "TVX503: Division by zero");
    ASSERT_EQ(run.snapshots.size(), 1u);
    // An error does not undo x as a false member of `actionAll` would, so the closing shift
    // records it; y got no value and is absent.
    EXPECT_EQ(text(run.snapshots[0]), "x=5;");
}

TEST(RunAction, SnapshotsFromRecordsKeepOnlyRegisterFields) {
    StorageRef storage = std::make_shared<Storage>();
    // The storage key and the register name differ on purpose: record fields are matched by name,
    // while the snapshot entry is filed under the key.
    storage->vars.insert_or_assign("4#inst",
                                   std::make_shared<VariableRegister>(VariableRegister{I(0), Name("inst::x")}));
    const Value record =
        Value::record_of({{Name("inst::x"), I(3)}, {Name("mbt::actionTaken"), S("A")}, {Name("other"), I(1)}});
    VarsSnapshot s = snapshot_from_state(*storage, record);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, "4#inst");
    EXPECT_EQ(*s[0].second.value, I(3));
    EXPECT_EQ(s[0].second.name, "inst::x");
    EXPECT_TRUE(snapshot_from_state(*storage, Value::record_of({})).empty());

    // A trace entry that is not a record gives an empty snapshot.
    Env env(storage, 0);
    CompiledExpr odd = from([](Env& e) -> EvalResult {
        e.trace.push_back(State{I(1), {}});
        return Value::boolean(true);
    });
    ActionRun run = execute_with_snapshots(odd, env);
    // The first entry stands for the integer state pushed by the action, the second for the
    // closing shift, where the register still holds its initial 0.
    ASSERT_EQ(run.snapshots.size(), 2u);
    EXPECT_TRUE(run.snapshots[0].empty());
    EXPECT_EQ(text(run.snapshots[1]), "inst::x=0;");
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test
