/*
 * Pins how issue rows and the subject and basis records inside them are read from JSON and written
 * back, down to the exact error text. A table row starts with an input, and the next string is the
 * outcome: ok followed by the record written back, or the error message. The input is read both
 * from an already parsed value and straight from text, and a third string gives the text outcome
 * where the two differ. The other tests build records in C++ to check writing, equality, copying
 * and the nesting limit. Whole strings are compared, so a changed wording, key order or order of
 * checks shows up here.
 */
#include "studio/wire/records/issues.hpp"

#include "testing/records/record_table.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::records {
namespace {

using namespace tavix::testing::records;

// Shared by the rows whose optional fields are absent or null. Keys come out in alphabetical order
// rather than in the order of the array form, and an empty optional field is left out instead of
// being written as null.
constexpr std::string_view kMinimalIssue = R"(ok {"component":"c","consumer":"triage","id":"i","kind":"k"})";

// Null for an optional field counts as absent, while null for id or consumer is a type error. An
// unknown key such as rank is skipped whatever its value holds. When several required fields are
// missing, the first in array order is reported: with just id and kind present the error names
// component, not consumer. Defaults inside nested records do get written: a verdict without walk
// comes back with an empty list, and a dispute without proposed comes back with null.
TEST(IssueRows, Read) {
    // In the array form id, component and kind take positions 0 to 2 and consumer position 6.
    // Missing optional positions are passed over, so ["i","c","k"] fails with length 6, not 3,
    // because 6 is the first missing position that must be filled; ["i"] fails at 1. The optional
    // positions after consumer may be left off, but a twelfth element is refused. A consumer may
    // be a string or a map with one key and a null value. A repeated kind keeps the last value in
    // a parsed value and is an error in text.
    check_table<IssueRow>({
        {R"({"id":"i","component":"c","kind":"k","consumer":"triage"})", kMinimalIssue},
        {R"({"id":"i","component":"c","kind":"k","consumer":"triage","subject":null,"specSnapshot":null,)"
         R"("basis":null,"verdict":null,"trace":null,"parent":null,"dispute":null,"rank":{"deep":[1]}})",
         kMinimalIssue},
        {R"(["i","c","k",null,null,null,"triage"])", kMinimalIssue},
        {R"(["i","c","k",null,null,null,"triage",null,null,null,null])", kMinimalIssue},
        {R"({"id":"i","component":"c","kind":"k","consumer":{"fixing":null}})",
         R"(ok {"component":"c","consumer":"fixing","id":"i","kind":"k"})"},
        {R"({"id":"i","component":"c","kind":"product-bug","consumer":"fixing","parent":"i0",)"
         R"("subject":{"type":"invariant","name":"inv"},"specSnapshot":"s1",)"
         R"("basis":{"type":"model-trace","seed":"3922","steps":20},)"
         R"("verdict":{"verdict":"product-bug","summary":"s","reasoning":"r","bug":{"harm":"crash"}},)"
         R"("trace":{"states":[{"x":1}]},"dispute":{"problem":"p"}})",
         R"(ok {"basis":{"seed":"3922","steps":20,"type":"model-trace"},"component":"c","consumer":"fixing",)"
         R"("dispute":{"problem":"p","proposed":null},"id":"i","kind":"product-bug","parent":"i0",)"
         R"("specSnapshot":"s1","subject":{"name":"inv","type":"invariant"},"trace":{"states":[{"x":1}]},)"
         R"("verdict":{"bug":{"harm":"crash","walk":[]},"reasoning":"r","summary":"s","verdict":"product-bug"}})"},
        {R"({"id":"i","component":"c","kind":"k","consumer":"triage","trace":"t"})",
         R"(ok {"component":"c","consumer":"triage","id":"i","kind":"k","trace":"t"})"},
        {R"({"id":"i","component":"c","kind":"k","consumer":"triage","trace":[1,2.5,false]})",
         R"(ok {"component":"c","consumer":"triage","id":"i","kind":"k","trace":[1,2.5,false]})"},
        {R"({"id":"i","component":"c","kind":"k","consumer":"triage","parent":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":null,"component":"c","kind":"k","consumer":"triage"})", "invalid type: null, expected a string"},
        {R"({"id":"i","component":"c","kind":"k"})", "missing field `consumer`"},
        {R"({"id":"i","kind":"k"})", "missing field `component`"},
        {R"({"component":"c","kind":"k"})", "missing field `id`"},
        {R"({"id":"i","component":"c","kind":"k","consumer":"Triage"})",
         "unknown variant `Triage`, expected one of `triage`, `remodeling`, `instrumentation`, `fixing`"},
        {R"({"id":"i","component":"c","kind":"k","consumer":{"fixing":1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"id":"i","component":"c","kind":"k","consumer":{}})",
         "invalid value: map, expected map with a single key"},
        {R"({"id":"i","component":"c","kind":"k","consumer":{"fixing":null,"triage":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"id":"i","component":"c","kind":"k","consumer":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"id":"i","component":"c","kind":"k","consumer":null})", "invalid type: null, expected string or map"},
        {R"({"id":"i","component":"c","kind":"k","consumer":"triage","subject":{}})", "missing field `type`"},
        {R"({"id":"i","component":"c","kind":"k","consumer":"triage","kind":"k2"})",
         R"(ok {"component":"c","consumer":"triage","id":"i","kind":"k2"})", "duplicate field `kind`"},
        // The array form: the count is that of the first required element missing.
        {R"(["i","c","k"])", "invalid length 6, expected struct IssueRow with 11 elements"},
        {R"(["i","c","k",null,null])", "invalid length 6, expected struct IssueRow with 11 elements"},
        {R"(["i","c","k",null,null,null])", "invalid length 6, expected struct IssueRow with 11 elements"},
        {R"(["i"])", "invalid length 1, expected struct IssueRow with 11 elements"},
        {R"([])", "invalid length 0, expected struct IssueRow with 11 elements"},
        {R"(["i","c","k",null,null,null,"triage",null,null,null,null,null])",
         "invalid length 12, expected fewer elements in array"},
        {R"("row")", R"(invalid type: string "row", expected struct IssueRow)"},
        {R"(1)", "invalid type: integer `1`, expected struct IssueRow"},
    });
}

TEST(IssueRows, AnswerListAndWriting) {
    // The same valid row stands before and after the broken one, so the error can come from the
    // middle element alone.
    const std::string row = R"({"id":"i","component":"c","kind":"k","consumer":"triage"})";
    // One bad element fails the whole list, and the message is the one the row itself would give,
    // with no index. Null is not taken as an empty list.
    check_table<std::vector<IssueRow>>({
        {"[]", "ok []"},
        {"{}", "invalid type: map, expected a sequence"},
        {"null", "invalid type: null, expected a sequence"},
        {"[" + row + R"(,{"component":"c","kind":"k","consumer":"triage"},)" + row + "]", "missing field `id`"},
    });
    // Sets the four required fields and leaves the rest empty, so the expected text shows that
    // empty optionals add no keys.
    IssueRow bare{.id = "i", .component = "c", .kind = "k", .consumer = IssueConsumer::Instrumentation};
    EXPECT_EQ(written(bare), R"({"component":"c","consumer":"instrumentation","id":"i","kind":"k"})");
    // A consumer on its own is written as a lower-case string, not as the one-key map that the
    // reader also accepts.
    EXPECT_EQ(written(IssueConsumer::Remodeling), R"("remodeling")");
    IssueRow copy = bare;
    // The braces build the object {"a":1}. The first row had no trace, so finding one there
    // afterwards would mean that the two rows share storage.
    copy.trace = json::Json{{"a", 1}};
    EXPECT_FALSE(bare.trace); // copies are deep
}

// The row object uses one nesting level itself, so a trace of 126 arrays reaches depth 127 and is
// read, while 127 arrays reach depth 128 and are refused. If the trace were read with a fresh
// depth count, the second case would pass and the limit would no longer cover the document as a
// whole.
TEST(IssueRows, TraceFromTextKeepsTheNestingBudget) {
    // Builds a row whose trace is that many arrays inside one another; a depth of 2 gives [[]].
    // The brackets balance and the required fields are present, so depth is the one thing that can
    // make the read fail.
    auto row = [](int depth) {
        return R"({"id":"i","component":"c","kind":"k","consumer":"triage","trace":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(json::from_text<IssueRow>(row(126)));
    EXPECT_EQ(json::from_text<IssueRow>(row(127)).error().message, "recursion limit exceeded");
}

// The type member picks the variant, and then just that variant's members are read: a guard drops
// a stray name, and an invariant drops text and even a tracks value that a family would refuse.
// Tags are case-sensitive, and type may stand anywhere in the object. Missing members are reported
// in order, so a guard with neither of its members names action first.
TEST(IssueSubjects, Read) {
    // In the array form the tag is the first element, and the lengths in the messages count what
    // follows it: ["guard","do_cancel_order"] has length 1 where 2 are needed, and
    // ["guard","a","t","x"] has length 3. An empty array has no tag, so it reports a missing type
    // rather than a length. With type given twice, a parsed value holds the last one and the
    // subject becomes an action; in text the repeat is an error.
    check_table<IssueSubject>({
        {R"({"type":"invariant","name":"no_reopen_of_archived"})",
         R"(ok {"name":"no_reopen_of_archived","type":"invariant"})"},
        {R"({"name":"n","text":"t","tracks":5,"type":"invariant"})", R"(ok {"name":"n","type":"invariant"})"},
        {R"({"type":"observation","name":"o"})", R"(ok {"name":"o","type":"observation"})"},
        {R"({"type":"guard","action":"a","text":"x > 0","name":"ignored"})",
         R"(ok {"action":"a","text":"x > 0","type":"guard"})"},
        {R"({"type":"family","tracks":[]})", R"(ok {"tracks":[],"type":"family"})"},
        {R"({"type":"family","tracks":["b","a"]})", R"(ok {"tracks":["b","a"],"type":"family"})"},
        {R"({"type":"Invariant","name":"n"})",
         "unknown variant `Invariant`, expected one of `invariant`, `observation`, `action`, `guard`, `family`"},
        {R"({"type":3,"name":"n"})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"type":null})", "invalid type: null, expected variant identifier"},
        // The tag is settled before any member of the variant is looked at.
        {R"({"type":"bogus","name":7})",
         "unknown variant `bogus`, expected one of `invariant`, `observation`, `action`, `guard`, `family`"},
        {R"({"name":"n"})", "missing field `type`"},
        {R"({"type":"invariant"})", "missing field `name`"},
        {R"({"type":"invariant","name":null})", "invalid type: null, expected a string"},
        {R"({"type":"invariant","name":7})", "invalid type: integer `7`, expected a string"},
        {R"({"type":"guard","text":"t"})", "missing field `action`"},
        {R"({"type":"guard","action":"a"})", "missing field `text`"},
        {R"({"type":"guard"})", "missing field `action`"},
        {R"({"type":"family","tracks":"a"})", R"(invalid type: string "a", expected a sequence)"},
        {R"({"type":"family","tracks":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"type":"family","tracks":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"family"})", "missing field `tracks`"},
        {R"(["action","do_cancel_order"])", R"(ok {"name":"do_cancel_order","type":"action"})"},
        {R"(["guard","do_cancel_order","status == 'open'"])",
         R"(ok {"action":"do_cancel_order","text":"status == 'open'","type":"guard"})"},
        {R"(["guard","do_cancel_order"])",
         "invalid length 1, expected struct variant IssueSubject::Guard with 2 elements"},
        {R"(["invariant"])", "invalid length 0, expected struct variant IssueSubject::Invariant with 1 element"},
        {R"(["observation"])", "invalid length 0, expected struct variant IssueSubject::Observation with 1 element"},
        {R"(["family"])", "invalid length 0, expected struct variant IssueSubject::Family with 1 element"},
        {R"(["invariant","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["family",["a"],1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["guard","a","t","x"])", "invalid length 3, expected 2 elements in sequence"},
        {R"([])", "missing field `type`"},
        {R"("invariant")", R"(invalid type: string "invariant", expected internally tagged enum IssueSubject)"},
        {R"(null)", "invalid type: null, expected internally tagged enum IssueSubject"},
        {R"({"type":"invariant","name":"a","type":"action"})", R"(ok {"name":"a","type":"action"})",
         "duplicate field `type`"},
        {R"({"type":"observation","name":"a","name":"b"})", R"(ok {"name":"b","type":"observation"})",
         "duplicate field `name`"},
    });
}

TEST(IssueSubjects, Equality) {
    using namespace issue_subject;
    EXPECT_EQ(IssueSubject(Guard{"a", "t"}), IssueSubject(Guard{"a", "t"}));
    EXPECT_NE(IssueSubject(Guard{"a", "t"}), IssueSubject(Guard{"a", "u"}));
    // The order of tracks counts, so a reordered family is a different subject.
    EXPECT_NE(IssueSubject(Family{{"a", "b"}}), IssueSubject(Family{{"b", "a"}}));
    // Both variants hold a single name here, so comparing the contents without the variant would
    // wrongly make them equal.
    EXPECT_NE(IssueSubject(Action{"n"}), IssueSubject(Observation{"n"}));
    // An empty track list is still written. The reader insists on tracks for a family, so leaving
    // the key out would break the round trip that follows.
    EXPECT_EQ(written(IssueSubject(Family{})), R"({"tracks":[],"type":"family"})");
    expect_round_trip(IssueSubject(Family{}), "empty family");
}

// The fallback to Other applies to string tags alone: null, a number or a map as type is an error,
// and so is a missing type. Known tags must match exactly, so Model-Trace and model_trace become
// Other even though their members would be valid. The fallback loses data: a fuzzing basis is
// written back as other, without its corpus or seed.
TEST(IssueBases, Read) {
    // steps must fit in 32 unsigned bits and samples in 64: 4294967295 steps are read and
    // 4294967296 refused, while 18446744073709551615 samples still pass. A negative number is an
    // invalid value, but 20.5 is an invalid type. seed is text, so the number 7 is refused. The
    // object form ignores members the variant does not have, but the array form has no names to
    // skip by: ["unknown",1,2] picks Other, which takes 0 elements, and fails with length 2.
    check_table<IssueBasis>({
        {R"({"type":"model-trace","seed":"3922","steps":20})", R"(ok {"seed":"3922","steps":20,"type":"model-trace"})"},
        {R"({"type":"model-search","samples":1000,"steps":20,"seed":"x"})",
         R"(ok {"samples":1000,"steps":20,"type":"model-search"})"},
        {R"({"steps":20,"samples":7,"seed":"1","type":"model-trace"})",
         R"(ok {"seed":"1","steps":20,"type":"model-trace"})"},
        {R"({"type":"other"})", R"(ok {"type":"other"})"},
        // Every tag the program does not know reads as `Other` and keeps nothing.
        {R"({"type":"fuzzing","corpus":["a"],"seed":9})", R"(ok {"type":"other"})"},
        {R"({"type":""})", R"(ok {"type":"other"})"},
        {R"({"type":"Model-Trace","seed":"1","steps":2})", R"(ok {"type":"other"})"},
        {R"({"type":"model_trace","seed":"1","steps":2})", R"(ok {"type":"other"})"},
        {R"({"type":null,"seed":7})", "invalid type: null, expected variant identifier"},
        {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"type":{}})", "invalid type: map, expected variant identifier"},
        {R"({"seed":"7","steps":20})", "missing field `type`"},
        {R"({})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"({"type":"model-trace","steps":20})", "missing field `seed`"},
        {R"({"type":"model-trace"})", "missing field `seed`"},
        {R"({"type":"model-trace","seed":"1"})", "missing field `steps`"},
        {R"({"type":"model-search","steps":20})", "missing field `samples`"},
        {R"({"type":"model-trace","seed":7,"steps":20})", "invalid type: integer `7`, expected a string"},
        {R"({"type":"model-trace","seed":null,"steps":20})", "invalid type: null, expected a string"},
        {R"({"type":"model-trace","seed":"1","steps":4294967295})",
         R"(ok {"seed":"1","steps":4294967295,"type":"model-trace"})"},
        {R"({"type":"model-trace","seed":"1","steps":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"model-trace","seed":"1","steps":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"type":"model-trace","seed":"1","steps":20.5})", "invalid type: floating point `20.5`, expected u32"},
        {R"({"type":"model-search","samples":0,"steps":1})", R"(ok {"samples":0,"steps":1,"type":"model-search"})"},
        {R"({"type":"model-search","samples":18446744073709551615,"steps":1})",
         R"(ok {"samples":18446744073709551615,"steps":1,"type":"model-search"})"},
        {R"({"type":"model-search","samples":-1,"steps":1})", "invalid value: integer `-1`, expected u64"},
        {R"(["model-trace","7",20])", R"(ok {"seed":"7","steps":20,"type":"model-trace"})"},
        {R"(["model-search",1000,20])", R"(ok {"samples":1000,"steps":20,"type":"model-search"})"},
        {R"(["other"])", R"(ok {"type":"other"})"},
        {R"(["model-trace","7"])", "invalid length 1, expected struct variant IssueBasis::ModelTrace with 2 elements"},
        {R"(["model-trace"])", "invalid length 0, expected struct variant IssueBasis::ModelTrace with 2 elements"},
        {R"(["model-search",100])",
         "invalid length 1, expected struct variant IssueBasis::ModelSearch with 2 elements"},
        {R"(["model-trace","7",20,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["model-trace",7,20])", "invalid type: integer `7`, expected a string"},
        {R"(["other",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["unknown",1,2])", "invalid length 2, expected 0 elements in sequence"},
        {R"("model-trace")", R"(invalid type: string "model-trace", expected internally tagged enum IssueBasis)"},
        {R"({"type":"model-trace","type":"other"})", R"(ok {"type":"other"})", "duplicate field `type`"},
        {R"({"type":"model-trace","seed":"1","seed":"2","steps":3})",
         R"(ok {"seed":"2","steps":3,"type":"model-trace"})", "duplicate field `seed`"},
    });
    // Absence belongs to the optional wrapper: on its own it reads null as no basis and writes
    // null back, whereas an issue row leaves the key out.
    check_table<std::optional<IssueBasis>>({{"null", "ok null"}});
}

} // namespace
} // namespace tavix::studio::records
