// The guards over flat rows' slots and records' fields, led by a binding's candidates and
// scanned over runs of them, against each candidate asked.
#include "fast_paths_support.hpp"
#include "flat_rows_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

namespace row_guards {

using namespace flat_rows;

// A case of a binding over a range, led by a guard on a flat row's slot at the candidate.
struct SlotBindingRow {
    const char* name;
    std::int64_t low, high;
    const char* op; // the action called with the candidate; null: the guard inline
    // The inline guard `t[q] == text` (else `m[q] == 0`), `t[q] != text` where `differs`.
    const char* text = nullptr;
    bool differs = false;
    // t[5] := a text of these bytes in a cell of its own (not the literal's) before the picks.
    const char* fresh = nullptr;
};

// `op(var, p)`.
TavixEx at_p(B& b, const char* op, const char* var) {
    return b.app(op, {b.name(var), b.name("p")});
}

// `op(p)`: `var[p] == literal`, then `target` set at `key` to p.
void def_guarded_action(FlatSpec& spec, const char* op, const char* get, const char* var, const TavixEx& literal,
                        const char* target, const char* update, std::int64_t key) {
    spec.b.def(op, OpQualifier::Action, {"p"}, [=, &spec](B& b) {
        return b.app("actionAll", {b.app("eq", {at_p(b, get, var), literal}),
                                   spec.update(target, update, b.integer(key), b.name("p"))});
    });
}

// exists(k in 0..2, l[k] < v + 1)
TavixEx some_slot_below_v(B& b) {
    return b.app("exists", {b.app("to", {b.integer(0), b.integer(2)}), b.lambda({"k"}, [](B& b) {
                                return b.app("ilt", {b.app("nth", {b.name("l"), b.name("k")}),
                                                     b.app("iadd", {b.name("v"), b.integer(1)})});
                            })});
}

// lowAt(p): let v = m[p] in l[p] < 1, some slot of l below v + 1, m[p] := v + 1.
TavixEx low_at(FlatSpec& spec, B& b) {
    return b.let(
        "v", OpQualifier::Val, [](B& b) { return at_p(b, "get", "m"); },
        [&spec](B& b) {
            TavixEx below = some_slot_below_v(b);
            return b.app("actionAll",
                         {b.app("ilt", {at_p(b, "nth", "l"), b.integer(1)}), std::move(below),
                          spec.update("m", "set", b.name("p"), b.app("iadd", {b.name("v"), b.integer(1)}))});
        });
}

// The binding's body: the call of the row's action at q, or its inline guard and l[2] := q.
TavixEx slot_binding_body(FlatSpec& spec, B& b, const SlotBindingRow& row) {
    if (row.op != nullptr) return b.app(row.op, {b.name("q")});
    TavixEx guard = row.text != nullptr
                        ? b.app(row.differs ? "neq" : "eq", {b.app("get", {b.name("t"), b.name("q")}), b.str(row.text)})
                        : b.app("eq", {b.app("get", {b.name("m"), b.name("q")}), b.integer(0)});
    return b.app("actionAll", {std::move(guard), spec.update("l", "replaceAt", b.integer(2), b.name("q"))});
}

// Every successor of the row's binding, with the fast paths or without.
std::string slot_binding_successors(const SlotBindingRow& row, bool fast) {
    const runtime::ScopedFastPaths paths(runtime::FastPaths{.slot_scans = fast, .text_scans = fast});
    FlatSpec spec;
    B& b = spec.b;
    def_guarded_action(spec, "zeroAt", "get", "m", b.integer(0), "l", "replaceAt", 0);
    def_guarded_action(spec, "nineAt", "get", "m", b.integer(9), "l", "replaceAt", 0);
    def_guarded_action(spec, "textAt", "get", "t", b.str("b"), "m", "set", 0);
    b.def("lowAt", OpQualifier::Action, {"p"}, [&spec](B& b) { return low_at(spec, b); });
    const TavixEx prepare = spec.set_m1_and_l1();
    const TavixEx binding = b.nondet(
        "q",
        [&row](B& b) {
            return b.app("to", {b.integer(row.low), b.integer(row.high)});
        },
        [&row, &spec](B& b) { return slot_binding_body(spec, b, row); });
    const TavixEx fresh = fresh_text(spec, row.fresh);
    FlatRun run(b, true);
    step_to_flat_rows(run, spec, prepare, row.fresh != nullptr ? &fresh : nullptr);
    run.env.picker = Picker::backtracking();
    const CompiledExpr f = run.interpreter.compile(binding);
    return run.successors(f, 16,
                          [&run] { return fmt::format(" m' {} l' {}; ", run.next_text("m"), run.next_text("l")); });
}

// A binding over a range whose called action leads with a guard on a flat row's slot at the
// candidate, and a let over such a slot: every successor the model checker's picker steps
// through, with its picks, errors and next state, is the same where the row answers for the
// guard over a run of candidates (switch `slot_scans`, with texts compared by `text_scans`) as
// where each candidate is asked.
const Covers kBindingsAndLetsOverFlatRowsGiveTheSameSuccessors{"BindingsAndLetsOverFlatRowsGiveTheSameSuccessors",
                                                               {Path::slot_scans, Path::text_scans}};
TEST(FastPathsEquivalence, BindingsAndLetsOverFlatRowsGiveTheSameSuccessors) {
    const std::vector<SlotBindingRow> rows = {
        {"a list's slots below a bound", 0, 2, "setAt"},
        {"a map's slots equal to a literal, from a range that does not start at 0", 1, 3, "zeroAt"},
        {"a range past the map's keys, the first key it lacks asked", 2, 6, "zeroAt"},
        {"a range past the list's end", 1, 4, "setAt"},
        {"a text map over keys with gaps", -2, 6, "textAt"},
        {"no candidate the row lets through", 0, 3, "nineAt"},
        {"a let over the candidate's slot, read in a quantifier and an update", 0, 2, "lowAt"},
        {"a let whose slot the row lacks", 2, 5, "lowAt"},
        // The binding's body itself led by the guard on its own name.
        {"an inline guard on the binding's name", 0, 3, nullptr},
        {"an inline guard past the map's keys", 1, 5, nullptr},
        // Texts against a text literal: the literal's own word, other literals' words, keys the
        // map lacks, a text of the literal's bytes in another cell.
        {"an inline text guard over keys with gaps", -2, 6, nullptr, "b"},
        {"an inline text guard no slot holds", -2, 5, nullptr, "d"},
        {"an inline text guard that differs", -2, 6, nullptr, "b", true},
        {"an inline text guard that differs, every slot the literal's", 5, 5, nullptr, "b", true},
        {"a text of the literal's bytes in another cell", -2, 6, nullptr, "b", false, "b"},
        {"a text of another hash in another cell, differs", -2, 6, nullptr, "b", true, "x"},
        {"a called text guard over another cell's text", -2, 6, "textAt", nullptr, false, "b"},
    };
    for (const SlotBindingRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string general = slot_binding_successors(row, false);
        EXPECT_EQ(slot_binding_successors(row, true), general);
    }
}

// A case of a binding over a range, led by a guard on a field of a flat row's record.
struct RecordBindingRow {
    const char* name;
    std::int64_t low, high;
    const char* state;       // the state the guard looks for
    bool called;             // the guard in a called action, else inline on the binding's name
    std::int64_t integer_at; // the key at which the row holds an integer, which has no field (-1: none)
};

// [state |-> state]
TavixEx state_record(B& b, const char* state) {
    return b.app("Rec", {b.str("state"), b.str(state)});
}

// rm := mapBy(0..3, _ => [state |-> "w"])
TavixEx waiting_records(B& b) {
    return b.app("assign",
                 {b.name("rm"), b.app("mapBy", {b.app("to", {b.integer(0), b.integer(3)}),
                                                b.lambda({"_"}, [](B& b) { return state_record(b, "w"); })})});
}

// The guard on `k`'s record, then its state set to "d".
TavixEx guarded_record(B& b, const RecordBindingRow& row, const char* k) {
    TavixEx read = b.app("get", {b.name("rm"), b.name(k)});
    TavixEx done = b.app("with", {b.app("get", {b.name("rm"), b.name(k)}), b.str("state"), b.str("d")});
    return b.app("actionAll",
                 {b.app("eq", {b.app("field", {std::move(read), b.str("state")}), b.str(row.state)}),
                  b.app("assign", {b.name("rm"), b.app("set", {b.name("rm"), b.name(k), std::move(done)})})});
}

// Every successor of the row's binding, with the fast paths or without.
std::string record_binding_successors(const RecordBindingRow& row, bool fast) {
    runtime::FastPaths switches;
    switches.field_slots = fast;
    const runtime::ScopedFastPaths paths(switches);
    B b;
    b.module("records");
    b.var("rm");
    b.def("init", OpQualifier::Action, waiting_records);
    b.def("moveAt", OpQualifier::Action, {"p"}, [&](B& b) { return guarded_record(b, row, "p"); });
    TavixEx rm = b.app("set", {b.name("rm"), b.integer(1), state_record(b, "p")});
    rm = b.app("set",
               {std::move(rm), b.integer(3), b.app("Rec", {b.str("state"), b.str("p"), b.str("vote"), b.str("y")})});
    if (row.integer_at >= 0) rm = b.app("set", {std::move(rm), b.integer(row.integer_at), b.integer(5)});
    const TavixEx prepare = b.app("assign", {b.name("rm"), std::move(rm)});
    const TavixEx binding = b.nondet(
        "q",
        [&row](B& b) {
            return b.app("to", {b.integer(row.low), b.integer(row.high)});
        },
        [&](B& b) { return row.called ? b.app("moveAt", {b.name("q")}) : guarded_record(b, row, "q"); });
    const TavixEx init = b.name("init");
    FlatRun run(b, true);
    EXPECT_EQ(error_text(run.step(init)), "value true");
    EXPECT_EQ(error_text(run.step(prepare)), "value true");
    EXPECT_TRUE(run.reg("rm").flat_live);
    run.env.picker = Picker::backtracking();
    const CompiledExpr f = run.interpreter.compile(binding);
    // The field of an integer is the operator's panic, which ends the walk.
    return run.successors(f, 16, [&run] { return fmt::format(" rm' {}; ", run.next_text("rm")); });
}

// A binding over a range whose body (or the action it calls) leads with a guard on a field of
// a flat row's record at the candidate: every successor the model checker's picker steps
// through, with its errors and next state, is the same where the row's records answer for the
// guard from their slots (switch `field_slots`, with `field_answers`) as through the general
// comparison.
const Covers kBindingsOverRowsOfRecordsGiveTheSameSuccessors{"BindingsOverRowsOfRecordsGiveTheSameSuccessors",
                                                             {Path::field_slots, Path::field_answers}};
TEST(FastPathsEquivalence, BindingsOverRowsOfRecordsGiveTheSameSuccessors) {
    const std::vector<RecordBindingRow> rows = {
        {"records passed over before one the guard accepts", 0, 3, "p", true, -1},
        {"no record the guard accepts", 0, 3, "x", true, -1},
        {"a range past the row's keys", 2, 6, "p", true, -1},
        {"a slot without a record after one accepted fails as the guard fails", 0, 3, "p", true, 2},
        {"an inline guard on the binding's name", 1, 3, "w", false, -1},
        {"an inline guard over a slot without a record", 0, 2, "w", false, 1},
    };
    for (const RecordBindingRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string general = record_binding_successors(row, false);
        EXPECT_EQ(record_binding_successors(row, true), general);
        EXPECT_NE(general.find(row.state[0] == 'x' ? "value false" : "value true"), std::string::npos) << general;
        EXPECT_EQ(general.find("panic") != std::string::npos, row.integer_at >= 0) << general;
    }
}

} // namespace row_guards

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
