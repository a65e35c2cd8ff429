// The evaluation loop and evaluation at a state as a front end meets them: the built engine
// driven over standard input. Their plain transcripts (a request, the exact answer lines) are
// case files in cases/repl/ and cases/evaluate_at_state/.
#include "testing/child.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavix::repl_command_test {
namespace {

using ::tavix::testing::run_child;

const std::string kEngine = TAVIX_ENGINE_PATH;

// The session scripts/demo plays: five steps of the counter, then its invariant fails at 5.
TEST(ReplFromStdin, TheBundledExampleEndsWithTheInvariantBroken) {
    std::ifstream in(::tavix::testing::source_dir() / "examples" / "counter-repl.jsonl");
    std::stringstream text;
    text << in.rdbuf();
    ::tavix::testing::ChildOptions options;
    options.stdin_text = text.str();
    auto r = run_child({kEngine, "repl-from-stdin"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"new_state\":{\"x\":5}}\n"
                         "{\"response\":\"EvaluationResult\",\"ok\":false,\"diagnostics\":[]}\n"
                         "{\"response\":\"TraceStates\",\"states\":[{},{\"x\":0},{\"x\":1},{\"x\":2},{\"x\":3},"
                         "{\"x\":4}]}\n"),
              std::string::npos)
        << r.out;
}

TEST(ReplFromStdin, InputThatIsNotUtf8IsACommandError) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = "{\"cmd\":\"GetTraceStates\"}\n\xff\n";
    auto r = run_child({kEngine, "repl-from-stdin"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "{\"response\":\"TraceStates\",\"states\":[]}\n");
    EXPECT_TRUE(r.err.starts_with("Error: stream did not contain valid UTF-8\n")) << r.err;
}

// 0 + 1 + 1 + ... nested `depth` levels deep; level i (0 innermost) adds the literal with id
// 2i+2 in the application with id 2i+3.
std::string deep_sum(int depth) {
    std::string e;
    for (int i = depth - 1; i >= 0; --i)
        e += R"({"kind":"app","id":)" + std::to_string(2 * i + 3) + R"(,"opcode":"iadd","args":[)";
    e += R"({"kind":"int","id":1,"value":0})";
    for (int i = 0; i < depth; ++i) e += R"(,{"kind":"int","id":)" + std::to_string(2 * i + 2) + R"(,"value":1}]})";
    return e;
}

TEST(ReplFromStdin, EvaluatesDeeplyNestedExpressions) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = "{\"cmd\":\"Reset\"}\n{\"cmd\":\"Evaluate\",\"expr\":" + deep_sum(20000) + "}\n";
    auto r = run_child({kEngine, "repl-from-stdin"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"response\":\"ResetComplete\"}\n"
                     "{\"response\":\"EvaluationResult\",\"ok\":20000,\"diagnostics\":[]}\n");
}

TEST(EvaluateAtStateFromStdin, EvaluatesDeeplyNestedExpressions) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = R"({"state":{"#meta":{}},"table":{},"exprs":[)" + deep_sum(20000) + "]}";
    auto r = run_child({kEngine, "evaluate-at-state-from-stdin"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"results":[{"value":20000}]})");
}

TEST(EvaluateAtStateFromStdin, MalformedRequestIsACommandError) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = R"({"state":{"x":1},"table":{},"exprs":[]})";
    auto r = run_child({kEngine, "evaluate-at-state-from-stdin"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: missing field `#meta` at line 1 column ")) << r.err;
}

// A reader that goes away: the next answer cannot be written, which ends the command with
// its error report and status 1 instead of killing the engine with SIGPIPE.
TEST(AnswersOverStdout, AClosedReaderIsACommandError) {
    struct Case {
        std::string command;
        std::string before_close;
        std::size_t lines_read;
        std::string after_close;
    };
    const std::vector<Case> cases = {
        {"repl-from-stdin", "{\"cmd\":\"Reset\"}\n", 1, "{\"cmd\":\"GetTraceStates\"}\n"},
        {"evaluate-at-state-from-stdin", "", 0, R"({"state":{"#meta":{}},"table":{},"exprs":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ::tavix::testing::ChildOptions options;
        options.stdin_text = c.before_close;
        options.close_stdout_after_lines = c.lines_read;
        options.stdin_after_close = c.after_close;
        auto r = run_child({kEngine, c.command}, options);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with("Error: Broken pipe (os error 32)\n")) << r.err;
    }
}

} // namespace
} // namespace tavix::repl_command_test
