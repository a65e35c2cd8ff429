/*
 * Runs run_spec_file end to end on a small counter model and checks the three things it leaves
 * behind: the returned status, the log lines and the trace files in a temporary folder. A
 * SpecSource callback stands in for compilation, so the text of the spec file doesn't matter,
 * though the file has to exist. The helper run() redirects the log into a string for one call and
 * splits it into header and message pairs, which the tests compare by position. The last test
 * checks elapsed_text by itself.
 */
#include "engine/simulator/run_command.hpp"

#include "engine/io/log.hpp"
#include "engine/ktf/output.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tavix::engine::simulator {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
using testing::TempDir;

// x from 0 by one; the invariant x < 3 (or the one named by --inv: "x < 100").
io::ParsedTavix counter(const RunCommandSettings& s, bool number_invariant = false) {
    // The model has one behaviour, x = 0, 1, 2, ..., so state i of a trace holds x = i and the
    // expected trace lengths below follow by counting. With number_invariant set, s.inv is ignored
    // and the invariant becomes the integer x itself, which makes checking it fail instead of
    // giving true or false.
    B b;
    b.module("m");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [](B& b) {
        return b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})});
    });
    b.def("below3", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(3)}); });
    b.def("below100", OpQualifier::Val, [](B& b) { return b.app("ilt", {b.name("x"), b.integer(100)}); });
    b.def("number", OpQualifier::Val, [](B& b) { return b.name("x"); });
    io::ParsedTavix p;
    // The operators are looked up by the names in the settings, so the default init and step names
    // have to match the definitions above. The table is taken after these references are built.
    p.init = b.name(s.init);
    p.step = b.name(s.step);
    p.invariants = {b.name(number_invariant ? "number" : s.inv.value_or("below100"))};
    p.table = b.table();
    return p;
}

struct Line {
    std::string header, message;
    friend bool operator==(const Line&, const Line&) = default;
};

// GoogleTest finds this operator through the namespace of Line and uses it to print readable
// values when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << l.header << " | " << l.message;
}

// Runs the command with its log lines caught.
struct Ran {
    Status status;
    std::vector<Line> lines;
};

Ran run(const RunCommandSettings& s, const SpecSource& source, const std::filesystem::path& dir) {
    std::string text;
    ktf::StringOutput out(text);
    // The log writes into a local string, so the previous output has to be put back before this
    // function returns; otherwise the log would keep a pointer to a destroyed object.
    ktf::Output* before = io::log::set_output(&out);
    Ran r{run_spec_file(s, source, dir), {}};
    io::log::set_output(before);

    for (std::string::size_type at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        // A last line without a newline gives npos, and moving to the end of the text then stops
        // the loop; npos + 1 would wrap to 0 and start over.
        at = end == std::string::npos ? text.size() : end + 1;
        // Colour codes come off before the split, because an escape sequence in front of the
        // header would be taken as part of it.
        for (std::string_view code : {"\x1b[33m", "\x1b[0m"})
            for (auto p = line.find(code); p != std::string::npos; p = line.find(code)) line.erase(p, code.size());
        EXPECT_GE(line.size(), 13u) << line;
        // The header may be padded on the left, so the separator is the first space after the
        // first non-space character. For "   Result true" the header is "Result" and the message
        // "true"; later spaces stay in the message.
        const auto sep = line.find(' ', line.find_first_not_of(' '));
        r.lines.push_back(
            {line.substr(line.find_first_not_of(' '), sep - line.find_first_not_of(' ')), line.substr(sep + 1)});
    }
    return r;
}

// Each test gets its own folder with an existing spec.tvx and a fixed seed. Tests change settings
// before calling run(), and whatever they leave alone keeps the defaults of RunCommandSettings.
struct RunCommand : ::testing::Test {
    RunCommand() {
        settings.file = (dir / "spec.tvx").string();
        testing::write_text(settings.file, "spec");
        settings.seed = 5;
    }
    // Leaves out the fixture's own spec file and sorts the rest, since directory iteration has no
    // specified order.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "spec.tvx") out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    nlohmann::json document(const std::string& name) const {
        return nlohmann::json::parse(testing::read_text(dir / name));
    }

    TempDir dir;
    RunCommandSettings settings;
    SpecSource source = [](const RunCommandSettings& s) -> Result<io::ParsedTavix> { return counter(s); };
};

TEST_F(RunCommand, AMissingFileFailsBeforeAnyLine) {
    settings.file = (dir / "absent.tvx").string();
    // The flag shows that the file check comes before the source callback: it stays false, and not
    // even the Parsing line is logged.
    bool compiled = false;
    Ran r = run(
        settings,
        [&](const RunCommandSettings& s) -> Result<io::ParsedTavix> {
            compiled = true;
            return counter(s);
        },
        dir.path());
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error(), "File not found: " + settings.file);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_FALSE(compiled);
}

TEST_F(RunCommand, AFailedCompilationIsTheCommandsError) {
    Ran r = run(
        settings, [](const RunCommandSettings&) -> Result<io::ParsedTavix> { return fail("compiler said no"); },
        dir.path());
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error(), "compiler said no");
    // Parsing is announced before the source is called, so that line is present even when
    // compilation fails, and nothing follows it.
    EXPECT_EQ(r.lines, (std::vector<Line>{{"Parsing", "Parsing file: " + settings.file}}));
}

TEST_F(RunCommand, WritesTheKeptTracesAndTheirLines) {
    settings.n_traces = 2;
    settings.max_samples = 3;
    settings.max_steps = 4;
    settings.mbt = true;
    Ran r = run(settings, source, dir.path());
    ASSERT_TRUE(r.status.has_value()) << r.status.error();
    // Three samples compete for two trace slots, so two files are written. The six lines are
    // Parsing, Simulation, Result, two Trace lines and Elapsed.
    ASSERT_EQ(r.lines.size(), 6u);
    EXPECT_EQ(r.lines[0], (Line{"Parsing", "Parsing file: " + settings.file}));
    EXPECT_EQ(r.lines[1], (Line{"Simulation", "Starting simulation"}));
    EXPECT_EQ(r.lines[2], (Line{"Result", "true"}));
    EXPECT_EQ(r.lines[3], (Line{"Trace", "out_0.ktf.json"}));
    EXPECT_EQ(r.lines[4], (Line{"Trace", "out_1.ktf.json"}));
    EXPECT_EQ(r.lines[5].header, "Elapsed");
    EXPECT_EQ(files(), (std::vector<std::string>{"out_0.ktf.json", "out_1.ktf.json"}));

    const std::string text = testing::read_text(dir / "out_0.ktf.json");
    EXPECT_FALSE(text.ends_with("\n"));
    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["#meta"]["source"], settings.file);
    // Four steps after the initial state make five states, x = 0 to 4; below100 holds throughout,
    // so no sample ends early.
    ASSERT_EQ(doc["states"].size(), 5u);
    EXPECT_EQ(doc["states"][4]["x"], 4);
    EXPECT_TRUE(doc["states"][0].contains("mbt::actionTaken"));
}

TEST_F(RunCommand, AViolatedInvariantPrintsFalse) {
    settings.inv = "below3";
    Ran r = run(settings, source, dir.path());
    // A violated invariant is a result and not a failure of the command: the status still has a
    // value, and "false" shows up in the Result line.
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(r.lines[2], (Line{"Result", "false"}));
    EXPECT_EQ(files(), std::vector<std::string>{"out_0.ktf.json"});
    // x = 3 is the first value for which x < 3 is false, and the violating state is kept as the
    // last one of the trace.
    EXPECT_EQ(document("out_0.ktf.json")["states"].size(), 4u); // 0, 1, 2, 3
}

TEST_F(RunCommand, EdgeSettings) {
    struct Case {
        std::size_t samples, steps, traces;
        std::vector<std::string> files;
        std::size_t states;
    };
    const std::vector<Case> cases = {
        {0, 10, 1, {}, 0},                // no samples: true, no file
        {3, 2, 0, {"out_0.ktf.json"}, 3}, // no trace slots count as one
        {3, 0, 1, {"out_0.ktf.json"}, 1}, // no steps: the initial state alone
    };
    for (const Case& c : cases) {
        // A new folder per case keeps the files of earlier cases out of the checks. The spec file
        // stays in the fixture's folder, so this one can be expected to be empty when there were
        // no samples.
        TempDir here;
        settings.max_samples = c.samples;
        settings.max_steps = c.steps;
        settings.n_traces = c.traces;
        Ran r = run(settings, source, here.path());
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(r.lines[2], (Line{"Result", "true"}));
        EXPECT_EQ(r.lines.back().header, "Elapsed");
        // Four lines come with each successful run (Parsing, Simulation, Result, Elapsed), and
        // each written file adds one Trace line.
        EXPECT_EQ(r.lines.size(), 4 + c.files.size());
        for (const auto& f : c.files) {
            const auto doc = nlohmann::json::parse(testing::read_text(here / f));
            EXPECT_EQ(doc["states"].size(), c.states);
        }
        if (c.files.empty()) {
            EXPECT_TRUE(std::filesystem::is_empty(here.path()));
        }
    }
}

TEST_F(RunCommand, TheSameSeedWritesTheSameStates) {
    settings.n_traces = 3;
    settings.max_steps = 3;
    std::vector<nlohmann::json> states;
    for (int i = 0; i < 2; ++i) {
        TempDir here;
        ASSERT_TRUE(run(settings, source, here.path()).status.has_value());
        // The third slot is compared, so the match has to hold beyond the first trace. Only the
        // states are compared, not the rest of the document.
        states.push_back(nlohmann::json::parse(testing::read_text(here / "out_2.ktf.json"))["states"]);
    }
    EXPECT_EQ(states[0], states[1]);
}

TEST_F(RunCommand, OlderTraceFilesStayAndOnlyThisRunsPositionsAreReplaced) {
    testing::write_text(dir / "out_0.ktf.json", "old");
    testing::write_text(dir / "out_1.ktf.json", "old");
    // With the default number of traces this run fills position 0 alone, so out_1 keeps its old
    // text: the folder isn't cleared first.
    ASSERT_TRUE(run(settings, source, dir.path()).status.has_value());
    EXPECT_NE(testing::read_text(dir / "out_0.ktf.json"), "old");
    EXPECT_EQ(testing::read_text(dir / "out_1.ktf.json"), "old");
}

TEST_F(RunCommand, AnEvaluationFailureIsTheErrorLineAndNoFile) {
    Ran r = run(
        settings, [](const RunCommandSettings& s) -> Result<io::ParsedTavix> { return counter(s, true); }, dir.path());
    // An evaluation error is reported as a log line in the place of Result, while the status stays
    // successful and Elapsed is still printed. Compare the unwritable file below, where the status
    // carries the error.
    ASSERT_TRUE(r.status.has_value());
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[2], (Line{"Error", "Simulation failed: [TVX500] Expected boolean"}));
    EXPECT_EQ(r.lines[3].header, "Elapsed");
    EXPECT_TRUE(files().empty());
}

TEST_F(RunCommand, AnUnwritableTraceFileIsTheCommandsError) {
    std::filesystem::create_directory(dir / "out_0.ktf.json"); // a folder where the file goes
    Ran r = run(settings, source, dir.path());
    ASSERT_FALSE(r.status.has_value());
    EXPECT_FALSE(r.status.error().empty());
    // The result is logged before the traces are written, so it is already out when opening the
    // file fails.
    EXPECT_EQ(r.lines.back(), (Line{"Result", "true"})); // no Trace, no Elapsed line
}

TEST(ElapsedText, LargestUnitWithTwoDecimals) {
    using std::chrono::nanoseconds;
    // The unit changes at each factor of 1000 up to seconds: 999 stays in ns, 12'000 becomes
    // 12.00µs, and 1'523'000'000 becomes 1.523 s, shown as 1.52s. Seconds are the largest unit, so
    // 61 s isn't turned into minutes.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {1'523'000'000, "1.52s"},   {340'070'000, "340.07ms"}, {12'000, "12.00µs"}, {999, "999.00ns"}, {0, "0.00ns"},
        {61'000'000'000, "61.00s"},
    };
    for (const auto& [ns, text] : cases) EXPECT_EQ(elapsed_text(nanoseconds(ns)), text);
}

} // namespace
} // namespace tavix::engine::simulator
