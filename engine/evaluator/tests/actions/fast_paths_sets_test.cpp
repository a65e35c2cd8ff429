// Sets: memberships, tuples built again and elements of their own word added and taken, updates
// of held sets, against the operators.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// The memberships' cases: their messages and sets, and the longer cases written out.
namespace memberships {

// Writes type before rm; the case with the names in another order depends on this.
ir::TavixEx message(B& b, const char* type, ir::TavixEx rm) {
    return b.app("Rec", {b.str("type"), b.str(type), b.str("rm"), std::move(rm)});
}
// The messages of x + k for k in 0..2, sent by a site of their own.
ir::TavixEx sent(B& b) {
    // With x at 0 the set holds prepared for 0 and for 2, and commit for 0. Prepared for 1 is left
    // out, and the cases of elements not found need it absent.
    return b.app("union", {b.app("Set", {message(b, "prepared", b.name("x"))}),
                           b.app("Set", {message(b, "prepared", b.app("iadd", {b.name("x"), b.integer(2)})),
                                         message(b, "commit", b.integer(0))})});
}
ir::TavixEx in_sent(B& b, ir::TavixEx e) {
    // The element is moved out of the parameter inside the body, which therefore may run only once
    // and before in_sent returns. Each call binds its own msgs, so a case with two calls builds
    // the set twice.
    return b.let("msgs", OpQualifier::Val, sent, [&](B& b) {
        return b.app("contains", {b.name("msgs"), std::move(e)});
    });
}
// Takes the operator's name, so that one body can run under forall, exists and filter over the
// same 0..4.
ir::TavixEx each(B& b, const char* walk, B::Body body) {
    return b.app(walk, {b.app("to", {b.integer(0), b.integer(4)}), b.lambda({"k"}, std::move(body))});
}

// The message found, written with its names in another order, and built by the site that sends it.
ir::TavixEx same_names_in_another_order(B& b, Spec&) {
    // The membership is asked first, then the record is built with rm written first and again with
    // type first. The expected text prints type before rm for both, so the order of printing is
    // checked along with equality.
    return b.app("List", {in_sent(b, b.app("Rec", {b.str("rm"), b.name("x"), b.str("type"), b.str("prepared")})),
                          b.app("Rec", {b.str("rm"), b.name("x"), b.str("type"), b.str("prepared")}),
                          message(b, "prepared", b.name("x"))});
}

} // namespace memberships

// Messages as records in a set, sent by one site and looked for by another of the same names
// (one memo then), by a constant, and in sets of other forms.
const Covers kMembershipsGiveWhatTheOperatorGives{"MembershipsGiveWhatTheOperatorGives", {Path::set_membership}};
// The cases come in three groups: records looked for in the bound set, sets of other forms such as
// a range, and operands that fail.
TEST(FastPathsEquivalence, MembershipsGiveWhatTheOperatorGives) {
    using namespace memberships;
    const std::vector<Case> cases = {
        {"a record built from a variable, found",
         [](B& b, Spec&) { return in_sent(b, message(b, "prepared", b.name("x"))); },
         {},
         "value true"},
        {"a record of a computed value, found and not",
         [](B& b, Spec&) {
             // x + 2 is 2, which was sent, and x + 1 is 1, which was not. The type is the same in
             // both, so only the computed value decides.
             ir::TavixEx found = in_sent(b, message(b, "prepared", b.app("iadd", {b.name("x"), b.integer(2)})));
             ir::TavixEx not_found = in_sent(b, message(b, "prepared", b.app("iadd", {b.name("x"), b.integer(1)})));
             return b.app("List", {std::move(found), std::move(not_found)});
         },
         {},
         "value List(true, false)"},
        {"a record of another text, not found",
         [](B& b, Spec&) { return in_sent(b, message(b, "abort", b.name("x"))); },
         {},
         "value false"},
        {"a constant record, found and not",
         [](B& b, Spec&) {
             // Both records have rm = 0 and differ in their type alone, so a match on rm by itself
             // would wrongly find the second.
             return b.app("and", {in_sent(b, message(b, "commit", b.integer(0))),
                                  b.app("not", {in_sent(b, message(b, "abort", b.integer(0)))})});
         },
         {},
         "value true"},
        {"records of each element, every one and some",
         [](B& b, Spec&) {
             // The set is bound once outside the walks, so every element asks the same set.
             return b.let(
                 "msgs", OpQualifier::Val, [](B& b) { return sent(b); },
                 [](B& b) {
                     auto body = [](B& b) {
                         return b.app("contains", {b.name("msgs"), message(b, "prepared", b.name("k"))});
                     };
                     // k = 0 and k = 2 are found and 1, 3 and 4 are not, hence false for forall,
                     // true for exists and a filtered set of 2.
                     return b.app("List", {each(b, "forall", body), each(b, "exists", body),
                                           b.app("size", {each(b, "filter", body)})});
                 });
         },
         {},
         "value List(false, true, 2)"},
        {"a constant looked for in the same set again and in other sets",
         [](B& b, Spec&) {
             return b.let(
                 "msgs", OpQualifier::Val, [](B& b) { return sent(b); },
                 [](B& b) {
                     // Neither the set nor the record depends on k, so the same question is asked
                     // five times and must be true each time.
                     auto again = [](B& b) {
                         return b.app("contains", {b.name("msgs"), message(b, "commit", b.integer(0))});
                     };
                     // Here the record stays the same while the set is new for each k. Only k = 2
                     // gives a set that holds it, so an answer remembered without regard to the
                     // set would be wrong at some element.
                     auto others = [](B& b) {
                         return b.app("contains", {b.app("Set", {message(b, "commit", b.name("k"))}),
                                                   message(b, "commit", b.integer(2))});
                     };
                     // The two kinds run one after the other: true for the unchanged set, then 1
                     // match from the changing sets, then false because k = 0 already has none.
                     return b.app("List", {each(b, "forall", again), b.app("size", {each(b, "filter", others)}),
                                           each(b, "forall", others)});
                 });
         },
         {},
         "value List(true, 1, false)"},
        {"the same names in another order",
         same_names_in_another_order,
         {},
         "value List(true, { type: \"prepared\", rm: 0 }, { type: \"prepared\", rm: 0 })"},
        {"a set built where it is asked",
         [](B& b, Spec&) {
             // x and y are both 0, so the set has a single element, and x + 0 finds it through a
             // computed value.
             return b.app("contains",
                          {b.app("Set", {b.name("x"), b.name("y")}), b.app("iadd", {b.name("x"), b.integer(0)})});
         },
         {},
         "value true"},
        {"a range",
         [](B& b, Spec&) {
             return b.app("contains", {b.app("to", {b.integer(0), b.integer(4)}), b.name("x")});
         },
         {},
         "value true"},
        {"a range and an integer outside it",
         [](B& b, Spec&) {
             // Ranges include both ends, so 0 + 5 is the first integer past the end of 0..4.
             return b.app("contains",
                          {b.app("to", {b.integer(0), b.integer(4)}), b.app("iadd", {b.name("x"), b.integer(5)})});
         },
         {},
         "value false"},
        {"the set fails",
         [](B& b, Spec& s) {
             return b.app("contains", {s.mark("n", b.app("nth", {b.name("l"), b.integer(5)})),
                                       message(b, "prepared", b.name("x"))});
         },
         {},
         "TVX510: Out of bounds, nth(5) #trace [{n}]"},
        {"the element fails",
         [](B& b, Spec& s) { return in_sent(b, message(b, "prepared", s.mark("z", b.name("z")))); },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"the element fails after an unset set",
         [](B& b, Spec& s) {
             // Either operand would fail alone. The message must be that of z, so the set is
             // evaluated before the element.
             return b.app("contains",
                          {s.mark("z", b.name("z")), s.mark("n", b.app("nth", {b.name("l"), b.integer(5)}))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"a guard of an action",
         [](B& b, Spec&) {
             // The membership stands before the write of y, as a condition of the action rather
             // than as a value.
             return b.app("actionAll", {in_sent(b, message(b, "prepared", b.name("x"))), set_y(b, 4)});
         },
         {},
         "value true"},
    };
    expect_same_on_both_paths(cases, kMembershipsGiveWhatTheOperatorGives);
}

// The tuples' cases: a set of one element, and a set's own elements taken out again.
namespace own_elements {

ir::TavixEx one(B& b, ir::TavixEx e) {
    return b.app("Set", {std::move(e)});
}

// s without {e} has five elements, and s with {e} again is s.
ir::TavixEx taken_and_put_back(B& b) {
    // The 5 assumes that s has six elements, so this body fits only the case that builds six
    // tuples; change the two together. e comes from s itself, not from a tuple built anew.
    ir::TavixEx without = b.app("exclude", {b.name("s"), one(b, b.name("e"))});
    return b.app("and", {b.app("eq", {b.app("size", {std::move(without)}), b.integer(5)}),
                         b.app("eq", {b.app("union", {b.name("s"), one(b, b.name("e"))}), b.name("s")})});
}

// forall e in s: taken and put back
ir::TavixEx each_taken_and_put_back(B& b) {
    // The body reads s and e by name, so the walk has to bind "e" and the caller has to bind "s".
    return b.app("forall", {b.name("s"), b.lambda({"e"}, taken_and_put_back)});
}

} // namespace own_elements

// Messages as a protocol keeps them: tuples built at one place again and again, added to and
// taken from a set, the set's own elements taken out again.
const Covers kTuplesBuiltAgainAndElementsOfTheirOwnWordGiveWhatTheOperatorsGive{
    "TuplesBuiltAgainAndElementsOfTheirOwnWordGiveWhatTheOperatorsGive", {Path::same_word_elements, Path::kept_tuples}};
TEST(FastPathsEquivalence, TuplesBuiltAgainAndElementsOfTheirOwnWordGiveWhatTheOperatorsGive) {
    using own_elements::one;
    // Takes a count, not an end: to(b, 4) is 0..3, four elements.
    auto to = [](B& b, std::int64_t n) { return b.app("to", {b.integer(0), b.integer(n - 1)}); };
    auto mod = [](B& b, const char* k, std::int64_t m) { return b.app("imod", {b.name(k), b.integer(m)}); };
    // fold(0..n-1, from, (acc, k) => op(acc, Set(Tup("req", k % m, x)))): one place builds
    // every tuple, the same items again after m of them.
    auto sent = [=](B& b, const char* op, ir::TavixEx from, std::int64_t n, std::int64_t m) {
        // The fold starts from the given set and applies op once per k, so the same helper fills a
        // set with union or empties one with exclude.
        return b.app(
            "fold",
            {to(b, n), std::move(from), b.lambda({"acc", "k"}, [=](B& b) {
                 // With n = 4 and m = 2 the second items are 0, 1, 0, 1, so four tuples are built
                 // and two differ. The lambda copies op and m, as it is written to outlive neither
                 // by reference.
                 return b.app(op, {b.name("acc"), one(b, b.app("Tup", {b.str("req"), mod(b, "k", m), b.name("x")}))});
             })});
    };
    // Binds "s" to a set of min(n, m) tuples, and then runs the given body over it. The returned
    // function copies n, m and the body, because it is called after this helper has returned.
    auto with_sent = [=](std::int64_t n, std::int64_t m, const B::Body& in) {
        return [=](B& b, Spec&) {
            return b.let(
                "s", OpQualifier::Val, [=](B& b) { return sent(b, "union", b.app("Set", {}), n, m); }, in);
        };
    };
    // Sizes follow from the two moduli. Adding k % 45 over 50 steps to a set of 40 brings in 40 to
    // 44 and repeats the rest, giving 45. Taking k % 30 over 60 steps from a set of 60 leaves 30,
    // the second half of the steps finding their tuple gone. Taking k % 35 from 40 leaves the five
    // tuples of 35 to 39.
    const std::vector<Case> cases = {
        {"the same tuple sent again",
         with_sent(4, 2, [](B& b) { return b.app("size", {b.name("s")}); }),
         {},
         "value 2"},
        {"more tuples than a place keeps",
         with_sent(100, 70, [](B& b) { return b.app("size", {b.name("s")}); }),
         {},
         "value 70"},
        {"the set's own elements taken, one at a time",
         with_sent(6, 6, own_elements::each_taken_and_put_back),
         {},
         "value true"},
        {"the own elements of a set of 30 taken, entries of the top node and below it",
         with_sent(
             30, 30,
             [](B& b) {
                 return b.app(
                     "fold",
                     {b.name("s"), b.app("List", {}), b.lambda({"acc", "e"}, [](B& b) {
                          // Each step takes its element from the whole s, not from the previous
                          // result, so the list gets 30 sets of 29 elements. A removal that
                          // changed s in place would shrink the later ones.
                          return b.app("append", {b.name("acc"), b.app("exclude", {b.name("s"), one(b, b.name("e"))})});
                      })});
             }),
         {},
         ""},
        {"equal tuples built elsewhere taken",
         with_sent(40, 40, [=](B& b) { return sent(b, "exclude", b.name("s"), 50, 35); }),
         {},
         ""},
        {"equal tuples built elsewhere added again",
         with_sent(40, 40, [=](B& b) { return b.app("size", {sent(b, "union", b.name("s"), 50, 45)}); }),
         {},
         "value 45"},
        {"tuples taken from a large set",
         with_sent(60, 60, [=](B& b) { return b.app("size", {sent(b, "exclude", b.name("s"), 60, 30)}); }),
         {},
         "value 30"},
        {"a tuple looked for",
         with_sent(4, 3,
                   [](B& b) {
                       // Here m is 3, so k = 0..3 gives the items 0, 1, 2, 0 and the tuple of 2 is
                       // in the set. It is built at another place than the ones that were added.
                       return b.app("contains", {b.name("s"), b.app("Tup", {b.str("req"), b.integer(2), b.name("x")})});
                   }),
         {},
         "value true"},
        {"a tuple whose item fails",
         [](B& b, Spec& s) {
             // The first item is good and the second reads a missing key, so the tuple must fail
             // with the message of get.
             return b.app("Tup", {b.name("x"), s.mark("g", b.app("get", {b.name("m"), b.integer(6)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a tuple of five items",
         [](B& b, Spec&) {
             // Values come up more than once within the tuple, and the last item is a text among
             // integers.
             return b.app("Tup", {b.name("x"), b.name("y"), b.name("x"), b.name("y"), b.str("a")});
         },
         {},
         ""},
        {"an equal record added again",
         [](B& b, Spec&) {
             // Each call of rec builds a separate tree, so the record that is added again equals
             // the one in the set without being built at the same place.
             auto rec = [](B& b) { return b.app("Rec", {b.str("type"), b.str("commit"), b.str("rm"), b.name("x")}); };
             return b.app("union", {b.app("Set", {rec(b), b.name("y")}), one(b, rec(b))});
         },
         {},
         ""},
        {"an equal set and an equal range added again",
         [](B& b, Spec&) {
             // With x at 0 both stand for the integers 0 and 1, one as a set written out and the
             // other as a range.
             auto pair = [](B& b) { return b.app("Set", {b.name("x"), b.integer(1)}); };
             auto range = [](B& b) { return b.app("to", {b.name("x"), b.integer(1)}); };
             // Both forms are in the set from the start; then each is added again in its own form,
             // first the pair and then the range.
             return b.app("union",
                          {b.app("union", {b.app("Set", {pair(b), range(b)}), one(b, pair(b))}), one(b, range(b))});
         },
         {},
         ""},
        {"integers taken and added again",
         [](B& b, Spec&) {
             // 2 is a key already, so the union adds nothing; x is 0, so the removal then leaves 1
             // to 4.
             return b.app("exclude",
                          {b.app("union", {b.app("keys", {b.name("m")}), one(b, b.integer(2))}), one(b, b.name("x"))});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases, kTuplesBuiltAgainAndElementsOfTheirOwnWordGiveWhatTheOperatorsGive);
}

// The held set updates' cases: their set, and the longer bodies written out.
} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
