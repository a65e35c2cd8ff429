// Walks of quantifiers and folds: folds to an extreme, conjuncts asked once per walk, and the
// order a range is visited in, against the body's own evaluation.
#include "fast_paths_support.hpp"
#include "flat_rows_support.hpp"

namespace tavix::engine::evaluator::actions_test::fast_paths {
namespace {

// A fold to the largest or the smallest value, `ite(cmp(a, b), a, b)` over the accumulator and
// an element read, walked by the fold (switch `folds`): the same value, errors and branches
// recorded as the operator's own walk.
const Covers kFoldsToAnExtremeGiveWhatTheBodyGives{"FoldsToAnExtremeGiveWhatTheBodyGives", {Path::folds}};
// The expected texts follow from m holding 10, 11, 10, 13, 10 at keys 0 to 4 and from l being 3,
// 1, "a". Both the comparison and the branch order vary between cases, because largest or smallest
// depends on the two together and not on the comparison alone.
TEST(FastPathsEquivalence, FoldsToAnExtremeGiveWhatTheBodyGives) {
    using Pick = B::Body;
    // fold(set, init, (a, k) => ite(cmp(x, y), then, else)), the operands named by `a`, `k`
    // and the reads m[k], l[k].
    auto fold = [](Pick set, std::int64_t init, const char* cmp, Pick x, Pick y, bool then_x) {
        // The builder returned here runs after `fold` has returned, so it copies its operands. A
        // capture by reference would dangle.
        return [=](B& b, Spec&) {
            return b.app(
                "fold",
                {set(b), b.integer(init), b.lambda({"a", "k"}, [=](B& b) {
                     // x and y are called again for the branches, so each use gets a tree of its
                     // own. With `igte`, m[k], a and then_x false this is ite(m[k] >= a, a, m[k]),
                     // a smallest: from 100 the first read of 10 fails the test and the else
                     // branch takes 10.
                     return b.app("ite", {b.app(cmp, {x(b), y(b)}), then_x ? x(b) : y(b), then_x ? y(b) : x(b)});
                 })});
        };
    };
    const Pick acc = [](B& b) { return b.name("a"); };
    const Pick key = [](B& b) { return b.name("k"); };
    const Pick m_k = [](B& b) { return b.app("get", {b.name("m"), b.name("k")}); };
    // Index 2 of l holds a text, which has no integer order, so the case over the list stops at
    // index 1.
    const Pick l_k = [](B& b) { return b.app("nth", {b.name("l"), b.name("k")}); };
    // Both bounds are included: range(0, 4) has five elements, and a low above the high gives an
    // empty range.
    const auto range = [](std::int64_t low, std::int64_t high) -> Pick {
        return [=](B& b) { return b.app("to", {b.integer(low), b.integer(high)}); };
    };
    // The set's elements are keys of m, so a fold over it reads 13, 11 and 10 and the largest is
    // 13.
    const Pick set = [](B& b) { return b.app("Set", {b.integer(3), b.integer(1), b.integer(4)}); };
    // The start value matters as much as the comparison. 1 << 62 is above every value in m, so
    // that fold must hand back its own start, 4611686018427387904, unchanged. The range 3 to 6
    // reads 13 and 10 at keys 3 and 4 but also asks for keys 5 and 6, which m lacks, so the fold
    // meets a failing read part of the way through.
    const std::vector<Case> cases = {
        {"the largest of a map's values", fold(range(0, 4), 0, "igt", m_k, acc, true), {}, "value 13"},
        {"the smallest, the branches the other way round",
         fold(range(0, 4), 100, "igte", m_k, acc, false),
         {},
         "value 10"},
        {"the smallest by a strict order from the accumulator's side",
         fold(range(0, 4), 100, "ilt", acc, m_k, true),
         {},
         "value 10"},
        {"the largest at most, ties taking the accumulator",
         fold(range(0, 4), 10, "ilte", m_k, acc, false),
         {},
         "value 13"},
        {"the largest element itself", fold(range(0, 4), -1, "igt", key, acc, true), {}, "value 4"},
        {"over a set's elements", fold(set, 0, "igt", m_k, acc, true), {}, "value 13"},
        {"an accumulator beyond the inline integers",
         fold(range(0, 4), std::int64_t{1} << 62, "igt", m_k, acc, true),
         {},
         "value 4611686018427387904"},
        {"a key the map lacks", fold(range(3, 6), 0, "igt", m_k, acc, true), {}, ""},
        {"a list's elements", fold(range(0, 1), 0, "igt", l_k, acc, true), {}, "value 3"},
    };
    expect_same_on_both_paths(cases, kFoldsToAnExtremeGiveWhatTheBodyGives);
}

// A first conjunct that does not read k has one answer for the whole walk, so it can be asked
// once. That must not change what is seen: an empty range never asks it, a conjunct that does read
// k is asked again for each element, and an error in a later conjunct still surfaces at the
// element where the walk meets it.
const Covers kConjunctsThatDoNotReadTheElementGiveWhatTheWalkGives{
    "ConjunctsThatDoNotReadTheElementGiveWhatTheWalkGives", {Path::invariant_conjuncts}};
TEST(FastPathsEquivalence, ConjunctsThatDoNotReadTheElementGiveWhatTheWalkGives) {
    // The key is passed by name so that a nested walk can test the outer element, m[r], as well as
    // its own, m[k].
    auto element_is = [](B& b, const char* k, std::int64_t v) {
        return b.app("eq", {b.app("get", {b.name("m"), b.name(k)}), b.integer(v)});
    };
    // q(from..to, k => [not] and(first, rest...)).
    auto over = [](B& b, const char* q, ir::TavixEx set, bool negated, const B::Body& first, const B::Body& rest) {
        // The body captures `first`, `rest` and `negated` by reference, so it has to be built
        // before `over` returns. The case builders around it copy instead, since they are stored
        // in the table and run later.
        return b.app(q, {std::move(set), b.lambda({"k"}, [&](B& b) {
                             ir::TavixEx both = b.app("and", {first(b), rest(b)});
                             // Negation turns forall into "no element satisfies both". A false
                             // first conjunct then makes the body true at each element, so the
                             // walk runs to its end instead of stopping at the first one.
                             return negated ? b.app("not", {std::move(both)}) : both;
                         })});
    };
    auto range = [](B& b, std::int64_t from, std::int64_t to) { return b.app("to", {b.integer(from), b.integer(to)}); };
    const std::vector<Case> cases = {
        {"a first conjunct false at every element",
         [=](B& b, Spec&) {
             // x is 0, so x = 1 is false and the negated body is true everywhere. The second
             // conjunct does hold at key 0, where m is 10, so a walk that dropped the first
             // conjunct would answer false.
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value true"},
        {"a first conjunct that holds, then the element decides",
         [=](B& b, Spec&) {
             // With x = 0 true the answer rests on the element: m[3] is 13, both conjuncts hold
             // there, and the negation makes the forall false.
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return x_is(b, 0); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"exists with a first conjunct that holds",
         [=](B& b, Spec&) {
             // The same two conjuncts without the negation: key 3 is the witness, so exists is
             // true.
             return over(
                 b, "exists", range(b, 0, 4), false, [](B& b) { return x_is(b, 0); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value true"},
        {"exists with a first conjunct false",
         [=](B& b, Spec&) {
             // Key 3 would still be a witness for the second conjunct, so the false first conjunct
             // is what makes the answer false.
             return over(
                 b, "exists", range(b, 0, 4), false, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"forall of a conjunction whose first conjunct is false",
         [=](B& b, Spec&) {
             // Without the negation one false conjunct settles a forall at its first element, the
             // opposite of the first case, where it lets every element pass.
             return over(
                 b, "forall", range(b, 0, 4), false, [](B& b) { return x_is(b, 1); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value false"},
        {"a first conjunct that fails",
         [=](B& b, Spec&) {
             // The range has elements, so the failing conjunct is reached. Compare the next case,
             // which differs only in having an empty range.
             return over(
                 b, "forall", range(b, 0, 4), true,
                 [](B& b) {
                     return b.app("eq", {b.name("z"), b.integer(1)});
                 },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         ""},
        {"a first conjunct that fails, over an empty range",
         [=](B& b, Spec&) {
             // The range from 3 to 2 has no elements, so forall is true and the failing conjunct
             // must not be evaluated. Asking it ahead of the walk, before knowing that there is an
             // element, would turn this answer into an error.
             return over(
                 b, "forall", range(b, 3, 2), true,
                 [](B& b) {
                     return b.app("eq", {b.name("z"), b.integer(1)});
                 },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         {},
         "value true"},
        {"a later conjunct that fails at one element",
         [=](B& b, Spec& s) {
             // Keys 5 and 6 are both absent from m, and the expected message names 6. The text
             // therefore also pins the visiting order: a walk in ascending order would fail at 5.
             return over(
                 b, "forall", range(b, 0, 6), true, [](B& b) { return x_is(b, 0); },
                 [=, &s](B& b) {
                     // No value in m is 99, so the negated body is true wherever the read succeeds
                     // and nothing ends the walk before the failing key. The mark on the read
                     // supplies the id g seen in the expected trace.
                     return b.app("eq", {s.mark("g", b.app("get", {b.name("m"), b.name("k")})), b.integer(99)});
                 });
         },
         {},
         "TVX507: Called 'get' with a non-existing key. Key is 6. Map has keys: 0, 2, 3, 4, 1 #trace [{g}]"},
        {"a first conjunct that reads the element",
         [=](B& b, Spec&) {
             // m[k] = 11 holds at key 1 alone. An answer taken at another key and reused for the
             // whole walk would be false, and the forall would wrongly come out true.
             return over(
                 b, "forall", range(b, 0, 4), true, [=](B& b) { return element_is(b, "k", 11); },
                 [](B& b) { return x_is(b, 0); });
         },
         {},
         "value false"},
        {"a first conjunct that calls an operator",
         [=](B& b, Spec&) {
             // The expected false needs isTen(0) to hold, since only then does the 13 at key 3
             // make the conjunction true.
             return over(
                 b, "forall", range(b, 0, 4), true, [](B& b) { return b.app("isTen", {b.integer(0)}); },
                 [=](B& b) { return element_is(b, "k", 13); });
         },
         {},
         "value false"},
        {"over a set",
         [=](B& b, Spec&) {
             // The reads at 2, 0 and 4 all give 10, never 11, so the negated conjunction is true
             // throughout. The domain here is a set written out, not an interval.
             return over(
                 b, "forall", b.app("Set", {b.integer(2), b.integer(0), b.integer(4)}), true,
                 [](B& b) { return x_is(b, 0); }, [=](B& b) { return element_is(b, "k", 11); });
         },
         {},
         "value true"},
        {"the element of an outer walk in the first conjunct",
         [=](B& b, Spec&) {
             // m[r] = 11 is constant during one inner walk but changes between them: it holds for
             // r = 1 only. In that walk key 3 gives 13, so the inner forall is false and so is the
             // outer. An answer kept from another r would hide this and give true.
             return b.app("forall", {range(b, 0, 4), b.lambda({"r"}, [=](B& b) {
                                         return over(
                                             b, "forall", range(b, 0, 4), true,
                                             [=](B& b) { return element_is(b, "r", 11); },
                                             [=](B& b) { return element_is(b, "k", 13); });
                                     })});
         },
         {},
         "value false"},
        {"a first conjunct that is a soft guard site",
         [=](B& b, Spec& s) {
             // The id passed to `mark` and the one passed to `soft_at` must stay the same string,
             // as that is what ties the setting to this conjunct.
             return over(
                 b, "forall", range(b, 0, 4), true, [&s](B& b) { return s.mark("lit", x_is(b, 1)); },
                 [=](B& b) { return element_is(b, "k", 10); });
         },
         soft_at("lit"), ""},
    };
    expect_same_on_both_paths(cases, kConjunctsThatDoNotReadTheElementGiveWhatTheWalkGives);
}

// `eq(x, filter(...))` compared in step without the filtered set (switch `filter_views`): the
// same answer and errors as building it, every element asked however early the sets differ.
const Covers kEqualitiesWithAFilterGiveWhatTheBuiltFilterGives{"EqualitiesWithAFilterGiveWhatTheBuiltFilterGives",
                                                               {Path::filter_views}};
TEST(FastPathsEquivalence, EqualitiesWithAFilterGiveWhatTheBuiltFilterGives) {
    using Pick = B::Body;
    // eq(x, filter(set, k => m[k] == 10)), the read marked "g"; `op` eq or neq.
    auto equal = [](const char* op, Pick x, Pick set, bool filter_first = false) {
        // The returned builder copies `op` and the operand builders, because it is run from the
        // case table after `equal` has returned.
        return [=](B& b, Spec& s) {
            ir::TavixEx filtered =
                b.app("filter",
                      {set(b), b.lambda({"k"}, [&s](B& b) {
                           // Over 0 to 4 this selects 0, 2 and 4, the keys at which m holds 10.
                           // The expected answers below are worked out from that set.
                           return b.app("eq", {s.mark("g", b.app("get", {b.name("m"), b.name("k")})), b.integer(10)});
                       })});
            // The filter's tree is built first in both arrangements. What decides which operand is
            // evaluated first, and so whose error is reported when both fail, is its position in
            // the argument list.
            return filter_first ? b.app(op, {std::move(filtered), x(b)}) : b.app(op, {x(b), std::move(filtered)});
        };
    };
    auto ints = [](std::vector<std::int64_t> v) -> Pick {
        return [=](B& b) {
            std::vector<ir::TavixEx> items;
            // The numbers are kept in the order given, so {4, 0, 2} and {0, 2, 4} write the same
            // set in two ways and the comparison cannot lean on how the literal was written.
            for (std::int64_t i : v) items.push_back(b.integer(i));
            return b.app("Set", std::move(items));
        };
    };
    auto range = [](std::int64_t low, std::int64_t high) -> Pick {
        return [=](B& b) { return b.app("to", {b.integer(low), b.integer(high)}); };
    };
    // m has no key 7, so this operand fails while its one element is computed. Set against a
    // filter that fails as well, it shows which side was evaluated first.
    const Pick missing = [](B& b) { return b.app("Set", {b.app("get", {b.name("m"), b.integer(7)})}); };
    // Within 0 to 5 the one missing key is 5, so the message is the same whatever order the range
    // is visited in. The list of keys follows the map's own order, not the numeric one.
    const std::string fails_at_5 =
        "TVX507: Called 'get' with a non-existing key. Key is 5. Map has keys: 0, 2, 3, 4, 1 "
        "#trace [{g}]";
    // An early difference must not end the walk. With x = {1} and the range 0 to 5 the sets
    // already differ at key 0, which is selected but not in x, yet the expected result is the
    // error at key 5. The same holds when all of x has been matched: {0, 2, 4} is complete before
    // any error, and key 5 still has to be asked.
    const std::vector<Case> cases = {
        {"the same elements", equal("eq", ints({4, 0, 2}), range(0, 4)), {}, "value true"},
        {"neq of the same elements", equal("neq", ints({0, 2, 4}), range(0, 4)), {}, "value false"},
        {"x holds one more", equal("eq", ints({0, 2, 3, 4}), range(0, 4)), {}, "value false"},
        {"x lacks the last", equal("eq", ints({0, 2}), range(0, 4)), {}, "value false"},
        {"neq where they differ", equal("neq", ints({0, 3}), range(0, 4)), {}, "value true"},
        {"an empty x, the filtered set not", equal("eq", ints({}), range(0, 1)), {}, "value false"},
        {"an empty range", equal("eq", ints({}), range(3, 2)), {}, "value true"},
        {"over a concrete set", equal("eq", ints({2, 4}), ints({4, 1, 2, 3})), {}, "value true"},
        {"an error after the sets differ", equal("eq", ints({1}), range(0, 5)), {}, fails_at_5},
        {"an error after the same elements", equal("eq", ints({0, 2, 4}), range(0, 5)), {}, fails_at_5},
        {"x in another form", equal("eq", range(0, 0), range(0, 1)), {}, "value true"},
        {"x fails before the filter", equal("eq", missing, range(0, 6)), {}, ""},
        {"the filter first", equal("eq", ints({0, 2, 4}), range(0, 4), true), {}, "value true"},
        {"the filter first, failing", equal("eq", missing, range(0, 5), true), {}, fails_at_5},
        {"the filter first, different", equal("neq", ints({0, 4}), range(0, 4), true), {}, "value true"},
        {"the filter first, x in another form", equal("eq", range(0, 0), range(0, 1), true), {}, "value true"},
        {"the filter first, more than sixteen selected",
         [](B& b, Spec&) {
             // The predicate k >= 0 keeps the whole range, so every(b, 40) is a filtered set of 41
             // elements, well past the sixteen in the case's name.
             auto every = [](B& b, std::int64_t high) {
                 return b.app("filter", {b.app("to", {b.integer(0), b.integer(high)}), b.lambda({"k"}, [](B& b) {
                                             return b.app("igte", {b.name("k"), b.integer(0)});
                                         })});
             };
             // x holds the same 41 elements as every(b, 40), put together as {40} joined with 0 to
             // 39, so it is equal in content but built another way.
             ir::TavixEx x = b.app("union", {b.app("Set", {b.integer(40)}), every(b, 39)});
             // The second half checks the negative answer at this size: 0 to 40 and 0 to 39 differ
             // in the single element 40.
             return b.app("and",
                          {b.app("eq", {every(b, 40), std::move(x)}), b.app("neq", {every(b, 40), every(b, 39)})});
         },
         {},
         "value true"},
        {"a soft guard in the body", equal("eq", ints({0, 2, 4}), range(0, 4)), soft_at("g"), ""},
        {"x is the filtered set itself",
         [](B& b, Spec&) {
             // Both operands come from the one value bound to s, {3, 1}, and k > 0 keeps both
             // elements. The set is thus walked by the filter while it is also the other side of
             // the comparison.
             return b.let(
                 "s", OpQualifier::Val,
                 [](B& b) {
                     return b.app("Set", {b.integer(3), b.integer(1)});
                 },
                 [](B& b) {
                     return b.app("eq",
                                  {b.name("s"), b.app("filter", {b.name("s"), b.lambda({"k"}, [](B& b) {
                                                                     return b.app("igt", {b.name("k"), b.integer(0)});
                                                                 })})});
                 });
         },
         {},
         "value true"},
        {"elements that are sets in other forms",
         [](B& b, Spec&) {
             // Only {1, 2} has size 2, so the filter keeps that one set.
             ir::TavixEx sets =
                 b.app("Set", {b.app("Set", {b.integer(1), b.integer(2)}), b.app("Set", {b.integer(5)})});
             ir::TavixEx pairs = b.app("filter", {std::move(sets), b.lambda({"k"}, [](B& b) {
                                                      return b.app("eq", {b.app("size", {b.name("k")}), b.integer(2)});
                                                  })});
             // The element on this side is the interval 1 to 2 and not the written set {1, 2}. The
             // two have the same members, so comparing elements by their form would tell equal
             // sets apart.
             return b.app("eq", {b.app("Set", {b.app("to", {b.integer(1), b.integer(2)})}), std::move(pairs)});
         },
         {},
         ""},
    };
    expect_same_on_both_paths(cases, kEqualitiesWithAFilterGiveWhatTheBuiltFilterGives);
}

// `eq(map(...), x)` answered by looking the images up in x (switch `map_views`): the same
// answer and errors as building the set of images, every element mapped.
const Covers kEqualitiesWithAMapGiveWhatTheBuiltMapGives{"EqualitiesWithAMapGiveWhatTheBuiltMapGives",
                                                         {Path::map_views}};
// Images repeat: keys 0 to 4 map to 10, 11, 10, 13, 10, which is the set {10, 11, 13}. Finding
// every image in x is not enough for equality, since x may hold more, and counting images without
// regard to repeats would give five where the set has three.
TEST(FastPathsEquivalence, EqualitiesWithAMapGiveWhatTheBuiltMapGives) {
    using Pick = B::Body;
    // op(map(set, k => m[k]), x) (or x first), the read marked "g".
    auto equal = [](const char* op, Pick set, Pick x, bool map_first = true) {
        return [=](B& b, Spec& s) {
            ir::TavixEx images = b.app("map", {set(b), b.lambda({"k"}, [&s](B& b) {
                                                   return s.mark("g", b.app("get", {b.name("m"), b.name("k")}));
                                               })});
            // The position in the argument list sets the evaluation order, so x placed second is
            // computed after the map has been walked, and an error in the map comes first.
            return map_first ? b.app(op, {std::move(images), x(b)}) : b.app(op, {x(b), std::move(images)});
        };
    };
    auto ints = [](std::vector<std::int64_t> v) -> Pick {
        return [=](B& b) {
            std::vector<ir::TavixEx> items;
            for (std::int64_t i : v) items.push_back(b.integer(i));
            return b.app("Set", std::move(items));
        };
    };
    auto range = [](std::int64_t low, std::int64_t high) -> Pick {
        return [=](B& b) { return b.app("to", {b.integer(low), b.integer(high)}); };
    };
    // x held where it is: the parameter of `exists(Set(x), t => op(map(set, ...), t))`.
    auto let_x = [](Pick x, Pick body_set, const char* op) {
        // Binding x to a parameter makes it an already computed value when the comparison runs,
        // unlike `equal`, where x is an expression computed in place.
        return [=](B& b, Spec& s) {
            // Set(x) has exactly one element even when x is the empty set, so the body runs once
            // and exists returns the answer of `op` as it is. This is why the case with both sides
            // empty still tests the comparison and does not become an exists over nothing.
            return b.app("exists", {b.app("Set", {x(b)}), b.lambda({"t"}, [=, &s](B& b) {
                                        ir::TavixEx images = b.app(
                                            "map", {body_set(b), b.lambda({"k"}, [&s](B& b) {
                                                        return s.mark("g", b.app("get", {b.name("m"), b.name("k")}));
                                                    })});
                                        return b.app(op, {std::move(images), b.name("t")});
                                    })});
        };
    };
    // Key 5 is the only one of 0 to 5 that m lacks, so this text does not depend on the visiting
    // order.
    const std::string fails_at_5 =
        "TVX507: Called 'get' with a non-existing key. Key is 5. Map has keys: 0, 2, 3, 4, 1 "
        "#trace [{g}]";
    // Two cases guard the two directions. {10, 11} lacks the image 13, while {10, 11, 12, 13}
    // contains every image but also 12, which no key maps to. With x = {11} the answer is settled
    // as soon as a 10 is mapped, yet the walk must go on to key 5 and report its error.
    const std::vector<Case> cases = {
        {"the images, repeated", let_x(ints({10, 11, 13}), range(0, 4), "eq"), {}, "value true"},
        {"neq of the images", let_x(ints({10, 11, 13}), range(0, 4), "neq"), {}, "value false"},
        {"one image missing from x", let_x(ints({10, 11}), range(0, 4), "eq"), {}, "value false"},
        {"one element of x no image", let_x(ints({10, 11, 12, 13}), range(0, 4), "eq"), {}, "value false"},
        {"both empty", let_x(ints({}), range(3, 2), "eq"), {}, "value true"},
        {"an error after an image x lacks", let_x(ints({11}), range(0, 5), "eq"), {}, fails_at_5},
        {"an error after every image found", let_x(ints({10, 11, 13}), range(0, 5), "eq"), {}, fails_at_5},
        {"over a concrete set", let_x(ints({13, 10}), ints({3, 4, 0}), "eq"), {}, "value true"},
        {"x in another form", let_x(range(10, 11), range(0, 2), "eq"), {}, ""},
        {"x first, computed", equal("eq", range(0, 4), ints({13, 11, 10}), false), {}, "value true"},
        {"x first, failing",
         equal(
             "eq", range(0, 4),
             [](B& b) {
                 // Every key from 0 to 4 is in m, so the map itself cannot fail here and the error
                 // can only come from x.
                 return b.app("Set", {b.app("get", {b.name("m"), b.integer(7)})});
             },
             false),
         {},
         ""},
        {"x computed after the map", equal("eq", range(0, 5), ints({10}), true), {}, fails_at_5},
        {"a soft guard in the body", let_x(ints({10, 11, 13}), range(0, 4), "eq"), soft_at("g"), ""},
    };
    expect_same_on_both_paths(cases, kEqualitiesWithAMapGiveWhatTheBuiltMapGives);
}

// `eq(l, slice(...))` compared where the list's elements lie (switch `slice_views`): the same
// answer, bounds errors and order of evaluation as building the slice.
const Covers kEqualitiesWithASliceGiveWhatTheBuiltSliceGives{"EqualitiesWithASliceGiveWhatTheBuiltSliceGives",
                                                             {Path::slice_views}};
// Slices take the start and leave out the end: on l = 3, 1, "a", the slice from 0 to 2 is 3, 1.
// Comparing in place must still check the bounds, and must do so at the slice's turn among the
// operands, even where the lengths alone would settle the answer.
TEST(FastPathsEquivalence, EqualitiesWithASliceGiveWhatTheBuiltSliceGives) {
    using Pick = B::Body;
    // op(x, slice(list, from, to)) (or the slice first), the slice marked "s".
    auto equal = [](const char* op, Pick x, Pick list, std::int64_t from, std::int64_t to, bool slice_first = false) {
        return [=](B& b, Spec& s) {
            // The mark covers the whole slice call, so a bounds error carries the id s in its
            // trace.
            ir::TavixEx sliced = s.mark("s", b.app("slice", {list(b), b.integer(from), b.integer(to)}));
            return slice_first ? b.app(op, {std::move(sliced), x(b)}) : b.app(op, {x(b), std::move(sliced)});
        };
    };
    // Items are plain function pointers, which lambdas without captures convert to, so one list
    // can mix integers, texts, nested lists and a read that fails.
    auto list = [](std::vector<ir::TavixEx (*)(B&)> items) -> Pick {
        return [=](B& b) {
            std::vector<ir::TavixEx> built;
            for (auto item : items) built.push_back(item(b));
            return b.app("List", std::move(built));
        };
    };
    using Item = ir::TavixEx (*)(B&);
    const Item three = [](B& b) { return b.integer(3); };
    const Item one = [](B& b) { return b.integer(1); };
    const Item a = [](B& b) { return b.str("a"); };
    // m lacks key 7, so a list holding this item fails while it is being built, before any
    // comparison.
    const Item missing = [](B& b) { return b.app("get", {b.name("m"), b.integer(7)}); };
    const Item four_five = [](B& b) { return b.app("List", {b.integer(4), b.integer(5)}); };
    const Pick l = [](B& b) { return b.name("l"); };
    const Pick nested = [](B& b) { return b.name("nested"); };
    // The slice from 3 to 3 is empty but within bounds, as the end may equal the length of 3,
    // while 2 to 4 goes past it and is an error. In the two cases where list({missing}) meets a
    // slice up to 5, both operands fail, so swapping them changes which failure is met first.
    const std::vector<Case> cases = {
        {"the first two", equal("eq", list({three, one}), l, 0, 2), {}, "value true"},
        {"the last two, the slice first", equal("eq", list({one, a}), l, 1, 3, true), {}, "value true"},
        {"neq of the same", equal("neq", list({three, one}), l, 0, 2), {}, "value false"},
        {"another element", equal("eq", list({three, a}), l, 0, 2), {}, "value false"},
        {"a shorter list", equal("eq", list({three}), l, 0, 2), {}, "value false"},
        {"a longer list", equal("eq", list({three, one, a}), l, 0, 2), {}, "value false"},
        {"empty slices", equal("eq", list({}), l, 3, 3), {}, "value true"},
        {"the whole list", equal("eq", l, l, 0, 3), {}, "value true"},
        {"beyond the end",
         equal("eq", list({}), l, 2, 4),
         {},
         "TVX506: slice(..., 2, 4) applied to a list of size 3 #trace [{s}]"},
        {"a start after the end", equal("eq", list({}), l, 2, 1), {}, ""},
        {"a negative start", equal("neq", list({}), l, -1, 1), {}, ""},
        {"the other operand fails first", equal("eq", list({missing}), l, 0, 5), {}, ""},
        {"the slice fails first", equal("eq", list({missing}), l, 0, 5, true), {}, ""},
        {"lists of lists", equal("eq", list({four_five}), nested, 1, 2), {}, "value true"},
        {"a mutation site on the slice", equal("eq", list({one}), l, 1, 2), sited_at("s"), "value true"},
    };
    expect_same_on_both_paths(cases, kEqualitiesWithASliceGiveWhatTheBuiltSliceGives);
}

// `concat(slice(...), slice(...))` built as one list (switch `slice_views`): the same list and
// errors, in the same order, as the two slices joined.
const Covers kJoinedSlicesGiveWhatTheOperatorsGive{"JoinedSlicesGiveWhatTheOperatorsGive", {Path::slice_views}};
// The usual shape is a list with one element removed: l from 0 to 1 joined with l from 2 to its
// length leaves 3, "a". Building the result in one go must keep each bound's evaluation and check
// in the order the separate operators have.
TEST(FastPathsEquivalence, JoinedSlicesGiveWhatTheOperatorsGive) {
    using Pick = B::Body;
    // concat(slice(a, from, to), slice(b, from2, to2)), the slices marked "s1" and "s2".
    auto joined = [](Pick a, Pick from, Pick to, Pick b, Pick from2, Pick to2) {
        // The builder is called `b_` because `b` already names the second list.
        return [=](B& b_, Spec& s) {
            // The two slices carry different ids so that an error's trace, or a site set on one of
            // them, tells them apart.
            ir::TavixEx head = s.mark("s1", b_.app("slice", {a(b_), from(b_), to(b_)}));
            ir::TavixEx tail = s.mark("s2", b_.app("slice", {b(b_), from2(b_), to2(b_)}));
            return b_.app("concat", {std::move(head), std::move(tail)});
        };
    };
    auto at = [](std::int64_t i) -> Pick { return [=](B& b) { return b.integer(i); }; };
    const Pick l = [](B& b) { return b.name("l"); };
    const Pick nested = [](B& b) { return b.name("nested"); };
    // This bound is computed when the expression runs and gives 3, so the cases cover ends that
    // are not literals.
    const Pick length = [](B& b) { return b.app("length", {b.name("l")}); };
    const Pick missing = [](B& b) { return b.app("get", {b.name("m"), b.integer(7)}); };
    // The two slices taken from this list ask for 5 and 34 elements, leaving out index 5, so the
    // joined list is far longer than those made from l.
    const Pick long_list = [](B& b) { return b.app("range", {b.integer(0), b.integer(40)}); };
    // In "the first beyond the end" the first slice overruns l, 4 against a length of 3, and the
    // second has a bound that reads the missing key 7. Both halves would fail, which makes the
    // case sensitive to the first slice being checked before the second one's bounds are
    // evaluated.
    const std::vector<Case> cases = {
        {"the middle taken out", joined(l, at(0), at(1), l, at(2), length), {}, "value List(3, \"a\")"},
        {"the first taken out", joined(l, at(0), at(0), l, at(1), length), {}, ""},
        {"the last taken out", joined(l, at(0), at(2), l, at(3), length), {}, ""},
        {"the whole list and nothing", joined(l, at(0), length, l, at(3), length), {}, ""},
        {"parts of two lists", joined(l, at(1), at(3), nested, at(0), at(2)), {}, ""},
        {"a long list", joined(long_list, at(0), at(5), long_list, at(6), at(40)), {}, ""},
        {"the first beyond the end", joined(l, at(0), at(4), l, at(0), missing), {}, ""},
        {"the second reversed", joined(l, at(0), at(1), l, at(2), at(1)), {}, ""},
        {"a bound that fails", joined(l, at(0), at(1), l, missing, length), {}, ""},
        {"a site on the second slice", joined(l, at(0), at(1), l, at(2), length), sited_at("s2"), ""},
    };
    expect_same_on_both_paths(cases, kJoinedSlicesGiveWhatTheOperatorsGive);
}

// The order of a walk shows in which error is met first and in the order of debug output, so a
// quantifier that walks an interval without building its set still has to follow the order that
// set would have.
const Covers kAQuantifierVisitsTheRangeInTheOrderOfItsSet{"AQuantifierVisitsTheRangeInTheOrderOfItsSet",
                                                          {Path::small_domains}};
TEST(FastPathsEquivalence, AQuantifierVisitsTheRangeInTheOrderOfItsSet) {
    // k <= 100 holds for all of 0 to 40, so the forall never stops early and each element leaves a
    // message.
    Spec spec([](B& b, Spec&) {
        return b.app("forall",
                     {b.app("to", {b.integer(0), b.integer(40)}), b.lambda({"k"}, [](B& b) {
                          // The debug call stands as an operand of the comparison, so each visit
                          // records k and then passes it on to be compared.
                          return b.app("ilte", {b.app("tv::debug", {b.str("k"), b.name("k")}), b.integer(100)});
                      })});
    });
    // The expected order is read from the set the interval turns into, not written down as 0, 1, 2
    // and so on, so the test follows the set's iteration order whatever that is.
    const runtime::Outcome<runtime::ValueSet> range = Value::interval(0, 40).as_set();
    std::vector<Value> want(range->begin(), range->end());
    // Both ends count, hence 41. Without this check a short `want` could go unnoticed until the
    // comparison further down, or match a walk that was equally short.
    ASSERT_EQ(want.size(), 41u);
    for (FastPaths paths : {kGeneral, kFast}) {
        ScopedFastPaths scope(paths);
        // The switches are in force before anything is compiled, and a new Compiled for each
        // setting keeps the first pass's messages out of the second.
        Compiled c(spec.b);
        c.env.verbosity = 3;
        CompiledExpr f = c.compile(spec.root);
        EXPECT_EQ(result_text(call(f, c.env)), "value true");
        std::vector<Value> visited;
        for (const runtime::DebugMessage& m : c.env.pending_diagnostics) visited.push_back(m.value);
        // Comparing whole vectors checks order and count together, so a skipped or repeated
        // element fails as well as a misplaced one.
        EXPECT_EQ(visited, want) << "fused " << paths.fused;
    }
}

namespace row_walks {

using namespace flat_rows;

// A case of a count over a range of a flat row's slots.
struct CountRow {
    const char* name;
    // Both ends are included: 5 and 5 ask for one key, while 3 and 1 make an empty range.
    std::int64_t low, high;
    const char* var; // "m" and "t" read by `get`, "l" by `nth`
    const char* op;
    bool text;                   // the literal a text ("b"), else the integer 0
    const char* m2;              // m[2] := this text before the count, or null
    const char* fresh = nullptr; // t[5] := a text of these bytes in a cell of its own
};

// The count of the row's range, or its error with its `#trace` ids, with the fast paths or without.
std::string count_answer(const CountRow& row, bool fast) {
    // The guard object lives until the function returns, so the setting covers both the step that
    // prepares the rows and the count itself. Only `fused` is named, and the other switches take
    // their defaults.
    const runtime::ScopedFastPaths paths(runtime::FastPaths{.fused = fast});
    FlatSpec spec;
    B& b = spec.b;
    const auto guard = [&row](B& b) {
        // Wrapping the name in a string_view compares its characters. Two const char pointers
        // would compare addresses.
        TavixEx read = b.app(std::string_view(row.var) == "l" ? "nth" : "get", {b.name(row.var), b.name("q")});
        return b.app(row.op, {std::move(read), row.text ? b.str("b") : b.integer(0)});
    };
    const auto count = [&](B& b) {
        return b.app("size", {b.app("filter",
                                    {b.app("to", {b.integer(row.low), b.integer(row.high)}), b.lambda({"q"}, guard)})});
    };
    const TavixEx e = count(b);
    // Exactly one preparation is used: a row with an m2 text writes it to m[2], and the others
    // take the plain step.
    const TavixEx prepare =
        row.m2 == nullptr ? spec.set_m1_and_l1() : spec.update("m", "set", b.integer(2), b.str(row.m2));
    // The tree is made even when row.fresh is null, but its address is handed to the step only
    // when there is a text to store.
    const TavixEx fresh = fresh_text(spec, row.fresh);
    FlatRun run(b, true);
    // The step comes before the count because the count has to read the state the step leaves
    // behind.
    step_to_flat_rows(run, spec, prepare, row.fresh != nullptr ? &fresh : nullptr);
    const EvalResult r = run.run(e);
    std::string out = error_text(r);
    // The trace is added to failures so that two runs with the same message but different ids do
    // not pass as equal.
    if (!r) out += fmt::format(" trace [{}]", fmt::join(r.error().trace(), ", "));
    return out;
}

// `size(filter(range, q => guard))` whose guard reads a flat row's slot at `q`: the count, or
// the error with its `#trace` ids, is the same where the fused count walks the range (switch
// `fused`) as where the filter is built and measured.
const Covers kCountsOverFlatRowSlotsGiveWhatTheWalkGives{"CountsOverFlatRowSlotsGiveWhatTheWalkGives", {Path::fused}};
TEST(FastPathsEquivalence, CountsOverFlatRowSlotsGiveWhatTheWalkGives) {
    // The rows with a fresh text fix what equality means: t[5] holding "b" in a cell of its own
    // must still equal the literal "b", so comparing cells alone is not enough. The rows that
    // write a text to m[2] mix kinds within one map, so a guard meets slots of a kind other than
    // its literal's.
    const std::vector<CountRow> rows = {
        {"a map's slots equal to an integer", 0, 3, "m", "eq", false, nullptr},
        {"a map's slots that differ from an integer", 0, 3, "m", "neq", false, nullptr},
        {"a list's slots below an integer", 0, 2, "l", "ilt", false, nullptr},
        {"a range past the map's keys", 0, 5, "m", "eq", false, nullptr},
        {"a range past the list's end", 1, 3, "l", "ilt", false, nullptr},
        {"an empty range", 3, 1, "m", "eq", false, nullptr},
        {"a text map's one key", 5, 5, "t", "eq", true, nullptr},
        {"a text map's one key, differs", -2, -2, "t", "neq", true, nullptr},
        {"a text map over keys with gaps", -2, 6, "t", "eq", true, nullptr},
        {"a text of the literal's bytes in another cell", 5, 5, "t", "eq", true, nullptr, "b"},
        {"a text of another hash in another cell", 5, 5, "t", "neq", true, nullptr, "x"},
        {"a map holding a text and integers, against the text", 0, 3, "m", "eq", true, "b"},
        {"a map holding a text and integers, against an integer", 0, 3, "m", "eq", false, "b"},
        {"a map holding another text, differs", 0, 3, "m", "neq", true, "c"},
    };
    for (const CountRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The answer without the fused count serves as the expected value, so a row needs no
        // written result.
        const std::string general = count_answer(row, false);
        EXPECT_EQ(count_answer(row, true), general);
    }
}

// A fold to the largest or the smallest of a flat row's slots, `ite(cmp(x[e], acc), x[e], acc)`
// and its other spellings, folded from the row's words: the value, or the error with its
// `#trace` ids, and, where step metadata is collected, the branches recorded are the same as
// where the fold calls the operator with its lambda (switch `folds`). The walk leaves the
// words where an element has no slot or a slot or the accumulator is no inline integer, and the
// body answers from there on.
const Covers kFoldsOverFlatRowSlotsGiveWhatTheBodyGives{"FoldsOverFlatRowSlotsGiveWhatTheBodyGives", {Path::folds}};
TEST(FastPathsEquivalence, FoldsOverFlatRowSlotsGiveWhatTheBodyGives) {
    // acc_first and then_slot together with cmp give the spellings. `igt`, false, true is ite(slot
    // > a, slot, a), a largest. `ilte`, true, false is ite(a <= slot, a, slot), a smallest.
    // Changing just one of the two flags turns a largest into a smallest or the reverse.
    struct Row {
        const char* name;
        const char* var; // "m" read by `get`, "l" by `nth`
        const char* cmp;
        bool acc_first; // the accumulator is the comparison's left operand
        bool then_slot; // the then branch is the slot
        std::int64_t init;
        B::Body set;
        // An optional is used because any integer, 0 included, could be the value to write, so no
        // number can stand for "leave m as it is".
        std::optional<std::int64_t> m2 = std::nullopt; // m[2] := this integer before the fold
        const char* m2_text = nullptr;                 // m[2] := this text before the fold
    };
    const auto range = [](std::int64_t low, std::int64_t high) {
        return [=](B& b) { return b.app("to", {b.integer(low), b.integer(high)}); };
    };
    // The starts are chosen so that the slots matter: 100 and -5 give way to ordinary slots, while
    // the start 4 over an empty range must come back untouched. The slots of 1 << 62 and its
    // negative are the extremes of their rows, so a walk that skipped a slot it could not read
    // from the words would give a different value.
    const std::vector<Row> rows = {
        {"the largest of a map's slots", "m", "igt", false, true, 0, range(0, 3)},
        {"the smallest, the branches the other way round", "m", "igte", false, false, 100, range(0, 3)},
        {"the largest, the accumulator on the left", "m", "ilt", true, true, -5, range(0, 3)},
        {"the smallest at most, the accumulator on the left", "m", "ilte", true, false, 3, range(0, 3)},
        {"a list's slots", "l", "igt", false, true, 0, range(0, 2)},
        {"a range past the map's keys", "m", "igt", false, true, 0, range(0, 5)},
        {"a range past the list's end", "l", "igt", false, true, 0, range(1, 3)},
        {"a range before the map's keys", "m", "igt", false, true, 0, range(-1, 2)},
        {"an empty range", "m", "igt", false, true, 4, range(3, 1)},
        {"a set's elements in its order", "m", "igt", false, true, 0,
         [](B& b) {
             return b.app("Set", {b.integer(3), b.integer(1), b.integer(0)});
         }},
        {"a set with an element of another kind", "m", "igt", false, true, 0,
         [](B& b) {
             // The key "a" has a different kind from the map's integer keys, so the walk cannot
             // treat each element as a slot number.
             return b.app("Set", {b.integer(1), b.str("a")});
         }},
        {"an accumulator beyond the inline integers", "m", "igt", false, true, std::int64_t{1} << 62, range(0, 3)},
        {"a slot beyond the inline integers", "m", "igt", false, true, 0, range(0, 3), std::int64_t{1} << 62},
        {"a slot beyond the inline integers, the smallest", "m", "ilt", true, false, 9, range(0, 3),
         -(std::int64_t{1} << 62)},
        {"a slot holding a text", "m", "igt", false, true, 0, range(0, 3), std::nullopt, "b"},
    };
    // Everything that may differ between the two paths goes into one string: the value, the error
    // with its trace or the panic, and then the branch ids. A plain string comparison then covers
    // them together.
    const auto folded = [](const Row& row, bool fast, bool metadata) {
        const runtime::ScopedFastPaths paths(runtime::FastPaths{.folds = fast});
        FlatSpec spec;
        B& b = spec.b;
        // Each call builds a new read, so the slot in the condition and the slot in the branch are
        // separate trees, as they would be in a written spec.
        const auto slot = [&row](B& b) {
            return b.app(std::string_view(row.var) == "l" ? "nth" : "get", {b.name(row.var), b.name("k")});
        };
        const auto acc = [](B& b) { return b.name("a"); };
        const TavixEx e = b.app(
            "fold",
            {row.set(b), b.integer(row.init), b.lambda({"a", "k"}, [&](B& b) {
                 // For `ilt` with the accumulator on the left and the slot as the then branch, a
                 // start of -5 against a slot s gives ite(-5 < s, s, -5), which keeps the larger.
                 TavixEx cond = row.acc_first ? b.app(row.cmp, {acc(b), slot(b)}) : b.app(row.cmp, {slot(b), acc(b)});
                 return b.app("ite",
                              {std::move(cond), row.then_slot ? slot(b) : acc(b), row.then_slot ? acc(b) : slot(b)});
             })});
        // m2 is looked at first, so a row that set both would write the integer. No row does.
        const TavixEx prepare = row.m2                   ? spec.update("m", "set", b.integer(2), b.integer(*row.m2))
                                : row.m2_text != nullptr ? spec.update("m", "set", b.integer(2), b.str(row.m2_text))
                                                         : spec.set_m1_and_l1();
        FlatRun run(b, true);
        step_to_flat_rows(run, spec, prepare, nullptr);
        // Metadata is switched on or off after the preparing step, so the flag under test governs
        // the fold alone.
        run.storage->store_metadata = metadata;
        // Any branch ids left by the preparing step are dropped here, so the list printed at the
        // end belongs to the fold.
        run.storage->branch_ids.clear();
        std::string out;
        // A panic arrives as an exception. Turning it into text lets the two paths be compared on
        // it like any other outcome, where letting it escape would end the test at the first such
        // row.
        try {
            const EvalResult r = run.run(e);
            out = error_text(r);
            if (!r) out += fmt::format(" trace [{}]", fmt::join(r.error().trace(), ", "));
        } catch (const std::exception& x) {
            // An integer order of a text is the operator's panic.
            out = fmt::format("panic {}", x.what());
        }
        // The branches are added after the try block, so those recorded before an error or a panic
        // are compared too.
        return out + fmt::format(" branches [{}]", fmt::join(run.storage->branch_ids, ", "));
    };
    // Each row runs with and without metadata, because the fold has to record the same branches
    // when they are collected and give the same result when they are not.
    for (const Row& row : rows)
        for (const bool metadata : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", row.name, metadata ? ", with step metadata" : ""));
            const std::string general = folded(row, false, metadata);
            EXPECT_EQ(folded(row, true, metadata), general);
        }
}

} // namespace row_walks

} // namespace
} // namespace tavix::engine::evaluator::actions_test::fast_paths
