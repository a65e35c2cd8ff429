// simulate-from-stdin as its caller meets it: one SimulateInput on standard input, one result
// object on standard output with nothing after it, progress and "minimizing" lines on
// standard error.
#include "testing/child.hpp"
#include "testing/ir_builder/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace tavix::simulate_command_test {
namespace {

using nlohmann::ordered_json;
using ::tavix::testing::run_child;

// Each test builds a JSON request from the counter fixture, runs the engine once or more as a
// child with that request on standard input, and checks the exit code and both output streams.
// request gives the smallest complete record, and a test adds or removes keys before simulate
// sends it. The expected numbers follow from the fixture: x grows by one from 0, so up to four
// steps keep x < 5 and the fifth breaks it. Failures inside a simulation come back as a result
// with exit code 0, while a record that cannot be read gives exit code 1 and no result.
const std::string kEngine = TAVIX_ENGINE_PATH;

// The counter fixture: x from 0 by one, invariant x < 5, observation x (not a boolean).
ordered_json counter_parsed() {
    // Read afresh on each call, so a test may change its copy without affecting another.
    std::ifstream in(::tavix::testing::ir::fixtures_dir() / "counter.parsed.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ordered_json::parse(text.str());
    return parsed;
}

ordered_json request(std::size_t nruns, std::size_t nsteps, std::size_t ntraces) {
    auto parsed = counter_parsed();
    // The fixture's own observation is a number, so it is taken out here; a test that wants a
    // value that is not a boolean puts it back as an invariant.
    parsed["observations"] = ordered_json::array();
    // Holds no seed, worker count or minimisation keys; tests add those when they need them.
    return {{"parsed", parsed}, {"source", "counter.tvs"}, {"nruns", nruns},
            {"nsteps", nsteps}, {"ntraces", ntraces},      {"verbosity", 0}};
}

::tavix::testing::ChildResult simulate(const ordered_json& req) {
    ::tavix::testing::ChildOptions options;
    options.stdin_text = req.dump();
    return run_child({kEngine, "simulate-from-stdin"}, options);
}

// The result without what depends on the clock.
ordered_json timeless(const std::string& out) {
    // The parser accepts one value and throws on anything after it but white space, so this also
    // checks that the output is a single object.
    auto result = ordered_json::parse(out);
    for (auto& t : result["bestTraces"]) {
        t["states"]["#meta"].erase("description");
        t["states"]["#meta"].erase("timestamp");
        // Asked first because reading a missing key with [] would insert it as null and change the
        // result under comparison.
        if (t.contains("minimization")) t["minimization"].erase("elapsedMs");
    }
    return result;
}

std::vector<ordered_json> lines_of_type(const std::string& err, const std::string& type) {
    std::vector<ordered_json> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a line that is not JSON becomes a discarded value, so plain
        // messages on standard error are passed over.
        auto j = ordered_json::parse(line, nullptr, false);
        // The object test must come before value(), which throws on a number, a string or an
        // array.
        if (!j.is_discarded() && j.is_object() && j.value("type", "") == type) out.push_back(j);
    }
    return out;
}

TEST(SimulateCommand, FiveRunsOnTwoWorkersAreAllCounted) {
    auto r = simulate([] {
        auto req = request(5, 3, 3);
        req["nthreads"] = 2;
        return req;
    }());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    // The last byte is the closing brace itself, so not even a line end follows the object.
    EXPECT_EQ(r.out.back(), '}');
    auto result = ordered_json::parse(r.out);
    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["samples"], 5);
    EXPECT_EQ(result["bestTraces"].size(), 3u);
    for (const auto& t : result["bestTraces"]) {
        EXPECT_EQ(t["result"], true);
        // Three steps give four states, the initial one and one after each step: x is 0, 1, 2 and
        // 3, which keeps the invariant and makes the status "ok".
        EXPECT_EQ(t["states"]["states"].size(), 4u);
        EXPECT_FALSE(t.contains("minimization"));
    }
    // ordered_json compares objects in key order, so the order of these fields is part of the
    // check.
    EXPECT_EQ(result["traceStatistics"], ordered_json::parse(R"({"averageTraceLength":4.0,"maxTraceLength":4,)"
                                                             R"("minTraceLength":4})"));
    EXPECT_EQ(result["violatedInvariants"], ordered_json::array());
}

TEST(SimulateCommand, ASeededRunRepeatsItselfWhateverTheWorkerCount) {
    // The two runs of one pass use the same worker count and are compared with each other; the
    // count changes between passes.
    for (int threads : {0, 1, 4}) {
        // Eight steps are more than the five that bring x to 5, so the status below is a
        // violation.
        auto req = request(4, 8, 2);
        req["seed"] = 42;
        req["nthreads"] = threads;
        auto a = simulate(req);
        auto b = simulate(req);
        ASSERT_EQ(a.exit_code, 0) << a.err;
        // Compared through timeless, since time stamps and durations differ between two equal
        // runs.
        EXPECT_EQ(timeless(a.out), timeless(b.out)) << threads;
        auto result = ordered_json::parse(a.out);
        EXPECT_EQ(result["status"], "violation");
        EXPECT_EQ(result["bestTraces"][0]["seed"], 42);
        // One line per sample, written by the simulating thread itself.
        EXPECT_EQ(lines_of_type(a.err, "progress").size(), result["samples"].get<std::size_t>());
    }
}

TEST(SimulateCommand, MinimisationReportsEveryAttempt) {
    auto req = request(1, 8, 1);
    req["seed"] = 3;
    req["minimize"] = true;
    req["minimize_budget"] = 2;
    auto r = simulate(req);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto result = ordered_json::parse(r.out);
    ASSERT_EQ(result["status"], "violation");
    const auto& m = result["bestTraces"][0]["minimization"];
    // x needs five steps from 0 to reach 5, the first value that breaks the invariant.
    EXPECT_EQ(m["originalSteps"], 5);
    EXPECT_EQ(m["attempts"], 2);
    EXPECT_EQ(m["stopped"], "budget");
    // The entries are positions in the invariant list, so 0 is the fixture's first invariant.
    EXPECT_EQ(result["violatedInvariants"], ordered_json::array({0}));
    auto events = lines_of_type(r.err, "minimizing");
    // A budget of 2 gives three lines, with attempts 0, 1 and 2: one before any attempt and one
    // after each.
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Compared as text, so key order counts too. "steps" stays at 5 because no shorter run can
        // bring x to 5.
        EXPECT_EQ(
            events[i].dump(),
            ordered_json({{"type", "minimizing"}, {"originalSteps", 5}, {"steps", 5}, {"attempts", i}, {"budget", 2}})
                .dump());
    }
}

TEST(SimulateCommand, FailuresOfARunAreErrorResults) {
    struct Case {
        const char* name;
        int threads;
        // Replaces the invariants with the fixture's observation x, whose value is a number where
        // a boolean is needed.
        bool number_invariant;
        std::vector<int> stopping;
        const char* message_start;
    };
    const Case cases[] = {
        {"number invariant, one worker", 0, true, {}, "Expected boolean"},
        {"number invariant, two workers", 2, true, {}, "Expected boolean"},
        {"stopping index out of range, two workers", 2, false, {7}, "Stopping observation index 7"},
    };
    for (const Case& c : cases) {
        auto req = request(4, 3, 1);
        req["nthreads"] = c.threads;
        if (c.number_invariant) req["parsed"]["invariants"] = counter_parsed()["observations"];
        // Set in every case; for the first two the list is empty and stops nothing.
        req["stopping_observations"] = c.stopping;
        auto r = simulate(req);
        // The failure belongs to the simulation and not to the command, so the exit code stays 0
        // and the error is in the result.
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        auto result = ordered_json::parse(r.out);
        EXPECT_EQ(result["status"], "error") << c.name;
        ASSERT_EQ(result["errors"].size(), 1u) << c.name;
        EXPECT_EQ(result["errors"][0]["code"], "TVX500") << c.name;
        EXPECT_TRUE(result["errors"][0]["message"].get<std::string>().starts_with(c.message_start))
            << c.name << ": " << result["errors"][0]["message"];
        // Even with an error the one requested trace is delivered, marked as failed.
        ASSERT_EQ(result["bestTraces"].size(), 1u) << c.name;
        EXPECT_EQ(result["bestTraces"][0]["result"], false) << c.name;
    }
}

TEST(SimulateCommand, BadRecordsAreCommandErrors) {
    struct Case {
        const char* name;
        std::string input;
        std::string message;
    };
    // Starts from a valid record and takes out one key, so that the message can only be about that
    // key.
    auto without = [](const char* key) {
        auto req = request(1, 1, 1);
        req.erase(key);
        return req.dump();
    };
    auto with = [](const char* key, ordered_json v) {
        auto req = request(1, 1, 1);
        req[key] = std::move(v);
        return req.dump();
    };
    // The last message is cut after the first letter of the expected type, which leaves the type's
    // width open.
    const Case cases[] = {
        {"no nruns", without("nruns"), "missing field `nruns`"},
        {"no verbosity", without("verbosity"), "missing field `verbosity`"},
        {"verbosity 6", with("verbosity", 6), "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5"},
        {"negative nsteps", with("nsteps", -1), "invalid value: integer `-1`, expected u"},
    };
    for (const Case& c : cases) {
        ::tavix::testing::ChildOptions options;
        options.stdin_text = c.input;
        auto r = run_child({kEngine, "simulate-from-stdin"}, options);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        // Standard output stays empty, so a caller does not mistake a refused record for a result.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

} // namespace
} // namespace tavix::simulate_command_test
