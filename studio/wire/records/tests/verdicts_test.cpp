/*
 * Checks how triage verdicts and finding verdict rows are read and written, from the outermost
 * record inwards: an issue verdict may hold a bug, a bug holds walk steps and perhaps a proof.
 * Each table compares the written record or the exact error text, so a change to a field's order,
 * name or default shows up here. Errors of an inner record surface unchanged through the outer
 * one. The last two tests follow a finding verdict in two stages: a row keeps it as raw JSON, and
 * a second read turns that JSON into a typed verdict or fails.
 */
#include "studio/wire/lock/verdict.hpp"
#include "studio/wire/records/verdicts.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// The verdict word is open: any string passes and is written back as it came, so a reader of this
// record must cope with words it does not know. The bug is the last field and may be absent, which
// is why an array of three elements is enough.
TEST(VerdictRecords, IssueVerdict) {
    // In the fourth row the inner ["crash"] is itself a bug in array form: its one element becomes
    // `harm`, and the walk falls back to an empty list. A null bug counts as absent and is left
    // out on writing, whereas a null summary is an error because that member is a plain string.
    check_table<IssueVerdict>({
        {R"({"verdict":"model","summary":"s","reasoning":"r"})",
         R"(ok {"reasoning":"r","summary":"s","verdict":"model"})"},
        {R"({"verdict":"model","summary":"s","reasoning":"r","bug":null,"confidence":0.9})",
         R"(ok {"reasoning":"r","summary":"s","verdict":"model"})"},
        {R"({"verdict":"not-a-word-we-know","summary":"","reasoning":""})",
         R"(ok {"reasoning":"","summary":"","verdict":"not-a-word-we-know"})"},
        {R"(["product-bug","s","r",["crash"]])",
         R"(ok {"bug":{"harm":"crash","walk":[]},"reasoning":"r","summary":"s","verdict":"product-bug"})"},
        {R"({"verdict":"model","reasoning":"r"})", "missing field `summary`"},
        {R"({"summary":"s"})", "missing field `verdict`"},
        {R"(["v","s","r"])", R"(ok {"reasoning":"r","summary":"s","verdict":"v"})"},
        {R"(["v","s"])", "invalid length 2, expected struct IssueVerdict with 4 elements"},
        {R"([])", "invalid length 0, expected struct IssueVerdict with 4 elements"},
        {R"(["v","s","r",null,1])", "invalid length 5, expected fewer elements in array", "trailing characters"},
        {R"("model")", R"(invalid type: string "model", expected struct IssueVerdict)"},
        {R"({"verdict":"v","summary":"s","reasoning":"r","bug":5})", "invalid type: integer `5`, expected struct Bug"},
        {R"({"verdict":"v","summary":null,"reasoning":"r"})", "invalid type: null, expected a string"},
    });
}

// A missing walk and a missing proof are treated differently. The walk defaults to an empty list
// that is still written, while proof, skip and obstacle vanish from the output when unset. A null
// is accepted for those three, but not for the walk, which is a list and not an optional.
TEST(VerdictRecords, Bug) {
    check_table<Bug>({
        {R"({"harm":"crash"})", R"(ok {"harm":"crash","walk":[]})"},
        {R"(["crash"])", R"(ok {"harm":"crash","walk":[]})"},
        {R"({"harm":"h","walk":[{"what":"w","path":"p","line":3},[1,"w2","p2",4]],)"
         R"("proof":["t.ts","t","failed"],"skip":"s","obstacle":"o"})",
         R"(ok {"harm":"h","obstacle":"o","proof":{"path":"t.ts","status":"failed","test":"t"},"skip":"s",)"
         R"("walk":[{"line":3,"path":"p","what":"w"},{"line":4,"path":"p2","step":1,"what":"w2"}]})"},
        {R"({"harm":"crash","proof":null,"skip":null,"obstacle":null})", R"(ok {"harm":"crash","walk":[]})"},
        {R"({"harm":"crash","walk":null})", "invalid type: null, expected a sequence"},
        {R"({"harm":"crash","skip":5})", "invalid type: integer `5`, expected a string"},
        {R"({"harm":"crash","proof":"t.ts"})", R"(invalid type: string "t.ts", expected struct Proof)"},
        {R"({"walk":[],"proof":null,"skip":"s","obstacle":"untestable"})", "missing field `harm`"},
        {R"([])", "invalid length 0, expected struct Bug with 5 elements"},
        {R"(["h",[],null,null,null,1])", "invalid length 6, expected fewer elements in array", "trailing characters"},
        {R"({"harm":"crash","walk":[{"what":"w","path":"p"}]})", "missing field `line`"},
    });
}

// The optional `step` is the first field, so the array form cannot leave it out: ["w","p",1,2]
// takes "w" for the step number and fails. An array without a step number has to start with null.
TEST(VerdictRecords, WalkStep) {
    // Lines and steps are unsigned 32-bit numbers: 4294967295 is the largest accepted, and
    // 4294967296, -1 and 8.5 are refused, not wrapped or rounded. Step 0 is a real number and is
    // written back, whereas a null step is left out.
    check_table<WalkStep>({
        {R"({"what":"w","path":"p","line":1})", R"(ok {"line":1,"path":"p","what":"w"})"},
        {R"({"step":0,"what":"w","path":"p","line":1})", R"(ok {"line":1,"path":"p","step":0,"what":"w"})"},
        {R"({"step":null,"what":"w","path":"p","line":4294967295})", R"(ok {"line":4294967295,"path":"p","what":"w"})"},
        {R"({"what":"w","path":"p"})", "missing field `line`"},
        {R"({"path":"p"})", "missing field `what`"},
        {R"({"what":"w","path":"p","line":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"what":"w","path":"p","line":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"what":"w","path":"p","line":8.5})", "invalid type: floating point `8.5`, expected u32"},
        {R"({"what":"w","path":"p","line":1,"step":"1"})", R"(invalid type: string "1", expected u32)"},
        {R"([null,"w","p",1])", R"(ok {"line":1,"path":"p","what":"w"})"},
        // An absent `step` defaults before `what` is found missing.
        {R"([])", "invalid length 1, expected struct WalkStep with 4 elements"},
        {R"([null])", "invalid length 1, expected struct WalkStep with 4 elements"},
        {R"([null,"w"])", "invalid length 2, expected struct WalkStep with 4 elements"},
        {R"([null,"w","p"])", "invalid length 3, expected struct WalkStep with 4 elements"},
        {R"(["w","p",1,2])", R"(invalid type: string "w", expected u32)"},
        {R"([1,"w","p",1,1])", "invalid length 5, expected fewer elements in array", "trailing characters"},
        {R"(true)", "invalid type: boolean `true`, expected struct WalkStep"},
    });
}

// The status is a closed set of words, in contrast to the open words of a verdict or a bug's harm,
// so "Failed" with a capital is refused.
TEST(VerdictRecords, Proof) {
    // The struct's initial value for `status` does not serve as a default when reading: a proof
    // without a status is an error and is not silently taken as failed.
    check_table<Proof>({
        {R"(["t.ts","t","failed"])", R"(ok {"path":"t.ts","status":"failed","test":"t"})"},
        {R"({"path":"t.ts","test":"t","status":{"unrun":null}})", R"(ok {"path":"t.ts","status":"unrun","test":"t"})"},
        {R"(["t.ts","t"])", "invalid length 2, expected struct Proof with 3 elements"},
        {R"(["t.ts","t","failed",1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"path":"p","test":"t"})", "missing field `status`"},
        {R"({"status":"failed"})", "missing field `path`"},
        {R"({"path":"p","test":"t","status":"Failed"})", "unknown variant `Failed`, expected `failed` or `unrun`"},
        {R"({"path":"p","test":"t","status":{"unrun":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"path":"p","test":"t","status":{}})", "invalid value: map, expected map with a single key",
         "expected value"},
        {R"({"path":"p","test":"t","status":0})", "invalid type: integer `0`, expected string or map",
         "expected value"},
        {R"(null)", "invalid type: null, expected struct Proof"},
    });
    // Writing gives the bare word, even though reading also accepts the map form {"unrun":null}.
    EXPECT_EQ(written(ProofStatus::Unrun), R"("unrun")");
}

// The verdict member takes any JSON, be it an object, a string, an array or null, but it must be
// present. Its content is not checked at this stage, so a row that reads well says nothing about
// whether its verdict does.
TEST(VerdictRecords, FindingVerdictRows) {
    // Component and subject must be strings; a subject given as an object is refused. Members are
    // checked in field order, so {"verdict":{}} reports `component`.
    check_table<FindingVerdictRow>({
        {R"({"component":"c","subject":"s","verdict":{"decision":"accept","at":3}})",
         R"(ok {"component":"c","subject":"s","verdict":{"at":3,"decision":"accept"}})"},
        {R"({"component":"c","subject":"s","verdict":null,"extra":1})",
         R"(ok {"component":"c","subject":"s","verdict":null})"},
        {R"({"component":"c","subject":"s","verdict":"v"})", R"(ok {"component":"c","subject":"s","verdict":"v"})"},
        {R"({"component":"c","subject":"s","verdict":[1,true]})",
         R"(ok {"component":"c","subject":"s","verdict":[1,true]})"},
        {R"({"component":"c","subject":"s"})", "missing field `verdict`"},
        {R"({"subject":"s"})", "missing field `component`"},
        {R"({"verdict":{}})", "missing field `component`"},
        {R"({})", "missing field `component`"},
        {R"({"component":"c","subject":{"type":"invariant"},"verdict":{}})", "invalid type: map, expected a string"},
        {R"({"component":"c","subject":null,"verdict":{}})", "invalid type: null, expected a string"},
        {R"(["c","s",{}])", R"(ok {"component":"c","subject":"s","verdict":{}})"},
        {R"(["c","s"])", "invalid length 2, expected struct FindingVerdictRow with 3 elements"},
        {R"([])", "invalid length 0, expected struct FindingVerdictRow with 3 elements"},
        {R"(["c","s",{},1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"("row")", R"(invalid type: string "row", expected struct FindingVerdictRow)"},
    });
    // The first row of the second input is valid in array form, yet the list as a whole fails on
    // the string after it.
    check_table<std::vector<FindingVerdictRow>>({
        {"[]", "ok []"},
        {R"([["c","s",null],"row"])", R"(invalid type: string "row", expected struct FindingVerdictRow)"},
    });
    // A row with a null verdict is not a row without one.
    FindingVerdictRow row{.component = "c", .subject = "s", .verdict = nullptr};
    // The three members are component, subject and verdict. If a null verdict were skipped on
    // writing, two would remain and the row could not be read back, since an absent verdict is an
    // error.
    EXPECT_EQ(json::to_json(row).value().size(), 3u);
}

// The dashboard reads a row's verdict as a person's finding verdict and drops rows where
// that fails.
TEST(VerdictRecords, FindingVerdictOfARow) {
    // All members have a fallback, so even {} reads, with `at` 0 and an empty subject. An absent
    // decision is fine, but an explicit null is not.
    check_table<lock::FindingVerdict>({
        {R"({})", R"(ok {"at":0,"subject":""})"},
        {R"({"subject":"s","decision":"accept","by":"me","via":"ui","reason":"r","seed":"7","outcome":"o","at":9})",
         R"(ok {"at":9,"by":"me","decision":"accept","outcome":"o","reason":"r","seed":"7","subject":"s","via":"ui"})"},
        {R"(["s","reject"])", R"(ok {"at":0,"decision":"reject","subject":"s"})"},
        {R"({"at":"x"})", R"(invalid type: string "x", expected u64)"},
        {R"({"decision":null})", "invalid type: null, expected a string"},
        {R"("accept")", R"(invalid type: string "accept", expected struct FindingVerdict)"},
    });
    // Both rows must read here although the second verdict is the number 7; a stricter row reader
    // would lose the first row along with it.
    auto rows = json::from_text<std::vector<FindingVerdictRow>>(
        R"([{"component":"c","subject":"a","verdict":{"decision":"accept"}},{"component":"c","subject":"b","verdict":7}])");
    // The checks below dereference the list, so the test has to stop here if reading failed.
    ASSERT_TRUE(rows);
    // This verdict has no subject of its own; the row carries it, and the verdict's default lets
    // the read succeed.
    EXPECT_TRUE(json::from_json<lock::FindingVerdict>((*rows)[0].verdict));
    // A bare number is neither an object nor an array, so it cannot become a verdict, even with
    // defaults for its members.
    EXPECT_FALSE(json::from_json<lock::FindingVerdict>((*rows)[1].verdict));
}

} // namespace
} // namespace tavix::studio::records
