// model-check as its caller meets it: one request on standard input, one "done" or "fatal"
// object on standard output (no line break after it), counterexample traces in the output
// directory's "traces".
#include "testing/child.hpp"
#include "testing/ir_builder/fixtures.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tavix::model_check_command_test {
namespace {

using ::tavix::testing::run_child;
namespace fs = std::filesystem;

const std::string kEngine = TAVIX_ENGINE_PATH;

// The counter fixture: x from 0 by one, invariant x < 5, observation x (not a boolean).
nlohmann::ordered_json counter_parsed() {
    // A fixture that cannot be read gives empty text, and the parse then throws. Nothing is
    // removed here, so the observation that is not a boolean stays in.
    std::ifstream in(::tavix::testing::ir::fixtures_dir() / "counter.parsed.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str());
}

::tavix::testing::ChildResult model_check(const std::string& stdin_text) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = stdin_text;
    // The variable goes to the child through its options, so this process's own environment is not
    // changed for later tests.
    options.env["TAVIX_MAX_WORKERS"] = "3";
    return run_child({kEngine, "model-check"}, options);
}

nlohmann::ordered_json request(const fs::path& out) {
    auto parsed = counter_parsed();
    // With the fixture's observation of x left in, the search would end at its first state with a
    // recorded error, as a test below shows. Tests that want that error put it back.
    parsed["observations"] = nlohmann::ordered_json::array();
    return {{"parsed", parsed}, {"source", "counter.tvs"}, {"output_dir", out.string()}};
}

TEST(ModelCheckCommand, AnswersTheStatisticsAndWritesTheCounterexample) {
    ::tavix::testing::TempDir dir;
    // Neither folder exists yet, so the command has to create the whole path.
    const fs::path out = dir / "nested" / "output";
    auto r = model_check(request(out).dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The counter goes through x = 0 to 5, six states, and stops at 5, the first value for which x
    // < 5 is false. The violation is counted for its invariant and not as an error, hence
    // errorsFound 0.
    EXPECT_EQ(r.out, R"({"type":"done","statistics":{"statesSeen":6,"statesVisited":6,"errorsFound":0,)"
                     R"("invariantsCounts":[1],"observationsCounts":[]}})");
    const auto trace = nlohmann::json::parse(::tavix::testing::read_text(out / "traces" / "00001.ktf.json"));
    EXPECT_EQ(trace["#meta"]["status"], "violation");
    EXPECT_EQ(trace["#meta"]["occurrences"], "1");
    // The trace runs from the initial state up to and including the violating one, so its last
    // state has x = 5.
    EXPECT_EQ(trace["states"].size(), 6u);
    EXPECT_EQ(trace["states"].back()["x"], 5);
    // No temporary file may be left behind. Only the output directory itself is looked through;
    // the iterator does not go down into "traces".
    for (const auto& e : fs::directory_iterator(out)) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
}

// The slot tier is the default form, `"slot_tier": false` the general search, with the same
// answer and trace. Told apart by the tier's native code, which only the tier asks for: with no
// C compiler to be found it says so once on standard error and the closures run.
TEST(ModelCheckCommand, TheSlotTierIsTheDefaultAndFalseSelectsTheGeneralSearch) {
    // An empty slot_tier leaves the field out of the request, which is how the default is tested.
    // native_said tells whether the line about native code being off must appear.
    struct Form {
        const char* name;
        std::optional<bool> slot_tier;
        bool native_said;
    };
    // Filled by the first form and compared with by the later ones, so the first row of the loop
    // is the reference and is itself checked for its six states.
    std::optional<std::string> first_answer, first_trace;
    for (const Form& form :
         {Form{"default", std::nullopt, true}, Form{"tier on", true, true}, Form{"general search", false, false}}) {
        SCOPED_TRACE(form.name);
        ::tavix::testing::TempDir dir;
        auto req = request(dir / "out");
        req["native_code"] = true;
        if (form.slot_tier) req["slot_tier"] = *form.slot_tier;
        ::tavix::testing::ChildOptions options;
        options.stdin_text = req.dump();
        options.env["TAVIX_MAX_WORKERS"] = "3";
        // A path inside a fresh directory where nothing was created, so no compiler can be found
        // there, whatever the machine has installed. The cache folder is this form's own too, so
        // nothing stored by another run can stand in for a compilation.
        options.env["CC"] = (dir / "no-such-compiler").string();
        options.env["XDG_CACHE_HOME"] = (dir / "cache").string();
        const auto r = run_child({kEngine, "model-check"}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Comparing two booleans checks both ways: the line must be there for the slot tier and
        // must be absent for the general search.
        EXPECT_EQ(r.err.find(R"("type":"native-code-off")") != std::string::npos, form.native_said) << r.err;
        auto trace = nlohmann::json::parse(::tavix::testing::read_text(dir / "out" / "traces" / "00001.ktf.json"));
        // A timestamp differs from run to run, so it is removed along with the description before
        // the traces are compared as text.
        trace["#meta"].erase("timestamp");
        trace["#meta"].erase("description");
        if (!first_answer) {
            first_answer = r.out;
            first_trace = trace.dump();
            EXPECT_TRUE(r.out.starts_with(R"({"type":"done","statistics":{"statesSeen":6,)")) << r.out;
        } else {
            EXPECT_EQ(r.out, *first_answer);
            EXPECT_EQ(trace.dump(), *first_trace);
        }
    }
}

// x climbs by one to `top`: thousands of states, so that the metrics reporter has started long
// before the answer.
nlohmann::ordered_json climb_parsed(int top) {
    using B = ::tavix::testing::ir::IrBuilder;
    using ::tavix::engine::ir::OpQualifier;
    B b;
    b.module("climb");
    b.var("x");
    b.def("init", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(0)}); });
    b.def("step", OpQualifier::Action, [top](B& b) {
        // The guard comes first: the step applies only while x < top. At x = top nothing more can
        // happen, so the states are 0 to top, top + 1 in number; for 20'000 that makes the 20001
        // expected below.
        return b.app("actionAll", {b.app("ilt", {b.name("x"), b.integer(top)}),
                                   b.app("assign", {b.name("x"), b.app("iadd", {b.name("x"), b.integer(1)})})});
    });
    ::tavix::testing::ir::ParsedSpec spec;
    // No invariants or observations are given, which is why both lists of counts are empty in the
    // answer.
    spec.init = b.name("init");
    spec.step = b.name("step");
    return nlohmann::ordered_json::parse(b.parsed_json(spec));
}

TEST(ModelCheckCommand, AMetricsIntervalBeyondTheClockIsHeldAtItsLongest) {
    struct Case {
        std::uint64_t ms;
        std::size_t fewest, most; // metrics lines
    };
    // The longest interval follows from a signed 64-bit count of nanoseconds: 2^63 - 1 is about
    // 9.22e18 ns, or 9.22e12 ms. The third row is 1e19 ns and so already past it. The 1 ms row has
    // no upper bound, as its count depends on how long the search takes.
    const Case cases[] = {
        {0, 0, 0},                  // no reporter
        {1, 1, SIZE_MAX},           // a line every millisecond
        {10'000'000'000'000, 1, 1}, // 317 years: the first line only
        {UINT64_MAX, 1, 1},         // held at about 9.22e12 ms
    };
    const auto parsed = climb_parsed(20'000);
    for (const auto& c : cases) {
        ::tavix::testing::TempDir dir;
        nlohmann::ordered_json req = {{"parsed", parsed},
                                      {"source", "climb.tvs"},
                                      {"output_dir", dir.path().string()},
                                      {"metrics_interval_ms", c.ms}};
        auto r = model_check(req.dump());
        // The answer must be the same for every interval: the reporter may not influence the
        // search or write to standard output.
        EXPECT_EQ(r.out, R"({"type":"done","statistics":{"statesSeen":20001,"statesVisited":20001,"errorsFound":0,)"
                         R"("invariantsCounts":[],"observationsCounts":[]}})")
            << c.ms << ": " << r.err;
        std::size_t lines = 0;
        std::istringstream err(r.err);
        // Only lines that begin as metrics objects count, so other messages on standard error do
        // not disturb the bounds.
        for (std::string line; std::getline(err, line);)
            if (line.starts_with(R"({"metrics":)")) ++lines;
        EXPECT_GE(lines, c.fewest) << c.ms << ": " << r.err;
        EXPECT_LE(lines, c.most) << c.ms << ": " << r.err;
    }
}

TEST(ModelCheckCommand, AnObservationThatIsNotABooleanIsARecordedError) {
    ::tavix::testing::TempDir dir;
    auto req = request(dir.path());
    // Replaces the specification from request() by the whole fixture, which brings the observation
    // back.
    req["parsed"] = counter_parsed();
    req["workers"] = 2;
    auto r = model_check(req.dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The search ends at the initial state, the only one seen, with the error counted once. The
    // invariant holds there, as 0 < 5, so its count stays 0.
    EXPECT_EQ(r.out, R"({"type":"done","statistics":{"statesSeen":1,"statesVisited":1,"errorsFound":1,)"
                     R"("invariantsCounts":[0],"observationsCounts":[0]}})");
    const auto trace = nlohmann::json::parse(::tavix::testing::read_text(dir / "traces" / "00001.ktf.json"));
    // The status is about violations and so stays "ok"; that something went wrong is told by the
    // separate error member.
    EXPECT_EQ(trace["#meta"]["status"], "ok");
    // The error is JSON text inside a string, so it takes a second parse to reach its members.
    const auto error = nlohmann::json::parse(trace["#meta"]["error"].get<std::string>());
    EXPECT_EQ(error["code"], "TAVIX500");
    EXPECT_EQ(error["message"], "Expected boolean");
}

// K counters modulo M, one of them incremented per step: M^K states.
nlohmann::ordered_json counters_parsed(int k, int m) {
    using B = ::tavix::testing::ir::IrBuilder;
    using ::tavix::engine::ir::OpQualifier;
    using ::tavix::engine::ir::TavixEx;
    B b;
    b.module("counters");
    auto var = [](int i) { return "x" + std::to_string(i); };
    for (int i = 0; i < k; ++i) b.var(var(i));
    b.def("init", OpQualifier::Action, [&](B& b) {
        std::vector<TavixEx> parts;
        for (int i = 0; i < k; ++i) parts.push_back(b.app("assign", {b.name(var(i)), b.integer(0)}));
        return b.app("actionAll", std::move(parts));
    });
    b.def("step", OpQualifier::Action, [&](B& b) {
        std::vector<TavixEx> alternatives;
        for (int i = 0; i < k; ++i) {
            std::vector<TavixEx> parts;
            for (int j = 0; j < k; ++j) {
                // Alternative i advances counter i and assigns all the others their present value,
                // so that each step gives every variable a next value. The remainder keeps the
                // space finite: with m = 10, a counter at 9 goes back to 0.
                TavixEx next = j == i ? b.app("imod", {b.app("iadd", {b.name(var(j)), b.integer(1)}), b.integer(m)})
                                      : b.name(var(j));
                parts.push_back(b.app("assign", {b.name(var(j)), std::move(next)}));
            }
            alternatives.push_back(b.app("actionAll", std::move(parts)));
        }
        // One alternative per counter, so each state has k ways on. Together they reach every
        // combination, for k = 3 and m = 10 the 1000 states expected below.
        return b.app("actionAny", std::move(alternatives));
    });
    ::tavix::testing::ir::ParsedSpec spec;
    spec.init = b.name("init");
    spec.step = b.name("step");
    return nlohmann::ordered_json::parse(b.parsed_json(spec));
}

// The metrics reporter keeps writing until the process ends, also while main returns and the
// process's statics are destroyed: the answer must still end with status 0 every time. What
// catches a reporter that outlives the streams it writes through is the number of exits with
// it running, not the length of the search before them: a thousand states last a few dozen of
// its 5 ms ticks under the sanitizers (ten thousand took 0.6 s a run, 12 s for the twenty).
TEST(ModelCheckCommand, MetricsWhileTheProcessEndsDoNotFailIt) {
    ::tavix::testing::TempDir dir;
    const nlohmann::ordered_json req = {{"parsed", counters_parsed(3, 10)},
                                        {"source", "counters.tvs"},
                                        {"output_dir", dir.path().string()},
                                        {"metrics_interval_ms", 5},
                                        {"workers", 2}};
    for (int run = 0; run < 20; ++run) {
        auto r = model_check(req.dump());
        // Stops at the first bad exit and prints the signal, since a crash while the process ends
        // would show there and not in the answer, which may already have been written.
        ASSERT_EQ(r.exit_code, 0) << "run " << run << " signal " << r.signal << "\n" << r.err;
        EXPECT_TRUE(r.out.starts_with(R"({"type":"done",)")) << r.out;
        EXPECT_NE(r.out.find(R"("statesVisited":1000,)"), std::string::npos) << r.out;
        // At least one metrics line proves that the reporter was running in this round; without it
        // a clean exit would say nothing about the case.
        EXPECT_NE(r.err.find(R"({"metrics":{)"), std::string::npos) << r.err;
    }
}

TEST(ModelCheckCommand, TheArrayFormTakesDefaultsForTheLastFields) {
    ::tavix::testing::TempDir dir;
    auto req = request(dir.path());
    // Fields go by position here, and output_dir is fourth, after a number that the object
    // requests leave out. The number needs more than 32 bits, hence the suffix.
    nlohmann::ordered_json four = {req["parsed"], req["source"], 8589934592ULL, req["output_dir"]};
    auto r = model_check(four.dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"type":"done")")) << r.out;
    // Six of the eight fields, so the last two still take their defaults. Leaving off more than
    // the last four is refused, as the row with three elements below shows.
    nlohmann::ordered_json six = four;
    six.push_back(0);
    six.push_back(1);
    r = model_check(six.dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"type":"done")")) << r.out;
}

TEST(ModelCheckCommand, AFailingCheckIsOneFatalObject) {
    ::tavix::testing::TempDir dir;
    struct Row {
        const char* member;
        nlohmann::ordered_json value;
        std::string message;
    };
    // Eight bytes are too few for the fingerprints of even the counter's six states, so the search
    // starts and then fails. Zero workers is a number the request format accepts but the checker
    // does not.
    const std::vector<Row> rows = {
        {"set_bytes", 8,
         "The model-checker's fingerprint set is full. Consider increasing the amount of memory available for the "
         "model-checker"},
        {"workers", 0, "at least one work required"},
    };
    for (const Row& row : rows) {
        auto req = request(dir.path());
        req[row.member] = row.value;
        auto r = model_check(req.dump());
        // A failed check still ends with status 0; the caller has to read the type to tell "fatal"
        // from "done". Status 1 is kept for requests that are refused.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, nlohmann::ordered_json({{"type", "fatal"}, {"message", row.message}}).dump());
    }
}

TEST(ModelCheckCommand, RefusesBadRequestsWithACommandError) {
    ::tavix::testing::TempDir dir;
    ::tavix::testing::write_text(dir / "file", "not a folder");
    const auto base = request(dir.path());
    // Both helpers change a copy, so each row differs from a valid request in one member and the
    // rows do not affect each other.
    auto without = [&](const char* member) {
        auto req = base;
        req.erase(member);
        return req.dump();
    };
    auto with = [&](const char* member, nlohmann::ordered_json value) {
        auto req = base;
        req[member] = std::move(value);
        return req.dump();
    };
    // A JSON object in memory cannot hold the same key twice, so the text is edited: the second
    // source goes in just before the closing brace, the last character of the dump.
    std::string duplicate = base.dump();
    duplicate.insert(duplicate.size() - 1, R"(,"source":"again")");
    // 65536 is one more than the largest u16, 65535. In the last row the parent of the output
    // directory is a regular file, so the folder cannot be created under it.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {without("parsed"), "missing field `parsed`"},
        {without("source"), "missing field `source`"},
        {without("output_dir"), "missing field `output_dir`"},
        {duplicate, "duplicate field `source`"},
        {with("workers", 65536), "invalid value: integer `65536`, expected u16"},
        {nlohmann::ordered_json({base["parsed"], base["source"], 1}).dump(),
         "invalid length 3, expected struct ModelCheckInput with 8 elements"},
        {with("output_dir", (dir / "file" / "sub").string()), "failed to create output directory"},
    };
    for (const auto& [input, message] : rows) {
        auto r = model_check(input);
        EXPECT_EQ(r.exit_code, 1) << message;
        // Unlike a fatal check, a refused request leaves standard output empty and explains itself
        // on standard error.
        EXPECT_EQ(r.out, "") << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace tavix::model_check_command_test
