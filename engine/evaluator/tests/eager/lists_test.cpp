/*
 * Checks the list operators: building, indexing, cutting, joining, folding and selecting. Most
 * outcomes are rows for check(), while laziness, sharing of elements, lambda call counts and
 * unchanged arguments are tested by separate calls. at_index is also called directly, without
 * going through the operator table. Tuples are accepted in many places where a list is expected,
 * and the operators that derive a sequence from one return a list.
 */
#include "eager_support.hpp"

#include "engine/evaluator/builtins/eager_internal.hpp"

namespace tavix::engine::evaluator::test::lists_test {
namespace {

class EagerLists : public EagerTest {};

TEST_F(EagerLists, BuildingIndexingAndCutting) {
    const Value l3 = lst({I(1), I(2), I(3)});
    // `item` counts from 1 and reports errors with the index less one, so item 0 fails as nth(-1)
    // and item 3 as nth(2). For kMin the subtraction must not wrap round to kMax: the message
    // still shows kMin. Ends are exclusive in `slice` and `range`: slice(l3, 1, 3) is [2, 3] and
    // range(-2, 1) is [-2, -1, 0]. A start beyond the end is an error for `slice` but an empty
    // list for `range`.
    check_all({
        {"List", {}, gives(lst({}))},
        {"List", {I(1), S("a")}, gives(lst({I(1), S("a")}))},
        {"Tup", {}, gives(Value::unit())},
        {"Tup", {I(1), I(2)}, gives(tup({I(1), I(2)}))},
        {"item", {tup({I(7), I(8)}), I(1)}, gives(I(7))},
        {"item", {tup({I(7), I(8)}), I(2)}, gives(I(8))},
        {"item", {tup({I(7), I(8)}), I(0)}, fails("TVX510", "Out of bounds, nth(-1)")},
        {"item", {tup({I(7), I(8)}), I(3)}, fails("TVX510", "Out of bounds, nth(2)")},
        {"item", {lst({I(7)}), I(kMin)}, fails("TVX510", "Out of bounds, nth(-9223372036854775808)")},
        {"nth", {lst({I(10), I(20)}), I(1)}, gives(I(20))},
        {"nth", {lst({I(10), I(20)}), I(2)}, fails("TVX510", "Out of bounds, nth(2)")},
        {"nth", {lst({I(10), I(20)}), I(-1)}, fails("TVX510", "Out of bounds, nth(-1)")},
        {"nth", {tup({I(10)}), I(0)}, gives(I(10))},
        {"nth", {set({I(1)}), I(0)}, panics("Expected list, got Set({Int(1)})")},
        {"replaceAt", {lst({I(1)}), I(5), I(0)}, fails("TVX510", "Out of bounds, replaceAt(${index})")},
        {"replaceAt", {lst({I(1)}), I(-1), I(0)}, fails("TVX510", "Out of bounds, replaceAt(${index})")},
        {"replaceAt", {lst({I(1)}), I(0), I(9)}, gives(lst({I(9)}))},
        {"replaceAt", {tup({I(1), I(2)}), I(1), I(9)}, gives(lst({I(1), I(9)}))},
        {"head", {lst({})}, fails("TVX505", "Called 'head' on an empty list")},
        {"head", {tup({I(4), I(5)})}, gives(I(4))},
        {"tail", {lst({})}, fails("TVX505", "Called 'tail' on an empty list")},
        {"tail", {lst({I(1)})}, gives(lst({}))},
        {"tail", {tup({I(1), I(2)})}, gives(lst({I(2)}))},
        {"slice", {l3, I(1), I(1)}, gives(lst({}))},
        {"slice", {l3, I(0), I(3)}, gives(l3)},
        {"slice", {l3, I(1), I(3)}, gives(lst({I(2), I(3)}))},
        {"slice", {tup({I(1), I(2)}), I(0), I(1)}, gives(lst({I(1)}))},
        {"slice", {l3, I(2), I(1)}, fails("TVX506", "slice(..., 2, 1) applied to a list of size 3")},
        {"slice", {l3, I(-1), I(2)}, fails("TVX506", "slice(..., -1, 2) applied to a list of size 3")},
        {"slice", {l3, I(0), I(4)}, fails("TVX506", "slice(..., 0, 4) applied to a list of size 3")},
        {"length", {lst({})}, gives(I(0))},
        {"length", {tup({I(1), I(2)})}, gives(I(2))},
        {"append", {tup({I(1)}), I(2)}, gives(lst({I(1), I(2)}))},
        {"append", {lst({}), S("a")}, gives(lst({S("a")}))},
        {"concat", {tup({I(1)}), lst({I(2), I(3)})}, gives(lst({I(1), I(2), I(3)}))},
        {"concat", {lst({}), lst({})}, gives(lst({}))},
        {"concat", {I(1), I(2)}, panics("Expected list, got Int(1)")},
        {"concat", {lst({}), I(2)}, panics("Expected list, got Int(2)")},
        {"indices", {lst({})}, gives(Value::interval(0, -1))},
        {"indices", {lst({I(7), I(8)})}, gives(Value::interval(0, 1))},
        {"range", {I(3), I(3)}, gives(lst({}))},
        {"range", {I(5), I(2)}, gives(lst({}))},
        {"range", {I(-2), I(1)}, gives(lst({I(-2), I(-1), I(0)}))},
        {"range", {I(kMax - 1), I(kMax)}, gives(lst({I(kMax - 1)}))},
    });
}

TEST_F(EagerLists, IndicesAreLazy) {
    auto none = call("indices", {lst({})});
    ASSERT_TRUE(none.has_value());
    // An empty list gives the interval from 0 to -1, which has no members.
    EXPECT_EQ(*none->cardinality(), 0u);
    auto two = call("indices", {lst({I(7), I(8)})});
    ASSERT_TRUE(two.has_value());
    check({"contains", {*two, I(0)}, gives(B(true))});
    check({"contains", {*two, I(1)}, gives(B(true))});
    // Two elements have the indices 0 and 1, so the length itself is not a member.
    check({"contains", {*two, I(2)}, gives(B(false))});
}

TEST_F(EagerLists, AtIndexSharesTheElement) {
    const Value big = set({I(1), I(2)});
    // Position 0 holds a plain integer, so finding `big` also shows that at_index counts from 0.
    const runtime::ValueVector items = runtime::ValueVector::of({I(0), big});
    auto r = eager::at_index(items, 1);
    ASSERT_TRUE(r.has_value());
    // identical() is used instead of == because an equal copy would satisfy ==; the element has to
    // be the very one stored.
    EXPECT_TRUE(r->identical(big));
    EXPECT_EQ(eager::at_index(items, 2).error().message(), "Out of bounds, nth(2)");
    // The smallest index is a plain out-of-bounds error, like any other negative one.
    EXPECT_EQ(eager::at_index(items, kMin).error().code(), "TVX510");
}

TEST_F(EagerLists, FoldsAndSelect) {
    const Value l3 = lst({I(1), I(2), I(3)});
    // The result depends on which argument is the accumulator. If foldr passed it first, the row
    // below would give ((0 - 3) - 2) - 1 = -6 instead of 2.
    const Value minus =
        lambda2([](const Value& a, const Value& b) -> EvalResult { return I(a.int_value() - b.int_value()); });
    // Compared with zero, not with 1, since the remainder of a negative odd number is -1.
    const Value odd = lambda1([](const Value& e) -> EvalResult { return B(e.int_value() % 2 != 0); });
    // Returns a string, so `select` has to notice that the answer of its predicate is not a
    // boolean.
    const Value not_bool = lambda1([](const Value&) -> EvalResult { return S("yes"); });
    auto calls = std::make_shared<LambdaCalls>();
    const Value boom_on_2 = lambda1(
        [](const Value& e) -> EvalResult {
            if (e.int_value() == 2) return tvx("TVX503", "Division by zero");
            return B(true);
        },
        calls);
    // The rows with an empty list and an integer for the lambda panic although there is no element
    // to call it on: the lambda's kind is checked before the walk starts. An empty list with a
    // proper lambda returns the initial value untouched, whatever its kind.
    check_all({
        // (acc, e) -> acc - e from the first element: ((0 - 1) - 2) - 3
        {"foldl", {l3, I(0), minus}, gives(I(-6))},
        // (e, acc) -> e - acc from the last element: 1 - (2 - (3 - 0))
        {"foldr", {l3, I(0), minus}, gives(I(2))},
        {"foldl", {lst({}), S("init"), minus}, gives(S("init"))},
        {"foldr", {tup({}), S("init"), minus}, gives(S("init"))},
        {"foldl", {lst({}), I(0), I(1)}, panics("Expected lambda")},
        {"foldr", {lst({}), I(0), I(1)}, panics("Expected lambda")},
        {"foldl", {I(5), I(0), I(1)}, panics("Expected lambda")}, // the lambda is read first
        {"select", {l3, odd}, gives(lst({I(1), I(3)}))},
        {"select", {tup({I(1), I(2), I(5)}), odd}, gives(lst({I(1), I(5)}))},
        {"select", {l3, not_bool}, panics("Expected boolean")},
        {"select", {lst({}), I(0)}, panics("Expected lambda")},
    });
    check({"select", {l3, boom_on_2}, fails("TVX503", "Division by zero")});
    // Element 1 passes and element 2 fails, which makes two calls; element 3 must not be visited.
    EXPECT_EQ(calls->count, 2); // stops at the first error
}

// `l` stays in use here during the calls, so an operator that changed its argument's storage in
// place would show up in the last comparison.
TEST_F(EagerLists, DerivedListsLeaveTheirArgumentAsItWas) {
    std::vector<Value> items;
    for (int i = 0; i < 100; ++i) items.push_back(I(i));
    const Value l = lst(items);
    ASSERT_TRUE(call("replaceAt", {l, I(50), S("x")}).has_value());
    ASSERT_TRUE(call("append", {l, S("x")}).has_value());
    // Both arguments are the same list, so adding to the first in place would change the second
    // while it is read.
    ASSERT_TRUE(call("concat", {l, l}).has_value());
    // Compared with a list built anew from `items`, which the operators never received.
    EXPECT_TRUE(l == lst(items));
}

} // namespace
} // namespace tavix::engine::evaluator::test::lists_test
