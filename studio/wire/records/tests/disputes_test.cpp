/*
 * Pins the JSON form of a disputed issue and the exact message for malformed input. The tables
 * pair an input with its expected outcome: `ok` followed by the rewritten JSON, with member names
 * in alphabetical order, or the error. Where reading from text ends differently from reading a
 * parsed JSON value, the row carries a second outcome for text. The last test checks the enum
 * directly, without a table.
 */
#include "studio/wire/records/disputes.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// An absent `proposed` is written as null, while an absent or null `earlier` is left out of the
// output. Both may also be missing from the end of the array form, so `["x"]` is accepted although
// the error for `[]` speaks of 3 elements.
TEST(Disputes, IssueDispute) {
    check_table<IssueDispute>({
        {R"({"problem":"x"})", R"(ok {"problem":"x","proposed":null})"},
        {R"({"problem":"x","proposed":null,"earlier":null,"seen":[1]})", R"(ok {"problem":"x","proposed":null})"},
        {R"(["x"])", R"(ok {"problem":"x","proposed":null})"},
        {R"(["x",["model","r","s"]])",
         R"(ok {"problem":"x","proposed":{"reasoning":"r","summary":"s","verdict":"model"}})"},
        {R"({"problem":"x","earlier":{"issue":"i","summary":"s"}})",
         R"(ok {"earlier":{"issue":"i","summary":"s"},"problem":"x","proposed":null})"},
        {R"({"problem":"x","proposed":{"verdict":"benign","reasoning":"r","summary":"s"},"earlier":["i","b"]})",
         R"(ok {"earlier":{"issue":"i","summary":"b"},"problem":"x","proposed":{"reasoning":"r","summary":"s",)"
         R"("verdict":"benign"}})"},
        {R"([])", "invalid length 0, expected struct IssueDispute with 3 elements"},
        {R"(["x",null,null,1])", "invalid length 4, expected fewer elements in array", "trailing characters"},
        {R"({"problem":null})", "invalid type: null, expected a string"},
        {R"({"proposed":{"verdict":"v","reasoning":"r","summary":"s"},"earlier":{"issue":"i","summary":"s"}})",
         "missing field `problem`"},
        {R"({"problem":"x","proposed":"model"})", R"(invalid type: string "model", expected struct ProposedVerdict)"},
        {R"({"problem":"x","earlier":1})", "invalid type: integer `1`, expected struct EarlierBug"},
        {R"({"problem":"x","problem":"y"})", R"(ok {"problem":"y","proposed":null})", "duplicate field `problem`"},
        {R"("x")", R"(invalid type: string "x", expected struct IssueDispute)"},
    });
}

TEST(Disputes, ProposedVerdictAndEarlierBug) {
    // `verdict` is an open string here, not an enum, so `a-new-word` is read and written back
    // unchanged.
    check_table<ProposedVerdict>({
        {R"({"verdict":"model","reasoning":"r","summary":"s"})",
         R"(ok {"reasoning":"r","summary":"s","verdict":"model"})"},
        {R"({"verdict":"a-new-word","reasoning":"r","summary":"s"})",
         R"(ok {"reasoning":"r","summary":"s","verdict":"a-new-word"})"},
        {R"({"verdict":"model","summary":"s"})", "missing field `reasoning`"},
        {R"({})", "missing field `verdict`"},
        {R"({"verdict":"model","reasoning":"r","summary":null})", "invalid type: null, expected a string"},
        {R"(["v","r"])", "invalid length 2, expected struct ProposedVerdict with 3 elements"},
        {R"(["v","r","s","x"])", "invalid length 4, expected fewer elements in array", "trailing characters"},
    });
    // With nothing given, the error names `issue`, the first member in array order.
    check_table<EarlierBug>({
        {R"({"issue":"i","summary":"s","verdict":"x"})", R"(ok {"issue":"i","summary":"s"})"},
        {R"(["i","s"])", R"(ok {"issue":"i","summary":"s"})"},
        {R"({})", "missing field `issue`"},
        {R"(["i"])", "invalid length 1, expected struct EarlierBug with 2 elements"},
        {R"(["i","s","x"])", "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"(false)", "invalid type: boolean `false`, expected struct EarlierBug"},
    });
}

TEST(Disputes, Choice) {
    EXPECT_EQ(written(DisputeChoice::Earlier), R"("earlier")");
    EXPECT_EQ(written(DisputeChoice::Proposed), R"("proposed")");
    // Variant names match case-sensitively. With two variants the message joins them with `or`;
    // the longer enums in the draft tables use `one of`.
    EXPECT_EQ(json::from_text<DisputeChoice>(R"("Earlier")").error().message,
              "unknown variant `Earlier`, expected `earlier` or `proposed`");
}

} // namespace
} // namespace tavix::studio::records
