/*
 * Sends JSON texts into the value reader by three routes (straight from text, from a parsed
 * document, from buffered content) and compares the outcome as one string, so a value and an error
 * can share a table column. The tables fix which shape wins when several could match, how written
 * values change when read back, and what the unserializable payload accepts. The remaining tests
 * use nesting so deep that rereading subtrees, or recursing per level, would not get through.
 * Expected strings come from describe(), since JSON text would hide which variant was chosen.
 */
#include "common/json/codec.hpp"
#include "engine/ktf/reader.hpp"
#include "engine/ktf/tests/test_values.hpp"
#include "engine/ktf/value_codec.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::ktf::test {
namespace {

// The value read from JSON text (members in text order), described, or the error text.
std::string from_text(std::string_view text) {
    auto v = json::from_text<Value>(text, json::kDeepNestingLimit);
    return v ? describe(*v) : v.error().to_string();
}

// The same from a document in memory (a member name once, its last value).
std::string from_document(std::string_view text) {
    auto doc = json::parse(text, json::kDeepNestingLimit);
    // The prefix keeps a syntax error apart from a rejected value: a row expecting kFails cannot
    // pass because its text was not JSON.
    if (!doc) return "parse: " + doc.error().to_string();
    auto v = read_value(*doc);
    return v ? describe(*v) : v.error();
}

// And from buffered content, through the record layer.
std::string from_content(std::string_view text) {
    // No nesting limit is given, so parse's default applies; the deep tests below do not go
    // through this helper.
    auto doc = json::parse(text);
    if (!doc) return "parse: " + doc.error().to_string();
    auto v = json::from_content<Value>(json::Content::from_json(*doc));
    return v ? describe(*v) : v.error().to_string();
}

// Compared whole, so these three routes must report the error without a position. The state and
// list readers, tested separately, do append a line and column.
constexpr std::string_view kFails = "data did not match any variant of untagged enum Value";

// An empty from_document means both document routes read the same as the text route. Empty is free
// to serve as that mark because describe() does not return an empty text.
struct Case {
    std::string_view text;
    std::string_view read;
    std::string_view from_document = {}; // where a document in memory reads otherwise
};

// Where two tags are present, "#bigint" wins over "#tup" and "#tup" over "#set". A winning tag
// ignores the other members, so {"#tup":[1,2],"x":null} is still a tuple despite the null. A tag
// whose payload has the wrong form falls through to the record: {"#map":[["5"]]} has an entry of
// one element instead of two, so it becomes a record, and inside it ["5"] is read afresh as
// big(5). When the record fails too, a string under "#unserializable" is the last resort.
const Case kCases[] = {
    // Scalars.
    {"true", "true"},
    {R"("true")", R"("true")"},
    {"5", "5"},
    {R"("5")", R"("5")"},
    {"9223372036854775807", "9223372036854775807"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"9223372036854775808", kFails},
    {"18446744073709551615", kFails},
    {"-9223372036854775809", kFails},
    {"1.0", kFails},
    {"1e2", kFails},
    {"-0", kFails},
    {"null", kFails},
    // Arrays: one decimal text is a big integer (tried before the list).
    {"[]", "[]"},
    {R"(["5"])", "big(5)"},
    {R"(["1_000"])", "big(1000)"},
    {R"(["-0"])", "big(0)"},
    {R"(["x"])", R"(["x"])"},
    {R"([" 5"])", R"([" 5"])"},
    {R"(["5","6"])", R"(["5", "6"])"},
    {R"([["5"]])", "[big(5)]"},
    {R"([1,[2,["3"]]])", "[1, [2, big(3)]]"},
    {"[[1.5]]", kFails},
    {"[1,null]", kFails},
    // Tagged objects.
    {R"({"#bigint":"12"})", "big(12)"},
    {R"({"#bigint":"12","x":null})", "big(12)"},
    {R"({"#bigint":12})", "{#bigint: 12}"},
    {R"({"#bigint":"-0"})", "big(0)"},
    {R"({"#bigint":"1e3"})", R"({#bigint: "1e3"})"},
    {R"({"#bigint":"5","#tup":[1]})", "big(5)"},
    {R"({"#bigint":null})", kFails},
    {R"({"#tup":[1],"#set":[2]})", "tup(1)"},
    {R"({"#tup":[1,2],"x":3})", "tup(1, 2)"},
    {R"({"#tup":[1,2],"x":null})", "tup(1, 2)"},
    {R"({"#tup":["5"]})", R"(tup("5"))"},
    {R"({"#tup":5})", "{#tup: 5}"},
    {R"({"#tup":[null]})", kFails},
    {R"({"#tup":[]})", "tup()"},
    {R"({"#set":[3,1,3,2]})", "set(1, 2, 3)"},
    {R"({"#set":["5"]})", R"(set("5"))"},
    {R"({"#set":{"a":1}})", "{#set: {a: 1}}"},
    {R"({"#set":[]})", "set()"},
    {R"({"#map":[[1,"a"],[0,"b"],[1,"c"]]})", R"(map(0: "b", 1: "c"))"},
    {R"({"#map":[[1,2,3]]})", "{#map: [[1, 2, 3]]}"},
    {R"({"#map":[["5"]]})", "{#map: [big(5)]}"},
    {R"({"#map":[{"#tup":[1,2]}]})", "{#map: [tup(1, 2)]}"},
    {R"({"#map":[]})", "map()"},
    {R"({"#map":[[{"#tup":[1]},{"a":["7"]}]]})", "map(tup(1): {a: big(7)})"},
    // Records, and the Unserializable row behind them.
    {"{}", "{}"},
    {R"({"b":1,"a":2})", "{a: 2, b: 1}"},
    {R"({"a":1,"a":2})", "{a: 2}"},
    {R"({"a":null})", kFails},
    {R"({"a":null,"#unserializable":"x"})", R"(unser("x"))"},
    {R"({"#unserializable":"Int"})", R"({#unserializable: "Int"})"},
    {R"({"#unserializable":5,"a":null})", kFails},
    {R"({"#tup":[null],"#unserializable":"u"})", R"(unser("u"))"},
    {R"({"x":{"#unserializable":"Nat","bad":1.5}})", R"({x: unser("Nat")})"},
    {R"({"#unserializable":["x"]})", R"({#unserializable: ["x"]})"},
    // A tag given twice fails its row; a document keeps only the last member.
    {R"({"#bigint":"1","#bigint":"2"})", R"({#bigint: "2"})", "big(2)"},
    {R"({"#tup":[1],"#tup":[2]})", "{#tup: [2]}", "tup(2)"},
    {R"({"#tup":[1],"#tup":[2],"#set":[3]})", "set(3)", "tup(2)"},
    {R"({"#unserializable":"a","#unserializable":"b","x":null})", kFails, R"(unser("b"))"},
};

TEST(KtfReader, TrialOrderTable) {
    for (const auto& c : kCases) {
        EXPECT_EQ(from_text(c.text), c.read) << "text: " << c.text;
        // Document and content share one expectation because both start from a parsed document,
        // where a repeated name is already reduced to its last value.
        const auto doc = c.from_document.empty() ? c.read : c.from_document;
        EXPECT_EQ(from_document(c.text), doc) << "document: " << c.text;
        EXPECT_EQ(from_content(c.text), doc) << "content: " << c.text;
    }
}

// What the writer writes does not always read back as itself; these changes are the format.
TEST(KtfReader, LossyRoundTripsAreTheFormat) {
    struct Case {
        Value written;
        std::string_view text;
        std::string_view read_back;
    };
    // Two rows traced: the record {"#set": [2, 1], "a": 3} is written with its list in the given
    // order, but the "#set" row claims the text, sorts the elements and drops "a", giving set(1,
    // 2). The unserializable "Int" comes back as a record, because the record row is tried first
    // and accepts a string field.
    const Case cases[] = {
        {U("Int"), R"({"#unserializable":"Int"})", R"({#unserializable: "Int"})"},
        {L({S("5")}), R"(["5"])", "big(5)"},
        {L({S("007")}), R"(["007"])", "big(7)"},
        {R({{"#tup", L({N(1)})}}), R"({"#tup":[1]})", "tup(1)"},
        {R({{"#set", L({N(2), N(1)})}, {"a", N(3)}}), R"({"#set":[2,1],"a":3})", "set(1, 2)"},
        {R({{"#bigint", S("7")}, {"z", B(true)}}), R"({"#bigint":"7","z":true})", "big(7)"},
        {R({{"#map", L({L({N(1), N(2)})})}}), R"({"#map":[[1,2]]})", "map(1: 2)"},
        {R({{"#unserializable", S("x")}, {"a", N(1)}}), R"({"#unserializable":"x","a":1})",
         R"({#unserializable: "x", a: 1})"},
        // And what does come back.
        {L({S("x")}), R"(["x"])", R"(["x"])"},
        {Big("5"), R"({"#bigint":"5"})", "big(5)"},
        {T({S("5")}), R"({"#tup":["5"]})", R"(tup("5"))"},
        {St({N(1), Big("1")}), R"({"#set":[1,{"#bigint":"1"}]})", "set(1, big(1))"},
        {R({{"#bigint", N(7)}}), R"({"#bigint":7})", "{#bigint: 7}"},
    };
    for (const auto& c : cases) {
        const std::string text = to_compact_text(c.written);
        // The text is checked before it is read back, so a failure tells whether the writer or the
        // reader changed.
        EXPECT_EQ(text, c.text) << describe(c.written);
        EXPECT_EQ(from_text(text), c.read_back) << text;
    }
}

TEST(KtfReader, UnserializablePayload) {
    struct Case {
        std::string_view text;
        std::string_view read;
    };
    // This reader skips the trial order, so {"#unserializable":"Int"} yields its text here
    // although it reads as a record above. A one-string array is accepted as the positional form;
    // an empty array, two strings or a bare string are not.
    const Case cases[] = {
        {R"({"#unserializable":"Int"})", "Int"},
        {R"({"#unserializable":"Nat","x":null})", "Nat"},
        {R"(["Nat"])", "Nat"},
        {R"({"x":"Int"})", "failed"},
        {R"({"#unserializable":5})", "failed"},
        {"[]", "failed"},
        {R"(["a","b"])", "failed"},
        {R"("Int")", "failed"},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so texts added to this table must be
        // well-formed JSON.
        auto got = read_unserializable(*json::parse(c.text));
        EXPECT_EQ(got ? got->text : std::string("failed"), c.read) << c.text;
    }
}

// Shapes that make trying rows one after another re-read failing subtrees at every level
// (2 or 3 reads per level): read once, each such text is settled at once.
TEST(KtfReader, NestedFailuresAreReadOnce) {
    // With two reads per level the work would double 20,000 times, so a regression shows up as a
    // test that does not finish rather than as a failed comparison.
    constexpr std::size_t kDepth = 20'000;
    auto nest = [](std::string_view open, std::string_view inner, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < kDepth; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < kDepth; ++i) text += close;
        return text;
    };
    // The null or 1.5 at the centre fits no shape, so the failure has to climb through the whole
    // nest.
    EXPECT_EQ(from_text(nest(R"({"#tup":[)", "null", "]}")), kFails);
    EXPECT_EQ(from_text(nest(R"({"#map":[[)", "null", ",1]]}")), kFails);
    EXPECT_EQ(from_text(nest(R"({"#set":[{"#tup":[)", "1.5", "]}]}")), kFails);
    auto tuples = json::from_text<Value>(nest(R"({"#tup":[1,)", "2", "]}"), json::kDeepNestingLimit);
    ASSERT_TRUE(tuples);
    // Twenty characters cover two openings of nine characters and the "1," between them, enough to
    // show that the nesting survived.
    EXPECT_EQ(to_compact_text(*tuples).substr(0, 20), R"({"#tup":[1,{"#tup":[)");
    // Every level fails (a null member sinks the record), and only the outermost is rescued.
    std::string text = R"({"#unserializable":"u","#tup":[)";
    // In each inner object "#set" is not a list, the "#map" entry has one element, and "#tup"
    // holds the next failing level. With no "#unserializable" of its own, the object passes the
    // failure outward.
    for (std::size_t i = 0; i < kDepth; ++i) text += R"({"b":null,"#set":5,"#map":[[1]],"#tup":[)";
    text += "null";
    for (std::size_t i = 0; i < kDepth; ++i) text += "]}";
    text += "]}";
    auto v = json::from_text<Value>(text, json::kDeepNestingLimit);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(describe(*v), R"(unser("u"))");
}

TEST(KtfReader, DeepNestingFromTextAndDocument) {
    constexpr std::size_t kDepth = json::kDeepNestingLimit - 1;
    // The innermost ["7"] is read as a big integer and uses up one pair of brackets, so the value
    // has kDepth - 1 lists. With a depth of 3, [[["7"]]] reads as [[big(7)]] and is written back
    // as [[{"#bigint":"7"}]].
    const std::string text = std::string(kDepth, '[') + R"("7")" + std::string(kDepth, ']');
    auto v = json::from_text<Value>(text, json::kDeepNestingLimit);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(*v, nested_lists(kDepth - 1, Big("7")));
    auto doc = json::parse(text, json::kDeepNestingLimit);
    ASSERT_TRUE(doc);
    auto d = read_value(*doc);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, *v);
    EXPECT_EQ(to_compact_text(*v), std::string(kDepth - 1, '[') + R"({"#bigint":"7"})" + std::string(kDepth - 1, ']'));
}

} // namespace
} // namespace tavix::engine::ktf::test
