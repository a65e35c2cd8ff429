/*
 * Feeds complete JSON requests to the mutation command and compares the text of both output
 * streams and of the error. The helpers assemble a request from the inside out: the parsed
 * specification, the simulation object around it, then the list of mutations. run() parses the
 * request and, if that succeeds, executes it with string-backed outputs. A refusal by the parser
 * and a failure during the run both land in the same error field, so the tests tell them apart by
 * the message and by what had been written before it.
 */
#include "engine/simulator/mutate_command.hpp"

#include "testing/ir_builder/fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavix::engine::simulator::mutate {
namespace {

// The counter fixture (x from 0 by one, invariant x < 5) with the observation x == 2: the
// fixture's own observation, x itself, is not a Boolean. Sites: 10 is the step's
// assignment, 14 the invariant's comparison.
std::string counter_parsed() {
    // The stream is not checked: if the fixture cannot be opened, the text stays empty and the
    // parse below throws.
    std::ifstream in(tavix::testing::ir::fixtures_dir() / "counter.parsed.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::ordered_json::parse(text.str());
    // Replaces the whole list, so observingTraces in each expected report has exactly one entry.
    parsed["observations"] = nlohmann::ordered_json::parse(
        R"([{"kind":"app","id":100,"opcode":"eq","args":[{"kind":"name","id":19,"name":"x"},)"
        R"({"kind":"int","id":101,"value":2}]}])");
    return parsed.dump();
}

// The extra text is spliced in just before the closing brace, so it has to begin with a comma, as
// in `,"seed":9`.
std::string simulation_object(const std::string& extra = "") {
    return R"({"parsed":)" + counter_parsed() +
           R"(,"source":"counter.tvs","nruns":2,"nsteps":3,"ntraces":1,"verbosity":0)" + extra + "}";
}

// Index 0 keeps x at 0 for the whole run; index 1 lets x count but makes the invariant false in
// every state.
const std::string kMutations = R"([{"site":10,"change":"drop-write"},{"site":14,"change":"force-false"}])";

struct Ran {
    std::string out, err, error;
};

// A request that does not parse returns before any output exists. A failure in mutate_input keeps
// whatever was already written, so a test can see how far the run got.
Ran run(const std::string& request) {
    Ran r;
    auto input = json::from_text<MutateInput>(request, json::kDeepNestingLimit);
    if (!input) {
        r.error = input.error().to_string();
        return r;
    }
    ktf::StringOutput out(r.out), err(r.err);
    auto done = mutate_input(*input, Clock::now(), out, err);
    if (!done) r.error = done.error();
    return r;
}

// Two samples of three steps take x through 0, 1, 2, 3. Mutant 0 never leaves 0 and so never shows
// x == 2. Mutant 1 breaks invariant 0 in the initial state, yet both samples still count for x ==
// 2, because a sample goes on after a break.
const std::string kBothSampled = R"({"type":"mutant-started","index":0}
{"type":"mutant","index":0,"broke":[],"observingTraces":[0],"samples":2,"end":"sampled"}
{"type":"mutant-started","index":1}
{"type":"mutant","index":1,"broke":[0],"observingTraces":[2],"samples":2,"end":"sampled"}
)";

TEST(MutateCommand, ReportsEveryMutantOnStandardErrorAndTheirNumberOnStandardOutput) {
    const std::string sim = simulation_object();
    struct Case {
        std::string label, request, err, out;
    };
    // Reports for mutants that were ended before they began: no mutant-started line and zero
    // samples. The doubled braces are fmt's escape for literal ones.
    auto ended = [](const char* end) {
        return fmt::format(R"({{"type":"mutant","index":0,"broke":[],"observingTraces":[0],"samples":0,"end":"{}"}}
{{"type":"mutant","index":1,"broke":[],"observingTraces":[0],"samples":0,"end":"{}"}}
)",
                           end, end);
    };
    // The array form needs all four elements, with null for the optional ones. Watching index 1
    // watches nothing, since the fixture has one invariant, so both mutants come out as emptied.
    const std::vector<Case> cases = {
        {"object", R"({"simulation":)" + sim + R"(,"mutations":)" + kMutations + "}", kBothSampled, R"({"mutants":2})"},
        {"array", "[" + sim + "," + kMutations + ",null,null]", kBothSampled, R"({"mutants":2})"},
        {"seeded, on threads",
         R"({"simulation":)" + simulation_object(R"(,"seed":9,"nthreads":4)") + R"(,"mutations":)" + kMutations + "}",
         kBothSampled, R"({"mutants":2})"},
        {"null watch list", R"({"simulation":)" + sim + R"(,"mutations":)" + kMutations + R"(,"watching":null})",
         kBothSampled, R"({"mutants":2})"},
        // The second mutant breaks the one watched invariant in its first sample.
        {"invariant watched", R"({"simulation":)" + sim + R"(,"mutations":)" + kMutations + R"(,"watching":[0]})",
         R"({"type":"mutant-started","index":0}
{"type":"mutant","index":0,"broke":[],"observingTraces":[0],"samples":2,"end":"sampled"}
{"type":"mutant-started","index":1}
{"type":"mutant","index":1,"broke":[0],"observingTraces":[1],"samples":1,"end":"emptied"}
)",
         R"({"mutants":2})"},
        {"nothing watched", R"({"simulation":)" + sim + R"(,"mutations":)" + kMutations + R"(,"watching":[1]})",
         ended("emptied"), R"({"mutants":2})"},
        {"no time", R"({"simulation":)" + sim + R"(,"mutations":)" + kMutations + R"(,"timeout_ms":0})",
         ended("out-of-time"), R"({"mutants":2})"},
        {"enough time",
         R"({"simulation":)" + sim + R"(,"mutations":)" + kMutations + R"(,"timeout_ms":18446744073709551615})",
         kBothSampled, R"({"mutants":2})"},
        {"no mutations", R"({"simulation":)" + sim + R"(,"mutations":[]})", "", R"({"mutants":0})"},
    };
    for (const Case& c : cases) {
        Ran r = run(c.request);
        EXPECT_EQ(r.error, "") << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
    }
}

// Messages are compared by prefix because the column depends on the length of the embedded
// fixture. All of these fail in the parser, so neither output receives anything.
TEST(MutateCommand, RefusesAMalformedRequest) {
    const std::string sim = simulation_object();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[" + sim + "," + kMutations + "]",
         "invalid length 2, expected struct MutateInput with 4 elements at line 1 column "},
        {"[" + sim + "," + kMutations + ",null]",
         "invalid length 3, expected struct MutateInput with 4 elements at line 1 column "},
        {R"({"simulation":)" + sim + "}", "missing field `mutations` at line 1 column "},
        {R"({"mutations":[]})", "missing field `simulation` at line 1 column "},
        {R"({"simulation":[1],"mutations":[]})", "invalid type: integer `1`, expected "},
        {R"({"simulation":)" + sim + R"(,"mutations":[{"site":1,"change":"swap"}]})",
         "unknown variant `swap`, expected one of `drop-write`, `force-true`, `force-false` at line 1 column "},
        {R"("mutate")", "invalid type: string \"mutate\", expected struct MutateInput at line 1 column "},
    };
    for (const auto& [request, message] : cases) {
        Ran r = run(request);
        EXPECT_TRUE(r.error.starts_with(message)) << r.error;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// Puts x itself back as the observation. Mutant 0 is announced before its first observation is
// evaluated, so its start line remains, while no report and no final count follow.
TEST(MutateCommand, AnObservationThatIsNotABooleanIsTheError) {
    auto parsed = nlohmann::ordered_json::parse(counter_parsed());
    parsed["observations"] = nlohmann::ordered_json::parse(R"([{"kind":"name","id":19,"name":"x"}])");
    const std::string request = R"({"simulation":{"parsed":)" + parsed.dump() +
                                R"(,"source":"s","nruns":1,"nsteps":1,"ntraces":1,"verbosity":0},"mutations":)" +
                                kMutations + "}";
    Ran r = run(request);
    EXPECT_EQ(r.error, "Expected boolean");
    EXPECT_EQ(r.err, "{\"type\":\"mutant-started\",\"index\":0}\n");
    EXPECT_EQ(r.out, "");
}

// No limit gives no deadline, whereas 0 gives the start itself, which has already passed when the
// first mutant is due; that is the "no time" case above.
TEST(MutateCommand, TheDeadlineCountsFromTheStart) {
    const auto start = Clock::now();
    EXPECT_EQ(deadline_after(start, std::nullopt), std::nullopt);
    EXPECT_EQ(deadline_after(start, 0), start);
    EXPECT_EQ(deadline_after(start, 1500), start + std::chrono::milliseconds(1500));
    // Past what the clock can hold: a limit that never ends.
    EXPECT_EQ(deadline_after(start, UINT64_MAX), std::nullopt);
}

} // namespace
} // namespace tavix::engine::simulator::mutate
