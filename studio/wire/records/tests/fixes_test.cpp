/*
 * Pins the JSON form of the fixes view, of the rows inside it and of the list of fixed bugs. The
 * tables run many variations of one valid record, built by small helpers that append members to a
 * common start, and compare them with a shared expected output. Optional members are written as
 * null when absent, and a missing list of disputes becomes an empty one. Much of the detail lies
 * in the array forms, where the length in an error is the position of the first required member
 * that is missing and not the number of elements given.
 */
#include "studio/wire/records/fixes.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// `disputed` alone may be left out, in the object as well as at the end of the array, and then
// reads as an empty list. An explicit null is not the same as leaving it out and is refused. So
// `[[],[]]` is accepted, while `[[]]` stops at the missing `unfixable` with length 1.
TEST(Fixes, View) {
    check_table<FixesView>({
        {R"({"fixes":[],"unfixable":[]})", R"(ok {"disputed":[],"fixes":[],"unfixable":[]})"},
        {R"([[],[]])", R"(ok {"disputed":[],"fixes":[],"unfixable":[]})"},
        {R"([[],[],[["i","p",true]]])", R"(ok {"disputed":[{"active":true,"issue":"i","problem":"p"}],"fixes":[],)"
                                        R"("unfixable":[]})"},
        {R"({"fixes":[]})", "missing field `unfixable`"},
        {R"({"unfixable":[]})", "missing field `fixes`"},
        {R"({})", "missing field `fixes`"},
        {R"({"fixes":[],"unfixable":[],"disputed":null})", "invalid type: null, expected a sequence"},
        {R"([[]])", "invalid length 1, expected struct FixesView with 3 elements"},
        {R"([])", "invalid length 0, expected struct FixesView with 3 elements"},
        {R"([[],[],[],[]])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"("fixes")", R"(invalid type: string "fixes", expected struct FixesView)"},
        {R"({"fixes":[],"unfixable":[],"fixes":[]})", R"(ok {"disputed":[],"fixes":[],"unfixable":[]})",
         "duplicate field `fixes`"},
    });
}

// The expected output for the rows that spell the same fix in different ways: as an object, with
// explicit nulls, as an array, and with `verified` as a map. It has to match what fix_with builds
// when given only `"active":true`.
constexpr std::string_view kFixOut =
    R"(ok {"active":true,"covers":["i1"],"explanation":"e","id":"fx","intentChecked":null,"intentUnchecked":null,)"
    R"("patch":"diff --git a/x b/x","verified":"passed"})";

// The common start ends in a comma and the closing brace follows the argument, so `member` must
// hold at least one member and must not begin with a comma. `active` is left to the caller because
// it is required: passing only `"intentChecked":true` gives the row that reports it missing.
std::string fix_with(std::string_view member) {
    return R"({"id":"fx","patch":"diff --git a/x b/x","explanation":"e","verified":"passed","covers":["i1"],)" +
           std::string(member) + "}";
}

// Both intent members are optional and are written as null when absent, so leaving them out and
// giving null have the same result. They are independent of `active`, which has to be a real
// boolean: the string "true" is refused.
TEST(Fixes, FixRow) {
    // As a worked case, `["fx","p","e","passed"]` fills positions 0 to 3. Positions 4 and 5 are
    // the optional intent members and may be missing, so the first gap that counts is `covers` at
    // position 6, and the error says length 6. With `covers` present the gap moves to `active`,
    // giving 7. A malformed `verified` also reads differently by source: a JSON value is described
    // by its type, while text reports `expected value`.
    check_table<FixRow>({
        {fix_with(R"("active":true)"), kFixOut},
        {fix_with(R"("active":true,"intentChecked":null,"intentUnchecked":null,"note":1)"), kFixOut},
        {fix_with(R"("active":false,"intentChecked":false,"intentUnchecked":"no intents")"),
         R"(ok {"active":false,"covers":["i1"],"explanation":"e","id":"fx","intentChecked":false,)"
         R"("intentUnchecked":"no intents","patch":"diff --git a/x b/x","verified":"passed"})"},
        {R"(["fx","diff --git a/x b/x","e","passed",null,null,["i1"],true])", kFixOut},
        {R"(["fx","diff --git a/x b/x","e",{"passed":null},null,null,["i1"],true])", kFixOut},
        // A JSON value keeps the last of a repeated member; text refuses the repetition.
        {fix_with(R"("active":true,"verified":"Passed")"),
         "unknown variant `Passed`, expected `passed` or `unverified`", "duplicate field `verified`"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":"Passed","covers":[],"active":true})",
         "unknown variant `Passed`, expected `passed` or `unverified`"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":{"passed":null,"unverified":null},"covers":[],)"
         R"("active":true})",
         "invalid value: map, expected map with a single key", "expected value"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":1,"covers":[],"active":true})",
         "invalid type: integer `1`, expected string or map", "expected value"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":null,"covers":[],"active":true})",
         "invalid type: null, expected string or map", "expected value"},
        {fix_with(R"("intentChecked":true)"), "missing field `active`"},
        {fix_with(R"("active":"true")"), R"(invalid type: string "true", expected a boolean)"},
        {fix_with(R"("active":true,"intentChecked":"x")"), R"(invalid type: string "x", expected a boolean)"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":"passed","covers":[1],"active":true})",
         "invalid type: integer `1`, expected a string"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":"passed","covers":null,"active":true})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":"unverified","covers":[],"active":true})",
         R"(ok {"active":true,"covers":[],"explanation":"e","id":"fx","intentChecked":null,"intentUnchecked":null,)"
         R"("patch":"p","verified":"unverified"})"},
        {R"({})", "missing field `id`"},
        {R"({"id":"fx"})", "missing field `patch`"},
        {R"({"id":"fx","patch":"p"})", "missing field `explanation`"},
        {R"({"id":"fx","patch":"p","explanation":"e"})", "missing field `verified`"},
        {R"({"id":"fx","patch":"p","explanation":"e","verified":"passed","active":true})", "missing field `covers`"},
        // The array form always needs all eight elements; the count is that of the first required one missing.
        {R"([])", "invalid length 0, expected struct FixRow with 8 elements"},
        {R"(["fx","p","e"])", "invalid length 3, expected struct FixRow with 8 elements"},
        {R"(["fx","p","e","passed"])", "invalid length 6, expected struct FixRow with 8 elements"},
        {R"(["fx","p","e","passed",null])", "invalid length 6, expected struct FixRow with 8 elements"},
        {R"(["fx","p","e","passed",null,null])", "invalid length 6, expected struct FixRow with 8 elements"},
        {R"(["fx","p","e","passed",null,null,[]])", "invalid length 7, expected struct FixRow with 8 elements"},
        {R"(["fx","p","e","passed",null,null,[],true,1])", "invalid length 9, expected fewer elements in array",
         "trailing characters"},
        {R"("fix")", R"(invalid type: string "fix", expected struct FixRow)"},
    });
    EXPECT_EQ(written(Verified::Unverified), R"("unverified")");
}

// The two rows have the same shape and differ in their middle member, `reason` or `problem`.
// Nothing in them is optional, so here the length in an error for a short array equals the number
// of elements given.
TEST(Fixes, UnfixableAndDisputedRows) {
    check_table<UnfixableRow>({
        {R"({"issue":"i","reason":"r","active":true,"x":[1]})", R"(ok {"active":true,"issue":"i","reason":"r"})"},
        {R"(["i","r",false])", R"(ok {"active":false,"issue":"i","reason":"r"})"},
        {R"({})", "missing field `issue`"},
        {R"({"issue":"i"})", "missing field `reason`"},
        {R"({"issue":"i","reason":"r"})", "missing field `active`"},
        {R"(["i","r"])", "invalid length 2, expected struct UnfixableRow with 3 elements"},
        {R"(["i","r",true,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"(1)", "invalid type: integer `1`, expected struct UnfixableRow"},
    });
    check_table<DisputedRow>({
        {R"({"issue":"i","problem":"p","active":true,"note":"n"})", R"(ok {"active":true,"issue":"i","problem":"p"})"},
        {R"({"issue":"i","active":true})", "missing field `problem`"},
        {R"(["i","p"])", "invalid length 2, expected struct DisputedRow with 3 elements"},
        {R"(["i","p",true,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"issue":"i","problem":"p","active":null})", "invalid type: null, expected a boolean"},
    });
}

// The expected output when `subject`, `at` and `proof` are absent or null. They are written as
// null and not left out, so it serves the short object, the object with explicit nulls and the
// array form alike.
constexpr std::string_view kFixedBugOut =
    R"(ok {"at":null,"closed":false,"finding":"f","issue":"i","kind":"k","proof":null,"subject":null,)"
    R"("summary":"s","via":"v"})";

// Unlike fix_with, this helper puts no comma before its argument, so `members` must bring its own
// leading comma. In return it may be empty: the result is then a well-formed object that lacks
// only the required `closed`.
std::string fixed_bug_with(std::string_view members) {
    return R"({"issue":"i","finding":"f","kind":"k","summary":"s","via":"v")" + std::string(members) + "}";
}

// `subject` takes any JSON and hands it back unchanged, as the rows with a number, an array and an
// object show. The other optional members are typed: `at` must be a string, and `proof` a record
// with both `path` and `test`.
TEST(Fixes, FixedBugs) {
    // The optional members lie between required ones at positions 3, 6 and 7, which shifts the
    // reported lengths. `["i","f","k"]` has three elements, but position 3 is `subject` and may be
    // missing, so the error names position 4, where `summary` belongs. With six elements, `at` and
    // `proof` are passed over and `closed` at position 8 is the first gap.
    check_table<FixedBugRow>({
        {fixed_bug_with(R"(,"closed":false)"), kFixedBugOut},
        {fixed_bug_with(R"(,"closed":false,"subject":null,"at":null,"proof":null,"extra":{})"), kFixedBugOut},
        {R"(["i","f","k",null,"s","v",null,null,false])", kFixedBugOut},
        {fixed_bug_with(R"(,"closed":true,"subject":42,"at":"2025-01-01","proof":["t.ts","t"])"),
         R"(ok {"at":"2025-01-01","closed":true,"finding":"f","issue":"i","kind":"k","proof":{"path":"t.ts",)"
         R"("test":"t"},"subject":42,"summary":"s","via":"v"})"},
        {fixed_bug_with(R"(,"closed":false,"subject":[1,"a"])"),
         R"(ok {"at":null,"closed":false,"finding":"f","issue":"i","kind":"k","proof":null,"subject":[1,"a"],)"
         R"("summary":"s","via":"v"})"},
        {fixed_bug_with(R"(,"closed":false,"subject":{"type":"guard","any":{}})"),
         R"(ok {"at":null,"closed":false,"finding":"f","issue":"i","kind":"k","proof":null,"subject":{"any":{},)"
         R"("type":"guard"},"summary":"s","via":"v"})"},
        {fixed_bug_with(R"(,"closed":null)"), "invalid type: null, expected a boolean"},
        {fixed_bug_with(R"(,"closed":"true")"), R"(invalid type: string "true", expected a boolean)"},
        {fixed_bug_with(""), "missing field `closed`"},
        {fixed_bug_with(R"(,"closed":false,"proof":{"path":"t.ts"})"), "missing field `test`"},
        {fixed_bug_with(R"(,"closed":false,"proof":"t.ts")"),
         R"(invalid type: string "t.ts", expected struct FixedBugProof)"},
        {fixed_bug_with(R"(,"closed":false,"at":5)"), "invalid type: integer `5`, expected a string"},
        {R"({"closed":true})", "missing field `issue`"},
        {R"({"issue":"i","kind":"k"})", "missing field `finding`"},
        {R"({"issue":"i","finding":"f","summary":"s"})", "missing field `kind`"},
        {R"({"issue":"i","finding":"f","kind":"k","via":"v"})", "missing field `summary`"},
        {R"({"issue":"i","finding":"f","kind":"k","summary":"s"})", "missing field `via`"},
        // Every later required member must be there, and `closed` comes last.
        {R"(["i","f","k",null,"s","v",null,null])", "invalid length 8, expected struct FixedBugRow with 9 elements"},
        {R"(["i","f","k",null,"s","v"])", "invalid length 8, expected struct FixedBugRow with 9 elements"},
        {R"(["i","f","k"])", "invalid length 4, expected struct FixedBugRow with 9 elements"},
        {R"(["i","f","k",null])", "invalid length 4, expected struct FixedBugRow with 9 elements"},
        {R"(["i","f","k",null,"s"])", "invalid length 5, expected struct FixedBugRow with 9 elements"},
        {R"(["i","f"])", "invalid length 2, expected struct FixedBugRow with 9 elements"},
        {R"(["i","f","k",null,"s","v",null,null,false,1])", "invalid length 10, expected fewer elements in array",
         "trailing characters"},
        {R"("bug")", R"(invalid type: string "bug", expected struct FixedBugRow)"},
    });
    // On its own the proof is read by the same rules as inside a bug row, and both of its members
    // are required.
    check_table<FixedBugProof>({
        {R"(["t.ts","t"])", R"(ok {"path":"t.ts","test":"t"})"},
        {R"(["t.ts"])", "invalid length 1, expected struct FixedBugProof with 2 elements"},
        {R"(["t.ts","t","x"])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"({"test":"t"})", "missing field `path`"},
    });
    // A list is read whole or not at all: the first two rows are complete, yet the third, which
    // lacks `closed`, fails the list. The message is that of the row, with no index to say which
    // one it was.
    check_table<std::vector<FixedBugRow>>({
        {"[]", "ok []"},
        {"[" + fixed_bug_with(R"(,"closed":true)") + "," + fixed_bug_with(R"(,"closed":false)") + "," +
             fixed_bug_with("") + "]",
         "missing field `closed`"},
    });
}

} // namespace
} // namespace tavix::studio::records
