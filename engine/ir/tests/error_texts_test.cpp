// Every text of the error vocabulary, as peers and reports read it: one row per text (and per
// form of a text that changes with its arguments), its code in brackets.
#include "engine/ir/definition_errors.hpp"
#include "engine/ir/operator_errors.hpp"
#include "engine/ir/run_errors.hpp"
#include "engine/ir/value_errors.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace tavix::engine::ir {
namespace {

// Each row calls one factory with sample arguments and compares text(), which joins code and
// message as "[code] message", so a changed code fails here as surely as a changed word. The
// comparison is exact, down to spaces and punctuation. A text with a fallback needs one row for
// each form: worker_panic appears once with a panic's text and once with nullopt, which gives
// "Unknown panic in thread". A new factory needs its own row, since nothing here finds the
// factories by itself.
TEST(ErrorTexts, EveryTextAsPeersReadIt) {
    // The pairs own their errors, while the expected texts are views of string literals, which
    // live as long as the program. The smallest 64-bit integer is written as -9223372036854775807
    // - 1, because the minus sign is not part of a C++ literal and 9223372036854775808 alone does
    // not fit a signed 64-bit type. overflow_negation puts its own minus before the operand, so
    // for that value the text shows two: --9223372036854775808.
    const std::pair<TavixError, std::string_view> cases[] = {
        {errors::uninitialized_const("N"), "[TVX500] Uninitialized const N. Use: import <moduleName>(N=<value>).*"},
        {errors::param_not_set("p"), "[TVX500] Param p not set"},
        {errors::worker_panic("index out of range"), "[TVX500] index out of range"},
        {errors::worker_panic(std::nullopt), "[TVX500] Unknown panic in thread"},
        {errors::test_not_boolean(), "[TVX500] Expected boolean"},
        {errors::infinite_int(), "[TVX501] Infinite set Int is non-enumerable"},
        {errors::infinite_nat(), "[TVX501] Infinite set Nat is non-enumerable"},
        {errors::all_lists_unsupported(), "[TVX501] Runtime does not support allLists. Use `allListsUpTo` instead"},
        {errors::builtin_unsupported(), "[TVX501] Runtime does not support this built-in operator"},
        {errors::variable_not_set("x"), "[TVX502] Variable x not set"},
        {errors::division_by_zero(), "[TVX503] Division by zero"},
        {errors::zero_to_the_zero(), "[TVX503] 0^0 is undefined"},
        {errors::negative_exponent(), "[TVX503] i^j is undefined for j < 0"},
        {errors::head_of_empty_list(), "[TVX505] Called 'head' on an empty list"},
        {errors::tail_of_empty_list(), "[TVX505] Called 'tail' on an empty list"},
        {errors::not_one_element(2),
         "[TVX505] Called 'getOnlyElement' on a set with 2 elements.Make sure the set has exactly one element."},
        {errors::no_variant_match("Some"), "[TVX505] No match for variant Some"},
        {errors::slice_out_of_range(-1, 4, 3), "[TVX506] slice(..., -1, 4) applied to a list of size 3"},
        {errors::get_missing_key("3", "Set(1, 2)"),
         "[TVX507] Called 'get' with a non-existing key. Key is 3. Map has keys: Set(1, 2)"},
        {errors::set_missing_key(), "[TVX507] Called 'set' with a non-existing key"},
        {errors::set_by_missing_key("3"), "[TVX507] Called 'setBy' with a non- existing key 3"},
        {errors::assertion_failed(), "[TVX508] Assertion failed"},
        {errors::cannot_continue_to_expect(), "[TVX508] Cannot continue to \"expect\""},
        {errors::expect_does_not_hold(), "[TVX508] Expect condition does not hold true"},
        {errors::one_of_empty_set(), "[TVX509] Applied oneOf on an empty set"},
        {errors::nth_out_of_bounds(5), "[TVX510] Out of bounds, nth(5)"},
        {errors::replace_at_out_of_bounds(-1), "[TVX510] Out of bounds, replaceAt(-1)"},
        {errors::replace_at_out_of_bounds_unfilled(), "[TVX510] Out of bounds, replaceAt(${index})"},
        {errors::test_returned_false(), "[TVX511] Test returned false"},
        {errors::named_test_returned_false("t1", 12), "[TVX511] Test t1 returned false"},
        {errors::diff_graph_too_large(), "[TVX512] behavior diff state graph is too large; lower --max-depth"},
        {errors::then_step_false(3),
         "[TVX513] Cannot continue in `then` because the highlighted expression evaluated to false"},
        {errors::reps_iteration_false(4),
         "[TVX513] Reps loop could not continue after iteration #4 evaluated to false"},
        {errors::symmetry_shape(), "[TVX518] Symmetry declaration must be a tree of permutations(...) and union(...)"},
        {errors::symmetry_element_not_flat("{ a: 1 }"),
         "[TVX518] Symmetry set element is not of flat sum type: { a: 1 }"},
        {errors::overflow_arithmetic(9223372036854775807, '+', 1),
         "[TVX601] Integer overflow in arithmetic operations: 9223372036854775807 + 1"},
        {errors::overflow_arithmetic(-9223372036854775807 - 1, '/', -1),
         "[TVX601] Integer overflow in arithmetic operations: -9223372036854775808 / -1"},
        {errors::overflow_negation(-9223372036854775807 - 1),
         "[TVX601] Integer overflow in arithmetic operations: --9223372036854775808"},
        {errors::overflow_interval(),
         "[TVX601] Integer overflow in cardinality computation: interval exceeds the maximum supported size"},
        {errors::overflow_cross_product(),
         "[TVX601] Integer overflow in cardinality computation: cross product exceeds the maximum supported size"},
        {errors::overflow_powerset(64),
         "[TVX601] Integer overflow in cardinality computation: powerset size 2^64 exceeds the maximum supported size"},
        {errors::overflow_domain_size(70),
         "[TVX601] Integer overflow in cardinality computation: domain set size 70 exceeds the maximum supported "
         "exponent size"},
        {errors::overflow_base_size(70),
         "[TVX601] Integer overflow in cardinality computation: base set size 70 exceeds the maximum supported "
         "exponent size"},
        {errors::overflow_map_set(10, 30),
         "[TVX601] Integer overflow in cardinality computation: map set size 10^30 exceeds the maximum supported size"},
        {errors::overflow_factorial(21),
         "[TVX601] Integer overflow in cardinality computation: 21! exceeds the maximum supported size"},
        {errors::overflow_map_set_enumeration(),
         "[TVX601] Integer overflow in set enumeration: map set exceeds the maximum supported size"},
        {errors::overflow_conversion("indices size", 5),
         "[TVX601] Integer overflow in type conversion: indices size 5 exceeds the maximum supported integer"},
        {errors::boolean_expression_panic(std::nullopt), "[TAVIX500] Unknown panic when processing boolean expression"},
        {errors::boolean_expression_panic("bad"), "[TAVIX500] bad"},
        {errors::simulator_worker_panicked(), "[TAVIX500] simulator worker panicked"},
        {errors::expected_boolean(), "[TAVIX500] Expected boolean"},
        {errors::symmetry_limit("too many classes"), "[TAVIX500] too many classes"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows all the
    // rows that differ. The failure prints both strings, which is enough to find the row. Binding
    // by reference matters a little too: copying a row would deep-copy its error record.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
    // text() leaves the trace out, so the table cannot notice a lost or wrong id and the traces
    // are checked apart from it. The id 12 is attached to the error but does not appear in "Test
    // t1 returned false". The braces make a vector with the one element 12, not one of twelve
    // zeros.
    EXPECT_EQ(errors::named_test_returned_false("t1", 12).trace(), std::vector<IrId>{12});
    // Here the argument is an id: the message has no number in it, and 3 shows up only in the
    // trace.
    EXPECT_EQ(errors::then_step_false(3).trace(), std::vector<IrId>{3});
    // The argument 4 looks like an id but is the iteration number, printed as "#4" in the message.
    // The trace therefore has to stay empty, and a caller that knows the expression concerned must
    // attach its id itself.
    EXPECT_TRUE(errors::reps_iteration_false(4).trace().empty());
}

} // namespace
} // namespace tavix::engine::ir
