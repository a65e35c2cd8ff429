// The conjunction's late snapshot, the choice among actions without a snapshot of its own,
// `assign(x, x)`, the alternatives of one binding and choices inside choices, against the
// general paths.
#include "fast_paths_support.hpp"
#include "flat_rows_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// The conjunctions' cases written out.
namespace rollbacks {

// y := 5, then m[7] == 1, whose read fails.
ir::TavixEx error_after_write(B& b, Spec& s) {
    // The error reaches the caller only because y := 5 comes first and m has no key 7: its keys
    // are 0 to 4. The mark on the read gives the trace its `[{get}]`, so the expected text also
    // fixes where the error is blamed.
    return b.app("actionAll",
                 {set_y(b, 5), b.app("eq", {s.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)})});
}

} // namespace rollbacks

// The string and the constant carry the test's name, and EverySwitchHasCases gathers the paths
// listed here. That test fails on an empty list, and on a switch that no table names, so a path
// dropped from this list needs cases in another table.
const Covers kConjunctionsRollBackTheSameWhereverTheSnapshotIsTaken{
    "ConjunctionsRollBackTheSameWhereverTheSnapshotIsTaken", {Path::lazy_snapshot}};
TEST(FastPathsEquivalence, ConjunctionsRollBackTheSameWhereverTheSnapshotIsTaken) {
    using namespace rollbacks;
    // A case is a name, a function that builds the action, the setting it runs under ({} for none)
    // and the outcome's text. The expected texts rest on x being 0 when the action runs: x == 0
    // holds and x == 1, 2, 3 or 5 is false. Another starting value would turn most answers around.
    const std::vector<Case> cases = {
        {"the leading guard fails",
         [](B& b, Spec&) {
             // The guard is false before y := 5 is reached, so there is no write to undo here,
             // unlike in the next case.
             return b.app("actionAll", {x_is(b, 1), set_y(b, 5)});
         },
         {},
         "value false"},
        {"a write in the middle, then a false guard",
         [](B& b, Spec&) {
             // x == 0 holds, y := 5 is written, then x == 1 is false: the conjunction has a write
             // to undo although its first conjunct had none. A snapshot taken late must still come
             // before this write.
             return b.app("actionAll", {x_is(b, 0), set_y(b, 5), x_is(b, 1)});
         },
         {},
         "value false"},
        {"every conjunct holds",
         [](B& b, Spec&) {
             return b.app("actionAll", {x_is(b, 0), set_y(b, 5), x_is(b, 0)});
         },
         {},
         "value true"},
        {"a failing guard before any write",
         [](B& b, Spec& s) {
             // z has no value, so the comparison fails with an error instead of answering false,
             // and y := 5 is not reached. The mark on the name is what the trace reports as
             // `[{z}]`.
             return b.app("actionAll", {b.app("eq", {s.mark("z", b.name("z")), b.integer(1)}), set_y(b, 5)});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"an error after a write keeps the write",
         error_after_write,
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"a branch record in a leading conjunct",
         [](B& b, Spec&) {
             // The `or` holds through its second operand and the `ite` through its first branch,
             // so both have been evaluated when x == 3 turns the conjunction false. No conjunct
             // writes a variable.
             return b.app("actionAll", {b.app("or", {x_is(b, 1), x_is(b, 0)}),
                                        b.app("ite", {x_is(b, 0), b.boolean(true), b.boolean(false)}), x_is(b, 3)});
         },
         {},
         "value false"},
        {"an action definition names the step, then a guard fails",
         [](B& b, Spec&) {
             // With x at 0 the guard x == 3 is false, so y := 1 is not reached whichever way the
             // `not` goes.
             return b.app("actionAll", {b.app("not", {b.name("guardAction")}), x_is(b, 3), set_y(b, 1)});
         },
         {},
         "value false"},
        {"a soft guard lets a false guard pass, then a later guard fails",
         [](B& b, Spec& s) {
             // x == 1 is false but soft, so the conjunction goes on to y := 4 and fails only at x
             // == 2. The answer would be false with a hard guard too; the next case is the one
             // whose answer depends on the softness.
             return b.app("actionAll", {s.mark("soft", x_is(b, 1)), set_y(b, 4), x_is(b, 2)});
         },
         soft_at("soft"), "value false"},
        {"a soft guard records and the conjunction holds",
         [](B& b, Spec& s) {
             // Since x is 0, the marked x == 1 is false, and the expected true can come only from
             // the soft setting letting it through.
             return b.app("actionAll", {x_is(b, 0), s.mark("soft", x_is(b, 1)), set_y(b, 4)});
         },
         soft_at("soft"), "value true"},
        {"a guard forced false after a write",
         [](B& b, Spec& s) {
             // x == 0 would hold by itself, so the false comes from the mutation alone, and it
             // comes after y := 4 has been written.
             return b.app("actionAll", {set_y(b, 4), s.mark("forced", x_is(b, 0))});
         },
         mutated_at("forced", kMutationForceFalse), "value false"},
        {"an assignment forced false after a write",
         [](B& b, Spec& s) {
             // An assignment normally answers true. Forcing it false makes a conjunct that writes
             // also the one that fails, with the earlier y := 4 still to undo.
             return b.app("actionAll", {set_y(b, 4), s.mark("forced", b.app("assign", {b.name("x"), b.integer(5)}))});
         },
         mutated_at("forced", kMutationForceFalse), "value false"},
        {"only assignments, in an operator and a branch",
         [](B& b, Spec&) {
             // After the one guard the remaining conjuncts assign or branch to assignments. x == 0
             // selects the inner conjunction, so y is written twice, 4 and then 6, and y := 7 is
             // not run.
             return b.app("actionAll", {x_is(b, 0), set_y(b, 4),
                                        b.app("ite", {x_is(b, 0), b.app("actionAll", {set_y(b, 6)}), set_y(b, 7)})});
         },
         {},
         "value true"},
        {"a guard forced true before a write",
         [](B& b, Spec& s) {
             // x == 5 is false with x at 0; forced true, it lets the conjunction go on to its
             // write and hold.
             return b.app("actionAll", {s.mark("forced", x_is(b, 5)), set_y(b, 4)});
         },
         mutated_at("forced", kMutationForceTrue), "value true"},
        {"a nondeterministic pick in the middle, then a false guard",
         [](B& b, Spec&) {
             // v is drawn from 1 and 2 and written to y, then x == 1 is false for either pick. The
             // answer therefore does not depend on the pick, while a pick and a write both precede
             // the failure.
             return b.app("actionAll", {x_is(b, 0),
                                        b.nondet(
                                            "v",
                                            [](B& b) {
                                                return b.app("Set", {b.integer(1), b.integer(2)});
                                            },
                                            [](B& b) {
                                                return b.app("assign", {b.name("y"), b.name("v")});
                                            }),
                                        x_is(b, 1)});
         },
         {},
         "value false"},
        {"an `and` that stops at its first false before an error",
         [](B& b, Spec& s) {
             // Both operands of the `or` are false, so the `and` has its answer before z is read.
             // Evaluating the second conjunct anyway would give TVX502 instead of false.
             return b.app(
                 "and", {b.app("or", {x_is(b, 1), x_is(b, 2)}), b.app("eq", {s.mark("z", b.name("z")), b.integer(1)})});
         },
         {},
         "value false"},
        {"an `and` whose second conjunct fails with an error",
         [](B& b, Spec& s) {
             // The counterpart of the case before: x == 0 holds, so the second conjunct has to be
             // evaluated and its read of z fails.
             return b.app("and", {x_is(b, 0), b.app("eq", {s.mark("z", b.name("z")), b.integer(1)})});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"operators and a nested conjunction",
         [](B& b, Spec&) {
             // The nested conjunction holds, since x is 0 and y := 7 is an assignment, so the
             // false answer has to come from one of the isTen calls around it.
             return b.app("actionAll", {b.app("isTen", {b.integer(0)}), b.app("actionAll", {x_is(b, 0), set_y(b, 7)}),
                                        b.app("isTen", {b.integer(1)})});
         },
         {},
         "value false"},
    };
    expect_same_on_both_paths(cases, kConjunctionsRollBackTheSameWhereverTheSnapshotIsTaken);
}

// The choices' cases: the binding of the case under a binding (its set and its alternatives over
// `v`), and the longer cases written out.
namespace bound_choices {

ir::TavixEx one_to_three(B& b) {
    return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
}

// Both alternatives write before they test v. Over the candidates 1, 2 and 3, v == 5 never holds,
// so y := v is always followed by a false guard; the second alternative holds at v = 2 alone, with
// x := 2.
ir::TavixEx y_or_x_set_to_v(B& b) {
    return b.app(
        "actionAny",
        {b.app("actionAll", {b.app("assign", {b.name("y"), b.name("v")}), b.app("eq", {b.name("v"), b.integer(5)})}),
         b.app("actionAll", {b.app("assign", {b.name("x"), b.name("v")}), b.app("eq", {b.name("v"), b.integer(2)})})});
}

// y := v, then x == 1: false after its write.
ir::TavixEx fails_after_write(B& b, std::int64_t y) {
    // The value of y is a parameter so that alternatives side by side write different numbers: a
    // write left behind shows which alternative made it.
    return b.app("actionAll", {set_y(b, y), x_is(b, 1)});
}

// Choices and branches nested, each alternative false after its write.
ir::TavixEx nested_choices_and_branches(B& b, Spec&) {
    // x == 0 sends the `ite` into the inner choice, whose alternatives write 1 and 2 and fail; y
    // := 3 belongs to the branch not taken. The `or` then has 4 and 8, also false, so no
    // alternative holds at any level.
    return b.app("actionAny",
                 {b.app("ite", {x_is(b, 0), b.app("actionAny", {fails_after_write(b, 1), fails_after_write(b, 2)}),
                                set_y(b, 3)}),
                  b.app("or", {fails_after_write(b, 4), fails_after_write(b, 8)})});
}

// A choice of y := 5, then m[7] == 1, whose read fails.
ir::TavixEx error_after_write_in_choice(B& b, Spec& s) {
    // The choice has a single alternative, so its error cannot be hidden by another one that
    // holds. The expected text is the same as for the plain conjunction in `error_after_write`.
    return b.app(
        "actionAny",
        {b.app("actionAll",
               {set_y(b, 5), b.app("eq", {s.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)})})});
}

} // namespace bound_choices

const Covers kChoicesAmongActionsRollBackTheSameWithoutASnapshotOfTheirOwn{
    "ChoicesAmongActionsRollBackTheSameWithoutASnapshotOfTheirOwn",
    {Path::choice_without_snapshot, Path::picker_positions}};
TEST(FastPathsEquivalence, ChoicesAmongActionsRollBackTheSameWithoutASnapshotOfTheirOwn) {
    using bound_choices::fails_after_write;
    const std::vector<Case> cases = {
        {"alternatives that fail after a write, then one that holds",
         [](B& b, Spec&) {
             // Only the third alternative can hold with x at 0. The first fails after writing y :=
             // 5, the second fails before y := 6, and the third leaves y := 7, so neither 5 nor 6
             // may show in the next state.
             return b.app("actionAny", {fails_after_write(b, 5), b.app("actionAll", {x_is(b, 1), set_y(b, 6)}),
                                        b.app("actionAll", {x_is(b, 0), set_y(b, 7)})});
         },
         {},
         "value true"},
        {"every alternative fails after a write",
         [](B& b, Spec&) {
             // The two alternatives write different variables, y and x, so putting back y alone
             // would not be enough. x == 2 is false whether x is taken as 0 or as the 3 just
             // assigned.
             return b.app("actionAny",
                          {fails_after_write(b, 5),
                           b.app("actionAll", {b.app("assign", {b.name("x"), b.integer(3)}), x_is(b, 2)})});
         },
         {},
         "value false"},
        {"an alternative that writes and fails without putting it back",
         [](B& b, Spec&) {
             return b.app("actionAny", {b.app("and", {set_y(b, 5), x_is(b, 1)}), fails_after_write(b, 6)});
         },
         {},
         "value false"},
        {"nested choices and branches", bound_choices::nested_choices_and_branches, {}, "value false"},
        {"alternatives under a binding of their own",
         [](B& b, Spec&) { return b.nondet("v", bound_choices::one_to_three, bound_choices::y_or_x_set_to_v); },
         {},
         "value true"},
        {"actions with parameters, none enabled",
         [](B& b, Spec&) {
             return b.app("actionAny", {b.app("bump", {b.integer(1)}), b.app("outer", {b.integer(3)})});
         },
         {},
         "value false"},
        {"an error after a write keeps the write",
         bound_choices::error_after_write_in_choice,
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"an alternative forced false",
         [](B& b, Spec& s) {
             // Unmutated, the marked alternative would hold with y := 4. Forced false, it leaves
             // only the alternative that writes 9 and fails, so the whole choice is false.
             return b.app("actionAny",
                          {s.mark("forced", b.app("actionAll", {set_y(b, 4), x_is(b, 0)})), fails_after_write(b, 9)});
         },
         mutated_at("forced", kMutationForceFalse), "value false"},
        {"a soft guard lets an alternative hold",
         [](B& b, Spec& s) {
             // The second alternative cannot hold, so the true answer comes from the first, whose
             // false guard x == 1 is let through after y := 4.
             return b.app("actionAny",
                          {b.app("actionAll", {set_y(b, 4), s.mark("soft", x_is(b, 1))}), fails_after_write(b, 9)});
         },
         soft_at("soft"), "value true"},
    };
    expect_same_on_both_paths(cases, kChoicesAmongActionsRollBackTheSameWithoutASnapshotOfTheirOwn);
}

const Covers kAVariableAssignedItselfKeepsItsValue{"AVariableAssignedItselfKeepsItsValue", {Path::keep_assign}};
TEST(FastPathsEquivalence, AVariableAssignedItselfKeepsItsValue) {
    // Both sides are built from the same name, which gives the `assign(x, x)` shape this table is
    // about. The cases with a marked read or a marked z build the assignment themselves, because
    // the mark has to sit on the right-hand name.
    auto keep = [](B& b, const char* var) { return b.app("assign", {b.name(var), b.name(var)}); };
    const std::vector<Case> cases = {
        {"an integer, a map and a list",
         [=](B& b, Spec&) {
             return b.app("actionAll", {keep(b, "x"), keep(b, "m"), keep(b, "l")});
         },
         {},
         "value true"},
        {"a value written before in the same step is replaced",
         [=](B& b, Spec&) {
             // The right-hand y is the value from before the step, not the 5 just written, so the
             // second assignment replaces 5 with the old value. Treating `assign(y, y)` as nothing
             // to do would leave 5 in place.
             return b.app("actionAll", {set_y(b, 5), keep(b, "y")});
         },
         {},
         "value true"},
        {"a variable without a value",
         [](B& b, Spec& s) {
             // Keeping a value needs a value to keep: z has none, so the assignment must report
             // TVX502 just as an ordinary read of z does.
             return b.app("actionAll", {set_y(b, 5), b.app("assign", {b.name("z"), s.mark("z", b.name("z"))})});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"an assignment whose write a mutation drops",
         [=](B& b, Spec& s) {
             // The mutation is on the first assignment only; the one of y beside it stays
             // unmutated, and the conjunction still answers true.
             return b.app("actionAll", {s.mark("keep", keep(b, "x")), keep(b, "y")});
         },
         mutated_at("keep", kMutationDropWrite), "value true"},
        {"a read that is a mutation site",
         [](B& b, Spec& s) {
             // Here the mutation site is the read inside the assignment, not the assignment
             // itself, so a shortcut that never evaluates the right-hand side would pass over it.
             return b.app("assign", {b.name("x"), s.mark("read", b.name("x"))});
         },
         mutated_at("read", kMutationForceTrue), "value true"},
        {"in a choice whose first alternative fails",
         [=](B& b, Spec&) {
             // The first alternative keeps y and then fails at x == 1; the second keeps x and y
             // and holds, so y is assigned again after a failed attempt.
             return b.app("actionAny", {b.app("actionAll", {keep(b, "y"), x_is(b, 1)}),
                                        b.app("actionAll", {keep(b, "x"), keep(b, "y"), x_is(b, 0)})});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases, kAVariableAssignedItselfKeepsItsValue);
}

// The alternatives' cases written out.
namespace one_binding {

ir::TavixEx one_three_four(B& b) {
    return set_of(b, {1, 3, 4});
}
ir::TavixEx v_is(B& b, std::int64_t k) {
    return b.app("eq", {b.name("v"), b.integer(k)});
}

// v == 9, v == 4 or v == 1, each with its write.
ir::TavixEx alternatives_over_v(B& b) {
    // Over 1, 3 and 4 the guard v == 9 rejects every candidate, v == 4 accepts the last one and
    // writes y := 4, and v == 1 accepts the first one and writes y := 3. Candidate 3 satisfies
    // none of them.
    return b.app("actionAny", {b.app("actionAll", {v_is(b, 9), set_y(b, 1)}),
                               b.app("actionAll", {v_is(b, 4), b.app("assign", {b.name("y"), b.name("v")})}),
                               b.app("actionAll", {v_is(b, 1), set_y(b, 3)})});
}

// v in {1, 3, 4}: v == 9, v == 4 or v == 1, each with its write.
ir::TavixEx some_rejecting_every_candidate(B& b, Spec&) {
    return b.nondet("v", one_three_four, alternatives_over_v);
}

} // namespace one_binding

// A choice among actions under one binding is one binding per alternative, each led by its own
// guard: alternatives whose guards reject every candidate, a candidate held first and then
// false, none held at all give the general choice's answers, next values and picks.
const Covers kAlternativesOfOneBindingGiveWhatTheGeneralChoiceGives{
    "AlternativesOfOneBindingGiveWhatTheGeneralChoiceGives",
    {Path::leading_guards, Path::small_domains, Path::picker_positions}};
TEST(FastPathsEquivalence, AlternativesOfOneBindingGiveWhatTheGeneralChoiceGives) {
    using namespace one_binding;
    const std::vector<Case> cases = {
        {"alternatives under one binding, some rejecting every candidate, with the model checker's picker",
         some_rejecting_every_candidate, backtracking(), "value true"},
        {"a first candidate held and then false, alternatives passed over, the last one holding",
         [](B& b, Spec&) {
             // Over 1 to 4, v == 1 accepts the first candidate, writes y := 1 and then fails at x
             // == 5. The guards v == 7 and v == 0 lie above and below the range and reject
             // everything. The last alternative holds at 3 with y := 3.
             return b.nondet(
                 "v",
                 [](B& b) {
                     return b.app("to", {b.integer(1), b.integer(4)});
                 },
                 [](B& b) {
                     // This local function hides the namespace's `v_is`; it captures the builder
                     // handed to the body, so calls need only the number.
                     auto v_is = [&b](std::int64_t k) { return b.app("eq", {b.name("v"), b.integer(k)}); };
                     return b.app("actionAny",
                                  {b.app("actionAll", {v_is(1), set_y(b, 1), x_is(b, 5)}),
                                   b.app("actionAll", {v_is(7), set_y(b, 2)}),
                                   b.app("actionAll", {v_is(0), set_y(b, 2)}),
                                   b.app("actionAll", {v_is(3), b.app("assign", {b.name("y"), b.name("v")})})});
                 });
         },
         backtracking(), "value true"},
        {"every alternative rejecting every candidate",
         [](B& b, Spec&) {
             // The range is 1 to 2 and the guards ask for 5 and 6, so neither alternative gets
             // past its guard and neither write is reached.
             return b.nondet(
                 "v",
                 [](B& b) {
                     return b.app("to", {b.integer(1), b.integer(2)});
                 },
                 [](B& b) {
                     auto v_is = [&b](std::int64_t k) { return b.app("eq", {b.name("v"), b.integer(k)}); };
                     return b.app("actionAny", {b.app("actionAll", {v_is(5), set_y(b, 1)}),
                                                b.app("actionAll", {v_is(6), set_y(b, 2)})});
                 });
         },
         backtracking(), "value false"},
    };
    expect_same_on_both_paths(cases, kAlternativesOfOneBindingGiveWhatTheGeneralChoiceGives);
}

// The choices of the nested-choice cases, each a function so that the format gate lays its
// body out once.
namespace nested_choice {

// Nothing in this namespace assigns x, so x == 1 stays false and x == 0 stays true at every depth
// of nesting. The numbers given to y tell the alternatives apart.
ir::TavixEx fails_after_write(B& b, std::int64_t y) {
    return b.app("actionAll", {set_y(b, y), x_is(b, 1)});
}

ir::TavixEx v_is(B& b, std::int64_t k) {
    return b.app("eq", {b.name("v"), b.integer(k)});
}

ir::TavixEx one_to_three(B& b) {
    return b.app("to", {b.integer(1), b.integer(3)});
}

// `nondet v = oneOf(1..3) in actionAny(alternatives)`, each alternative given v.
ir::TavixEx bound(B& b, std::vector<ir::TavixEx> (*alternatives)(B&)) {
    // The alternatives come as a plain function pointer, which can carry no state. A case that
    // must mark an expression needs its `Spec` as well and therefore builds its binding itself, as
    // `inner_error` does.
    return b.nondet("v", one_to_three, [alternatives](B& b) { return b.app("actionAny", alternatives(b)); });
}

// In the range 1 to 3 the guard v == 9 rejects every candidate, and v == 2 accepts one and writes
// y := 2.
std::vector<ir::TavixEx> rejecting_then_taking(B& b) {
    return {b.app("actionAll", {v_is(b, 9), set_y(b, 1)}),
            b.app("actionAll", {v_is(b, 2), b.app("assign", {b.name("y"), b.name("v")})})};
}

// Neither alternative reads v, so the inner choice is false for each of 1, 2 and 3, after a write
// every time.
std::vector<ir::TavixEx> both_failing_after_writes(B& b) {
    return {fails_after_write(b, 2), fails_after_write(b, 3)};
}

// The first alternative joins its write and its guard with `and` instead of `actionAll`, so y := 5
// is not put back by the alternative itself when x == 1 fails.
std::vector<ir::TavixEx> writing_without_putting_back(B& b) {
    return {b.app("and", {set_y(b, 5), x_is(b, 1)}), fails_after_write(b, 6)};
}

std::vector<ir::TavixEx> taking_two(B& b) {
    return {b.app("actionAll", {v_is(b, 2), set_y(b, 4)})};
}

// The first alternative fails whatever v is; the second holds at v = 1 with y := 9.
std::vector<ir::TavixEx> failing_then_taking_one(B& b) {
    return {fails_after_write(b, 1), b.app("actionAll", {v_is(b, 1), set_y(b, 9)})};
}

ir::TavixEx outer_false_first(B& b, Spec&) {
    return b.app("actionAny", {fails_after_write(b, 5), bound(b, rejecting_then_taking)});
}

// The binding's choice comes first and fails after writing 2 and 3. The outer alternative then
// holds with y := 7, so the inner writes must not reach the next state.
ir::TavixEx outer_holding_after(B& b, Spec&) {
    return b.app("actionAny", {bound(b, both_failing_after_writes), b.app("actionAll", {x_is(b, 0), set_y(b, 7)})});
}

ir::TavixEx inner_write_kept(B& b, Spec&) {
    return b.app("actionAny", {bound(b, writing_without_putting_back), fails_after_write(b, 8)});
}

// The first alternative rejects all of 1 to 3 before its write. The second has no guard on v, so
// its read of m[7] fails at whichever candidate is tried.
std::vector<ir::TavixEx> rejecting_then_failing(B& b, Spec& spec) {
    return {b.app("actionAll", {v_is(b, 9), set_y(b, 1)}),
            b.app("eq", {spec.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)})};
}

ir::TavixEx inner_error(B& b, Spec& spec) {
    auto alternatives = [&spec](B& b) { return b.app("actionAny", rejecting_then_failing(b, spec)); };
    return b.app("actionAny", {x_is(b, 4), b.nondet("v", one_to_three, alternatives)});
}

// Each binding has a `v` of its own: the left one needs 2 and writes 4, the right one needs 1 and
// writes 9. The two picks must not be mistaken for one another because they share a name.
ir::TavixEx side_by_side(B& b, Spec&) {
    return b.app("actionAny", {bound(b, taking_two), bound(b, failing_then_taking_one)});
}

ir::TavixEx plain_inside(B& b, Spec&) {
    return b.app("actionAny",
                 {fails_after_write(b, 5),
                  b.app("actionAny", {fails_after_write(b, 6), b.app("actionAll", {x_is(b, 0), set_y(b, 3)})})});
}

// A plain choice inside a choice, a binding's choice inside that one.
ir::TavixEx three_deep(B& b, Spec&) {
    // The outer alternative writes 2 and fails, the middle one writes 3 and fails, and the
    // innermost binding holds at v = 2 with y := 2.
    return b.app("actionAny", {fails_after_write(b, 2),
                               b.app("actionAny", {fails_after_write(b, 3), bound(b, rejecting_then_taking)})});
}

// x == 4 is false and y := 1 is followed by a false guard, so the failing read is the last thing
// left to try. The error has to pass through two plain choices with its `[{get}]` trace intact.
ir::TavixEx plain_inner_error(B& b, Spec& spec) {
    ir::TavixEx failing = b.app("eq", {spec.mark("get", b.app("get", {b.name("m"), b.integer(7)})), b.integer(1)});
    return b.app("actionAny", {x_is(b, 4), b.app("actionAny", {fails_after_write(b, 1), std::move(failing)})});
}

// The inner choice has a literal alternative, whose errors would name no origin: the inner
// choice runs through its own closure.
ir::TavixEx literal_inside(B& b, Spec&) {
    // The first two alternatives are false, the inner one through a failed write and the literal;
    // the last one holds with y := 1, which shows that the outer choice goes on after the inner
    // one.
    return b.app("actionAny", {fails_after_write(b, 4), b.app("actionAny", {fails_after_write(b, 5), b.boolean(false)}),
                               b.app("actionAll", {x_is(b, 0), set_y(b, 1)})});
}

} // namespace nested_choice

// A choice among actions one of whose alternatives is a binding's choice among actions, under
// the model checker's picker: alternatives before and after it, inner ones that write and
// fail, reject every candidate or fail with an error give the general choices' answers, next
// values, picks and error traces. So do plain choices inside choices, three deep, and an inner
// choice with a literal alternative (run through its closure).
const Covers kABindingsChoiceInsideAChoiceGivesWhatTheGeneralChoicesGive{
    "ABindingsChoiceInsideAChoiceGivesWhatTheGeneralChoicesGive", {Path::nested_choices}};
TEST(FastPathsEquivalence, ABindingsChoiceInsideAChoiceGivesWhatTheGeneralChoicesGive) {
    using namespace nested_choice;
    const std::vector<Case> cases = {
        {"an outer alternative false, the binding's first alternative rejecting every candidate", outer_false_first,
         backtracking(), "value true"},
        {"every inner alternative false after a write, the outer one after them holding", outer_holding_after,
         backtracking(), "value true"},
        {"an inner alternative that writes and fails without putting it back", inner_write_kept, backtracking(),
         "value false"},
        {"an inner alternative failing with an error", inner_error, backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"two bindings' choices side by side, with a random picker", side_by_side, {}, "value true"},
        {"a plain choice inside a choice, false after a write, then holding", plain_inside, backtracking(),
         "value true"},
        {"a plain choice inside a choice, a binding's choice inside that", three_deep, backtracking(), "value true"},
        {"a plain choice inside a choice failing with an error", plain_inner_error, backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{get}]"},
        {"an inner choice with a literal alternative", literal_inside, backtracking(), "value true"},
    };
    expect_same_on_both_paths(cases, kABindingsChoiceInsideAChoiceGivesWhatTheGeneralChoicesGive);
}

namespace row_choices {

using namespace flat_rows;

// A choice among bindings over a held range, each led by a guard on a flat row's slot at its
// bound name: an alternative the choice's check finds live is entered and walks the row from
// its first candidate; every successor the model checker's picker steps through, with its
// answer and next state, is the same with the check and without it.
const Covers kChoicesEnterTheCandidateTheirCheckFound{"ChoicesEnterTheCandidateTheirCheckFound",
                                                      {Path::slot_led_choices, Path::held_domains}};
TEST(FastPathsEquivalence, ChoicesEnterTheCandidateTheirCheckFound) {
    struct Alternative {
        const char* op;      // `eq` or `neq` of m[q] and the literal
        // Ignored where `text` is given: in `{"eq", 0, "b"}` the 0 only fills the place before the
        // text.
        std::int64_t number; // the literal, unless `text`
        const char* text = nullptr;
        // -1 stands for no conjunct, because 0 is a real bound. With m as 0, 7, 0, 0, `{"eq", 0,
        // nullptr, 0}` accepts keys 0, 2 and 3 by its guard, and q > 0 then drops key 0. A bound
        // of 3 drops them all.
        std::int64_t above = -1; // a later conjunct `q > above`, where not -1
    };
    struct Row {
        const char* name;
        // Both ends are included: 2 and 2 give the single candidate 2.
        std::int64_t low, high;
        std::vector<Alternative> alternatives;
        bool text_at_2 = false; // m[2] := "b" before the picks
    };
    // m is 0, 7, 0, 0 at keys 0 to 3.
    const std::vector<Row> rows = {
        {"the first candidate accepted", 0, 3, {{"eq", 0}}},
        {"a later candidate, the ones before it rejected", 0, 3, {{"eq", 7}}},
        {"a guard that differs", 0, 3, {{"neq", 0}}},
        {"the found candidate failing a later conjunct, the next ones holding", 0, 3, {{"eq", 0, nullptr, 0}}},
        {"every candidate the guard accepts failing a later conjunct", 0, 3, {{"eq", 0, nullptr, 3}, {"eq", 7}}},
        {"alternatives passed over before a live one", 0, 3, {{"eq", 9}, {"eq", 5}, {"eq", 7}}},
        {"every alternative live", 0, 3, {{"eq", 0}, {"eq", 7}, {"neq", 7}}},
        {"a range that does not start at 0", 1, 3, {{"eq", 0}, {"eq", 7}}},
        {"a range of one candidate", 2, 2, {{"eq", 7}, {"eq", 0}}},
        {"a text among integers", 0, 3, {{"eq", 0, "b"}, {"neq", 0, "b"}, {"eq", 0}}, true},
    };
    const auto successors = [](const Row& row, const FastPaths& paths) {
        // Declared first, so the switches are in force while the spec is built, compiled and
        // walked, and are given back when the function returns.
        const runtime::ScopedFastPaths scoped(paths);
        FlatSpec spec;
        B& b = spec.b;
        // Every alternative draws from this one named definition instead of a range written out in
        // each binding.
        b.def("Procs", OpQualifier::Val, [&row](B& b) {
            return b.app("to", {b.integer(row.low), b.integer(row.high)});
        });
        std::vector<TavixEx> alternatives;
        for (const Alternative& a : row.alternatives)
            alternatives.push_back(b.nondet(
                "q", [](B& b) { return b.name("Procs"); },
                [&a, &spec](B& b) {
                    TavixEx literal = a.text != nullptr ? b.str(a.text) : b.integer(a.number);
                    std::vector<TavixEx> parts{
                        b.app(a.op, {b.app("get", {b.name("m"), b.name("q")}), std::move(literal)})};
                    // Added after the guard on m, which has to stay the leading conjunct for the
                    // choice's check to apply.
                    if (a.above >= 0) parts.push_back(b.app("igt", {b.name("q"), b.integer(a.above)}));
                    // Writes the accepted candidate into l[2], so the printed next value of l
                    // tells which q was taken, not merely that some q was.
                    parts.push_back(spec.update("l", "replaceAt", b.integer(2), b.name("q")));
                    return b.app("actionAll", std::move(parts));
                }));
        const TavixEx choice = b.app("actionAny", std::move(alternatives));
        const TavixEx prepare = spec.set_m1_and_l1();
        const TavixEx text = spec.update("m", "set", b.integer(2), b.str("b"));
        FlatRun run(b, true);
        EXPECT_EQ(error_text(run.step(spec.init)), "value true");
        EXPECT_EQ(error_text(run.step(prepare)), "value true");
        if (row.text_at_2) {
            EXPECT_EQ(error_text(run.step(text)), "value true");
        }
        // Guards the test itself: if either row were not held flat, the guards would have no flat
        // slots to read and the comparison below could agree without trying the check.
        EXPECT_TRUE(run.reg("m").flat_live && run.reg("l").flat_live);
        // Set after the preparing steps, so that the backtracking picker serves only the choice
        // whose successors are walked.
        run.env.picker = Picker::backtracking();
        const CompiledExpr f = run.interpreter.compile(choice);
        // Only l is printed because it is the one variable the alternatives write.
        return run.successors(f, 16, [&run] { return fmt::format(" l' {}; ", run.next_text("l")); });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every path off, every one on, and each path of the choice's check off in turn.
        const std::string general = successors(row, kGeneral);
        // Equal texts would mean little if no alternative ever held. This is why the row whose `eq
        // 0` candidates all fail q > 3 also has an `eq 7` alternative, which holds at key 1.
        EXPECT_NE(general.find("value true"), std::string::npos);
        EXPECT_EQ(successors(row, FastPaths{}), general);
        // The loop follows the paths named in the `Covers` above, so a path added there is also
        // tried switched off by itself while the others stay on.
        for (const Path off : kChoicesEnterTheCandidateTheirCheckFound.paths) {
            SCOPED_TRACE(fmt::format("{} off", runtime::path_row(off).name));
            EXPECT_EQ(successors(row, without(FastPaths{}, off)), general);
        }
    }
}

} // namespace row_choices

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
