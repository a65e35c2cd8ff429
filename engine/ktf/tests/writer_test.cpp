/*
 * Compares the written JSON, compact and pretty, with exact texts, and checks that the document
 * built by to_json prints the same. JsonWriter takes a value and hands pieces of text to an
 * Output; the to_..._text functions return the finished string. Further tests start at an inner
 * indentation level, let the output fail partway, write a value's members into an object that is
 * already open, and write a value 100,000 levels deep.
 */
#include "engine/ktf/tests/test_values.hpp"
#include "engine/ktf/writer.hpp"

#include <gtest/gtest.h>

namespace tavix::engine::ktf::test {
namespace {

TEST(KtfWriter, CompactForms) {
    struct Case {
        Value value;
        std::string_view text;
    };
    const Case cases[] = {
        {B(true), "true"},
        {B(false), "false"},
        {N(0), "0"},
        {N(-1), "-1"},
        {N(INT64_MIN), "-9223372036854775808"},
        {N(INT64_MAX), "9223372036854775807"},
        {S(""), R"("")"},
        {Big("0"), R"({"#bigint":"0"})"},
        {Big("5"), R"({"#bigint":"5"})"},
        {Big("-007"), R"({"#bigint":"-7"})"},
        {Big("123456789012345678901234567890"), R"({"#bigint":"123456789012345678901234567890"})"},
        {L({}), "[]"},
        {T({}), R"({"#tup":[]})"},
        {St({}), R"({"#set":[]})"},
        {M({}), R"({"#map":[]})"},
        {R({}), "{}"},
        {U("Int"), R"({"#unserializable":"Int"})"},
        {L({N(1), L({}), S("a")}), R"([1,[],"a"])"},
        {T({N(2), N(1), N(2)}), R"({"#tup":[2,1,2]})"},
        {St({S("a"), N(5), B(true)}), R"({"#set":[true,5,"a"]})"},
        {St({N(3), N(1), N(2)}), R"({"#set":[1,2,3]})"},
        {R({{"b", N(1)}, {"B", N(2)}, {"a", N(3)}}), R"({"B":2,"a":3,"b":1})"},
        {M({{N(2), S("two")}, {N(1), S("one")}}), R"({"#map":[[1,"one"],[2,"two"]]})"},
        {M({{T({N(1), N(2)}), R({{"x", N(0)}})}, {R({{"k", B(true)}}), St({})}}),
         R"({"#map":[[{"#tup":[1,2]},{"x":0}],[{"k":true},{"#set":[]}]]})"},
        // The writer does not look at field names: this is the text of the set of 1 and 2.
        {R({{"#set", L({N(1), N(2)})}}), R"({"#set":[1,2]})"},
        {R({{"", N(1)}, {"\x01\n", N(2)}}), R"({"":1,"\u0001\n":2})"},
        {S("q\"b\\t\t\x01/\x7f\xc3\xa9\b\f\r\x1f"), "\"q\\\"b\\\\t\\t\\u0001/\x7f\xc3\xa9\\b\\f\\r\\u001f\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_compact_text(c.value), c.text) << describe(c.value);
        // The document form prints the same text.
        EXPECT_EQ(json::to_compact(to_json(c.value)), c.text) << describe(c.value);
    }
    // The same set written again: equal values give the same text.
    EXPECT_EQ(to_compact_text(St({St({N(2), N(1)}), St({N(1), N(2)})})), R"({"#set":[{"#set":[1,2]}]})");
}

TEST(KtfWriter, PrettyLayout) {
    // Empty arrays and objects stay on one line, but an empty tuple still spreads out because its
    // "#tup" wrapper is an object with a member.
    EXPECT_EQ(to_pretty_text(R({{"a", L({})}})), "{\n  \"a\": []\n}");
    EXPECT_EQ(to_pretty_text(L({})), "[]");
    EXPECT_EQ(to_pretty_text(T({})), "{\n  \"#tup\": []\n}");
    EXPECT_EQ(to_pretty_text(M({{N(1), L({N(2)})}})), "{\n"
                                                      "  \"#map\": [\n"
                                                      "    [\n"
                                                      "      1,\n"
                                                      "      [\n"
                                                      "        2\n"
                                                      "      ]\n"
                                                      "    ]\n"
                                                      "  ]\n"
                                                      "}");
    EXPECT_EQ(to_pretty_text(R({{"x", Big("-2")}, {"y", R({})}})),
              "{\n  \"x\": {\n    \"#bigint\": \"-2\"\n  },\n  \"y\": {}\n}");
    // The pretty text reads as the same document as the compact text.
    const Value v = R({{"m", M({{S("k"), St({N(1), N(2)})}})}, {"t", T({U("Nat")})}});
    EXPECT_EQ(json::to_pretty(to_json(v)), to_pretty_text(v));
}

TEST(KtfWriter, PrettyInsideALargerDocument) {
    std::string text = "{\n  \"values\": ";
    StringOutput sink(text);
    // The 1 is the starting level. The first brace follows the existing text without indentation,
    // the fields are indented by four spaces and the closing brace by two. The surrounding object
    // stays open for whoever started it.
    JsonWriter out(sink, Layout::Pretty, 1);
    ASSERT_TRUE(out.value(R({{"a", L({N(1)})}})));
    EXPECT_EQ(text, "{\n  \"values\": {\n    \"a\": [\n      1\n    ]\n  }");
}

// An output that takes a fixed number of pieces, then fails.
class FailingOutput final : public Output {
public:
    explicit FailingOutput(int pieces) : left_(pieces) {}
    [[nodiscard]] Status write(std::string_view piece) override {
        // The count is tested before it is lowered, so FailingOutput(6) takes six pieces and
        // refuses the seventh and those after it.
        if (left_-- <= 0) {
            ++refused_;
            return fail("Broken pipe (os error 32)");
        }
        text += piece;
        return {};
    }
    std::string text;
    int refused_ = 0;

private:
    int left_;
};

TEST(KtfWriter, FailingOutputEndsTheWriting) {
    const Value v = R({{"a", L({N(1), N(2), N(3)})}, {"b", M({{N(1), T({N(2)})}})}});
    // The expected text depends on how the writer splits its output: six pieces reach just past
    // the 3. If the splitting changes, this number or that text must change with it.
    FailingOutput sink(6);
    JsonWriter out(sink);
    auto done = out.value(v);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Broken pipe (os error 32)");
    EXPECT_EQ(sink.text, R"({"a":[1,2,3)");
    // A writer that ignored the failed status and still tried to close the list would raise this
    // count.
    EXPECT_EQ(sink.refused_, 1); // nothing was tried after the failure
}

TEST(KtfWriter, MembersOfAStateValue) {
    struct Case {
        Value value;
        std::string_view text;
    };
    // The text column holds either the finished object or the error. Records give their fields and
    // tagged kinds give their single tag member; booleans, numbers, strings and lists have no
    // members to add to an open object, so they are refused.
    const Case cases[] = {
        {R({{"y", N(2)}, {"x", N(1)}}), R"({"x":1,"y":2})"},
        {R({}), "{}"},
        {Big("9"), R"({"#bigint":"9"})"},
        {T({N(1)}), R"({"#tup":[1]})"},
        {St({N(2), N(1)}), R"({"#set":[1,2]})"},
        {M({{N(1), N(2)}}), R"({"#map":[[1,2]]})"},
        {U("Int"), R"({"#unserializable":"Int"})"},
        {B(true), "can only flatten structs and maps (got a boolean)"},
        {N(1), "can only flatten structs and maps (got an integer)"},
        {S("x"), "can only flatten structs and maps (got a string)"},
        {L({}), "can only flatten structs and maps (got a sequence)"},
    };
    for (const auto& c : cases) {
        std::string text;
        StringOutput sink(text);
        JsonWriter out(sink);
        // members_of writes no braces of its own, so the object is opened here and closed only
        // after success; on failure just the error is compared.
        ASSERT_TRUE(out.begin_object());
        auto done = out.members_of(c.value);
        if (done) {
            ASSERT_TRUE(out.end_object());
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(done.error(), c.text);
        }
    }
}

TEST(KtfWriter, DeepValuesDoNotRecurse) {
    constexpr std::size_t kDepth = 100'000;
    const Value v = nested_lists(kDepth, N(7));
    const std::string text = to_compact_text(v);
    EXPECT_EQ(text, std::string(kDepth, '[') + "7" + std::string(kDepth, ']'));
    // The document from to_json is as deep as the value, so building, printing and releasing it
    // must also manage without a call per level.
    EXPECT_EQ(json::to_compact(to_json(v)), text);
}

} // namespace
} // namespace tavix::engine::ktf::test
