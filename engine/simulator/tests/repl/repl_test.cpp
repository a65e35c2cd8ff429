/*
 * Drives the line-based evaluator loop, one JSON command per input line and one JSON answer per
 * output line. Most tests join their commands into one text, run the whole session through
 * `run_session` and compare the answers by position, so adding a command shifts every index after
 * it. State carries over between the commands of a session: Evaluate may assign next values,
 * ReplShift makes them the current state, and the seed, verbosity and table stay until a command
 * changes them. The last tests bypass that helper to reach failing output, panics and reading from
 * a descriptor.
 */
#include "engine/simulator/repl.hpp"

#include "testing/ir_builder/fixtures.hpp"
#include "testing/ir_builder/ir_builder.hpp"

#include "common/json/json.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavix::engine::simulator {
namespace {

using testing::ir::expr_json;
using testing::ir::IrBuilder;
using testing::ir::ParsedSpec;
using testing::ir::table_json;

// Splits the output into answers and fails the test if the last one lacks its line feed.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        EXPECT_NE(nl, std::string::npos) << "every answer ends with a line feed";
        // Needed for the loop to end: with nl left at npos, nl + 1 would wrap to 0 and start over
        // from the beginning.
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Holds both results of a run, since a loop that ends with an error may have written answers
// before it.
struct Session {
    Status status;
    std::vector<std::string> answers;
};

Session run_session(const std::string& input) {
    StringLineSource source(input);
    std::string written;
    ktf::StringOutput output(written);
    Session s;
    s.status = run_repl(source, output);
    s.answers = split_lines(written);
    return s;
}

// Ends every line with a line feed, the last one too, so an empty string in the list becomes an
// empty input line of its own.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

const testing::ir::Fixture& fixture(std::string_view name) {
    for (const auto& f : testing::ir::fixtures())
        if (f.name == name) return f;
    // A misspelled fixture name stops the test here instead of running it on some other spec.
    throw std::runtime_error("no fixture");
}

struct Spec {
    IrBuilder builder;
    ParsedSpec parts;
    std::string table;
};

// The table is turned into text only after `build` has run, because building is what fills it.
std::unique_ptr<Spec> spec_of(std::string_view name) {
    auto s = std::make_unique<Spec>();
    s->parts = fixture(name).build(s->builder);
    s->table = table_json(s->builder.table());
    return s;
}

// `extra` is raw JSON placed before the closing brace, so it must bring its own leading comma, as
// in `,"seed":3`.
std::string initialize(const std::string& table, std::string extra = "") {
    return R"({"cmd":"Initialize","table":)" + table + extra + "}";
}

// `cmd` comes after `expr` on purpose of the format: the decoder has to find the command name
// wherever it stands in the object.
std::string evaluate(const ir::TavixEx& e) {
    return R"({"expr":)" + expr_json(e) + R"(,"cmd":"Evaluate"})";
}

// The answers are compared as text, so the order of the keys counts as well as their values.
// Before the first shift no variable has a value, hence the empty old state.
constexpr const char* kShifted0 =
    R"({"response":"ReplShiftResult","shifted":true,"missing_vars":[],"old_state":{},"new_state":{"x":0}})";
constexpr const char* kShifted1 =
    R"({"response":"ReplShiftResult","shifted":true,"missing_vars":[],"old_state":{"x":0},"new_state":{"x":1}})";
// A refused shift reports both states as null, which differs from an empty state `{}`.
constexpr const char* kNotShifted =
    R"({"response":"ReplShiftResult","shifted":false,"missing_vars":[],"old_state":null,"new_state":null})";
constexpr const char* kOkTrue = R"({"response":"EvaluationResult","ok":true,"diagnostics":[]})";
constexpr const char* kNotInit = R"({"response":"Error","message":"Evaluator not initialized"})";

// Evaluating init or step only prepares the next value of x; the state changes at the shift that
// follows. Two such rounds take x from unset to 0 and then to 1.
TEST(ReplLoop, CounterSessionStepsByExplicitShifts) {
    auto s = spec_of("counter");
    Session out = run_session(join_lines({
        initialize(s->table, R"(,"seed":3)"),
        evaluate(s->parts.init),
        R"({"cmd":"ReplShift"})",
        evaluate(s->parts.step),
        R"({"cmd":"ReplShift"})",
        R"({"cmd":"GetTraceStates"})",
        "this is not json",
    }));
    ASSERT_TRUE(out.status) << out.status.error();
    ASSERT_EQ(out.answers.size(), 7u);
    EXPECT_EQ(out.answers[0], R"({"response":"Initialized","success":true})");
    EXPECT_EQ(out.answers[1], kOkTrue);
    EXPECT_EQ(out.answers[2], kShifted0);
    EXPECT_EQ(out.answers[3], kOkTrue);
    EXPECT_EQ(out.answers[4], kShifted1);
    // The states before each shift, not the current one.
    EXPECT_EQ(out.answers[5], R"({"response":"TraceStates","states":[{},{"x":0}]})");
    // rfind with position 0 matches only at the start, so this is a prefix check; the rest of the
    // message is the parser's own wording.
    EXPECT_EQ(out.answers[6].rfind(R"({"response":"Error","message":"Invalid command JSON: )", 0), 0u)
        << out.answers[6];
}

// A shift needs at least one next value. It is refused before anything is known and again right
// after a successful shift, which has used up the assignment. Refused shifts add nothing to the
// trace, so just one state is listed.
TEST(ReplLoop, ShiftWithoutNextValuesDoesNothing) {
    auto s = spec_of("counter");
    Session out = run_session(join_lines({
        initialize(s->table),
        R"({"cmd":"ReplShift"})", // no variable known yet
        evaluate(s->parts.init),
        R"({"cmd":"ReplShift"})",
        R"({"cmd":"ReplShift"})", // nothing assigned since
        R"({"cmd":"GetTraceStates"})",
    }));
    ASSERT_EQ(out.answers.size(), 6u);
    EXPECT_EQ(out.answers[1], kNotShifted);
    EXPECT_EQ(out.answers[3], kShifted0);
    EXPECT_EQ(out.answers[4], kNotShifted);
    EXPECT_EQ(out.answers[5], R"({"response":"TraceStates","states":[{}]})");
}

TEST(ReplLoop, PartialAssignmentNamesTheMissingVariables) {
    IrBuilder b;
    b.module("m");
    b.var("x");
    b.var("y");
    b.def("both", ir::OpQualifier::Action, [](IrBuilder& b) {
        return b.app("and",
                     {b.app("assign", {b.name("x"), b.integer(1)}), b.app("assign", {b.name("y"), b.integer(2)})});
    });
    // Assigns x and says nothing about y, so the second shift has a next value for only one of the
    // two variables.
    b.def("only_x", ir::OpQualifier::Action, [](IrBuilder& b) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
    });
    ir::TavixEx both = b.name("both");
    ir::TavixEx only_x = b.name("only_x");
    Session out = run_session(join_lines({
        initialize(table_json(b.table())),
        evaluate(both),
        R"({"cmd":"ReplShift"})",
        evaluate(only_x),
        R"({"cmd":"ReplShift"})",
    }));
    ASSERT_EQ(out.answers.size(), 5u);
    EXPECT_EQ(out.answers[2], R"({"response":"ReplShiftResult","shifted":true,"missing_vars":[],)"
                              R"("old_state":{},"new_state":{"x":1,"y":2}})");
    // The shift still happens, with x = 1 + 1 = 2. The missing y is named and dropped from the new
    // state; its old value 2 is not carried over.
    EXPECT_EQ(out.answers[4], R"({"response":"ReplShiftResult","shifted":true,"missing_vars":["y"],)"
                              R"("old_state":{"x":1,"y":2},"new_state":{"x":2}})");
}

// Lines that are not one valid command; each answered with an "Error" whose message starts
// as given, and the loop goes on.
TEST(ReplLoop, LinesThatAreNotCommands) {
    // Only the start of the message is given, so a case can stop before a column number that it
    // does not want to fix.
    struct Case {
        std::string line;
        std::string message_start;
    };
    // The columns count from 1: the first object in the second case takes 17 characters and a
    // space follows, so the trailing text begins at 19. In the array forms the reported length
    // leaves out the command name, so `["SetVerbosity",1,2]` has length 2 where 1 is expected.
    const std::vector<Case> cases = {
        {"", "Invalid command JSON: EOF while parsing a value at line 1 column 0"},
        {R"({"cmd":"GetSeed"} {"cmd":"GetSeed"})", "Invalid command JSON: trailing characters at line 1 column 19"},
        {R"({"cmd":"Evaluate"})", "Invalid command JSON: missing field `expr` at line 1 column "},
        {R"({"cmd":"Nope"})", "Invalid command JSON: unknown variant `Nope`, expected one of `Initialize`, "},
        {R"({"cmd":"SetVerbosity","verbosity":6})",
         "Invalid command JSON: invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5 at line 1 column "},
        {R"({"cmd":"SetSeed","seed":null})", "Invalid command JSON: invalid type: null, expected u64 at line 1"},
        {R"({"cmd":"SetSeed","seed":1,"seed":2})", "Invalid command JSON: duplicate field `seed` at line 1"},
        {R"({"seed":1})", "Invalid command JSON: missing field `cmd` at line 1"},
        {R"("GetSeed")", "Invalid command JSON: invalid type: string \"GetSeed\", expected internally tagged enum "
                         "ReplCommand at line 1"},
        {R"(["SetVerbosity",1,2])", "Invalid command JSON: invalid length "},
        {R"(["SetVerbosity",1,2])", "Invalid command JSON: invalid length 2, expected struct variant "
                                    "ReplCommand::SetVerbosity with 1 element"},
        {R"(["Initialize",{},1,2,3])", "Invalid command JSON: invalid length 4, expected struct variant "
                                       "ReplCommand::Initialize with 3 elements"},
        {R"(["ReplShift",1])", "Invalid command JSON: invalid length 1, expected struct variant "
                               "ReplCommand::ReplShift with 0 elements"},
        {"{\"cmd\":\"GetSeed\"", "Invalid command JSON: EOF while parsing an object at line 1"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.line);
    // A valid command at the end shows that the loop survived all the bad lines.
    lines.push_back(R"({"cmd":"GetTraceStates"})");
    Session out = run_session(join_lines(lines));
    ASSERT_TRUE(out.status);
    // One answer per line, the empty line included; a skipped line would shift all the later
    // comparisons.
    ASSERT_EQ(out.answers.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string prefix = R"({"response":"Error","message":)";
        ASSERT_EQ(out.answers[i].rfind(prefix, 0), 0u) << out.answers[i];
        // The message is read back through the JSON parser because the quotes inside it are
        // escaped in the raw answer.
        auto message = json::parse(out.answers[i])->at("message").get<std::string>();
        EXPECT_EQ(message.rfind(cases[i].message_start, 0), 0u) << cases[i].line << " -> " << message;
    }
    EXPECT_EQ(out.answers.back(), R"({"response":"TraceStates","states":[]})");
}

// Trace states and verbosity are answered without an evaluator. The other five commands need one
// and report its absence, and none of them creates it as a side effect.
TEST(ReplLoop, CommandsBeforeInitialization) {
    Session out = run_session(join_lines({
        R"({"cmd":"GetTraceStates"})",
        R"({"cmd":"SetVerbosity","verbosity":4})",
        R"({"cmd":"UpdateTable","table":{}})",
        R"({"cmd":"Evaluate","expr":{"kind":"int","id":1,"value":3}})",
        R"({"cmd":"ReplShift"})",
        R"({"cmd":"GetSeed"})",
        R"({"cmd":"SetSeed","seed":4})",
    }));
    ASSERT_EQ(out.answers.size(), 7u);
    EXPECT_EQ(out.answers[0], R"({"response":"TraceStates","states":[]})");
    EXPECT_EQ(out.answers[1], R"({"response":"VerbositySet"})");
    for (std::size_t i = 2; i < 7; ++i) EXPECT_EQ(out.answers[i], kNotInit) << i;
}

// In the array form the fields follow the command name by position, here the table and then the
// seed 9, and the last one may be left out. The carriage returns before the line feeds do not
// reach the parser.
TEST(ReplLoop, ArrayFormsAndCarriageReturns) {
    Session out = run_session("[\"Initialize\",{},9]\r\n[\"GetSeed\"]\r\n{\"cmd\":\"SetSeed\",\"seed\":11}\r\n"
                              "[\"GetSeed\"]");
    ASSERT_TRUE(out.status);
    ASSERT_EQ(out.answers.size(), 4u);
    EXPECT_EQ(out.answers[0], R"({"response":"Initialized","success":true})");
    EXPECT_EQ(out.answers[1], R"({"response":"SeedResult","seed":9})");
    EXPECT_EQ(out.answers[2], R"({"response":"SeedSet"})");
    // The last line has no line feed and is still answered.
    EXPECT_EQ(out.answers[3], R"({"response":"SeedResult","seed":11})");
}

// Both runs share one session, so the second Initialize must bring back the seed and also clear
// the state and trace left by the first.
TEST(ReplLoop, SameSeedGivesTheSameChoices) {
    auto s = spec_of("choice");
    std::vector<std::string> lines;
    for (int run = 0; run < 2; ++run) {
        lines.push_back(initialize(s->table, R"(,"seed":12345)"));
        for (int step = 0; step < 4; ++step) {
            lines.push_back(evaluate(step == 0 ? s->parts.init : s->parts.step));
            lines.push_back(R"({"cmd":"ReplShift"})");
        }
        lines.push_back(R"({"cmd":"GetSeed"})");
    }
    Session out = run_session(join_lines(lines));
    // Each run gives 1 Initialize, 4 pairs of Evaluate and ReplShift, and 1 GetSeed, which makes
    // 10 answers; answer i therefore pairs with i + 10.
    ASSERT_EQ(out.answers.size(), 20u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out.answers[i], out.answers[i + 10]) << i;
    EXPECT_NE(out.answers[9], R"({"response":"SeedResult","seed":12345})") << "choices advance the seed";
}

// Reset also works as a first command and leaves a usable evaluator with no table: 3 + 4 evaluates
// to 7 where it would otherwise be refused as not initialized. After a later Initialize it clears
// the trace but leaves the seed at 77.
TEST(ReplLoop, ResetKeepsTheSeedAndEmptiesTheTable) {
    auto s = spec_of("counter");
    Session out = run_session(join_lines({
        R"({"cmd":"Reset"})", // before any Initialize
        R"({"cmd":"Evaluate","expr":{"kind":"app","id":3,"opcode":"iadd","args":[)"
        R"({"kind":"int","id":1,"value":3},{"kind":"int","id":2,"value":4}]}})",
        initialize(s->table, R"(,"seed":77)"),
        evaluate(s->parts.init),
        R"({"cmd":"ReplShift"})",
        R"({"cmd":"GetSeed"})",
        R"({"cmd":"Reset"})",
        R"({"cmd":"GetSeed"})",
        R"({"cmd":"GetTraceStates"})",
    }));
    ASSERT_EQ(out.answers.size(), 9u);
    EXPECT_EQ(out.answers[0], R"({"response":"ResetComplete"})");
    EXPECT_EQ(out.answers[1], R"({"response":"EvaluationResult","ok":7,"diagnostics":[]})");
    EXPECT_EQ(out.answers[5], R"({"response":"SeedResult","seed":77})");
    // The counter makes no choices, so the seed is still 77 before the Reset and any change would
    // come from the Reset itself.
    EXPECT_EQ(out.answers[7], out.answers[5]);
    EXPECT_EQ(out.answers[8], R"({"response":"TraceStates","states":[]})");
}

// The debug operator returns its second argument, 5, at every level used here; only the diagnostic
// depends on the verbosity, present at 3 and gone at 2. An Initialize without a verbosity goes
// back to 2 and does not keep the 4 set just before.
TEST(ReplLoop, InitializeUsesItsOwnVerbosity) {
    IrBuilder b;
    b.module("m");
    ir::TavixEx debug = b.app("tv::debug", {b.str("here"), b.integer(5)});
    const std::string table = table_json(b.table());
    const std::string with_diag =
        R"({"response":"EvaluationResult","ok":5,"diagnostics":[{"label":"here","value":5}]})";
    const std::string without = R"({"response":"EvaluationResult","ok":5,"diagnostics":[]})";
    Session out = run_session(join_lines({
        initialize(table, R"(,"verbosity":3)"),
        evaluate(debug),
        R"({"cmd":"SetVerbosity","verbosity":2})",
        evaluate(debug),
        R"({"cmd":"SetVerbosity","verbosity":4})",
        initialize(table), // back to level 2
        evaluate(debug),
    }));
    ASSERT_EQ(out.answers.size(), 7u);
    EXPECT_EQ(out.answers[1], with_diag);
    EXPECT_EQ(out.answers[3], without);
    EXPECT_EQ(out.answers[6], without);
}

// A failed evaluation is still an EvaluationResult, with `err` in place of `ok`, unlike a bad
// command line, which gets an Error response. The extra `seed` field on GetSeed is ignored.
TEST(ReplLoop, EvaluationErrorKeepsTheLoopGoing) {
    IrBuilder b;
    b.module("m");
    ir::TavixEx division = b.app("idiv", {b.integer(1), b.integer(0)});
    Session out = run_session(join_lines({
        initialize(table_json(b.table())),
        evaluate(division),
        R"({"cmd":"GetSeed","seed":"ignored"})",
    }));
    ASSERT_EQ(out.answers.size(), 3u);
    const std::string id = std::to_string(division.id());
    EXPECT_EQ(out.answers[1], R"({"response":"EvaluationResult","err":{"code":"TVX503","message":"Division by zero",)"
                              R"("#trace":[)" +
                                  id + R"(]},"diagnostics":[]})");
    // Initialize was given no seed here, so only the kind of answer is compared and not the
    // number.
    EXPECT_EQ(out.answers[2].rfind(R"({"response":"SeedResult")", 0), 0u);
}

TEST(ReplLoop, UpdateTableKeepsCompiledDefinitions) {
    // Name 10 refers to definition 3 ("c" = 1); the new table gives definition 3 the value 2,
    // which the interpreter, having compiled 3 already, does not see. Name 11 is new.
    const std::string t1 = R"({"10":{"kind":"def","id":3,"name":"c","qualifier":"val",)"
                           R"("expr":{"kind":"int","id":2,"value":1}}})";
    const std::string t2 = R"({"10":{"kind":"def","id":3,"name":"c","qualifier":"val",)"
                           R"("expr":{"kind":"int","id":2,"value":2}},)"
                           R"("11":{"kind":"def","id":5,"name":"d","qualifier":"val",)"
                           R"("expr":{"kind":"int","id":4,"value":9}}})";
    Session out = run_session(join_lines({
        initialize(t1),
        R"({"cmd":"Evaluate","expr":{"kind":"name","id":10,"name":"c"}})",
        R"({"cmd":"UpdateTable","table":)" + t2 + "}",
        R"({"cmd":"Evaluate","expr":{"kind":"name","id":10,"name":"c"}})",
        R"({"cmd":"Evaluate","expr":{"kind":"name","id":11,"name":"d"}})",
    }));
    ASSERT_EQ(out.answers.size(), 5u);
    EXPECT_EQ(out.answers[1], R"({"response":"EvaluationResult","ok":1,"diagnostics":[]})");
    EXPECT_EQ(out.answers[2], R"({"response":"TableUpdated","success":true})");
    EXPECT_EQ(out.answers[3], R"({"response":"EvaluationResult","ok":1,"diagnostics":[]})");
    // Definition 5 is compiled for the first time after the update, so it takes its value from the
    // new table.
    EXPECT_EQ(out.answers[4], R"({"response":"EvaluationResult","ok":9,"diagnostics":[]})");
}

// The lambda evaluates, but the answer cannot be written as a trace value. Here that ends the
// session after a FatalError, where the evaluation of a list at one state gives an error entry and
// goes on. The loop's own status stays a success, because the failure was reported in the output.
TEST(ReplLoop, ValueWithoutTraceFormEndsTheLoop) {
    IrBuilder b;
    b.module("m");
    ir::TavixEx lambda = b.lambda({"p"}, [](IrBuilder& b) { return b.name("p"); });
    Session out = run_session(join_lines({
        initialize(table_json(b.table())), evaluate(lambda),
        R"({"cmd":"GetTraceStates"})", // never answered
    }));
    ASSERT_TRUE(out.status);
    ASSERT_EQ(out.answers.size(), 2u);
    EXPECT_EQ(out.answers[1], R"({"response":"FatalError","message":"Cannot convert Lambda to KTF"})");
}

// No input at all means no lines and no answers, while an empty line does count as a line and gets
// an error.
TEST(ReplLoop, EndOfInputWritesNothing) {
    Session out = run_session("");
    EXPECT_TRUE(out.status);
    EXPECT_TRUE(out.answers.empty());
}

// The bytes ff and fe never occur in UTF-8. Unlike bad JSON, this ends the loop with an error
// status and no answer for the line; the answer to the first command has already been written and
// stays.
TEST(ReplLoop, InputThatIsNotUtf8IsAnError) {
    Session out = run_session("{\"cmd\":\"GetTraceStates\"}\n\xff\xfe\n{\"cmd\":\"GetTraceStates\"}\n");
    ASSERT_FALSE(out.status);
    EXPECT_EQ(out.status.error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(out.answers.size(), 1u);
}

// Refuses every write, so the very first answer already fails.
class FailingOutput final : public ktf::Output {
public:
    [[nodiscard]] Status write(std::string_view) override { return fail("Broken pipe (os error 32)"); }
};

// A broken output cannot carry an error answer, so the failure comes back through the status with
// its text unchanged.
TEST(ReplLoop, FailedWriteEndsTheLoopWithItsError) {
    StringLineSource source("{\"cmd\":\"GetTraceStates\"}\n{\"cmd\":\"GetTraceStates\"}\n");
    FailingOutput output;
    Status status = run_repl(source, output);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Broken pipe (os error 32)");
}

// Calls the evaluator directly, without the loop, to see the response that `handle_guarded` makes
// out of a panic.
TEST(ReplLoop, HandledPanicsBecomeFatalErrors) {
    ReplEvaluator evaluator;
    // An unknown operator is malformed IR: compiling it stops with a panic.
    auto command = decode_repl_command(R"({"cmd":"Initialize","table":{}})");
    ASSERT_TRUE(command);
    // The evaluator must be initialized first, or the next command would be refused before the
    // operator is ever compiled.
    evaluator.handle_guarded(std::move(*command));
    // Decoding does not check operator names, so the bad opcode passes here and is noticed only
    // when it is compiled.
    auto bad = decode_repl_command(R"({"cmd":"Evaluate","expr":{"kind":"app","id":1,"opcode":"noSuchOp","args":[]}})");
    ASSERT_TRUE(bad) << bad.error();
    ReplResponse r = evaluator.handle_guarded(std::move(*bad));
    EXPECT_EQ(response_text(r), R"({"response":"FatalError","message":"Unknown eager op: noSuchOp"})");
}

TEST(FdLineSource, ReadsLinesAsTheyArrive) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = "one\r\ntwo\n\nlast";
    // The 14 bytes fit into the pipe's buffer, so the write completes although nothing reads yet.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The write end is closed by now. While it stayed open, the source would wait for more input
    // after "last" instead of seeing the end.
    FdLineSource source(fds[0]);
    std::vector<std::string> got;
    for (;;) {
        auto line = source.next_line();
        ASSERT_TRUE(line);
        // Two layers: the outer result tells whether reading failed, and the empty inner value
        // marks the end of input. An empty line is a present but empty string, so it does not stop
        // the loop.
        if (!*line) break;
        got.push_back(**line);
    }
    ::close(fds[0]);
    // The carriage return is stripped, the empty line is kept, and the last line is delivered
    // without a line feed.
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "last"}));
}

} // namespace
} // namespace tavix::engine::simulator
