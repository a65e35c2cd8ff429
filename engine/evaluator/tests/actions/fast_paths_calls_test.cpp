// Calls of user-defined operators through their parameters' registers, of one argument and of
// several, against the general call.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// The calls' cases: the nondeterministic argument (its set and the call over `w`), and the
// longer cases written out.
namespace bound_call {

// In the state, m holds 11 at 1, 13 at 3 and 10 at 4, so a guard on the element read can tell the
// last candidate from the first two.
ir::TavixEx one_three_four(B& b) {
    return b.app("Set", {b.integer(1), b.integer(3), b.integer(4)});
}

ir::TavixEx bump_w(B& b) {
    // The name w is free here, so this builder can only be used as the body of a binding of w, as
    // the nondet case below does.
    return b.app("bump", {b.name("w")});
}

// isTen(x - 0) and not bump(l[1]) and bump(x)
ir::TavixEx arguments_of_each_kind(B& b, Spec&) {
    // With x = 0 and l = [3, 1, "a"] the three calls receive 0, 1 and 0. The conjunction is true
    // only if bump(1) is false, so a call that saw a neighbour's argument in place of its own
    // could change the answer.
    return b.app("and", {b.app("isTen", {b.app("isub", {b.name("x"), b.integer(0)})}),
                         b.app("not", {b.app("bump", {b.app("nth", {b.name("l"), b.integer(1)})})}),
                         b.app("bump", {b.name("x")})});
}

// y := m[9], whose read fails.
std::vector<ir::TavixEx> y_set_to_m9(B& b, Spec& s) {
    // Returned as a list because these are the conjuncts that follow the guard in guarded_choice.
    // The map's keys are 0 to 4, so the read of key 9 fails whatever candidate was picked.
    return {b.app("assign", {b.name("y"), s.mark("laterRead", b.app("get", {b.name("m"), b.integer(9)}))})};
}

// The inline guard's choice, then y := m[9], whose read fails.
ir::TavixEx later_conjunct_failing(B& b, Spec& s) {
    // The failing read does not depend on the candidate, so its error can show only once a
    // candidate has passed the guard. That is why the expected trace names laterRead and not
    // inlineRead.
    return guarded_choice(b, s, {1, 2}, [&s](B& b) { return y_set_to_m9(b, s); });
}

} // namespace bound_call

// Pairs the test's own name with the paths its cases are meant to go through. The string repeats
// the name given to TEST below, so a rename has to touch both.
const Covers kCallsOfOperatorsGiveWhatTheGeneralCallGives{
    "CallsOfOperatorsGiveWhatTheGeneralCallGives",
    {Path::fused, Path::leading_guards, Path::call_rests, Path::candidate_free_guards, Path::small_domains}};
TEST(FastPathsEquivalence, CallsOfOperatorsGiveWhatTheGeneralCallGives) {
    // A case is a description, a builder for the expression, the settings to run it under (a
    // picker that backtracks, a soft guard, a mutated site) and the expected text. Names in braces
    // after #trace are the labels given with s.mark, innermost read first, so renaming a label
    // means changing the expected text too.
    const std::vector<Case> cases = {
        {"an action whose guard holds writes and names the step",
         [](B& b, Spec&) { return b.app("bump", {b.integer(2)}); },
         {},
         "value true"},
        {"an action whose guard fails", [](B& b, Spec&) { return b.app("bump", {b.integer(1)}); }, {}, "value false"},
        {"an argument that is a variable, an element read, a computed value",
         bound_call::arguments_of_each_kind,
         {},
         "value true"},
        {"an argument that fails is blamed on its own expression",
         [](B& b, Spec& s) {
             // The read of key 9 fails while the argument is being evaluated, before the body is
             // entered. The trace therefore holds the argument alone, with no read from the body
             // and no call site.
             return b.app("bump", {s.mark("arg", b.app("get", {b.name("m"), b.integer(9)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{arg}]"},
        {"an error in the body names the body's read, then the call site",
         [](B& b, Spec& s) { return s.mark("call", b.app("bump", {b.integer(7)})); },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{bumped}, "
         "{call}]"},
        {"an action that calls another, inside a choice of actions",
         [](B& b, Spec&) {
             return b.app("actionAny", {b.app("outer", {b.integer(1)}), b.app("outer", {b.integer(2)})});
         },
         {},
         "value true"},
        {"a nondeterministic argument",
         [](B& b, Spec&) { return b.nondet("w", bound_call::one_three_four, bound_call::bump_w); },
         {},
         ""},
        {"candidates an action's guard passes over, with the model checker's picker",
         [](B& b, Spec& s) {
             // Candidates 1 and 3 read 11 and 13 from m, and 4 reads 10. The answer is true only
             // if the picker goes on past the first two; the next case drops 4 and gives false.
             return choice_of(b, s, {1, 3, 4}, "bump");
         },
         backtracking(), "value true"},
        {"no candidate an action's guard lets through",
         [](B& b, Spec& s) {
             // Running out of candidates is an ordinary false, not an error.
             return choice_of(b, s, {1, 3}, "bump");
         },
         backtracking(), "value false"},
        {"a candidate on which an action's guard fails",
         [](B& b, Spec& s) {
             // Candidate 4 would be let through, yet the expected result is the failed read at key
             // 7. An error on a candidate ends the choice; it must not be taken for a guard that
             // rejected the candidate.
             return choice_of(b, s, {1, 7, 4}, "bump");
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{bumped}, "
         "{choiceCall}]"},
        {"candidates an inline guard passes over, with the model checker's picker",
         [](B& b, Spec& s) {
             return guarded_choice(b, s, {1, 3, 4}, y_is_w);
         },
         backtracking(), "value true"},
        {"candidates an inline guard passes over, then a later conjunct false",
         [](B& b, Spec& s) {
             // Both 0 and 4 read 10 from m, so a guard on the element read cannot tell them apart.
             // The conjunct w == 4 does: 0 has to be given up after the guard held, and 4 then
             // makes the answer true.
             return guarded_choice(b, s, {1, 0, 4}, [](B& b) {
                 std::vector<ir::TavixEx> c = y_is_w(b);
                 // Appended after the conjuncts from y_is_w, so it comes last and a candidate has
                 // already gone through them when it is turned down.
                 c.push_back(b.app("eq", {b.name("w"), b.integer(4)}));
                 return c;
             });
         },
         backtracking(), "value true"},
        {"an inline guard failing on a candidate",
         [](B& b, Spec& s) {
             return guarded_choice(b, s, {1, 7, 4}, y_is_w);
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{inlineRead}]"},
        {"a later conjunct failing after an inline guard held", bound_call::later_conjunct_failing, backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{laterRead}]"},
        {"an inline guard that is a soft guard",
         [](B& b, Spec& s) {
             return guarded_choice(b, s, {1, 3}, y_is_w);
         },
         backtracking(soft_at("inlineGuard")), ""},
        {"an action whose guard is a soft guard, over candidates",
         [](B& b, Spec& s) {
             return choice_of(b, s, {1, 3}, "bump");
         },
         backtracking(soft_at("bumpGuard")), ""},
        {"candidates an action's guard passes over under a let it does not read",
         [](B& b, Spec& s) {
             return choice_of(b, s, {1, 3, 4}, "leveled");
         },
         backtracking(), "value true"},
        {"an action under a let whose later conjunct is false for a candidate its guard let through",
         [](B& b, Spec& s) {
             // Keys 2 and 4 both hold 10 in m. The next case has the same candidates without 4 and
             // is false, so here 2 has to be given up after its guard held, and 4 is what makes
             // the answer true.
             return choice_of(b, s, {1, 2, 3, 4}, "leveled");
         },
         backtracking(), "value true"},
        {"no candidate of an action under a let holds to its end",
         [](B& b, Spec& s) {
             return choice_of(b, s, {1, 2, 3}, "leveled");
         },
         backtracking(), "value false"},
        {"a let's definition failing once an action's guard held",
         [](B& b, Spec& s) {
             // Key 9 is not among the candidates, so the error can come only from the let's
             // definition. The trace names that read and then the call, as for an error in any
             // other part of the body.
             return choice_of(b, s, {1, 3, 4}, "leveledOff");
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{letRead}, "
         "{choiceCall}]"},
        {"a guard that reads the let's name",
         [](B& b, Spec& s) {
             return choice_of(b, s, {1, 3, 4}, "letGuarded");
         },
         backtracking(), ""},
        {"a called action's later conjunct failing names its read, then the call site",
         [](B& b, Spec& s) {
             // As with the failing let, key 9 is no candidate: the error belongs to a conjunct
             // after the guard. It must not be swallowed as a rejected candidate, nor lose the
             // call site from its trace.
             return choice_of(b, s, {1, 3, 4}, "failsLater");
         },
         backtracking(),
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{laterInCall}, "
         "{choiceCall}]"},
        {"an action under a let over candidates, its guard a soft guard",
         [](B& b, Spec& s) {
             return choice_of(b, s, {1, 3, 4}, "leveled");
         },
         backtracking(soft_at("leveledGuard")), ""},
        {"a guard that reads no candidate rejects every one",
         [](B& b, Spec& s) {
             // A guard that does not read the candidate has the same answer for 1, 3 and 4, so a
             // single false settles the whole set.
             return choice_of(b, s, {1, 3, 4}, "xInOneTwo");
         },
         backtracking(), "value false"},
        {"a guard that reads no candidate holds for the first one",
         [](B& b, Spec& s) {
             return choice_of(b, s, {4, 1, 3}, "xInZeroOne");
         },
         backtracking(), "value true"},
        {"a guard that reads no candidate fails on the first one",
         [](B& b, Spec& s) {
             // The variable z is never set, so the guard gives an error where the cases above give
             // false or true. Sharing one answer among the candidates must keep the error and its
             // full trace, including the call site.
             return choice_of(b, s, {1, 3, 4}, "zInOneTwo");
         },
         backtracking(), "TVX502: Variable z not set #trace [{zInOneTwo}, {choiceCall}]"},
        {"an inline guard that reads no candidate, over a range, inside a choice of actions",
         [](B& b, Spec&) {
             // Makes a builder for one alternative. The inner lambdas copy w and x because they
             // run after this function has returned, when references to its parameters would
             // dangle. Copying the pointer w is enough, since both names passed in are string
             // literals.
             auto over = [](const char* w, std::int64_t x) {
                 return [w, x](B& b) {
                     return b.nondet(
                         w,
                         [](B& b) {
                             return b.app("to", {b.integer(1), b.integer(4)});
                         },
                         [w, x](B& b) {
                             // The comparison reads only the state and not the chosen value, so
                             // its answer is the same for each of 1 to 4; only the assignment
                             // after it uses the pick.
                             return b.app("actionAll", {b.app("eq", {b.name("x"), b.integer(x)}),
                                                        b.app("assign", {b.name("y"), b.name(w)})});
                         });
                 };
             };
             // The state has x = 0, so the alternative over u, which wants x == 1, rejects its
             // whole range, and the one over w holds. The answer is true only if the rejection of
             // the first leaves the second to be tried.
             return b.app("actionAny", {over("u", 1)(b), over("w", 0)(b)});
         },
         backtracking(), "value true"},
        {"a let over the parameter in a quantifier and a disjunction",
         [](B& b, Spec&) {
             // Needs lowest to be true at 0 and false at 3, so an answer carried over from one
             // argument to the other would make the conjunction false.
             return b.app("and", {b.app("lowest", {b.integer(0)}), b.app("not", {b.app("lowest", {b.integer(3)})})});
         },
         {},
         "value true"},
        {"a let whose definition fails inside the quantifier",
         [](B& b, Spec&) { return b.app("lowest", {b.integer(8)}); },
         {},
         ""},
        {"a call under a site switch",
         [](B& b, Spec& s) { return b.app("not", {s.mark("site", b.app("bump", {b.integer(1)}))}); },
         mutated_at("site", kMutationForceTrue), ""},
        {"a call whose body's guard is a soft guard", [](B& b, Spec&) { return b.app("bump", {b.integer(1)}); },
         soft_at("bumpGuard"), "value true"},
        {"a branch on a call, and a call in a branch",
         [](B& b, Spec&) {
             // Both positions of a call matter here: the else branch is false, so the result is
             // true only if isTen(0) is true and bump(4) in the branch taken is true as well.
             return b.app("ite", {b.app("isTen", {b.integer(0)}), b.app("bump", {b.integer(4)}), b.boolean(false)});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases, kCallsOfOperatorsGiveWhatTheGeneralCallGives);
}

// The operators the cases of several arguments define, and their lambdas' bodies.
namespace several_arguments {

// if n == 0 then acc else h(h, n - 1, acc + n)
ir::TavixEx count_down(B& b) {
    // The operator receives itself as h and recurses through that parameter, so it never names
    // itself. The recursive call reads n in two arguments, n - 1 and acc + n, and both must see
    // the old n.
    return b.app("ite", {b.app("eq", {b.name("n"), b.integer(0)}), b.name("acc"),
                         b.app("h", {b.name("h"), b.app("isub", {b.name("n"), b.integer(1)}),
                                     b.app("iadd", {b.name("acc"), b.name("n")})})});
}

// a + f(e)
ir::TavixEx add_f_of_e(B& b) {
    // Here a and e are the fold's lambda parameters, while f belongs to the operator around it.
    // Since f may itself lead back into this same lambda, the values of a and e must survive the
    // call.
    return b.app("iadd", {b.name("a"), b.app("f", {b.name("e")})});
}

// fold(s, 0, (a, e) => a + f(e))
ir::TavixEx each(B& b) {
    // The parameters a and e are the running sum, starting at 0, and the current element. An empty
    // s gives 0 without calling f.
    return b.app("fold", {b.name("s"), b.integer(0), b.lambda({"a", "e"}, add_f_of_e)});
}

// u * w
ir::TavixEx times_u(B& b) {
    // Only w is bound by the lambda this forms the body of; u has to come from a lambda further
    // out.
    return b.app("imul", {b.name("u"), b.name("w")});
}

// each(w => u * w, 1..2)
ir::TavixEx each_times_u(B& b) {
    // For a given u this is u * 1 + u * 2 = 3 * u. It calls each from inside a function that is
    // itself handed to each, which is what makes the fold's lambda run while it is already
    // running.
    return b.app("each", {b.lambda({"w"}, times_u), b.app("to", {b.integer(1), b.integer(2)})});
}

// q0 + q1 + ... + q8
ir::TavixEx nine(B& b) {
    ir::TavixEx sum = b.integer(0);
    // The names q0 to q8 have to match the parameter list that the case builds with the same
    // format string. Moving sum into the new node is fine because the result is assigned back to
    // sum at once.
    for (int i = 0; i < 9; ++i) sum = b.app("iadd", {std::move(sum), b.name(fmt::format("q{}", i))});
    return sum;
}

} // namespace several_arguments

const Covers kCallsOfSeveralArgumentsGiveWhatTheGeneralCallGives{"CallsOfSeveralArgumentsGiveWhatTheGeneralCallGives",
                                                                 {Path::register_calls}};
TEST(FastPathsEquivalence, CallsOfSeveralArgumentsGiveWhatTheGeneralCallGives) {
    const std::vector<Case> cases = {
        {"an operator of two parameters",
         [](B& b, Spec&) {
             return b.app("pair", {b.integer(1), b.app("get", {b.name("m"), b.integer(3)})});
         },
         {},
         "value 1113"},
        {"its arguments are evaluated left to right, the first error wins",
         [](B& b, Spec& s) {
             // Both arguments would fail: m has no key 9, and z is not set. The expected error is
             // the missing key, so evaluating z first would show up as TVX502 instead.
             return b.app("pair", {s.mark("arg", b.app("get", {b.name("m"), b.integer(9)})), b.name("z")});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{arg}]"},
        {"an error in its body names the body's read, then the call site",
         [](B& b, Spec& s) {
             // Key 7 is the call's first argument, and it is read inside the body. The trace thus
             // has the body's read and then the call site, unlike a failing argument, which is
             // reported alone.
             return s.mark("call", b.app("pair", {b.integer(7), b.integer(1)}));
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{inPair}, "
         "{call}]"},
        {"an action of two parameters writes and names the step",
         [](B& b, Spec&) {
             return b.app("actionAny", {b.app("bumpBy", {b.integer(1), b.integer(5)}),
                                        b.app("bumpBy", {b.integer(2), b.integer(6)})});
         },
         {},
         "value true"},
        {"a call under a site switch",
         [](B& b, Spec& s) {
             return s.mark("site", b.app("bumpBy", {b.integer(1), b.integer(5)}));
         },
         mutated_at("site", kMutationForceTrue), ""},
        {"an operator handed to itself: every argument is read before a register is written",
         [](B& b, Spec&) {
             // g(h, n, acc) = if n == 0 then acc else h(h, n - 1, acc + n), called with g itself.
             b.def("g", OpQualifier::Def, {"h", "n", "acc"}, several_arguments::count_down);
             // The pairs (n, acc) go (4, 0), (3, 4), (2, 7), (1, 9), (0, 10), giving 10. If n were
             // overwritten before acc + n was read, they would go (3, 3), (2, 5), (1, 6), (0, 6)
             // and give 6.
             return b.app("g", {b.name("g"), b.integer(4), b.integer(0)});
         },
         {},
         "value 10"},
        {"a lambda entered again through an operator while it runs",
         [](B& b, Spec&) {
             // each(f, s) = fold(s, 0, (a, e) => a + f(e)), its lambda called again from f.
             b.def("each", OpQualifier::Def, {"f", "s"}, several_arguments::each);
             // The outer fold runs over 1, 2 and 3, and each element contributes 3 * u, so the sum
             // is 3 + 6 + 9 = 18. Each inner fold starts again from 0 and uses the same lambda
             // parameters, which must not disturb the outer running sum.
             return b.app(
                 "each", {b.lambda({"u"}, several_arguments::each_times_u), b.app("to", {b.integer(1), b.integer(3)})});
         },
         {},
         ""},
        {"an operator of more parameters than a direct call takes",
         [](B& b, Spec&) {
             std::vector<std::string> params;
             for (int i = 0; i < 9; ++i) params.push_back(fmt::format("q{}", i));
             b.def("nine", OpQualifier::Def, params, several_arguments::nine);
             std::vector<ir::TavixEx> args;
             // The arguments are 0 to 8, whose sum is 36, so losing any argument but the 0 would
             // change the result.
             for (int i = 0; i < 9; ++i) args.push_back(b.integer(i));
             return b.app("nine", std::move(args));
         },
         {},
         "value 36"},
    };
    expect_same_on_both_paths(cases, kCallsOfSeveralArgumentsGiveWhatTheGeneralCallGives);
}

// The operators the cases of state parts and held arguments define, and their bodies.
namespace state_parts {

// contains(keys(m), p)
ir::TavixEx has_key(B& b) {
    // Here keys(m) does not mention p, so within one state it is the same for every call and can
    // be shared; only the test for membership depends on the argument.
    return b.app("contains", {b.app("keys", {b.name("m")}), b.name("p")});
}

// p + size(keys(z)), z never set
ir::TavixEx plus_unset(B& b, Spec& s) {
    // The right operand reads only the state, like the keys in has_key, but cannot be evaluated.
    // The label on z lets the expected trace show that the error still points to this read.
    return b.app("iadd", {b.name("p"), b.app("size", {b.app("keys", {s.mark("zRead", b.name("z"))})})});
}

// exists(keys(m), k => k > 3) and p == 1
ir::TavixEx above(B& b) {
    // The lambda reads k, but k is bound inside the exists itself, so that whole part still
    // depends on the state alone. With keys 0 to 4 it is true thanks to 4, which leaves p == 1 to
    // decide the result.
    return b.app("and", {b.app("exists", {b.app("keys", {b.name("m")}),
                                          b.lambda({"k"},
                                                   [](B& b) {
                                                       return b.app("igt", {b.name("k"), b.integer(3)});
                                                   })}),
                         b.app("eq", {b.name("p"), b.integer(1)})});
}

// size(filter(keys(m), k => k > p))
ir::TavixEx count_above(B& b) {
    // The same keys are filtered here, but the lambda reads p. The size therefore changes with the
    // argument, even though p is mentioned only inside a lambda, and only keys(m) is common to all
    // calls.
    return b.app("size", {b.app("filter", {b.app("keys", {b.name("m")}), b.lambda({"k"}, [](B& b) {
                                               return b.app("igt", {b.name("k"), b.name("p")});
                                           })})});
}

// (a + b) + c * d
ir::TavixEx four(B& b) {
    // Each parameter is read once and in a different role: c and d are multiplied while a and b
    // are added, so mixing up registers across the two groups can change the value.
    return b.app("iadd", {b.app("iadd", {b.name("a"), b.name("b")}), b.app("imul", {b.name("c"), b.name("d")})});
}

// nondet w = oneOf(Set(1, 3)) in y' = w and p == 1
ir::TavixEx picks_y(B& b) {
    // The set is constant, but the value picked from it is not, so the choice must be made anew
    // and not shared as a part that depends only on the state. The last conjunct reads p, so the
    // result follows the argument and not the pick.
    return b.nondet(
        "w",
        [](B& b) {
            return b.app("Set", {b.integer(1), b.integer(3)});
        },
        [](B& b) {
            return b.app("actionAll",
                         {b.app("assign", {b.name("y"), b.name("w")}), b.app("eq", {b.name("p"), b.integer(1)})});
        });
}

} // namespace state_parts

// The cases below serve three paths in turn: parts that read only the state, arguments held where
// they are, and bodies that are a single element read.
const Covers kCallsKeepStatePartsAndHeldArgumentsAsTheGeneralCallDoes{
    "CallsKeepStatePartsAndHeldArgumentsAsTheGeneralCallDoes",
    {Path::state_parts, Path::held_arguments, Path::peeked_bodies}};
TEST(FastPathsEquivalence, CallsKeepStatePartsAndHeldArgumentsAsTheGeneralCallDoes) {
    const std::vector<Case> cases = {
        {"a part of the body that reads only the state, shared by the calls",
         [](B& b, Spec&) {
             b.def("hasKey", OpQualifier::Def, {"p"}, state_parts::has_key);
             // The keys are 0 to 4, so 0 and 4 are found and 9 is not. All three calls can use the
             // same key set, but the answer for one argument must not be reused for another.
             return b.app("and", {b.app("hasKey", {b.integer(0)}), b.app("hasKey", {b.integer(4)}),
                                  b.app("not", {b.app("hasKey", {b.integer(9)})})});
         },
         {},
         "value true"},
        {"a state part that fails fails at every call, named by its read, then the call site",
         [](B& b, Spec& s) {
             b.def("plusUnset", OpQualifier::Def, {"p"}, [&s](B& b) { return state_parts::plus_unset(b, s); });
             // The first operand, 0 == 1, is false, so the disjunction depends on the call and its
             // error comes through.
             return b.app(
                 "or", {b.app("eq", {b.integer(0), b.integer(1)}), s.mark("call", b.app("plusUnset", {b.integer(1)}))});
         },
         {},
         "TVX502: Variable z not set #trace [{zRead}, {call}]"},
        {"a state part that binds its own lambda's parameter",
         [](B& b, Spec&) {
             b.def("above", OpQualifier::Def, {"p"}, state_parts::above);
             return b.app("and", {b.app("above", {b.integer(1)}), b.app("not", {b.app("above", {b.integer(2)})})});
         },
         {},
         "value true"},
        {"a part that reads the parameter inside a lambda is evaluated at each call",
         [](B& b, Spec&) {
             b.def("countAbove", OpQualifier::Def, {"p"}, state_parts::count_above);
             // Above 1 there are the keys 2, 3 and 4, above 3 only 4, so the sum is 3 + 1 = 4.
             // Reusing the first call's size for the second would give 6.
             return b.app("iadd", {b.app("countAbove", {b.integer(1)}), b.app("countAbove", {b.integer(3)})});
         },
         {},
         "value 4"},
        {"a choice in an action's body is not kept",
         [](B& b, Spec&) {
             b.def("picksY", OpQualifier::Action, {"p"}, state_parts::picks_y);
             return b.app("picksY", {b.integer(1)});
         },
         backtracking(), "value true"},
        {"an operator of four parameters, its arguments held and the same word again",
         [](B& b, Spec&) {
             b.def("four", OpQualifier::Def, {"a", "b", "c", "d"}, state_parts::four);
             // With x = 0 one call is (1 + 0) + 2 * 0 = 1, and two calls make 2. The variable x
             // fills both the second and the fourth parameter, so one held value has to serve two
             // registers.
             auto call = [](B& b) { return b.app("four", {b.integer(1), b.name("x"), b.integer(2), b.name("x")}); };
             return b.app("iadd", {call(b), call(b)});
         },
         {},
         "value 2"},
        {"an operator of four parameters, one argument computed and failing",
         [](B& b, Spec& s) {
             b.def("four", OpQualifier::Def, {"a", "b", "c", "d"}, state_parts::four);
             // The failing read is the last argument, after three that need no computing. The
             // error must still be reported against that argument, before the body runs.
             return b.app("four", {b.integer(1), b.name("x"), b.integer(2),
                                   s.mark("arg", b.app("get", {b.name("m"), b.integer(9)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{arg}]"},
        {"a call whose body is an element read answers from it",
         [](B& b, Spec&) {
             b.def("at", OpQualifier::Def, {"p"}, [](B& b) { return b.app("get", {b.name("m"), b.name("p")}); });
             // The reads are m[2] and, as x = 0, m[0]. Both are 10, so the sum is 20, once with a
             // constant as the key and once with a variable.
             return b.app("iadd", {b.app("at", {b.integer(2)}), b.app("at", {b.name("x")})});
         },
         {},
         "value 20"},
        {"a call whose body is an element read that fails names the read, then the call site",
         [](B& b, Spec& s) {
             b.def("at", OpQualifier::Def, {"p"}, [&s](B& b) {
                 return s.mark("atRead", b.app("get", {b.name("m"), b.name("p")}));
             });
             return s.mark("call", b.app("at", {b.integer(9)}));
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{atRead}, "
         "{call}]"},
        {"a call whose body is a Boolean element read, as a guard",
         [](B& b, Spec&) {
             // The list is built from constants, so position 0 is true and position 1 is false.
             // The case needs both answers, which checks the element's use as a condition in plain
             // and in negated form.
             b.def("flag", OpQualifier::Def, {"p"}, [](B& b) {
                 return b.app("nth", {b.app("List", {b.boolean(true), b.boolean(false)}), b.name("p")});
             });
             return b.app("and", {b.app("flag", {b.integer(0)}), b.app("not", {b.app("flag", {b.integer(1)})})});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases, kCallsKeepStatePartsAndHeldArgumentsAsTheGeneralCallDoes);
}

// The operators the cases of the calls' memo define, and their bodies.
namespace memo {

// size(filter(keys(m), k => k > p)) + q
ir::TavixEx count_above_plus(B& b) {
    // The count reads only p, and q is added outside it, so two calls with the same p and
    // different q share the count but not the result. count_above finds p by name, so the operator
    // using this body must have a parameter called p.
    return b.app("iadd", {state_parts::count_above(b), b.name("q")});
}

// exists(keys(m), k => m[k] == 10 and k > p) and q == 1
ir::TavixEx ten_above(B& b) {
    // The keys that hold 10 are 0, 2 and 4. The read of m[k] cannot miss, because k is drawn from
    // the map's own keys.
    auto ten_at_k = [](B& b) {
        return b.app("and", {b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(10)}),
                             b.app("igt", {b.name("k"), b.name("p")})});
    };
    return b.app("and", {b.app("exists", {b.app("keys", {b.name("m")}), b.lambda({"k"}, ten_at_k)}),
                         b.app("eq", {b.name("q"), b.integer(1)})});
}

// size(filter(keys(m), k => m[p] > k)) + q, m[p] failing for a key m lacks
ir::TavixEx read_in_loop(B& b, Spec& s) {
    // The read of m[p] does not use k but sits inside the loop's lambda, so it is reached only
    // when there is an element to test. Its label is what the expected traces call loopRead.
    auto m_at_p_above_k = [&s](B& b) {
        return b.app("igt", {s.mark("loopRead", b.app("get", {b.name("m"), b.name("p")})), b.name("k")});
    };
    ir::TavixEx kept = b.app("filter", {b.app("keys", {b.name("m")}), b.lambda({"k"}, m_at_p_above_k)});
    return b.app("iadd", {b.app("size", {std::move(kept)}), b.name("q")});
}

// Rec("low", p, "count", size(filter(keys(m), k => k > p)) + q)
ir::TavixEx record_of(B& b) {
    // Rec takes field names and values in turn. For p = 0 and q = 2 the count is 4 + 2 = 6, so the
    // record has low 0 and count 6.
    return b.app("Rec", {b.str("low"), b.name("p"), b.str("count"), count_above_plus(b)});
}

// forall(Set(1, 2), i => each(w => w * i, 1..2) == 3 * i): the lambda is one word at both i
ir::TavixEx each_times_i(B& b) {
    // The lambda reads i from the quantifier around it, so its result changes although the
    // argument looks the same. At i = 1 the call gives 3 and at i = 2 it gives 6. An answer kept
    // for the lambda alone would return 3 again, and 3 == 6 would make the whole false.
    auto tripled = [](B& b) {
        ir::TavixEx times_i = b.lambda({"w"}, [](B& b) { return b.app("imul", {b.name("w"), b.name("i")}); });
        return b.app("eq", {b.app("each", {std::move(times_i), b.app("to", {b.integer(1), b.integer(2)})}),
                            b.app("imul", {b.integer(3), b.name("i")})});
    };
    return b.app("forall", {b.app("Set", {b.integer(1), b.integer(2)}), b.lambda({"i"}, tripled)});
}

// size(filter(keys(m), k => k > p and k != q)) + r: the size reads p and q, not r
ir::TavixEx part_of_two(B& b) {
    // The two conditions make the size depend on p and q together, while r is added outside. The
    // size can be reused when only r changes, but the sum cannot.
    auto above_not_q = [](B& b) {
        return b.app("and", {b.app("igt", {b.name("k"), b.name("p")}), b.app("neq", {b.name("k"), b.name("q")})});
    };
    ir::TavixEx part = b.app("size", {b.app("filter", {b.app("keys", {b.name("m")}), b.lambda({"k"}, above_not_q)})});
    return b.app("iadd", {std::move(part), b.name("r")});
}

// let r = filter(keys(m), k => m[p] > k + 10) in size(r) > q and v, m[p] failing for a key m lacks
ir::TavixEx enough(B& b, Spec& s) {
    // For p = 3 the test is 13 > k + 10, which holds for the keys 0, 1 and 2, so r has size 3. A p
    // that m lacks fails on the first key tested.
    auto above_k_plus_ten = [&s](B& b) {
        return b.app("igt", {s.mark("partRead", b.app("get", {b.name("m"), b.name("p")})),
                             b.app("iadd", {b.name("k"), b.integer(10)})});
    };
    // Captures the lambda above by reference, so it is valid only while this function is running;
    // the let has to build its definition before returning.
    auto reported = [&above_k_plus_ten](B& b) {
        return b.app("filter", {b.app("keys", {b.name("m")}), b.lambda({"k"}, above_k_plus_ten)});
    };
    // The let's value depends on p alone, while q and v appear only in the body. Calls that differ
    // in q or v can share r but must evaluate the conjunction again.
    return b.let("r", OpQualifier::Val, reported, [](B& b) {
        return b.app("and", {b.app("igt", {b.app("size", {b.name("r")}), b.name("q")}), b.name("v")});
    });
}

} // namespace memo

const Covers kCallsAnsweredFromTheStatesMemoGiveWhatTheGeneralCallGives{
    "CallsAnsweredFromTheStatesMemoGiveWhatTheGeneralCallGives", {Path::call_memos}};
TEST(FastPathsEquivalence, CallsAnsweredFromTheStatesMemoGiveWhatTheGeneralCallGives) {
    const std::vector<Case> cases = {
        {"the same arguments again, then others",
         [](B& b, Spec&) {
             b.def("countAbove", OpQualifier::Def, {"p", "q"}, memo::count_above_plus);
             auto call = [](B& b, int p, int q) { return b.app("countAbove", {b.integer(p), b.integer(q)}); };
             // The first two calls are identical and give 3 each; the third has one key above 3
             // plus 1, which is 2. The total is 8, so an answer reused for the wrong arguments
             // would show.
             return b.app("iadd", {b.app("iadd", {call(b, 1, 0), call(b, 1, 0)}), call(b, 3, 1)});
         },
         {},
         "value 8"},
        {"a Boolean body as a guard, asked again and negated",
         [](B& b, Spec&) {
             b.def("tenAbove", OpQualifier::Def, {"p", "q"}, memo::ten_above);
             auto call = [](B& b, int p) { return b.app("tenAbove", {b.integer(p), b.integer(1)}); };
             // Above 0 the keys 2 and 4 hold 10, so the first pair is true; above 4 there is no
             // key, so the second pair is false. Repeating each call checks that both a kept true
             // and a kept false come back unchanged.
             return b.app("and", {call(b, 0), call(b, 0), b.app("not", {call(b, 4)}), b.app("not", {call(b, 4)})});
         },
         {},
         "value true"},
        {"the arguments of a quantifier's calls repeat across its elements",
         [](B& b, Spec&) {
             b.def("tenAbove", OpQualifier::Def, {"p", "q"}, memo::ten_above);
             return b.app("forall",
                          {b.app("Set", {b.integer(1), b.integer(2), b.integer(3)}), b.lambda({"e"}, [](B& b) {
                               // The first call has constant arguments and is the same for each e,
                               // while the second changes with e and coincides with the first at e
                               // = 1. Keys 2 and 4 make the first call true throughout.
                               return b.app("or", {b.app("tenAbove", {b.integer(1), b.integer(1)}),
                                                   b.app("tenAbove", {b.name("e"), b.integer(1)})});
                           })});
         },
         {},
         "value true"},
        {"a record result given again is the same value",
         [](B& b, Spec&) {
             b.def("recordOf", OpQualifier::Def, {"p", "q"}, memo::record_of);
             auto call = [](B& b) { return b.app("recordOf", {b.name("x"), b.integer(2)}); };
             return b.app("Tup", {call(b), call(b)});
         },
         {},
         ""},
        {"a call that fails after one that was kept names the loop's read, then the call site",
         [](B& b, Spec& s) {
             b.def("readInLoop", OpQualifier::Def, {"p", "q"}, [&s](B& b) { return memo::read_in_loop(b, s); });
             // For p = 1 the test is 11 > k, which holds for all five keys, so the first call
             // gives 5. The second differs only in p and must fail on key 9 instead of being given
             // that 5.
             return b.app("iadd", {b.app("readInLoop", {b.integer(1), b.integer(0)}),
                                   s.mark("call", b.app("readInLoop", {b.integer(9), b.integer(0)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{loopRead}, "
         "{call}]"},
        {"a failing call is not kept: the second site fails with its own trace",
         [](B& b, Spec& s) {
             b.def("readInLoop", OpQualifier::Def, {"p", "q"}, [&s](B& b) { return memo::read_in_loop(b, s); });
             auto call = [](B& b) { return b.app("readInLoop", {b.integer(9), b.integer(0)}); };
             return b.app("or", {b.app("eq", {b.integer(0), b.integer(1)}),
                                 b.app("eq", {s.mark("second", call(b)), b.integer(0)})});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{loopRead}, "
         "{second}]"},
        {"a lambda argument reads the register of the quantifier around the call",
         [](B& b, Spec&) {
             b.def("each", OpQualifier::Def, {"f", "s"}, several_arguments::each);
             return memo::each_times_i(b);
         },
         {},
         "value true"},
        {"an operator of one parameter, asked from a let",
         [](B& b, Spec&) {
             b.def("countAbove", OpQualifier::Def, {"p"}, state_parts::count_above);
             // With x = 0 there are four keys above x, so c is 4 and the body adds the same call's
             // 4 again to reach 8. The second request comes from outside the let's definition.
             return b.let(
                 "c", OpQualifier::Val, [](B& b) { return b.app("countAbove", {b.name("x")}); },
                 [](B& b) {
                     return b.app("iadd", {b.name("c"), b.app("countAbove", {b.name("x")})});
                 });
         },
         {},
         "value 8"},
    };
    expect_same_on_both_paths(cases, kCallsAnsweredFromTheStatesMemoGiveWhatTheGeneralCallGives);
}

// Uses the same path as the test before it, but here the calls differ in a parameter that a costly
// part of the body does not read.
const Covers kPartsOfSomeParametersGiveWhatTheGeneralCallGives{"PartsOfSomeParametersGiveWhatTheGeneralCallGives",
                                                               {Path::call_memos}};
TEST(FastPathsEquivalence, PartsOfSomeParametersGiveWhatTheGeneralCallGives) {
    const std::vector<Case> cases = {
        {"a part of two parameters of three, asked again with another third",
         [](B& b, Spec&) {
             b.def("partOf", OpQualifier::Def, {"p", "q", "r"}, memo::part_of_two);
             auto call = [](B& b, int p, int r) { return b.app("partOf", {b.integer(p), b.integer(3), b.integer(r)}); };
             // With q = 3, the keys above 1 are 2 and 4, so the first two calls give 2 + 0 and 2 +
             // 10; above 2 only 4 is left, giving 1. The sum is 2 + 12 + 1 = 15. Ignoring r when
             // reusing a whole result would give 5.
             return b.app("iadd", {b.app("iadd", {call(b, 1, 0), call(b, 1, 10)}), call(b, 2, 0)});
         },
         {},
         "value 15"},
        {"a let of two parameters inside a Boolean body, as guards",
         [&](B& b, Spec& s) {
             b.def("enough", OpQualifier::Def, {"p", "q", "v"}, [&s](B& b) { return memo::enough(b, s); });
             auto call = [](B& b, int q, bool v) {
                 return b.app("enough", {b.integer(3), b.integer(q), b.boolean(v)});
             };
             // The size is 3 in all three calls. It passes 3 > 2, fails 3 > 3, and in the last
             // call v = false decides, so sharing the filtered set must not carry the first call's
             // true over to the others.
             return b.app("and",
                          {call(b, 2, true), b.app("not", {call(b, 3, true)}), b.app("not", {call(b, 2, false)})});
         },
         {},
         "value true"},
        {"the part fails at every call with the same trace",
         [&](B& b, Spec& s) {
             b.def("enough", OpQualifier::Def, {"p", "q", "v"}, [&s](B& b) { return memo::enough(b, s); });
             // The first call is false, since 3 > 9 does not hold, so the disjunction goes on to
             // the marked call. There m[9] is missing, and having already computed the part for p
             // = 3 must not hide that error.
             return b.app("or", {b.app("enough", {b.integer(3), b.integer(9), b.boolean(true)}),
                                 s.mark("call", b.app("enough", {b.integer(9), b.integer(0), b.boolean(true)}))});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases, kPartsOfSomeParametersGiveWhatTheGeneralCallGives);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
