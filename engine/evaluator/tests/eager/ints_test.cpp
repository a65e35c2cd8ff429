/*
 * Checks the table of eager operators, then integer arithmetic, comparisons, booleans, the
 * rejected operators and debug output. The table tests compare eager_op_names() with a handwritten
 * list in both directions and look at which names share a function, so adding, removing or
 * aliasing an operator means changing the lists here. Most operator tests go through check(), with
 * error messages spelled out in full, operands included. The debug tests set env's verbosity and
 * read pending_diagnostics, which grows from call to call until it is cleared.
 */
#include "eager_support.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

namespace tavix::engine::evaluator::test {
namespace {

// Adds nothing to the fixture; a class of its own gives these tests a separate suite name.
class EagerTable : public EagerTest {};
class EagerInts : public EagerTest {};

// The operator list: every eager operator's name, once. The table must hold exactly these.
const std::vector<std::string> kAllNames = {
    "eq", "neq", "not", "iff", "iadd", "isub", "imul", "idiv", "imod", "ipow", "iuminus", "ilt", "ilte", "igt", "igte",
    "assert", "fail", "tv::debug", "always", "eventually", "leadsTo", "weakFair", "strongFair", "enabled", "orKeep",
    "mustChange", "chooseSome",
    // sets
    "Set", "in", "contains", "subseteq", "union", "intersect", "exclude", "size", "isFinite", "to", "powerset",
    "permutations", "tuples", "setOfMaps", "flatten", "fold", "exists", "forall", "map", "filter", "getOnlyElement",
    "allListsUpTo", "allLists",
    // maps, records, variants
    "Map", "setToMap", "mapBy", "get", "set", "put", "setBy", "keys", "Rec", "field", "fieldNames", "with", "variant",
    // lists, tuples
    "List", "Tup", "item", "nth", "replaceAt", "head", "tail", "slice", "length", "append", "concat", "indices",
    "range", "foldl", "foldr", "select"};

// The rejected operators besides `always`: they share its one function.
const std::vector<std::string> kRejectedLikeAlways = {"eventually", "leadsTo", "weakFair",   "strongFair",
                                                      "enabled",    "orKeep",  "mustChange", "chooseSome"};

TEST_F(EagerTable, HoldsExactlyTheOperatorList) {
    // The sets give set_difference the sorted input it needs. They would also swallow duplicates,
    // which is why each size is compared with that of its source.
    const std::set<std::string> listed(kAllNames.begin(), kAllNames.end());
    EXPECT_EQ(listed.size(), kAllNames.size()) << "a name is listed twice";
    std::set<std::string> table;
    for (std::string_view name : eager_op_names()) table.insert(std::string(name));
    EXPECT_EQ(table.size(), eager_op_names().size()) << "a name is in the table twice";
    std::vector<std::string> only_listed;
    std::vector<std::string> only_in_table;
    // Differences are taken both ways so that a failure names the stray operators and tells which
    // side they are on.
    std::ranges::set_difference(listed, table, std::back_inserter(only_listed));
    std::ranges::set_difference(table, listed, std::back_inserter(only_in_table));
    EXPECT_TRUE(only_listed.empty()) << "listed but not in kEagerOps: " << ::testing::PrintToString(only_listed);
    EXPECT_TRUE(only_in_table.empty()) << "in kEagerOps but not listed: " << ::testing::PrintToString(only_in_table);
}

TEST_F(EagerTable, EveryNameHasAFunctionAndOnlyTheRejectedOnesShareOne) {
    std::set<EagerOpFn> functions;
    for (const std::string& name : kAllNames) {
        EXPECT_TRUE(is_eager_op(name)) << name;
        functions.insert(compile_eager_op(name));
    }
    // `always` and the eight names in kRejectedLikeAlways put one function into the set between
    // them, so the expected size is the number of names less eight. If two other operators shared
    // a function, the set would come out smaller.
    EXPECT_EQ(functions.size(), kAllNames.size() - kRejectedLikeAlways.size());
    const EagerOpFn rejected = compile_eager_op("always");
    // The count alone does not tell which names share. This ties each one to the function of
    // `always`.
    for (const std::string& name : kRejectedLikeAlways) EXPECT_EQ(compile_eager_op(name), rejected) << name;
}

TEST_F(EagerTable, UnknownNamesPanicAndMatchingIsExact) {
    // Case matters: "Eq" is unknown although "eq" is listed. is_eager_op answers false for such
    // names where compile_eager_op panics, so it is the way to ask first.
    for (const char* name : {"Eq", "frobnicate", "", "tv::init", "ite", "and"}) {
        EXPECT_FALSE(is_eager_op(name)) << name;
        std::string text = "no panic";
        try {
            (void)compile_eager_op(name);
        } catch (const runtime::Panic& p) {
            text = p.text();
        }
        EXPECT_EQ(text, std::string("Unknown eager op: ") + name);
    }
}

TEST_F(EagerTable, MissingArgumentsPanicInsteadOfReadingPastTheVector) {
    // The picks differ in how many arguments they need: one for `not`, two for `iadd`, three for
    // `fold`. Only the fact of a panic is checked, not its text.
    for (const char* name : {"iadd", "not", "nth", "get", "union", "fold", "variant"}) {
        std::string text = "no panic";
        try {
            (void)call(name, {});
        } catch (const runtime::Panic& p) {
            text = p.text();
        }
        EXPECT_NE(text, "no panic") << name;
    }
}

// Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2 is -3
// with remainder -1, and 7 % -2 is 1. The 64-bit range has no counterpart for kMin, since -kMin
// would be kMax + 1, so negating it, dividing it by -1 and taking its remainder by -1 are all
// reported as overflow.
TEST_F(EagerInts, ArithmeticComparisonAndBooleans) {
    // p32 * p31 is 2^63, one more than kMax, while -p32 * p31 is exactly kMin, so the same
    // magnitudes overflow with one sign and fit with the other. As an exponent, p32 has only zeros
    // in its low 32 bits: cut to 32 bits, 2 ^ p32 would give 1 instead of an overflow.
    const std::int64_t p32 = std::int64_t{1} << 32;
    const std::int64_t p31 = std::int64_t{1} << 31;
    // Serves only as a lambda operand for eq and neq. Two lambdas panic, but a lambda against an
    // integer is simply unequal.
    const Value identity = lambda1([](const Value& v) -> EvalResult { return v; });
    // The power rows sit on both sides of the limit: 2 ^ 62 fits and 2 ^ 63 does not, -2 ^ 63 is
    // kMin, and 3037000499 is the largest base whose square fits. Bases 1 and -1 accept huge
    // exponents, with the sign set by whether the exponent is odd. Rows around kInlineMax cross
    // into boxed integers, where equality and order must still go by value. The overflow text for
    // iuminus puts a minus before the operand, hence the two dashes for kMin.
    check_all({
        {"iadd", {I(2), I(3)}, gives(I(5))},
        {"iadd",
         {I(kMax), I(1)},
         fails("TVX601", "Integer overflow in arithmetic operations: 9223372036854775807 + 1")},
        {"iadd",
         {I(kMin), I(-1)},
         fails("TVX601", "Integer overflow in arithmetic operations: -9223372036854775808 + -1")},
        {"iadd", {I(Value::kInlineMax), I(1)}, gives(I(Value::kInlineMax + 1))}, // boxed result
        {"isub",
         {I(kMin), I(1)},
         fails("TVX601", "Integer overflow in arithmetic operations: -9223372036854775808 - 1")},
        {"isub", {I(3), I(10)}, gives(I(-7))},
        {"imul",
         {I(p32), I(p31)},
         fails("TVX601", "Integer overflow in arithmetic operations: 4294967296 * 2147483648")},
        {"imul", {I(-p32), I(p31)}, gives(I(kMin))},
        {"idiv", {I(-7), I(2)}, gives(I(-3))},
        {"idiv", {I(5), I(0)}, fails("TVX503", "Division by zero")},
        {"idiv",
         {I(kMin), I(-1)},
         fails("TVX601", "Integer overflow in arithmetic operations: -9223372036854775808 / -1")},
        {"idiv", {I(kMin), I(1)}, gives(I(kMin))},
        {"imod", {I(-7), I(2)}, gives(I(-1))},
        {"imod", {I(7), I(-2)}, gives(I(1))},
        // The remainder reports a zero divisor as its overflow, not as a division by zero.
        {"imod", {I(5), I(0)}, fails("TVX601", "Integer overflow in arithmetic operations: 5 % 0")},
        {"imod",
         {I(kMin), I(-1)},
         fails("TVX601", "Integer overflow in arithmetic operations: -9223372036854775808 % -1")},
        {"ipow", {I(0), I(0)}, fails("TVX503", "0^0 is undefined")},
        {"ipow", {I(0), I(-1)}, fails("TVX503", "i^j is undefined for j < 0")},
        {"ipow", {I(2), I(-1)}, fails("TVX503", "i^j is undefined for j < 0")},
        {"ipow", {I(0), I(3)}, gives(I(0))},
        {"ipow", {I(5), I(0)}, gives(I(1))},
        {"ipow", {I(3), I(4)}, gives(I(81))},
        {"ipow", {I(2), I(62)}, gives(I(std::int64_t{1} << 62))},
        {"ipow", {I(2), I(63)}, fails("TVX601", "Integer overflow in arithmetic operations: 2 ^ 63")},
        {"ipow", {I(-2), I(63)}, gives(I(kMin))},
        {"ipow", {I(-2), I(64)}, fails("TVX601", "Integer overflow in arithmetic operations: -2 ^ 64")},
        {"ipow", {I(2), I(p32)}, fails("TVX601", "Integer overflow in arithmetic operations: 2 ^ 4294967296")},
        {"ipow", {I(1), I(p32)}, gives(I(1))},
        {"ipow", {I(-1), I(p32 + 1)}, gives(I(-1))},
        {"ipow", {I(-1), I(kMax - 1)}, gives(I(1))},
        {"ipow", {I(3037000499), I(2)}, gives(I(9223372030926249001))},
        {"ipow", {I(3037000500), I(2)}, fails("TVX601", "Integer overflow in arithmetic operations: 3037000500 ^ 2")},
        {"iuminus", {I(kMin)}, fails("TVX601", "Integer overflow in arithmetic operations: --9223372036854775808")},
        {"iuminus", {I(kMax)}, gives(I(kMin + 1))},
        {"iuminus", {I(-4)}, gives(I(4))},
        {"ilt", {I(-1), I(Value::kInlineMax + 10)}, gives(B(true))},
        {"ilt", {I(kMin), I(kMin)}, gives(B(false))},
        {"ilte", {I(kMin), I(kMin)}, gives(B(true))},
        {"igt", {I(Value::kInlineMax + 10), I(Value::kInlineMax)}, gives(B(true))},
        {"igte", {I(1), I(2)}, gives(B(false))},
        {"eq", {I(Value::kInlineMax + 1), I(Value::kInlineMax + 1)}, gives(B(true))},
        {"eq", {set({I(1), I(2)}), Value::interval(1, 2)}, gives(B(true))},
        {"eq", {tup({I(1)}), lst({I(1)})}, gives(B(false))},
        {"neq", {S("a"), S("b")}, gives(B(true))},
        {"not", {B(true)}, gives(B(false))},
        {"iff", {B(false), B(false)}, gives(B(true))},
        {"iff", {B(true), B(false)}, gives(B(false))},
        {"assert", {B(true)}, gives(B(true))},
        {"assert", {B(false)}, fails("TVX508", "Assertion failed")},
        // `fail` negates and never fails.
        {"fail", {B(true)}, gives(B(false))},
        {"fail", {B(false)}, gives(B(true))},
        // Kinds the typing rules out are faults.
        {"iadd", {B(true), I(1)}, panics("Expected integer")},
        {"not", {I(1)}, panics("Expected boolean")},
        {"eq", {identity, identity}, panics("Cannot compare lambdas")},
        {"neq", {identity, I(1)}, gives(B(true))}, // kinds differ before any lambda is compared
    });
}

TEST_F(EagerInts, TheDivisionIdentityHolds) {
    // kMin itself is left out because kMin / -1 overflows, and the list of divisors has no zero
    // for the same kind of reason: each pair has to produce a value.
    for (std::int64_t a : std::vector<std::int64_t>{-7, 7, 0, 13, -13, kMax, kMin + 1})
        for (std::int64_t b : {2, -2, 3, -5, 1, -1}) {
            // The results are dereferenced unchecked, which relies on the operands chosen above.
            const std::int64_t q = call("idiv", {I(a), I(b)})->int_value();
            const std::int64_t r = call("imod", {I(a), I(b)})->int_value();
            // For a = -7 and b = 2: q = -3 and r = -1, and 2 * -3 + -1 = -7. The product is never
            // larger in magnitude than a, so this check cannot overflow.
            EXPECT_EQ(a, b * q + r) << a << " " << b;
        }
}

TEST_F(EagerInts, RejectedOperatorsFailAtEvaluationWhateverTheArguments) {
    for (const char* name : {"always", "eventually", "leadsTo", "weakFair", "strongFair", "enabled", "orKeep",
                             "mustChange", "chooseSome"}) {
        // An empty argument list must give the same TVX501 error as a full one, so the shared
        // function may not read its arguments first. Other operators panic when arguments are
        // missing.
        check({name, {}, fails("TVX501", "Runtime does not support this built-in operator")});
        check({name, {B(true), set({I(1)}), I(3)}, fails("TVX501", "Runtime does not support this built-in operator")});
    }
}

TEST_F(EagerInts, DebugRecordsOnlyAboveLevelTwo) {
    const Value payload = set({I(5), I(6)});
    for (std::uint8_t level : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(int(level));
        env.verbosity = level;
        // Without this, the entry recorded at level 3 would still be there at level 4 and the size
        // check would fail.
        env.pending_diagnostics.clear();
        auto r = call("tv::debug", {S("x is"), payload});
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->identical(payload)); // shared, not copied
        if (level > 2) {
            // An ASSERT, because the next lines index the first entry.
            ASSERT_EQ(env.pending_diagnostics.size(), 1u);
            EXPECT_EQ(env.pending_diagnostics[0].label, "x is");
            EXPECT_TRUE(env.pending_diagnostics[0].value.identical(payload));
        } else {
            EXPECT_TRUE(env.pending_diagnostics.empty());
        }
    }
}

// An integer in place of the label shows when the label is read. At level 2 it goes unnoticed and
// the payload comes back; at level 3 the same call panics.
TEST_F(EagerInts, DebugReadsTheLabelOnlyWhenRecording) {
    env.verbosity = 2;
    check({"tv::debug", {I(7), I(5)}, gives(I(5))});
    env.verbosity = 3;
    check({"tv::debug", {I(7), I(5)}, panics("Expected string")});
    check({"tv::debug", {S("a"), I(5)}, gives(I(5))});
    check({"tv::debug", {S("b"), I(6)}, gives(I(6))});
    // Only the last two calls left an entry. The call at level 2 does not record, and the one that
    // panicked added nothing, so "b" is at index 1.
    ASSERT_EQ(env.pending_diagnostics.size(), 2u);
    EXPECT_EQ(env.pending_diagnostics[1].label, "b");
}

} // namespace
} // namespace tavix::engine::evaluator::test
