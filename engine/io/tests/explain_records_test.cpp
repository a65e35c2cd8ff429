/*
 * Pins down the exact JSON of the explain records: how a budget is read, and how nodes, runs and
 * whole explanations are written. Most checks compare complete strings, so member order and
 * left-out members count as part of the format. Written nodes and explanations are also read back
 * and compared with the original, which shows that the short text loses nothing. Small builders
 * make the nodes that the tests share.
 */
#include "engine/io/explain_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::engine::io {
namespace {

// Turns either outcome into one string, so a table row can expect numbers or an error alike. The
// numbers come in the order elements, runs, nodes: `[10,2]` gives "10,2,5000".
std::string read_budget(const std::string& text) {
    auto got = json::from_text<ExplainBudget>(text);
    if (!got) return got.error().message;
    return std::to_string(got->elements) + "," + std::to_string(got->runs) + "," + std::to_string(got->nodes);
}

// Absent members keep 1000, 32 and 5000, and the array form fills them by position. The largest
// 64-bit integer is accepted; one more no longer fits an integer, is read as floating point and so
// fails as a wrong type. An explicit null is an error, not a request for the default.
TEST(ExplainBudget, ReadingCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "1000,32,5000"},
        {"[]", "1000,32,5000"},
        {R"({"runs":4,"other":[1,{"x":null}]})", "1000,4,5000"},
        {"[10]", "10,32,5000"},
        {"[10,2]", "10,2,5000"},
        {"[10,2,3]", "10,2,3"},
        {R"({"nodes":7,"elements":1,"runs":2})", "1,2,7"},
        {"[1,2,3,4]", "trailing characters"},
        {R"({"nodes":1,"nodes":2})", "duplicate field `nodes`"},
        {R"({"runs":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"runs":1.5})", "invalid type: floating point `1.5`, expected usize"},
        {R"({"elements":18446744073709551615})", "18446744073709551615,32,5000"},
        {R"({"elements":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected usize"},
        {R"({"runs":null})", "invalid type: null, expected usize"},
        {R"("x")", "invalid type: string \"x\", expected struct ExplainBudget"},
        {"null", "invalid type: null, expected struct ExplainBudget"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(read_budget(input), expected) << input;
}

// Test::Run hides the record's name inside test bodies.
using ExplainRun = Run;

// Makes a node without a value, so that its text has no "v" at all.
Node bare(ir::IrId id, bool skip = false) {
    Node n;
    n.id = id;
    n.skip = skip;
    return n;
}

// Sets `v` even when it is 0; `leaf(2, 0)` must still write `"v":0`, because presence decides and
// not the number.
Node leaf(ir::IrId id, std::uint64_t v) {
    Node n;
    n.id = id;
    n.v = v;
    return n;
}

TEST(Node, WritingCases) {
    Node skipped;
    skipped.id = 4;
    skipped.skip = true;
    skipped.c = {bare(5, true)};

    Node application;
    application.id = 9;
    application.v = 1;
    application.op = "f";
    application.c = {leaf(7, 0), leaf(8, 2)};
    application.def = 30;
    application.params = {31, 32};
    // The two runs show two kinds of absence. An empty slot inside the first list becomes null, so
    // later slots keep their position, whereas an empty value, error or node leaves its key out.
    ExplainRun run{{0, std::nullopt}, 1, std::nullopt, leaf(33, 1)};
    ExplainRun unexplained{{2, 0}, std::nullopt, "[TVX503] division by zero", std::nullopt};
    application.runs = {run, unexplained};

    Node with_more;
    with_more.id = 12;
    with_more.e = "boom \"quoted\"";
    with_more.op = "let";
    with_more.more = 3;

    const std::vector<std::pair<Node, std::string>> cases = {
        {bare(1), R"({"id":1})"},
        {leaf(2, 0), R"({"id":2,"v":0})"},
        {skipped, R"({"id":4,"skip":true,"c":[{"id":5,"skip":true}]})"},
        {application,
         R"({"id":9,"v":1,"op":"f","c":[{"id":7,"v":0},{"id":8,"v":2}],"def":30,"params":[31,32],)"
         R"("runs":[{"b":[0,null],"v":1,"n":{"id":33,"v":1}},{"b":[2,0],"e":"[TVX503] division by zero"}]})"},
        {with_more, R"({"id":12,"e":"boom \"quoted\"","op":"let","more":3})"},
    };
    for (const auto& [node, text] : cases) {
        EXPECT_EQ(node_text(node), text);
        auto back = json::from_text<Node>(text);
        ASSERT_TRUE(back) << back.error().to_string();
        // Equality here means that each member left out of the text comes back in the state it had
        // before writing.
        EXPECT_EQ(*back, node) << text;
    }
    // The list "b" is written even when empty, unlike the optional members of a run.
    EXPECT_EQ(run_text(ExplainRun{}), R"({"b":[]})");
}

TEST(Node, ListsAsMembers) {
    std::string out = "{";
    // The function adds neither brace, and its last argument says whether this is the object's
    // first member: true writes no comma before the key, false writes one.
    append_nodes_member(out, "states", {leaf(1, 0), leaf(1, 0)}, true);
    append_nodes_member(out, "c", {}, false);
    out += '}';
    EXPECT_EQ(out, R"({"states":[{"id":1,"v":0},{"id":1,"v":0}],"c":[]})");
}

TEST(Explanation, WrittenWithItsValueTable) {
    Explanation explanation;
    explanation.values = {ktf::value::Value::number(7), ktf::value::Value::string("a")};
    // The same state twice must appear twice, since equal neighbours are not merged.
    explanation.states = {leaf(3, 0), leaf(3, 0)};
    std::string text;
    ktf::StringOutput out(text);
    ASSERT_TRUE(write_explanation(explanation, out));
    EXPECT_EQ(text, R"({"values":[7,"a"],"states":[{"id":3,"v":0},{"id":3,"v":0}]})");
    auto back = json::from_text<Explanation>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, explanation);

    std::string empty;
    ktf::StringOutput empty_out(empty);
    // Both lists are written even when they are empty.
    ASSERT_TRUE(write_explanation({}, empty_out));
    EXPECT_EQ(empty, R"({"values":[],"states":[]})");
}

} // namespace
} // namespace tavix::engine::io
