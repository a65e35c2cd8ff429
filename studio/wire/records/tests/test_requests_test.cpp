/*
 * Feeds JSON inputs to the readers of test answers, test requests and test claims, and compares
 * the outcome with an exact string: "ok " plus the record as written back, or the error's full
 * text. Each table row starts with the input and the outcome expected of a parsed value; later
 * cells hold the outcome for another source where that one differs. The tables build on each
 * other, since a request can carry an answer and so passes on the answer's errors unchanged.
 * Because results are compared after writing, a row checks reading and writing together: keys come
 * back in alphabetical order and unknown members are gone.
 */
#include "studio/wire/records/test_requests.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// A test answer is read from a value and from text (test requests), and from buffered
// content (the answers of a loop draft), where the kind may also be a variant number.
TEST(TestAnswers, Read) {
    // The first cell is the outcome for a value, the third for text and the fourth for content,
    // with {} where a cell adds nothing. So `"kind":1` fails for a value but gives a failing
    // answer from content, where 0, 1 and 2 stand for written, failing and skipped, and 3 is out
    // of range. In the array form the kind comes first and is not counted in lengths:
    // ["failing","f","t"] reports length 2, not 3. The obstacle may be left out at the end, so
    // ["skipped","w"] reads. A null obstacle is dropped on writing, but an empty one is kept.
    check_table<TestAnswer, WithContent>(
        {
            {R"({"kind":"written","file":"f","test":"t"})", R"(ok {"file":"f","kind":"written","test":"t"})"},
            {R"({"file":"f","test":"t","kind":"written"})", R"(ok {"file":"f","kind":"written","test":"t"})"},
            {R"({"kind":"written","file":"f","test":"t","why":"dropped"})",
             R"(ok {"file":"f","kind":"written","test":"t"})"},
            {R"({"kind":"failing","file":"f","test":"t","why":"w","source":"s"})",
             R"(ok {"file":"f","kind":"failing","source":"s","test":"t","why":"w"})"},
            {R"({"kind":"skipped","why":"w"})", R"(ok {"kind":"skipped","why":"w"})"},
            {R"({"kind":"skipped","why":"w","obstacle":null})", R"(ok {"kind":"skipped","why":"w"})"},
            {R"({"why":"w","kind":"skipped","obstacle":"elsewhere"})",
             R"(ok {"kind":"skipped","obstacle":"elsewhere","why":"w"})"},
            {R"({"kind":"skipped","why":"","obstacle":""})", R"(ok {"kind":"skipped","obstacle":"","why":""})"},
            {R"({"kind":"skipped","why":"w","obstacle":5})", "invalid type: integer `5`, expected a string"},
            {R"({"kind":"skipped","why":null})", "invalid type: null, expected a string"},
            {R"({"file":"f","test":"t"})", "missing field `kind`"},
            {R"({})", "missing field `kind`"},
            {R"([])", "missing field `kind`"},
            {R"({"kind":"Written","file":"f","test":"t"})",
             "unknown variant `Written`, expected one of `written`, `failing`, `skipped`"},
            {R"({"kind":"skip","why":"w"})", "unknown variant `skip`, expected one of `written`, `failing`, `skipped`"},
            {R"({"kind":"failing","file":"f","test":"t","why":"w"})", "missing field `source`"},
            {R"({"kind":"failing"})", "missing field `file`"},
            {R"({"kind":"failing","test":"t","why":"w"})", "missing field `file`"},
            {R"({"kind":"written","file":"f","test":5})", "invalid type: integer `5`, expected a string"},
            {R"({"kind":1,"file":"f","test":"t","why":"w","source":"s"})",
             "invalid type: integer `1`, expected variant identifier",
             {},
             R"(ok {"file":"f","kind":"failing","source":"s","test":"t","why":"w"})"},
            {R"({"kind":2,"why":"w"})",
             "invalid type: integer `2`, expected variant identifier",
             {},
             R"(ok {"kind":"skipped","why":"w"})"},
            {R"({"kind":3,"why":"w"})",
             "invalid type: integer `3`, expected variant identifier",
             {},
             "invalid value: integer `3`, expected variant index 0 <= i < 3"},
            {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
            {R"({"kind":0.5})", "invalid type: floating point `0.5`, expected variant identifier"},
            {R"({"kind":null})", "invalid type: null, expected variant identifier"},
            {R"(["written","f","t"])", R"(ok {"file":"f","kind":"written","test":"t"})"},
            {R"(["written"])", "invalid length 0, expected struct variant TestAnswer::Written with 2 elements"},
            {R"(["failing","f","t"])", "invalid length 2, expected struct variant TestAnswer::Failing with 4 elements"},
            {R"(["failing","f","t","w"])",
             "invalid length 3, expected struct variant TestAnswer::Failing with 4 elements"},
            {R"(["failing","f","t","w","s","x"])", "invalid length 5, expected 4 elements in sequence"},
            {R"(["written","f","t","x"])", "invalid length 3, expected 2 elements in sequence"},
            {R"(["skipped","w"])", R"(ok {"kind":"skipped","why":"w"})"},
            {R"(["skipped","w",null])", R"(ok {"kind":"skipped","why":"w"})"},
            {R"(["skipped"])", "invalid length 0, expected struct variant TestAnswer::Skipped with 2 elements"},
            {R"(["skipped","w","o","x"])", "invalid length 3, expected 2 elements in sequence"},
            {R"(["skipped",2])", "invalid type: integer `2`, expected a string"},
            {R"("written")", R"(invalid type: string "written", expected internally tagged enum TestAnswer)"},
            {R"(null)", "invalid type: null, expected internally tagged enum TestAnswer"},
            {R"({"kind":"written","file":"f","test":"t","kind":"skipped","why":"w"})",
             R"(ok {"kind":"skipped","why":"w"})", "duplicate field `kind`"},
            {R"({"kind":"failing","file":"f","test":"t","why":"a","why":"b","source":"s"})",
             R"(ok {"file":"f","kind":"failing","source":"s","test":"t","why":"b"})", "duplicate field `why`"},
        },
        {Source::Value, Source::Text, Source::Content});
}

// The written form shared by the rows whose input sets nothing beyond the two required members.
// Optional members of a request are written as null, unlike an answer's obstacle, which disappears
// when it is unset. An absent `removed` becomes false, while an absent `changedSince` stays null,
// so the latter has three states: unknown, false and true.
constexpr std::string_view kMinimalRequest =
    R"(ok {"answer":null,"answeredAt":null,"changedSince":null,"delivery":null,"fingerprint":"f",)"
    R"("notApplied":null,"removed":false,"requestedAt":"t"})";

// The object form and the array form of a request have different minimum contents. An object needs
// just `fingerprint` and `requestedAt`, but an array must also reach the answer: ["f","t"] fails
// with length 2 although ["f","t",null] reads. Reordering the record's fields would change the
// meaning of arrays without changing that of objects.
TEST(TestRequests, Read) {
    // The full array row fixes the positions: fingerprint, requestedAt, answer, answeredAt,
    // notApplied, delivery, changedSince, removed. Its last two cells, false and true, therefore
    // land in `changedSince` and `removed`. A delivery is a bare word or a map with that word as
    // its single key and null as its value, so {"applied":null} reads as "applied" while
    // {"applied":1} fails. Words are matched exactly, without trimming or case folding. Where an
    // input has the wrong shape, text often stops with a parser error such as "expected value" or
    // "trailing characters", while a value gives the typed message. A repeated key is an error in
    // text, but in a value it has already been merged.
    check_table<TestRequest>({
        {R"({"fingerprint":"f","requestedAt":"t"})", kMinimalRequest},
        {R"({"fingerprint":"f","requestedAt":"t","changedSince":null,"answer":null,"answeredAt":null,)"
         R"("notApplied":null,"delivery":null,"stale":true})",
         kMinimalRequest},
        {R"(["f","t",null])", kMinimalRequest},
        {R"(["f","t",["written","a.test.ts","t1"],"d","n","waiting",false,true])",
         R"(ok {"answer":{"file":"a.test.ts","kind":"written","test":"t1"},"answeredAt":"d","changedSince":false,)"
         R"("delivery":"waiting","fingerprint":"f","notApplied":"n","removed":true,"requestedAt":"t"})"},
        {R"({"fingerprint":"f","requestedAt":"t","delivery":{"applied":null}})",
         R"(ok {"answer":null,"answeredAt":null,"changedSince":null,"delivery":"applied","fingerprint":"f",)"
         R"("notApplied":null,"removed":false,"requestedAt":"t"})"},
        {R"({"fingerprint":"f","requestedAt":"t","removed":null})", "invalid type: null, expected a boolean"},
        {R"({"fingerprint":"f","requestedAt":"t","changedSince":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"fingerprint":"f","requestedAt":"t","answeredAt":5})", "invalid type: integer `5`, expected a string"},
        {R"({"fingerprint":"f","requestedAt":"t","delivery":"Applied"})",
         "unknown variant `Applied`, expected one of `waiting`, `applied`, `refused`"},
        {R"({"fingerprint":"f","requestedAt":"t","delivery":" waiting"})",
         "unknown variant ` waiting`, expected one of `waiting`, `applied`, `refused`"},
        {R"({"fingerprint":"f","requestedAt":"t","delivery":1})", "invalid type: integer `1`, expected string or map",
         "expected value"},
        {R"({"fingerprint":"f","requestedAt":"t","delivery":{}})", "invalid value: map, expected map with a single key",
         "expected value"},
        {R"({"fingerprint":"f","requestedAt":"t","delivery":{"applied":1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"fingerprint":"f","requestedAt":"t","answer":{"kind":"bogus"}})",
         "unknown variant `bogus`, expected one of `written`, `failing`, `skipped`"},
        {R"({"fingerprint":"f"})", "missing field `requestedAt`"},
        {R"({"answer":null})", "missing field `fingerprint`"},
        {R"(["f","t"])", "invalid length 2, expected struct TestRequest with 8 elements"},
        {R"([])", "invalid length 0, expected struct TestRequest with 8 elements"},
        {R"(["f","t",null,null,null,null,null,false,1])", "invalid length 9, expected fewer elements in array",
         "trailing characters"},
        {R"("request")", R"(invalid type: string "request", expected struct TestRequest)"},
        {R"(5)", "invalid type: integer `5`, expected struct TestRequest"},
        {R"({"fingerprint":"f","requestedAt":"t","answer":null,"answer":null})", kMinimalRequest,
         "duplicate field `answer`"},
    });
    // One bad element fails the whole list, and its error comes through without the element's
    // index: here the second request lacks `requestedAt`. A null is not taken for an empty list.
    check_table<std::vector<TestRequest>>({
        {R"([{"fingerprint":"f","requestedAt":"t"},{"fingerprint":"g"}])", "missing field `requestedAt`"},
        {R"(null)", "invalid type: null, expected a sequence"},
    });
    // The table above writes back just "waiting" and "applied", and names "refused" in error texts
    // alone, so this line covers the written form of the third word.
    EXPECT_EQ(written(TestDelivery::Refused), R"("refused")");
}

// A claim has no optional members, so the object and the array form both need all three, and an
// array must have exactly three elements. Presence is what counts: empty strings are accepted, but
// a null is not a string and fails.
TEST(TestClaims, Read) {
    // With several members missing, the first in field order is the one reported: {"reason":"r"}
    // lacks both `file` and `test` and names `file`. The unknown member `covers` in the first row
    // is ignored, so a sender may add members without breaking this reader. An array has no such
    // room, and a fourth element is refused.
    check_table<TestClaim>({
        {R"({"file":"f","test":"t","reason":"r","covers":["x"]})", R"(ok {"file":"f","reason":"r","test":"t"})"},
        {R"({"file":"","test":"","reason":""})", R"(ok {"file":"","reason":"","test":""})"},
        {R"(["f","t","r"])", R"(ok {"file":"f","reason":"r","test":"t"})"},
        {R"({"file":"f","test":"t"})", "missing field `reason`"},
        {R"({"reason":"r"})", "missing field `file`"},
        {R"({"file":"f","test":null,"reason":"r"})", "invalid type: null, expected a string"},
        {R"(["f","t"])", "invalid length 2, expected struct TestClaim with 3 elements"},
        {R"(["f","t","r","x"])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"("claim")", R"(invalid type: string "claim", expected struct TestClaim)"},
    });
}

} // namespace
} // namespace tavix::studio::records
