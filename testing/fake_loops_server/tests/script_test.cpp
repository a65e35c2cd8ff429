/*
 * Feeds parse_script whole scripts as text and checks either the parsed script or the error text.
 * The first test parses one long script and then reads fields of single steps by position. The
 * second goes through inputs that must be refused and compares each message in full, line number
 * included. Nothing is executed: no step is played and no server starts.
 */
#include "testing/fake_loops_server/script.hpp"

#include <gtest/gtest.h>

namespace tavix::testing::loops {
namespace {

TEST(FakeServerScript, StepsAndRules) {
    auto script = parse_script(R"(
# a comment
// another
{"expect": "run", "params": {"name": "scan"}, "as": "r", "within": 500}
{"notify": "run.started", "params": {"id": "$id"}, "chunks": 8}
{"on": "read.issues", "reply": []}
{"request": "run.permission", "as": "q", "id": "loops:9"}
{"await-answer": "q", "result": "once"}
{"await-answer": "q", "error": true}
{"reply": {"failed": false, "lines": []}, "to": "r"}
{"error": {"code": -32000, "message": "no"}}
{"raw": "half", "newline": false}
{"sleep": 5}
{"cancellation": "defer"}
{"await-close": true}
{"cut": true}
{"exit": 4}
{"kill": true}
)");
    ASSERT_TRUE(script) << script.error();
    // The text holds 15 JSON lines. The "on" line becomes a rule and takes no place among the
    // steps, so 14 remain and the request after it is steps[2].
    ASSERT_EQ(script->steps.size(), 14u);
    ASSERT_EQ(script->rules.size(), 1u);
    EXPECT_EQ(script->rules[0].method, "read.issues");
    // Methods of rules and of expect steps both count as named; "status" occurs in neither.
    EXPECT_TRUE(script->names("read.issues"));
    EXPECT_TRUE(script->names("run"));
    EXPECT_FALSE(script->names("status"));

    const auto& expect = script->steps[0];
    EXPECT_EQ(expect.kind, Step::Kind::Expect);
    // Lines count from 1 over the raw text, skipped ones included: the empty line after the
    // opening parenthesis is 1, the comments are 2 and 3.
    EXPECT_EQ(expect.line, 4u);
    EXPECT_EQ(expect.method, "run");
    EXPECT_EQ(expect.name, "r");
    EXPECT_EQ(expect.within, std::chrono::milliseconds(500));
    EXPECT_EQ(*expect.params, Json({{"name", "scan"}}));
    EXPECT_EQ(script->steps[1].chunks, 8u);
    EXPECT_EQ(script->steps[2].id, "loops:9");
    EXPECT_EQ(*script->steps[3].value, Json("once"));
    EXPECT_TRUE(script->steps[4].expect_error);
    EXPECT_EQ(script->steps[5].name, "r");
    EXPECT_EQ(script->steps[7].text, "half");
    EXPECT_FALSE(script->steps[7].newline);
    EXPECT_EQ(script->steps[8].duration, std::chrono::milliseconds(5));
    EXPECT_EQ(script->steps[9].text, "defer");
    EXPECT_EQ(script->steps[12].code, 4);
    EXPECT_EQ(script->steps[13].kind, Step::Kind::Kill);
}

TEST(FakeServerScript, Refusals) {
    struct Case {
        std::string_view text, error;
    };
    const Case cases[] = {
        {R"({"expect": 3})", "script line 1: \"expect\" must be a string"},
        {"\n[1]", "script line 2: a step is a JSON object"},
        {R"({"sleep": -1})", "script line 1: \"sleep\" must be a whole number"},
        {R"({"reply": 1, "notify": "x"})", "script line 1: both \"reply\" and \"notify\""},
        {R"({"reply": 1, "as": "x"})", "script line 1: unknown key \"as\" for \"reply\""},
        {R"({"colour": 1})", "script line 1: no step"},
        {R"({"on": "x"})", "script line 1: a rule needs exactly one of \"reply\" and \"error\""},
        {R"({"on": "x", "error": "no"})", "script line 1: \"error\" must be an object"},
        {R"({"notify": "x", "chunks": 0})", "script line 1: \"chunks\" must be at least 1"},
        {R"({"cancellation": "later"})",
         "script line 1: \"cancellation\" is one of \"answer\", \"defer\" and \"ignore\""},
        {R"({"exit": "1"})", "script line 1: \"exit\" must be an integer"},
    };
    for (const auto& c : cases) {
        auto script = parse_script(c.text);
        ASSERT_FALSE(script) << c.text;
        EXPECT_EQ(script.error(), c.error) << c.text;
    }
    // The second line ends inside its object. Only the prefix is compared, which leaves the
    // wording after the line number free.
    auto broken = parse_script("{\"sleep\": 1}\n{\"sleep\"");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("script line 2: ")) << broken.error();
}

} // namespace
} // namespace tavix::testing::loops
