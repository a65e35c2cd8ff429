// Values: equal constants as one value, texts compared, list lengths and ends, against the
// operators.
#include "fast_paths_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// The string spells the name of the TEST below once more, and this object is what the test hands
// to `expect_same_on_both_paths`, so rename the two together.
const Covers kEqualConstantsAreOneValueOfTheirOwnForm{"EqualConstantsAreOneValueOfTheirOwnForm", {Path::cached_hashes}};
TEST(FastPathsEquivalence, EqualConstantsAreOneValueOfTheirOwnForm) {
    // `Rec` takes its arguments as alternating keys and values, so `message(b, 0)` is a record
    // with `type` set to "commit" and `rm` set to 0. Each call builds a new expression, which lets
    // a case compare two constants that are equal but were written separately.
    auto message = [](B& b, std::int64_t rm) {
        return b.app("Rec", {b.str("type"), b.str("commit"), b.str("rm"), b.integer(rm)});
    };
    // `range` and `pair` denote the same set, the integers 0 and 1, in two different forms. The
    // last three cases depend on the two staying equal in content and different in how they are
    // built.
    auto range = [](B& b) { return b.app("to", {b.integer(0), b.integer(1)}); };
    auto pair = [](B& b) { return b.app("Set", {b.integer(0), b.integer(1)}); };
    // A case holds a title, a builder for the expression, the sites to alter (`{}` for none) and
    // the outcome as text. The builders capture by copy because they are stored in the vector and
    // run later, from `expect_same_on_both_paths`.
    const std::vector<Case> cases = {
        {"a message sent and looked for",
         [=](B& b, Spec&) {
             return b.app("contains",
                          {b.app("union", {b.app("Set", {}), b.app("Set", {message(b, 0)})}), message(b, 0)});
         },
         {},
         "value true"},
        {"another message",
         [=](B& b, Spec&) {
             // The two records differ in `rm` alone, 0 against 1, so a match made on the other
             // field would wrongly answer true.
             return b.app("contains", {b.app("Set", {message(b, 0)}), message(b, 1)});
         },
         {},
         "value false"},
        {"a range, then the set of its integers",
         [=](B& b, Spec&) {
             return b.app("contains", {b.app("Set", {range(b)}), pair(b)});
         },
         {},
         ""},
        {"a set, then the range of its integers",
         [=](B& b, Spec&) {
             return b.app("contains", {b.app("Set", {pair(b)}), range(b)});
         },
         {},
         ""},
        {"a range and a set in one set",
         [=](B& b, Spec&) {
             // Both members hold the integers 0 and 1, so the size tells whether they were merged:
             // 1 if they count as one member, 2 if their forms kept them apart.
             return b.app("size", {b.app("Set", {range(b), pair(b)})});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases, kEqualConstantsAreOneValueOfTheirOwnForm);
}

const Covers kTextsCompareAsTheOperatorCompares{"TextsCompareAsTheOperatorCompares", {Path::texts}};
// The expected values rest on state set up outside the test: `l` is the list (3, 1, "a") and `x`
// is 0. Changing either one shifts many results in this test and in the list test below.
TEST(FastPathsEquivalence, TextsCompareAsTheOperatorCompares) {
    // Indexes start at 0, so `nth(l, 2)` is the text "a". The mark names this read "third", which
    // is how the last case picks it as the site to mutate.
    auto third = [](B& b, Spec& s) { return s.mark("third", b.app("nth", {b.name("l"), b.integer(2)})); };
    const char* kLong = "a text long enough to live in a buffer";
    // Binds `value` to `t` around `in`, so that one side of a comparison arrives through a name
    // while the other is a literal in place. The inner lambda keeps its own copy of the expression
    // rather than a reference to the parameter.
    auto bound = [](B& b, ir::TavixEx value, const B::Body& in) {
        return b.let(
            "t", OpQualifier::Val, [value](B&) { return value; }, in);
    };
    const std::vector<Case> cases = {
        {"an element against the same text",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.str("a")});
         },
         {},
         "value true"},
        {"a literal against an element",
         [=](B& b, Spec& s) {
             return b.app("neq", {b.str("a"), third(b, s)});
         },
         {},
         "value false"},
        {"another text",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.str("b")});
         },
         {},
         "value false"},
        {"a prefix",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.str("")});
         },
         {},
         "value false"},
        {"an integer against a text",
         [](B& b, Spec&) {
             // Element 0 is the integer 3. Comparing values of different kinds answers false here;
             // it is not an error.
             return b.app("eq", {b.app("nth", {b.name("l"), b.integer(0)}), b.str("a")});
         },
         {},
         "value false"},
        {"a map's element against a text",
         [](B& b, Spec&) {
             // "11" is a text made of digits, so the case would notice an integer being matched by
             // its spelling.
             return b.app("neq", {b.app("get", {b.name("m"), b.integer(1)}), b.str("11")});
         },
         {},
         "value true"},
        {"a text against a set",
         [=](B& b, Spec& s) {
             return b.app("eq", {third(b, s), b.app("Set", {})});
         },
         {},
         "value false"},
        {"a text against a lambda",
         [=](B& b, Spec& s) {
             // A lambda has no text to compare, yet `neq` still has to answer true instead of
             // failing.
             return b.app("neq", {third(b, s), b.lambda({"k"}, [](B& b) { return b.name("k"); })});
         },
         {},
         "value true"},
        {"two literals of one long text, one bound",
         [=](B& b, Spec&) {
             // The text is written twice, as two literals with equal content, so the answer has to
             // come from the characters and not from both sides being one object.
             return bound(b, b.str(kLong), [=](B& b) { return b.app("eq", {b.name("t"), b.str(kLong)}); });
         },
         {},
         "value true"},
        {"two long texts",
         [=](B& b, Spec&) {
             return bound(b, b.str(kLong), [](B& b) {
                 // The second text begins with the whole of `kLong` and then goes on. A comparison
                 // that stopped at the shorter length would call them equal.
                 return b.app("eq", {b.name("t"), b.str("a text long enough to live in a buffer, too")});
             });
         },
         {},
         "value false"},
        {"a text against a record's field",
         [](B& b, Spec&) {
             return b.app("eq", {b.app("field", {b.app("Rec", {b.str("s"), b.str("x")}), b.str("s")}), b.str("x")});
         },
         {},
         "value true"},
        {"a computed integer against a literal",
         [](B& b, Spec&) {
             // `x` is 0, so the left side computes 0 + 1 = 1. Neither operand is a text, which
             // covers the comparison of other computed values.
             return b.app("eq", {b.app("iadd", {b.name("x"), b.integer(1)}), b.integer(1)});
         },
         {},
         "value true"},
        {"a computed set against a literal's set",
         [](B& b, Spec&) {
             // The union gives {0}, since `x` is 0, and that differs from the empty set on the
             // left.
             return b.app("neq", {b.app("Set", {}), b.app("union", {b.app("Set", {}), b.app("Set", {b.name("x")})})});
         },
         {},
         "value true"},
        {"a computed value that fails",
         [](B& b, Spec& s) {
             // `x` is 0, so this divides by zero and the left operand fails before there is
             // anything to compare with 3.
             return b.app("eq", {s.mark("div", b.app("idiv", {b.integer(1), b.name("x")})), b.integer(3)});
         },
         {},
         ""},
        {"an element read that is a mutation site",
         [=](B& b, Spec& s) {
             // The same expression as in the first case, but the marked read is forced to true, so
             // the comparison meets a Boolean where the list holds a text.
             return b.app("eq", {third(b, s), b.str("a")});
         },
         mutated_at("third", kMutationForceTrue), ""},
    };
    expect_same_on_both_paths(cases, kTextsCompareAsTheOperatorCompares);
}

// The lists' cases written out.
namespace list_ends {

// [head((4, 5)), tail(tail(l)), append((4), 6)]
ir::TavixEx ends_of_tuple_and_built_list(B& b, Spec&) {
    // With `l` as (3, 1, "a") the three parts give 4, List("a") and List(4, 6). The last shows
    // that appending to a tuple yields a value printed as a list.
    return b.app("List", {b.app("head", {b.app("Tup", {b.integer(4), b.integer(5)})}),
                          b.app("tail", {b.app("tail", {b.name("l")})}),
                          b.app("append", {b.app("Tup", {b.integer(4)}), b.integer(6)})});
}

// length(l) < 4 and y := append(l, x)
ir::TavixEx append_assigned(B& b, Spec&) {
    // The length is 3, so the guard 3 < 4 holds and the assignment is reached. With a fourth
    // element in `l` the guard would fail and the case would no longer test the append.
    return b.app("actionAll", {b.app("ilt", {b.app("length", {b.name("l")}), b.integer(4)}),
                               b.app("assign", {b.name("y"), b.app("append", {b.name("l"), b.name("x")})})});
}

} // namespace list_ends

const Covers kListLengthsAndEndsGiveWhatTheOperatorsGive{"ListLengthsAndEndsGiveWhatTheOperatorsGive",
                                                         {Path::fused, Path::boolean_answers}};
TEST(FastPathsEquivalence, ListLengthsAndEndsGiveWhatTheOperatorsGive) {
    using namespace list_ends;
    // Marks the length itself as "len", not its argument. Expected traces and mutations refer to
    // it by that name, so an argument that needs its own site must be marked separately by the
    // caller.
    auto length = [](B& b, Spec& s, ir::TavixEx of) { return s.mark("len", b.app("length", {std::move(of)})); };
    auto empty = [](B& b) { return b.app("List", {}); };
    // The range 0 to 70 has 71 members, so its powerset would have 2^71, too many to count in 64
    // bits. Asking for its length therefore has to end in an error.
    auto huge = [](B& b) { return b.app("powerset", {b.app("to", {b.integer(0), b.integer(70)})}); };
    // `ll`, the lists [1, 2] and [], bound around `body`; an element of it.
    auto lists = [](B& b, const B::Body& body) {
        return b.let(
            "ll", OpQualifier::Val,
            [](B& b) {
                return b.app("List", {b.app("List", {b.integer(1), b.integer(2)}), b.app("List", {})});
            },
            body);
    };
    auto inner = [](B& b, ir::TavixEx i) { return b.app("nth", {b.name("ll"), std::move(i)}); };
    const std::vector<Case> cases = {
        {"a held list's length against a literal",
         [=](B& b, Spec& s) {
             return b.app("ilt", {length(b, s, b.name("l")), b.integer(4)});
         },
         {},
         "value true"},
        {"a literal on the left",
         [=](B& b, Spec& s) {
             // The length stands on the right, so this asks 2 >= 3. If the sides were swapped
             // without turning the operator round, the answer would be true.
             return b.app("igte", {b.integer(2), length(b, s, b.name("l"))});
         },
         {},
         "value false"},
        {"equal and not equal",
         [=](B& b, Spec& s) {
             return b.app("and", {b.app("eq", {length(b, s, b.name("l")), b.integer(3)}),
                                  b.app("neq", {b.integer(2), b.app("length", {b.name("l")})})});
         },
         {},
         "value true"},
        {"against a variable",
         [=](B& b, Spec& s) {
             // The expected false means that `y` holds an integer below 3, the length of `l`.
             return b.app("ilte", {length(b, s, b.name("l")), b.name("y")});
         },
         {},
         "value false"},
        {"against a Boolean",
         [=](B& b, Spec& s) {
             return b.app("eq", {length(b, s, b.name("l")), b.boolean(true)});
         },
         {},
         "value false"},
        {"in arithmetic",
         [=](B& b, Spec& s) {
             return b.app("isub", {length(b, s, b.name("l")), b.integer(1)});
         },
         {},
         "value 2"},
        {"a map's length goes to the operator",
         [=](B& b, Spec& s) {
             // `length` also accepts a map and counts its entries; `m` has five. A path that
             // handles lists alone must pass this one on.
             return b.app("eq", {length(b, s, b.name("m")), b.integer(5)});
         },
         {},
         "value true"},
        {"a tuple's and a built list's length",
         [=](B& b, Spec& s) {
             // The tuple has two items and `tail(l)` is (1, "a"), also two, hence 4.
             return b.app("iadd", {length(b, s, b.app("Tup", {b.integer(1), b.integer(2)})),
                                   b.app("length", {b.app("tail", {b.name("l")})})});
         },
         {},
         "value 4"},
        {"the length of a set too large to count is the operator's error",
         [=](B& b, Spec& s) {
             // The name in braces in the expected trace is the one given to `s.mark`, so the error
             // must be reported at the length and not at the `eq` around it.
             return b.app("eq", {length(b, s, huge(b)), b.integer(1)});
         },
         {},
         "TVX601: Integer overflow in cardinality computation: powerset size 2^71 exceeds the maximum supported size "
         "#trace [{len}]"},
        {"the length of a variable not set",
         [=](B& b, Spec& s) {
             return b.app("eq", {length(b, s, s.mark("z", b.name("z"))), b.integer(1)});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"the other operand fails after the length",
         [=](B& b, Spec& s) {
             // The length succeeds with 3 and then `z`, which is not set, fails. The trace names
             // `z` alone.
             return b.app("ilt", {length(b, s, b.name("l")), s.mark("z", b.name("z"))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"the other operand fails before the length",
         [=](B& b, Spec& s) {
             // Both operands would fail. Operands are evaluated left to right, so the error of `z`
             // must win; taking the length first would report the overflow instead.
             return b.app("ilt", {s.mark("z", b.name("z")), length(b, s, huge(b))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"inside an operator, over its parameter",
         [](B& b, Spec& s) {
             b.def("short", OpQualifier::Def, {"q"}, [](B& b) {
                 // Here the list arrives through the parameter `q` instead of a variable. `l` has
                 // three elements and 3 < 3 is false.
                 return b.app("ilt", {b.app("length", {b.name("q")}), b.integer(3)});
             });
             return s.mark("call", b.app("short", {b.name("l")}));
         },
         {},
         "value false"},
        {"a length that is a mutation site",
         [=](B& b, Spec& s) {
             // Forcing the length to true makes this a comparison of true with 3, which is false.
             // Without the mutation 3 = 3 would be true, so a path that skips the marked site is
             // caught.
             return b.app("eq", {length(b, s, b.name("l")), b.integer(3)});
         },
         mutated_at("len", kMutationForceTrue), "value false"},
        {"a list that is a soft guard site",
         [](B& b, Spec& s) {
             // The mark sits on the list inside the length, not on the length. The site must be
             // honoured while the answer stays 3 = 3.
             return b.app("eq", {b.app("length", {s.mark("list", b.name("l"))}), b.integer(3)});
         },
         soft_at("list"), "value true"},
        {"a literal that is a mutation site",
         [=](B& b, Spec& s) {
             // The literal can be a site too: forced to false, it no longer equals 3. A path that
             // reads the constant 3 straight from the expression would answer true.
             return b.app("eq", {length(b, s, b.name("l")), s.mark("lit", b.integer(3))});
         },
         mutated_at("lit", kMutationForceFalse), "value false"},
        {"a standalone length", [=](B& b, Spec& s) { return length(b, s, b.name("l")); }, {}, "value 3"},
        {"head, tail and append of a held list",
         [](B& b, Spec&) {
             return b.app("List", {b.app("head", {b.name("l")}), b.app("tail", {b.name("l")}),
                                   b.app("append", {b.name("l"), b.name("x")})});
         },
         {},
         R"(value List(3, List(1, "a"), List(3, 1, "a", 0)))"},
        {"the ends of a tuple and of a built list",
         ends_of_tuple_and_built_list,
         {},
         R"(value List(4, List("a"), List(4, 6)))"},
        {"the head of an empty list",
         [=](B& b, Spec& s) { return s.mark("head", b.app("head", {empty(b)})); },
         {},
         "TVX505: Called 'head' on an empty list #trace [{head}]"},
        {"the tail of an empty list",
         [=](B& b, Spec& s) { return s.mark("tail", b.app("tail", {empty(b)})); },
         {},
         "TVX505: Called 'tail' on an empty list #trace [{tail}]"},
        {"appending to a variable not set",
         [=](B& b, Spec& s) {
             // Both operands fail, the second by taking the head of an empty list. The expected
             // error is that of `z`, which fixes the order: the list is evaluated before the
             // element.
             return b.app("append", {s.mark("z", b.name("z")), s.mark("bad", b.app("head", {empty(b)}))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"appending an element that fails",
         [](B& b, Spec& s) {
             return b.app("append", {b.name("l"), s.mark("z", b.name("z"))});
         },
         {},
         "TVX502: Variable z not set #trace [{z}]"},
        {"an append assigned", append_assigned, {}, "value true"},
        {"a tail that is a mutation site",
         [](B& b, Spec& s) {
             // The mutation makes the assigned value false, but the assignment itself still
             // succeeds, so the outcome is true.
             return b.app("assign", {b.name("y"), s.mark("tail", b.app("tail", {b.name("l")}))});
         },
         mutated_at("tail", kMutationForceFalse), "value true"},
        // Lists inside a held list, read in place.
        {"an inner list's length",
         [=](B& b, Spec& s) {
             // `x` is 0 and picks [1, 2], whose length 2 is greater than 1.
             return lists(b, [&](B& b) { return b.app("igt", {length(b, s, inner(b, b.name("x"))), b.integer(1)}); });
         },
         {},
         "value true"},
        {"an empty inner list's length in arithmetic",
         [=](B& b, Spec& s) {
             // Index 1 picks the empty list, so the sum is 0 + 3.
             return lists(b, [&](B& b) { return b.app("iadd", {length(b, s, inner(b, b.integer(1))), b.integer(3)}); });
         },
         {},
         "value 3"},
        {"an inner list's head and tail",
         [=](B& b, Spec&) {
             return lists(b, [&](B& b) {
                 return b.app("Tup",
                              {b.app("head", {inner(b, b.integer(0))}), b.app("tail", {inner(b, b.integer(0))})});
             });
         },
         {},
         "value (1, List(2))"},
        {"the head of an empty inner list",
         [=](B& b, Spec& s) {
             return lists(b, [&](B& b) { return s.mark("head", b.app("head", {inner(b, b.integer(1))})); });
         },
         {},
         ""},
        {"an append to an inner list",
         [=](B& b, Spec&) {
             // The inner list is empty and `x` is 0, which gives List(0).
             return lists(b, [&](B& b) { return b.app("append", {inner(b, b.integer(1)), b.name("x")}); });
         },
         {},
         "value List(0)"},
        {"an inner list out of range",
         [=](B& b, Spec& s) {
             return lists(b, [&](B& b) {
                 // `ll` has two elements, so index 2 is one past the end. The failure belongs to
                 // the read marked "n", and the trace must not name the length around it.
                 return b.app("eq", {length(b, s, s.mark("n", inner(b, b.integer(2)))), b.integer(0)});
             });
         },
         {},
         "TVX510: Out of bounds, nth(2) #trace [{n}]"},
        {"the length of a map's element",
         [=](B& b, Spec& s) {
             return b.let(
                 "mm", OpQualifier::Val,
                 [](B& b) {
                     return b.app("Map", {b.app("Tup", {b.integer(0), b.app("List", {b.integer(5)})})});
                 },
                 [&](B& b) {
                     // `mm` maps 0 to the one-element list (5), and `x` is 0, so the length is 1.
                     return length(b, s, b.app("get", {b.name("mm"), b.name("x")}));
                 });
         },
         {},
         "value 1"},
    };
    expect_same_on_both_paths(cases, kListLengthsAndEndsGiveWhatTheOperatorsGive);
}

// `get` by a tuple key built at the call (equal to the stored key, not the same cell), looked up
// in place where its items are inline words (`word_run_keys`) and by the operator otherwise.
const Covers kMapsKeyedByTuplesGiveWhatTheOperatorGives{"MapsKeyedByTuplesGiveWhatTheOperatorGives",
                                                        {Path::word_run_keys, Path::normal_values}};
// The stored keys cover items of several kinds, the empty tuple and a nested set. The lookups then
// probe hits, misses and near misses against that one map.
TEST(FastPathsEquivalence, MapsKeyedByTuplesGiveWhatTheOperatorGives) {
    auto tup = [](B& b, std::vector<ir::TavixEx> items) { return b.app("Tup", std::move(items)); };
    // `mm`, a map keyed by tuples, bound around `body`.
    auto keyed = [tup](B& b, const B::Body& body) {
        return b.let(
            "mm", OpQualifier::Val,
            [tup](B& b) {
                const auto entry = [&](ir::TavixEx key, std::int64_t v) {
                    return tup(b, {std::move(key), b.integer(v)});
                };
                // Each key has its own value, so a lookup that lands on the wrong entry shows up
                // in the result: (1, 2) and (2, 1) give 10 and 20. The cast before the shift by 61
                // is needed because shifting a plain int that far is undefined.
                return b.app("Map", {entry(tup(b, {b.integer(1), b.integer(2)}), 10),
                                     entry(tup(b, {b.integer(2), b.integer(1)}), 20),
                                     entry(tup(b, {b.str("a"), b.integer(1)}), 30),
                                     entry(tup(b, {b.boolean(true), b.integer(-4)}), 40), entry(tup(b, {}), 50),
                                     entry(tup(b, {b.integer(std::int64_t{1} << 61), b.integer(1)}), 60),
                                     entry(tup(b, {b.integer(1), b.app("Set", {b.integer(1), b.integer(2)})}), 70)});
            },
            body);
    };
    using Key = ir::TavixEx (*)(B&);
    // `Key` is a plain function pointer, so only lambdas that capture nothing can be passed. The
    // returned builder copies `keyed` and `key` because it outlives this call.
    auto get = [keyed](Key key) {
        return [keyed, key](B& b, Spec& s) {
            return keyed(b, [&](B& b) { return s.mark("get", b.app("get", {b.name("mm"), key(b)})); });
        };
    };
    // Being static, `pair` can be called from the key lambdas without being captured. As an
    // ordinary local it would need a capture, and those lambdas would no longer convert to `Key`.
    static constexpr auto pair = [](B& b, std::int64_t x, std::int64_t y) {
        return b.app("Tup", {b.integer(x), b.integer(y)});
    };
    const std::vector<Case> cases = {
        {"a key of two integers", get([](B& b) { return pair(b, 1, 2); }), {}, "value 10"},
        {"the same integers the other way round", get([](B& b) { return pair(b, 2, 1); }), {}, "value 20"},
        {"a key with a text",
         get([](B& b) {
             return b.app("Tup", {b.str("a"), b.integer(1)});
         }),
         {},
         "value 30"},
        {"a key with a Boolean",
         get([](B& b) {
             return b.app("Tup", {b.boolean(true), b.integer(-4)});
         }),
         {},
         "value 40"},
        {"the empty tuple", get([](B& b) { return b.app("Tup", {}); }), {}, "value 50"},
        {"a key with an integer held in a cell",
         get([](B& b) {
             return b.app("Tup", {b.integer(std::int64_t{1} << 61), b.integer(1)});
         }),
         {},
         "value 60"},
        {"a key with a range, found as its set",
         get([](B& b) {
             // The stored key holds the set of 1 and 2, while this one holds the range 1 to 2.
             // They are equal as values, so the lookup must still find 70.
             return b.app("Tup", {b.integer(1), b.app("to", {b.integer(1), b.integer(2)})});
         }),
         {},
         "value 70"},
        {"a missing key", get([](B& b) { return pair(b, 9, 9); }), {}, ""},
        {"a longer key",
         get([](B& b) {
             // The first two items match the stored key (1, 2). A comparison that ignored the
             // tuple's length would find 10.
             return b.app("Tup", {b.integer(1), b.integer(2), b.integer(3)});
         }),
         {},
         ""},
        {"a list of the same items",
         get([](B& b) {
             // The items are those of the first key, but in a list instead of a tuple.
             return b.app("List", {b.integer(1), b.integer(2)});
         }),
         {},
         ""},
        {"a key that fails",
         get([](B& b) {
             // `z` is not set, so the failure comes from building the key and not from searching
             // the map.
             return b.app("Tup", {b.integer(1), b.name("z")});
         }),
         {},
         ""},
        {"a read compared in place",
         [keyed](B& b, Spec&) {
             return keyed(b, [&](B& b) {
                 return b.app("eq", {b.app("get", {b.name("mm"), pair(b, 1, 2)}), b.integer(10)});
             });
         },
         {},
         "value true"},
        {"a key set and read again",
         [keyed](B& b, Spec&) {
             return keyed(b, [&](B& b) {
                 // The key (2, 1) is built twice, once to write and once to read. The map starts
                 // with 20 there, so 21 shows that the read sees the updated map and not the bound
                 // one.
                 return b.app("get", {b.app("set", {b.name("mm"), pair(b, 2, 1), b.integer(21)}), pair(b, 2, 1)});
             });
         },
         {},
         "value 21"},
    };
    expect_same_on_both_paths(cases, kMapsKeyedByTuplesGiveWhatTheOperatorGives);
}

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
