// Fused reads: comparisons of element reads and held operands, quantifiers, filters, counts and
// folds over small ranges and sets, element reads as values and tuples of held items, against
// the closures they replace.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// The bodies of the quantifiers, filters and folds of the fused reads' cases, each a function of
// its own so that the cases' table stays short; `m` and `x` are the cases' state, `k` the bound
// element, `a` a fold's running value.
namespace bodies {

// The largest value in m is 13, so this holds at keys 0 to 4 and a forall has to visit the whole
// range before it can answer true.
ir::TavixEx m_at_k_below_14(B& b) {
    return b.app("ilt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(14)});
}
// True at keys 0, 2 and 4, false at 1 (11) and 3 (13). Over 0..4 that makes forall false and
// leaves filter three elements.
ir::TavixEx m_at_k_is_10(B& b) {
    return b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(10)});
}
// Only key 3 satisfies this, so an exists over 0..4 has a single witness to find.
ir::TavixEx m_at_k_is_13(B& b) {
    return b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(13)});
}
// No value of m is 0, so an exists with this body cannot settle on true before it reaches a key
// the map lacks.
ir::TavixEx m_at_k_is_0(B& b) {
    return b.app("eq", {b.app("get", {b.name("m"), b.name("k")}), b.integer(0)});
}
// True at each key the map has, so a forall running past key 4 cannot settle on false before a
// missing key raises its error.
ir::TavixEx m_at_k_at_most_20(B& b) {
    return b.app("ilte", {b.app("get", {b.name("m"), b.name("k")}), b.integer(20)});
}
ir::TavixEx m_at_k_above_10(B& b) {
    return b.app("igt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(10)});
}
ir::TavixEx k_is_4999(B& b) {
    return b.app("eq", {b.name("k"), b.integer(4999)});
}
// Used with exists and filter over empty or unset domains: were the body applied even once to an
// empty range, exists would turn true.
ir::TavixEx yes(B& b) {
    return b.boolean(true);
}
// The counterpart for forall over an empty set, where applying the body even once would turn the
// result false.
ir::TavixEx no(B& b) {
    return b.boolean(false);
}
// As a fold's body this drops the running value, so a fold over an empty domain that still ran it
// would give an element instead of the start "none".
ir::TavixEx k_itself(B& b) {
    return b.name("k");
}
ir::TavixEx a_itself(B& b) {
    return b.name("a");
}
// Appending records the order of the visits: from an empty list, the elements 3, 1, 2 give List(3,
// 1, 2).
ir::TavixEx a_and_k(B& b) {
    return b.app("append", {b.name("a"), b.name("k")});
}
ir::TavixEx a_plus_k(B& b) {
    return b.app("iadd", {b.name("a"), b.name("k")});
}
ir::TavixEx a_plus_m_at_k(B& b) {
    return b.app("iadd", {b.name("a"), b.app("get", {b.name("m"), b.name("k")})});
}
// The condition is the parameter t itself, with no comparison around it. For true, false, true and
// a start of 0, c goes 1, 1, 2.
ir::TavixEx c_counted_if_t(B& b) {
    return b.app("ite", {b.name("t"), b.app("iadd", {b.name("c"), b.integer(1)}), b.name("c")});
}

// not (m[k] > 10 and m[k] < 13)
ir::TavixEx m_at_k_not_within_10_and_13(B& b) {
    // Each call of `at` builds a new read, so the two comparisons have an expression each. Only
    // m[1] = 11 lies strictly between 10 and 13, so key 1 alone makes the negation false.
    auto at = [&b] { return b.app("get", {b.name("m"), b.name("k")}); };
    return b.app("not", {b.app("and", {b.app("igt", {at(), b.integer(10)}), b.app("ilt", {at(), b.integer(13)})})});
}

// not (m[k] = 1 and x = 0)
ir::TavixEx not_m_at_k_is_1_and_x_is_0(B& b) {
    auto at = [&b] { return b.app("get", {b.name("m"), b.name("k")}); };
    // m[k] is never 1, so the negation is true at each key present, and a forall over 0..9 goes on
    // until it meets one of the missing keys 5 to 9.
    return b.app("not", {b.app("and", {b.app("eq", {at(), b.integer(1)}), b.app("eq", {b.name("x"), b.integer(0)})})});
}

// m[k] > 10 and not x = 1
ir::TavixEx m_at_k_above_10_and_x_not_1(B& b) {
    // With x = 0 the negated part is true, which leaves the result to m[k]: true at keys 1 and 3.
    return b.app("and", {b.app("igt", {b.app("get", {b.name("m"), b.name("k")}), b.integer(10)}),
                         b.app("not", {b.app("eq", {b.name("x"), b.integer(1)})})});
}

// m[k] > a ? m[k] : a
ir::TavixEx larger_of_m_at_k_and_a(B& b) {
    auto at = [&b] { return b.app("get", {b.name("m"), b.name("k")}); };
    // The element is read once for the test and again as the result. The comparison is strict, so
    // on a tie the running value stays.
    return b.app("ite", {b.app("igt", {at(), b.name("a")}), at(), b.name("a")});
}

// n > 0 and h(h, n - 1)
ir::TavixEx n_above_0_and_again(B& b) {
    // The operator receives itself as h and hands h on, which is how it recurses without naming
    // itself. At n = 0 the left side is false, and so is the result.
    return b.app("and", {b.app("igt", {b.name("n"), b.integer(0)}),
                         b.app("h", {b.name("h"), b.app("isub", {b.name("n"), b.integer(1)})})});
}

// exists k in 0..n: n > 0 and h(h, n - 1)
ir::TavixEx exists_below_n_again(B& b) {
    // The body ignores k, so a call that finds no witness makes the same inner call for each of
    // its n + 1 elements. The outer walk is still under way while the inner one binds k over a
    // shorter range, and must resume where it was.
    return b.app("exists", {b.app("to", {b.integer(0), b.name("n")}), b.lambda({"k"}, n_above_0_and_again)});
}

// k = 0 or h(h, s without k)
ir::TavixEx k_is_0_or_again(B& b) {
    // Each inner call gets a set one element smaller, so the recursion ends at the latest with the
    // empty set, over which forall is true. The removal reads k and s of the outer call, which
    // must be intact when an inner walk returns.
    return b.app("or", {b.app("eq", {b.name("k"), b.integer(0)}),
                        b.app("h", {b.name("h"), b.app("exclude", {b.name("s"), b.app("Set", {b.name("k")})})})});
}

// forall k in s: k = 0 or h(h, s without k)
ir::TavixEx forall_in_s_again(B& b) {
    return b.app("forall", {b.name("s"), b.lambda({"k"}, k_is_0_or_again)});
}

// a + (n > 0 ? h(h, n - 1) : 1)
ir::TavixEx a_plus_term_again(B& b) {
    // The running value a belongs to the outer fold, while the inner call runs a fold with its own
    // a and k. Mixing up the two would corrupt the sum.
    return b.app("iadd",
                 {b.name("a"),
                  b.app("ite", {b.app("igt", {b.name("n"), b.integer(0)}),
                                b.app("h", {b.name("h"), b.app("isub", {b.name("n"), b.integer(1)})}), b.integer(1)})});
}

// fold(0..n, 0, (a, k) => a + (n > 0 ? h(h, n - 1) : 1))
ir::TavixEx fold_below_n_again(B& b) {
    // A call adds n + 1 equal terms: f(0) = 1, f(1) = 1 + 1 = 2, f(2) = 3 * 2 = 6 and f(3) = 4 * 6
    // = 24.
    return b.app("fold",
                 {b.app("to", {b.integer(0), b.name("n")}), b.integer(0), b.lambda({"a", "k"}, a_plus_term_again)});
}

} // namespace bodies

// The string repeats the name of the TEST below, and the listed paths go with the cases to
// expect_same_on_both_paths.
const Covers kFusedReadsAndQuantifiersGiveWhatTheirPartsGive{
    "FusedReadsAndQuantifiersGiveWhatTheirPartsGive", {Path::fused, Path::small_domains, Path::folds, Path::run_walks}};
TEST(FastPathsEquivalence, FusedReadsAndQuantifiersGiveWhatTheirPartsGive) {
    // The label marks the whole read, not its key. A label in braces in an expected trace, such as
    // {g}, refers to the place marked with it.
    auto get = [](B& b, Spec& s, const char* label, ir::TavixEx key) {
        return s.mark(label, b.app("get", {b.name("m"), std::move(key)}));
    };
    // Indexes count from 0, unlike those of "item", which count from 1.
    auto nth = [](B& b, Spec& s, const char* label, ir::TavixEx index) {
        return s.mark(label, b.app("nth", {b.name("l"), std::move(index)}));
    };
    // Both bounds belong to the range, so 0..4 has five elements, and a `from` above `to` gives an
    // empty one. The operator q must take a set and a lambda of one parameter, as forall, exists
    // and filter do; folds also need a start and are written out.
    auto over = [](B& b, const char* q, std::int64_t from, std::int64_t to, const B::Body& body) {
        return b.app(q, {b.app("to", {b.integer(from), b.integer(to)}), b.lambda({"k"}, body)});
    };
    // A case holds its title, the builder of its expression, the sites it sets up ({} for none)
    // and a result text. The expected values show the state: m maps 0, 1, 2, 3, 4 to 10, 11, 10,
    // 13, 10, l is List(3, 1, "a") and x is 0. Sets are walked in their own order, not ascending:
    // the map's keys are listed as 0, 2, 3, 4, 1.
    const std::vector<Case> cases = {
        {"an element read against a literal",
         [=](B& b, Spec& s) {
             return b.app("eq", {get(b, s, "g", b.integer(1)), b.integer(11)});
         },
         {},
         "value true"},
        {"a literal against an element read",
         [=](B& b, Spec& s) {
             // 12 > m[3] is 12 > 13. With its operands swapped the comparison would be true, so
             // the case also pins down their order.
             return b.app("igt", {b.integer(12), get(b, s, "g", b.integer(3))});
         },
         {},
         "value false"},
        {"two element reads",
         [=](B& b, Spec& s) {
             // l[1] < l[0] is 1 < 3; the labels differ so that an error could be told to come from
             // one side or the other.
             return b.app("ilt", {nth(b, s, "a", b.integer(1)), nth(b, s, "b", b.integer(0))});
         },
         {},
         "value true"},
        {"an element read against a variable",
         [=](B& b, Spec& s) {
             return b.app("neq", {get(b, s, "g", b.integer(0)), b.name("x")});
         },
         {},
         "value true"},
        {"elements that are not inline words",
         [=](B& b, Spec& s) {
             // l[2] is a string, so equality has to compare contents of another kind than the
             // integers of the cases above.
             return b.app("eq", {nth(b, s, "a", b.integer(2)), b.str("a")});
         },
         {},
         "value true"},
        {"a missing key",
         [=](B& b, Spec& s) {
             return b.app("eq", {get(b, s, "g", b.integer(9)), b.integer(1)});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 9. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"an index out of range on the right",
         [=](B& b, Spec& s) {
             // The left read succeeds with 3, so the error has to carry the place of the right
             // one.
             return b.app("eq", {nth(b, s, "a", b.integer(0)), nth(b, s, "b", b.integer(3))});
         },
         {},
         "TVX510: Out of bounds, nth(3) #trace [{b}]"},
        {"a negative index on the left comes first",
         [=](B& b, Spec& s) {
             // Both reads fail, and the left one's error must win. A negative index is an error
             // and does not count from the end of the list.
             return b.app("eq", {nth(b, s, "a", b.integer(-1)), nth(b, s, "b", b.integer(3))});
         },
         {},
         "TVX510: Out of bounds, nth(-1) #trace [{a}]"},
        {"a key that is not set",
         [=](B& b, Spec& s) {
             // The key's own error comes before the lookup, so the trace holds z and not the g
             // around it.
             return b.app("eq", {get(b, s, "g", s.mark("z", b.name("z"))), b.integer(1)});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"inside an operator, its call site follows",
         [](B& b, Spec& s) { return s.mark("call", b.app("isTen", {b.integer(8)})); },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 8. Map has keys: 0, 2, 3, 4, 1 #trace [{inTen}, "
         "{call}]"},
        {"a read that is a mutation site",
         [=](B& b, Spec& s) {
             // Without the mutation this is the first case again, 11 = 11, and true. Forcing the
             // read to true compares a boolean with 11, so a path that skipped the mutation site
             // would show itself by the wrong result.
             return b.app("eq", {get(b, s, "g", b.integer(1)), b.integer(11)});
         },
         mutated_at("g", kMutationForceTrue), "value false"},
        {"a literal that is a soft guard site",
         [=](B& b, Spec& s) {
             // An integer and a boolean are compared here, which gives false and no error.
             return b.app("eq", {get(b, s, "g", b.integer(1)), s.mark("lit", b.boolean(false))});
         },
         soft_at("lit"), "value false"},
        {"forall over a range holds",
         [=](B& b, Spec&) { return over(b, "forall", 0, 4, bodies::m_at_k_below_14); },
         {},
         "value true"},
        {"forall over a range fails",
         [=](B& b, Spec&) { return over(b, "forall", 0, 4, bodies::m_at_k_is_10); },
         {},
         "value false"},
        {"exists over a range",
         [=](B& b, Spec&) { return over(b, "exists", 0, 4, bodies::m_at_k_is_13); },
         {},
         "value true"},
        {"exists over an empty range",
         [=](B& b, Spec&) { return over(b, "exists", 3, 2, bodies::yes); },
         {},
         "value false"},
        {"the first error in the set's order",
         [=](B& b, Spec&) { return over(b, "forall", 0, 40, bodies::m_at_k_at_most_20); },
         {},
         ""},
        {"a range too large to walk itself",
         [=](B& b, Spec&) { return over(b, "exists", 0, 5000, bodies::k_is_4999); },
         {},
         "value true"},
        {"a set that is not a range",
         [](B& b, Spec&) {
             // m[2] and m[0] are both 10. The gap at 1, where the body would be false, keeps this
             // set from being treated as 0..2.
             return b.app("forall",
                          {b.app("Set", {b.integer(2), b.integer(0)}), b.lambda({"k"}, bodies::m_at_k_is_10)});
         },
         {},
         "value true"},
        {"a quantifier entered again from its own body, over another range",
         [](B& b, Spec&) {
             // g(h, n) = exists k in 0..n: n > 0 and h(h, n - 1), called with g itself.
             b.def("g", OpQualifier::Def, {"h", "n"}, bodies::exists_below_n_again);
             // Each level is false because the one below is, down to n = 0. No level stops early,
             // so there are 7 * 6 * 5 * 4 * 3 * 2 = 5040 calls with n = 0.
             return b.app("g", {b.name("g"), b.integer(6)});
         },
         {},
         "value false"},
        {"a set whose body fails on an element, the first error in the set's order",
         [](B& b, Spec&) {
             // Keys 7 and 9 are both missing, so the key named in the error depends on which of
             // them the set's order visits first.
             return b.app("exists", {b.app("Set", {b.integer(2), b.integer(7), b.integer(1), b.integer(9)}),
                                     b.lambda({"k"}, bodies::m_at_k_is_0)});
         },
         {},
         ""},
        {"filter over a set",
         [](B& b, Spec&) {
             // Keys 3 and 1 pass, with 13 and 11, and are printed in the set's order, not in the
             // order they are written here.
             return b.app("filter", {b.app("Set", {b.integer(4), b.integer(1), b.integer(2), b.integer(3)}),
                                     b.lambda({"k"}, bodies::m_at_k_above_10)});
         },
         {},
         "value Set(3, 1)"},
        {"forall over an empty set",
         [](B& b, Spec&) {
             return b.app("forall", {b.app("Set", {}), b.lambda({"k"}, bodies::no)});
         },
         {},
         "value true"},
        {"a quantifier over a set entered again from its own body",
         [](B& b, Spec&) {
             // g(h, s) = forall k in s: k > 0 implies h(h, s without k), called with g itself.
             b.def("gs", OpQualifier::Def, {"h", "s"}, bodies::forall_in_s_again);
             return b.app("gs", {b.name("gs"), b.app("Set", {b.integer(0), b.integer(1), b.integer(2)})});
         },
         {},
         "value true"},
        {"filter over a range",
         [=](B& b, Spec&) { return b.app("size", {over(b, "filter", 0, 4, bodies::m_at_k_is_10)}); },
         {},
         "value 3"},
        {"the size of a filter over a range",
         [=](B& b, Spec&) { return b.app("size", {over(b, "filter", 0, 4, bodies::m_at_k_above_10)}); },
         {},
         "value 2"},
        {"the size of a filter whose body fails",
         [=](B& b, Spec&) { return b.app("size", {over(b, "filter", 0, 9, bodies::m_at_k_is_10)}); },
         {},
         ""},
        {"the size of a filter over a set that is not a range",
         [](B& b, Spec&) {
             return b.app("size", {b.app("filter", {b.app("Set", {b.integer(4), b.integer(1), b.integer(2)}),
                                                    b.lambda({"k"}, bodies::m_at_k_is_10)})});
         },
         {},
         "value 2"},
        {"the size of a filter over an empty range, compared",
         [=](B& b, Spec&) {
             // The count is 0, and 0 <= 1 holds; here the count is itself an operand of a
             // comparison.
             return b.app("ilte", {b.app("size", {over(b, "filter", 3, 1, bodies::yes)}), b.integer(1)});
         },
         {},
         "value true"},
        {"the size of a filter over a variable that is not set",
         [](B& b, Spec& s) {
             // The error of the domain must come out at its own place, before the body has an
             // element to run on.
             return b.app("size", {b.app("filter", {s.mark("z", b.name("z")), b.lambda({"k"}, bodies::yes)})});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"forall of a negated conjunction of held comparisons, false at an element",
         [](B& b, Spec&) {
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(3)}),
                                     b.lambda({"k"}, bodies::m_at_k_not_within_10_and_13)});
         },
         {},
         "value false"},
        {"forall of a negated conjunction reaching a key the map lacks",
         [](B& b, Spec&) {
             return b.app("forall", {b.app("to", {b.integer(0), b.integer(9)}),
                                     b.lambda({"k"}, bodies::not_m_at_k_is_1_and_x_is_0)});
         },
         {},
         ""},
        {"exists of a conjunction of held comparisons and a negation",
         [](B& b, Spec&) {
             return b.app("exists", {b.app("to", {b.integer(0), b.integer(3)}),
                                     b.lambda({"k"}, bodies::m_at_k_above_10_and_x_not_1)});
         },
         {},
         "value true"},
        {"filter whose body fails on an element",
         [=](B& b, Spec&) { return over(b, "filter", 0, 9, bodies::m_at_k_is_10); },
         {},
         ""},
        {"the largest element as a fold over a range",
         [](B& b, Spec&) {
             // Starting from 0, the running value can only grow, and ends at m[3] = 13 whatever
             // the order of the visits.
             return b.app("fold", {b.app("to", {b.integer(0), b.integer(4)}), b.integer(0),
                                   b.lambda({"a", "k"}, bodies::larger_of_m_at_k_and_a)});
         },
         {},
         "value 13"},
        {"a fold over a set visits the set's order",
         [](B& b, Spec&) {
             return b.app("fold", {b.app("Set", {b.integer(4), b.integer(1), b.integer(2), b.integer(3)}),
                                   b.app("List", {}), b.lambda({"a", "k"}, bodies::a_and_k)});
         },
         {},
         ""},
        {"a fold over an empty range gives its start",
         [](B& b, Spec&) {
             return b.app("fold", {b.app("to", {b.integer(3), b.integer(1)}), b.str("none"),
                                   b.lambda({"a", "k"}, bodies::k_itself)});
         },
         {},
         ""},
        {"a fold whose body fails on an element",
         [](B& b, Spec&) {
             return b.app("fold", {b.app("to", {b.integer(0), b.integer(9)}), b.integer(0),
                                   b.lambda({"a", "k"}, bodies::a_plus_m_at_k)});
         },
         {},
         ""},
        {"a fold over a range too large to walk itself",
         [](B& b, Spec&) {
             // The sum 1 + ... + 3000 is 3000 * 3001 / 2 = 4501500, so a skipped or repeated
             // element would change it.
             return b.app("fold", {b.app("to", {b.integer(1), b.integer(3000)}), b.integer(0),
                                   b.lambda({"a", "k"}, bodies::a_plus_k)});
         },
         {},
         "value 4501500"},
        {"a fold whose start is not set, after its set",
         [](B& b, Spec& s) {
             // The set and the start carry different marks, so an error's trace tells which of
             // them raised it.
             return b.app("fold",
                          {s.mark("y", b.name("y")), s.mark("z", b.name("z")), b.lambda({"a", "k"}, bodies::a_itself)});
         },
         {},
         ""},
        {"a foldl over a list counts its trues, its condition held in the parameter",
         [](B& b, Spec&) {
             return b.app("foldl", {b.app("List", {b.boolean(true), b.boolean(false), b.boolean(true)}), b.integer(0),
                                    b.lambda({"c", "t"}, bodies::c_counted_if_t)});
         },
         {},
         "value 2"},
        {"a foldl keeps the list's order",
         [](B& b, Spec&) {
             // The list 3, 1, 2 is not sorted, so walking it in ascending order would give a
             // different result.
             return b.app("foldl", {b.app("List", {b.integer(3), b.integer(1), b.integer(2)}), b.app("List", {}),
                                    b.lambda({"a", "k"}, bodies::a_and_k)});
         },
         {},
         ""},
        {"a foldl over an empty list gives its start",
         [](B& b, Spec&) {
             return b.app("foldl", {b.app("List", {}), b.str("none"), b.lambda({"a", "k"}, bodies::k_itself)});
         },
         {},
         ""},
        {"a fold entered again from its own body, over another range",
         [](B& b, Spec&) {
             // f(h, n) = fold(0..n, 0, (a, k) => a + (n > 0 ? h(h, n - 1) : 1)), called with f itself.
             b.def("f", OpQualifier::Def, {"h", "n"}, bodies::fold_below_n_again);
             return b.app("f", {b.name("f"), b.integer(3)});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases, kFusedReadsAndQuantifiersGiveWhatTheirPartsGive);
}

// The element reads' cases: their pieces, and the longer cases written out.
namespace held_reads {

// Positions count from 1: item(t, 1) is the first element, and an error reports the position less
// one, as nth would.
ir::TavixEx item(B& b, const char* t, std::int64_t i) {
    return b.app("item", {b.name(t), b.integer(i)});
}
// Tup("req", x, "a")
ir::TavixEx request(B& b) {
    return b.app("Tup", {b.str("req"), b.name("x"), b.str("a")});
}
// let t = Tup("req", x, "a") in body
tavix::testing::Fn<ir::TavixEx(B&, Spec&)> with_message(const B::Body& in) {
    // The builder is kept in a case and runs later, so `in` is captured by copy. The Spec is not
    // handed on to the body, so a body that needs marks has to write its own let.
    return [=](B& b, Spec&) { return b.let("t", OpQualifier::Val, request, in); };
}
// fold(0..n-1, List(), (acc, k) => append(acc, reply)): one place builds the reply again
// and again, from the same items where `reply` does not read k.
ir::TavixEx replies(B& b, std::int64_t n, const B::Body& reply) {
    // The upper bound is n - 1 because `to` includes it: n = 3 gives 0..2 and three replies.
    return b.app("fold",
                 {b.app("to", {b.integer(0), b.integer(n - 1)}), b.app("List", {}), b.lambda({"acc", "k"}, [=](B& b) {
                      return b.app("append", {b.name("acc"), reply(b)});
                  })});
}
// Tup("rep", t[2], l[0])
ir::TavixEx reply_of_held_items(B& b) {
    // Needs t bound around it, as with_message does. With x = 0 and l[0] = 3 it is Tup("rep", 0,
    // 3) on each round.
    return b.app("Tup", {b.str("rep"), item(b, "t", 2), b.app("nth", {b.name("l"), b.integer(0)})});
}
// Tup(k, m[k], x)
ir::TavixEx reply_of_changing_items(B& b) {
    // The first item differs on each round, while the others may repeat: keys 0 and 2 give (0, 10,
    // 0) and (2, 10, 0). Giving a kept tuple again without comparing all its items would be
    // visible in the list.
    return b.app("Tup", {b.name("k"), b.app("get", {b.name("m"), b.name("k")}), b.name("x")});
}

} // namespace held_reads

// Element reads as values and tuples of held items, as a step builds the reply to a message: the
// same values and errors (an absent key, an index out of range, another kind) with the tuples
// given again from those built before as built anew.
const Covers kHeldElementReadsAndTuplesOfHeldItemsGiveWhatTheOperatorsGive{
    "HeldElementReadsAndTuplesOfHeldItemsGiveWhatTheOperatorsGive", {Path::kept_tuples}};
// The cases bind x, l and m as in the test above; t exists only where a let introduces it.
TEST(FastPathsEquivalence, HeldElementReadsAndTuplesOfHeldItemsGiveWhatTheOperatorsGive) {
    using namespace held_reads;
    const std::vector<Case> cases = {
        {"items of a held tuple",
         with_message([](B& b) {
             return b.app("List", {item(b, "t", 1), item(b, "t", 2), item(b, "t", 3)});
         }),
         {},
         "value List(\"req\", 0, \"a\")"},
        {"an item out of range, above and below",
         with_message([](B& b) {
             // The tuple has three items, so 4 is one past its end and 0 one before its start;
             // both reads fail within a single list.
             return b.app("List", {item(b, "t", 4), item(b, "t", 0)});
         }),
         {},
         ""},
        {"an item of a list",
         [](B& b, Spec&) {
             return b.app("item", {b.name("l"), b.integer(1)});
         },
         {},
         ""},
        {"an item past a tuple's end",
         [](B& b, Spec& s) {
             // The let is written out, and s captured, because the read inside needs a mark.
             // Position 4 is reported as nth(3).
             return b.let("t", OpQualifier::Val, request, [&s](B& b) {
                 return s.mark("i", b.app("item", {b.name("t"), b.integer(4)}));
             });
         },
         {},
         "TVX510: Out of bounds, nth(3) #trace [{i}]"},
        {"nth at a negative position",
         [](B& b, Spec& s) {
             return s.mark("n", b.app("nth", {b.name("l"), b.integer(-1)}));
         },
         {},
         "TVX510: Out of bounds, nth(-1) #trace [{n}]"},
        {"nth and get of variables at held keys",
         [](B& b, Spec&) {
             // x = 0 serves both as a key of m, giving 10, and as an index of l, giving 3.
             return b.app("List", {b.app("nth", {b.name("l"), b.integer(2)}), b.app("get", {b.name("m"), b.name("x")}),
                                   b.app("nth", {b.name("l"), b.name("x")})});
         },
         {},
         "value List(\"a\", 10, 3)"},
        {"a missing key and an index out of range",
         [](B& b, Spec& s) {
             // Both elements fail, in different ways, so the outcome shows which one is evaluated
             // first. Only the second is marked.
             return b.app("List", {b.app("nth", {b.name("l"), b.integer(3)}),
                                   s.mark("g", b.app("get", {b.name("m"), b.integer(7)}))});
         },
         {},
         ""},
        {"a missing key",
         [](B& b, Spec& s) {
             return s.mark("g", b.app("get", {b.name("m"), b.integer(7)}));
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 7. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"an element read at a lambda's parameter",
         [](B& b, Spec&) {
             return b.app("fold",
                          {b.app("to", {b.integer(0), b.integer(4)}), b.integer(0), b.lambda({"acc", "k"}, [](B& b) {
                               // The key changes on each round while the map stays: 10 + 11 + 10 +
                               // 13 + 10 = 54.
                               return b.app("iadd", {b.name("acc"), b.app("get", {b.name("m"), b.name("k")})});
                           })});
         },
         {},
         "value 54"},
        {"a read whose container is a site",
         [](B& b, Spec& s) {
             // The mark is on the container and not on the read, so l is evaluated as a site of
             // its own. Position 2 of l is 1.
             return b.app("item", {s.mark("read", b.name("l")), b.integer(2)});
         },
         sited_at("read"), "value 1"},
        {"the reply built again from the same held items",
         with_message([](B& b) { return b.app("size", {replies(b, 3, reply_of_held_items)}); }),
         {},
         "value 3"},
        {"tuples of held items that change",
         [](B& b, Spec&) { return replies(b, 4, reply_of_changing_items); },
         {},
         "value List((0, 10, 0), (2, 10, 0), (3, 13, 0), (1, 11, 0))"},
        {"a tuple whose held item is not found",
         [](B& b, Spec& s) {
             // The first item is already evaluated when the second fails, and the lookup's error
             // must come out instead of a tuple.
             return b.app("Tup", {b.name("x"), s.mark("g", b.app("get", {b.name("m"), b.integer(6)}))});
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
    };
    expect_same_on_both_paths(cases, kHeldElementReadsAndTuplesOfHeldItemsGiveWhatTheOperatorsGive);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
