/*
 * Runs the set operators by name and compares each outcome with an expected value, an error code
 * with its message, or a panic text. Most tests hand check_all a table whose rows hold an operator
 * name, its operands and the expected outcome. Lambda operands are built with lambda1 and lambda2,
 * and one shared call counter shows whether a lambda ran. Where a result depends on iteration
 * order, the expected value is read from the set itself, so no test fixes an order.
 */
#include "eager_support.hpp"

namespace tavix::engine::evaluator::test::sets_test {
namespace {

class EagerSets : public EagerTest {};

// Both ends are included: to(1, 1) has one element and to(-5, 5) has 11.
Value to(std::int64_t a, std::int64_t b) {
    return Value::interval(a, b);
}

// Returns EvalResult so that it can be passed to lambda1 as it stands. The addition has no
// overflow check, so use it on small integers.
[[nodiscard]] EvalResult plus_one(const Value& v) {
    return I(v.int_value() + 1);
}

TEST_F(EagerSets, ConstructionMembershipAndCounting) {
    // Each factor fits a signed 64-bit integer, but the product 2^32 * 2^31 = 2^63 =
    // 9223372036854775808 is one more than the largest such value. The cross product row below
    // needs exactly that size.
    const std::int64_t p32 = std::int64_t{1} << 32;
    const std::int64_t p31 = std::int64_t{1} << 31;
    // Note the operand order: "in" takes the element first, "contains" takes the set first. When
    // two operands would fail, as in Set(Int, Nat), the error of the first is expected. A reversed
    // range such as 3 to 1 is the empty set, not an error. The powerset row over 1..62 has size
    // 2^62, which still fits; one more element would give 2^63.
    check_all({
        {"Set", {I(1), I(2), I(1)}, gives(set({I(1), I(2)}))},
        {"Set", {}, gives(set({}))},
        {"Set", {I(1), Nat()}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"Set", {Int(), Nat()}, fails("TVX501", "Infinite set Int is non-enumerable")},
        {"Set", {to(1, 3)}, gives(set({to(1, 3)}))}, // lazy elements are stored as they are
        {"in", {I(5), to(1, 1000000000)}, gives(B(true))},
        {"in", {I(0), to(1, 1000000000)}, gives(B(false))},
        {"in", {I(-1), Nat()}, gives(B(false))},
        {"in", {I(5), I(3)}, panics("contains not implemented for Int(3)")},
        {"contains", {set({I(1), I(2)}), I(2)}, gives(B(true))},
        {"contains", {Value::power_set(set({I(1), I(2)})), set({I(2)})}, gives(B(true))},
        {"contains", {Value::power_set(Nat()), set({I(2)})}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"subseteq", {to(2, 3), to(1, 5)}, gives(B(true))},
        {"subseteq", {set({I(1), I(9)}), to(1, 5)}, gives(B(false))},
        {"subseteq", {set({I(1)}), Nat()}, gives(B(true))},
        {"to", {I(3), I(1)}, gives(set({}))},
        {"to", {I(1), I(1)}, gives(to(1, 1))},
        {"to", {I(kMin), I(kMax)}, gives(to(kMin, kMax))},
        {"size", {set({})}, gives(I(0))},
        {"size", {to(-5, 5)}, gives(I(11))},
        {"size", {Value::power_set(to(1, 62))}, gives(I(std::int64_t{1} << 62))},
        {"size",
         {Value::cross_product({to(1, p32), to(1, p31)})},
         fails("TVX601",
               "Integer overflow in type conversion: size 9223372036854775808 exceeds the maximum supported integer")},
        {"size", {Nat()}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"size", {lst({I(1), I(2)})}, gives(I(2))},
        {"isFinite", {Int()}, gives(B(true))},
        {"isFinite", {Nat()}, gives(B(true))},
        {"isFinite", {}, gives(B(true))},
        {"powerset", {I(4)}, gives(Value::power_set(I(4)))}, // operands are not examined
        {"permutations", {set({I(1)})}, gives(Value::permutations(set({I(1)})))},
        {"tuples", {}, gives(Value::cross_product({}))},
        {"tuples", {set({I(1)}), to(1, 2)}, gives(Value::cross_product({set({I(1)}), to(1, 2)}))},
        {"setOfMaps", {I(1), S("x")}, gives(Value::map_set(I(1), S("x")))},
        {"allLists", {set({I(1)})}, fails("TVX501", "Runtime does not support allLists. Use `allListsUpTo` instead")},
    });
}

TEST_F(EagerSets, UnionIntersectionAndDifferenceEnumerateBothInOrder) {
    // The left operand is enumerated first: intersect(Int, Nat) reports Int, and intersect(Int, 3)
    // reports Int before the non-set operand can panic. The map set from 1..70 to 1..2 has 2^70
    // members, so it must fail with an overflow error even though the other operand is empty.
    check_all({
        {"union", {set({I(1), I(2)}), to(2, 4)}, gives(set({I(1), I(2), I(3), I(4)}))},
        {"union", {set({}), set({I(7)})}, gives(set({I(7)}))},
        {"union", {Nat(), set({I(1)})}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"union", {set({I(1)}), Int()}, fails("TVX501", "Infinite set Int is non-enumerable")},
        {"intersect", {to(1, 5), set({I(4), I(5), I(6)})}, gives(set({I(4), I(5)}))},
        {"intersect", {Int(), Nat()}, fails("TVX501", "Infinite set Int is non-enumerable")},
        {"intersect", {Int(), I(3)}, fails("TVX501", "Infinite set Int is non-enumerable")},
        {"exclude", {to(1, 5), set({I(2), I(9)})}, gives(set({I(1), I(3), I(4), I(5)}))},
        {"exclude", {set({I(1)}), Nat()}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"union", {I(1), set({})}, panics("Expected set")},
        {"union",
         {Value::map_set(to(1, 70), to(1, 2)), set({})},
         fails("TVX601", "Integer overflow in set enumeration: map set exceeds the maximum supported size")},
    });
}

TEST_F(EagerSets, ExclusionLeavesItsArgumentAsItWas) {
    // One value is used for both calls. If exclude removed 2 in place, the union would give {1, 3,
    // 4} and the last comparison would fail too.
    const Value a = set({I(1), I(2), I(3)});
    check({"exclude", {a, set({I(2)})}, gives(set({I(1), I(3)}))});
    check({"union", {a, set({I(4)})}, gives(set({I(1), I(2), I(3), I(4)}))});
    EXPECT_TRUE(a == set({I(1), I(2), I(3)}));
}

// An element that cannot be enumerated counts as empty; only the argument's own enumeration
// error is reported.
TEST_F(EagerSets, FlattenDropsTheErrorsOfItsElements) {
    // In the second row 2 occurs in both {1, 2} and 2..3 and is kept once, while the empty element
    // adds nothing.
    check_all({
        {"flatten", {set({set({I(1)}), Nat()})}, gives(set({I(1)}))},
        {"flatten", {set({set({I(1), I(2)}), to(2, 3), set({})})}, gives(set({I(1), I(2), I(3)}))},
        {"flatten", {Nat()}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"flatten", {set({})}, gives(set({}))},
    });
}

// The digits of a set of small integers in the set's order, as one number.
std::int64_t fold_digits(const Value& set) {
    // For the order 1, 2, 3 the value goes 0, 1, 12, 123; for 3, 1, 2 it ends at 312. Elements
    // must be single digits from 0 to 9, or their places run together and different orders may
    // give the same number.
    std::int64_t n = 0;
    // Held in a named variable so that the elements live as long as the loop. It is dereferenced
    // directly, so the argument must be enumerable.
    const runtime::Outcome<runtime::ValueSet> elements = set.as_set();
    for (const Value& e : *elements) n = n * 10 + e.int_value();
    return n;
}

TEST_F(EagerSets, LambdaOperators) {
    auto calls = std::make_shared<LambdaCalls>();
    // Counts its calls in the shared counter, which the check after the table relies on.
    const Value add = lambda2(
        [](const Value& acc, const Value& e) -> EvalResult { return I(acc.int_value() + e.int_value()); }, calls);
    // Compares with 0 and not with 1 because the remainder of a negative odd integer is -1.
    const Value odd = lambda1([](const Value& e) -> EvalResult { return B(e.int_value() % 2 != 0); });
    const Value constant = lambda1([](const Value&) -> EvalResult { return S("k"); });
    // Fails on each call, so mapping it over the empty set can only succeed if it is not called.
    const Value boom = lambda1([](const Value&) -> EvalResult { return tvx("TVX503", "Division by zero"); });
    // An integer 1 must not pass for true, so exists and filter have to panic on it.
    const Value not_bool = lambda1([](const Value&) -> EvalResult { return I(1); });
    // The first row adds 100 + 1 + 2 + 3 + 4 = 110. Folding with odd, which has one parameter,
    // panics when the second argument is bound at index 1. Over the empty set exists is false and
    // forall is true. Mapping a constant over three elements leaves one, since equal results
    // collapse.
    check_all({
        {"fold", {to(1, 4), I(100), add}, gives(I(110))},
        {"fold", {set({}), S("init"), add}, gives(S("init"))},
        {"fold", {set({}), I(0), I(1)}, panics("Expected lambda")},
        {"fold", {Nat(), I(0), add}, fails("TVX501", "Infinite set Nat is non-enumerable")},
        {"fold", {Nat(), I(0), I(1)}, panics("Expected lambda")}, // the lambda is read first
        // The accumulator goes to the first parameter, the element to the second.
        {"fold",
         {to(1, 3), I(0), lambda2([](const Value& acc, const Value& e) -> EvalResult {
              // Addition cannot show swapped arguments, but this can: in the order 1, 2, 3 the
              // right roles give 1, 12, 123, while swapped ones would give 10, 30, 60.
              return I(acc.int_value() * 10 + e.int_value());
          })},
         gives(I(fold_digits(to(1, 3))))},
        {"fold", {to(1, 2), I(0), odd}, panics("index out of bounds: the len is 1 but the index is 1")},
        {"exists", {set({}), odd}, gives(B(false))},
        {"exists", {to(2, 2), odd}, gives(B(false))},
        {"exists", {to(1, 4), odd}, gives(B(true))},
        {"forall", {set({}), odd}, gives(B(true))},
        {"forall", {set({I(1), I(3)}), odd}, gives(B(true))},
        {"forall", {to(1, 2), odd}, gives(B(false))},
        {"exists", {to(1, 2), not_bool}, panics("Expected boolean")},
        {"filter", {to(1, 2), not_bool}, panics("Expected boolean")},
        {"map", {to(1, 3), constant}, gives(set({S("k")}))},
        {"map", {set({I(1), I(2)}), lambda1(plus_one)}, gives(set({I(2), I(3)}))},
        {"map", {set({I(1)}), boom}, fails("TVX503", "Division by zero")},
        {"map", {set({}), boom}, gives(set({}))},
        {"filter", {to(1, 5), odd}, gives(set({I(1), I(3), I(5)}))},
        {"filter", {to(1, 5), boom}, fails("TVX503", "Division by zero")},
        {"forall", {set({I(1)}), I(0)}, panics("Expected lambda")},
    });
    // The table above has already called add, so the counter starts again from zero before the
    // empty fold.
    calls->count = 0;
    check({"fold", {set({}), I(0), add}, gives(I(0))});
    EXPECT_EQ(calls->count, 0);
}

// exists and forall stop at the first deciding element of the set's own order; a failing
// predicate matters only when reached before it.
TEST_F(EagerSets, ExistsAndForallStopAtTheDecidingElement) {
    const Value s = set({I(10), I(20)});
    // Read from the set's own iteration, so the test holds whichever of 10 and 20 comes first.
    const Value first = *s.elements().begin();
    // Answers for the first element and fails for the other, so a boolean result proves that the
    // second element was not visited. The captures are copies, as the lambda outlives this call.
    auto decides_first = [first](bool answer) {
        return lambda1([first, answer](const Value& e) -> EvalResult {
            if (e == first) return B(answer);
            return tvx("TVX508", "Assertion failed");
        });
    };
    check({"exists", {s, decides_first(true)}, gives(B(true))});
    check({"forall", {s, decides_first(false)}, gives(B(false))});
    // Here the first answer does not decide: exists goes on after false and forall after true, so
    // both reach the failing element.
    check({"exists", {s, decides_first(false)}, fails("TVX508", "Assertion failed")});
    check({"forall", {s, decides_first(true)}, fails("TVX508", "Assertion failed")});
}

TEST_F(EagerSets, FoldVisitsTheSetOrder) {
    const Value s = set({I(1), I(2), I(3), I(4)});
    // Appends each visited element to a copy of the accumulator's items, so starting from an empty
    // list the result records the visiting order.
    const Value as_list = lambda2([](const Value& acc, const Value& e) -> EvalResult {
        runtime::ValueVector items = acc.items();
        items.push_back(e);
        return Value::list(std::move(items));
    });
    std::vector<Value> order(s.elements().begin(), s.elements().end());
    check({"fold", {s, lst({}), as_list}, gives(lst(order))});
}

TEST_F(EagerSets, GetOnlyElementAndAllListsUpTo) {
    // Lists of length 0, 1 and 2 over two elements number 1 + 2 + 4 = 7. A negative limit acts
    // like 0, and an empty set gives just the empty list whatever the limit.
    check_all({
        {"getOnlyElement", {set({S("x")})}, gives(S("x"))},
        {"getOnlyElement", {to(4, 4)}, gives(I(4))},
        {"getOnlyElement",
         {set({})},
         fails("TVX505",
               "Called 'getOnlyElement' on a set with 0 elements.Make sure the set has exactly one element.")},
        {"getOnlyElement",
         {set({I(1), I(2)})},
         fails("TVX505",
               "Called 'getOnlyElement' on a set with 2 elements.Make sure the set has exactly one element.")},
        {"getOnlyElement", {Int()}, fails("TVX501", "Infinite set Int is non-enumerable")},
        {"allListsUpTo",
         {set({I(1), I(2)}), I(2)},
         gives(set({lst({}), lst({I(1)}), lst({I(2)}), lst({I(1), I(1)}), lst({I(1), I(2)}), lst({I(2), I(1)}),
                    lst({I(2), I(2)})}))},
        {"allListsUpTo", {set({I(1), I(2)}), I(0)}, gives(set({lst({})}))},
        {"allListsUpTo", {set({I(1), I(2)}), I(-1)}, gives(set({lst({})}))},
        {"allListsUpTo", {set({}), I(3)}, gives(set({lst({})}))},
        {"allListsUpTo", {Nat(), I(1)}, fails("TVX501", "Infinite set Nat is non-enumerable")},
    });
    auto r = call("allListsUpTo", {to(1, 3), I(3)});
    ASSERT_TRUE(r.has_value());
    // One term for each length from 0 to 3 over three elements, 40 lists in all.
    EXPECT_EQ(r->elements().size(), 1u + 3 + 9 + 27);
}

} // namespace
} // namespace tavix::engine::evaluator::test::sets_test
