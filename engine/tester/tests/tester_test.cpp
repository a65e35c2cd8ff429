// The tester on small test definitions: a test false at once, a random test that never fails,
// a test without random choices, no samples; and the plain test command beside it.
#include "engine/tester/test_command.hpp"
#include "engine/tester/tester.hpp"
#include "testing/ir_builder/ir_builder.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

namespace tavix::engine::tester {
namespace {

using B = tavix::testing::ir::IrBuilder;
using ir::OpQualifier;
namespace fs = std::filesystem;

// x is set by the tests. Tests: "never" (x := 1, then false), "pick" (x := some v in {1, 2, 3}),
// "fixed" (x := 2), "number" (7). Observation 0: x = 2.
struct Tests {
    Tests() {
        b.module("t");
        b.var("x");
        b.def("never", OpQualifier::Action, [](B& b) {
            // The assignment comes first, so x has been given 1 by the time the conjunction turns
            // false.
            return b.app("actionAll", {b.app("assign", {b.name("x"), b.integer(1)}), b.boolean(false)});
        });
        b.def("pick", OpQualifier::Action, [](B& b) {
            // The one definition here that draws from the picker, which is why it alone can use up
            // a sample budget.
            return b.nondet(
                "v",
                [](B& b) {
                    return b.app("Set", {b.integer(1), b.integer(2), b.integer(3)});
                },
                [](B& b) {
                    return b.app("assign", {b.name("x"), b.name("v")});
                });
        });
        b.def("fixed", OpQualifier::Action, [](B& b) { return b.app("assign", {b.name("x"), b.integer(2)}); });
        b.def("number", OpQualifier::Val, [](B& b) { return b.integer(7); });
        b.def("xIs2", OpQualifier::Val, [](B& b) { return b.app("eq", {b.name("x"), b.integer(2)}); });
        observation = b.name("xIs2");
        // A definition enters the table through a reference to it.
        for (const char* n : {"never", "pick", "fixed", "number"}) ids[n] = b.name(n).id();
    }

    // Gives a configuration with a fixed seed, so runs can be repeated. init and step are plain
    // true because test() does not evaluate them. n_traces stays at its default of 1, which means
    // at most one file for each track family.
    TestConfig config(const std::string& test, const fs::path& out, std::uint64_t samples) const {
        TestConfig c;
        c.seed = 99;
        c.test_def = *b.table().find(ids.at(test));
        c.source = "t.tvx";
        c.spec.init = b.boolean(true);
        c.spec.step = b.boolean(true);
        c.spec.observations = {observation};
        c.spec.table = b.table();
        c.test_name = test;
        c.output_dir = out;
        c.max_samples = samples;
        return c;
    }

    // Mutable because config() is const and yet builds new expressions through the builder.
    mutable B b;
    std::map<std::string, ir::IrId> ids;
    ir::TavixEx observation;
};

// A set, since a directory is listed in no particular order and the tests compare or search by
// name.
std::set<std::string> files(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(Tester, ATestFalseAtOnceFailsWithItsSeedAndWritesItsTrace) {
    Tests t;
    tavix::testing::TempDir dir;
    TestConfig c = t.config("never", dir.path(), 10);
    c.spec.observations.clear(); // a false action leaves x unset: nothing to observe
    // The literal is split because a hex escape takes as many hex digits as follow it: joined
    // together, "\xbc1" would be read as one escape.
    c.test_name = "my test/\xc3\xbc"
                  "1";
    auto r = test(std::move(c));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(r->failed);
    EXPECT_EQ(r->samples_run, 1u);
    // The first sample fails, so its seed is still the configured 99.
    EXPECT_EQ(r->failing_seed, std::optional<std::uint64_t>(99));
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_EQ(r->errors[0].code(), "TVX511");
    EXPECT_EQ(r->errors[0].message(), "Test returned false");
    // The space and the slash each become "_", while the two-byte letter and the digit stay. A
    // family without tracks is labelled "nothing".
    EXPECT_EQ(files(dir.path()), (std::set<std::string>{"my_test_\xc3\xbc"
                                                        "1_family_nothing__0.ktf.json"}));
    // Here the test name keeps its space and slash, unlike the file name. observationsCounts is
    // empty because the observations were cleared, not because none matched.
    EXPECT_EQ(test_done_json(*r),
              R"({"type":"done","statistics":{"testName":"my test/)"
              "\xc3\xbc"
              R"(1","status":"failed",)"
              R"("samplesRun":1,"failingSeed":99,"errors":[{"code":"TVX511","message":"Test returned false",)"
              R"("#trace":[]}],"families":[{"family":[],"count":1}],"observationsCounts":[],)"
              R"("traceStatistics":{"averageTraceLength":1.0,"maxTraceLength":1,"minTraceLength":1}}})");
}

TEST(Tester, ARandomTestThatNeverFailsRunsEverySample) {
    Tests t;
    tavix::testing::TempDir dir;
    auto r = test(t.config("pick", dir.path(), 12));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(r->failed);
    EXPECT_EQ(r->samples_run, 12u);
    EXPECT_FALSE(r->failing_seed.has_value());
    std::uint64_t total = 0;
    // Adds up the samples that saw no track. If 4 of the 12 samples picked 2, this gives 8 and
    // observation 0 counts 4, which together make 12 again.
    for (const auto& f : r->families) total += f.family.empty() ? f.count : 0;
    EXPECT_EQ(total + r->observations_counts[0], 12u); // each sample either saw x = 2 or nothing
    // Which families occur depends on the random values, but with twelve samples at least one of
    // the two must, and its best trace gets index 0.
    EXPECT_TRUE(files(dir.path()).contains("pick_family_nothing__0.ktf.json") ||
                files(dir.path()).contains("pick_family_0__0.ktf.json"));
}

TEST(Tester, ATestWithoutRandomChoicesStopsAfterOneSample) {
    Tests t;
    tavix::testing::TempDir dir;
    auto r = test(t.config("fixed", dir.path(), 50));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The budget is 50, yet the first passing sample drew nothing at random, so sampling ends
    // there.
    EXPECT_EQ(r->samples_run, 1u);
    // The single sample sets x to 2, so observation 0 matched once and the trace belongs to family
    // 0, as the file name shows.
    EXPECT_EQ(r->observations_counts, std::vector<std::uint64_t>{1});
    EXPECT_EQ(files(dir.path()), (std::set<std::string>{"fixed_family_0__0.ktf.json"}));
    const auto doc = nlohmann::json::parse(tavix::testing::read_text(dir / "fixed_family_0__0.ktf.json"));
    // The track list is a JSON string holding "[0]", not an array.
    EXPECT_EQ(doc["#meta"]["tracks"], "[0]");
    EXPECT_EQ(doc["#meta"]["source"], "t.tvx");
}

TEST(Tester, NoSamplesStillMakeTheOutputDirectory) {
    Tests t;
    tavix::testing::TempDir dir;
    // Neither "a" nor "b" exists yet, so the whole path has to be made even though no trace will
    // be written.
    auto r = test(t.config("pick", dir / "a" / "b", 0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->samples_run, 0u);
    EXPECT_FALSE(r->failed);
    EXPECT_TRUE(r->families.empty());
    // There is one counter for each configured observation, also when nothing ran.
    EXPECT_EQ(r->observations_counts, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_TRUE(files(dir / "a" / "b").empty());
}

TEST(Tester, SanitisingKeepsLettersDigitsAndDashesOfAnyScript) {
    EXPECT_EQ(sanitize_test_name("a b/c-d"), "a_b_c-d");
    EXPECT_EQ(sanitize_test_name("\xce\xb1\xd9\xa3.x"), "\xce\xb1\xd9\xa3_x"); // Greek alpha, Arabic-Indic three
    EXPECT_EQ(sanitize_test_name("\xe2\x82\xac"), "_");                        // the euro sign: one for one
}

TEST(TestCommand, RunsUntilTheTestFailsOrMakesNoChoice) {
    Tests t;
    // The expected output for one test and budget. A null code means that the errors list must be
    // empty.
    struct Case {
        const char* test;
        std::uint64_t max;
        const char* status;
        std::uint64_t nsamples;
        bool result;
        const char* code;
    };
    // "number" returns 7, which is not a boolean: the status is failed, but result stays true
    // because that flag turns false just for a test that returned false. With a budget of 0,
    // "pick" passes after no samples.
    const Case cases[] = {
        {"never", 5, "failed", 1, false, "TVX511"}, {"fixed", 5, "passed", 1, true, nullptr},
        {"pick", 4, "passed", 4, true, nullptr},    {"pick", 0, "passed", 0, true, nullptr},
        {"number", 3, "failed", 1, true, "TVX500"},
    };
    for (const Case& c : cases) {
        io::TestInput in;
        in.name = c.test;
        in.test_def = *t.b.table().find(t.ids.at(c.test));
        in.table = t.b.table();
        in.seed = 5;
        in.max_samples = c.max;
        std::string progress;
        // Catches the progress lines, which would otherwise go to standard error.
        ktf::StringOutput sink(progress);
        auto out = nlohmann::json::parse(run_test_input(std::move(in), &sink));
        EXPECT_EQ(out["status"], c.status) << c.test;
        EXPECT_EQ(out["nsamples"], c.nsamples) << c.test;
        // The seed reported is the starting one, so it is 5 even for "pick", whose four samples
        // have moved the picker on.
        EXPECT_EQ(out["seed"], 5) << c.test;
        ASSERT_EQ(out["traces"].size(), 1u);
        EXPECT_EQ(out["traces"][0]["result"], c.result) << c.test;
        if (c.code) {
            EXPECT_EQ(out["errors"][0]["code"], c.code) << c.test;
        } else {
            EXPECT_TRUE(out["errors"].empty()) << c.test;
        }
        if (std::string(c.test) == "never") {
            // "never" is the name of the test here, not an adverb. This command puts the name into
            // the message, while test() reports a plain "Test returned false".
            EXPECT_EQ(out["errors"][0]["message"], "Test never returned false");
        }
    }
}

} // namespace
} // namespace tavix::engine::tester
