// Invariant trace captures with a fake Tavix compiler, the trace index and capped runs.
#include "common/crypto/crypto.hpp"
#include "common/json/json.hpp"
#include "studio/core/caps/caps.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/tavix_runs/tavix.hpp"
#include "studio/wire/loops_wire/server_location.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace tavix::studio::tavix_runs::tavix {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::tavix::testing::LogCapture;
using ::tavix::testing::read_text;
using ::tavix::testing::ScopedEnv;
using ::tavix::testing::TempDir;
using ::tavix::testing::write_text;

// The log holds one argument per line and "--end--" after each call. The list starts with one open
// call, each marker opens the next, and the empty one left after the last marker is dropped, so
// "run", "x", "--end--" gives one call of two arguments. An argument holding a newline would come
// back as two; tests with such arguments read argv_in instead.
std::vector<std::vector<std::string>> calls_in(const fs::path& log) {
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream in(read_text(log));
    for (std::string line; std::getline(in, line);) {
        if (line == "--end--")
            calls.emplace_back();
        else
            calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
}

// Points the program and log variables at a fake compiler and a log inside the test's own
// temporary folder. The paths are built from tmp_, so tmp_ has to stay declared before them:
// members are initialised in the order of their declaration.
class RunTraces : public ::testing::Test {
protected:
    void SetUp() override {
        caps::replace_state_for_tests(nullptr);
        fs::create_directories(project_);
        write_text(spec_, "module m\n");
        bin_.emplace("TAVIX_BIN", (::tavix::testing::source_dir() / "testing" / "fake_tavix" / "tavix").string());
        log_.emplace("TAVIX_FAKE_TAVIX_LOG", (tmp_ / "tavix.log").string());
    }
    // Reads the file again on each call, so it shows the latest capture. The parse result is used
    // unchecked: call it only where the index exists and holds valid JSON.
    Json index() { return *json::parse(read_text(report_ / "invariant-traces.json")); }
    TempDir tmp_;
    fs::path project_ = tmp_ / "project";
    fs::path spec_ = tmp_ / "main.tvx";
    fs::path report_ = tmp_ / "reports" / "auth";
    std::optional<ScopedEnv> bin_, log_;
};

TEST(Budget, DefaultsAndZero) {
    auto d = InvariantBudget::make(std::nullopt, std::nullopt);
    EXPECT_EQ(d.samples, 1000u);
    EXPECT_EQ(d.steps, 20u);
    // Zero is not the same as absent: 0 samples become 1, while no value gives 1000.
    auto z = InvariantBudget::make(0, 0);
    EXPECT_EQ(z.samples, 1u);
    EXPECT_EQ(z.steps, 1u);
    EXPECT_EQ(InvariantBudget::make(7, std::nullopt).samples, 7u);
}

// The reduced name for reading, then eight hexadecimal digits of the SHA-256 of both as given.
std::string expected_name(const std::string& reduced, std::string_view invariant, std::string_view seed) {
    // The NUL between the two marks where the name ends. Without it "a" with "1-2" and "a-1" with
    // "2" could differ only by the dash, and names such as "ab" with "c" and "a" with "bc" would
    // hash the same text.
    std::string both(invariant);
    both += '\0';
    both += seed;
    return "inv-" + reduced + "-" + crypto::sha256_hex(both).substr(0, 8) + ".ktf.json";
}

TEST(TraceNames, ReduceToFileNameSafeTextAndKeepNamesThatReduceAlikeApart) {
    EXPECT_EQ(trace_file_name("inv/a b", "0x1F"), expected_name("inv_a_b-0x1F", "inv/a b", "0x1F"));
    // The two UTF-8 bytes of the last letter become one "_", not two.
    EXPECT_EQ(trace_file_name("Ab.c-d", "s\xc3\xa9"), expected_name("Ab.c-d-s_", "Ab.c-d", "s\xc3\xa9"));
    // Both reduce to "a_b-1", so only the hash digits tell them apart.
    EXPECT_NE(trace_file_name("a/b", "1"), trace_file_name("a_b", "1"));
    EXPECT_NE(trace_file_name("a", "1-2"), trace_file_name("a-1", "2")) << "the split between the two counts";
    EXPECT_NE(trace_file_name("x", "\xc3\xa9"), trace_file_name("x", "\xc3\xa8"));
    EXPECT_EQ(trace_file_name("a/b", "1"), trace_file_name("a/b", "1"));
}

TEST_F(RunTraces, ACaptureKeepsTheTraceAndIndexesIt) {
    ASSERT_EQ(capture(project_, spec_, report_, "inv/a b", "0x1F", 1000, 20), true);
    const std::string name = trace_file_name("inv/a b", "0x1F");
    EXPECT_TRUE(fs::exists(report_ / "traces" / name));
    // The compiler writes to this dotted ".replay" name, as the arguments below show; after a
    // capture only the final name may remain.
    EXPECT_FALSE(fs::exists(report_ / "traces" / ("." + name + ".replay")));
    Json entry = index()["invariants"]["inv/a b"]["0x1F"];
    EXPECT_EQ(entry["file"], name);
    EXPECT_EQ(entry["mbt"], true);
    EXPECT_EQ(entry["minimized"], true);
    EXPECT_EQ(entry["transitionRules"], true);
    // The bound holds the time to milliseconds: a count in seconds would be about a thousand times
    // smaller and fail.
    EXPECT_GT(entry["recordedAt"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_EQ(index()["version"], 1);
    EXPECT_TRUE(read_text(report_ / "invariant-traces.json").starts_with("{\n  \"invariants\": {"));
    auto calls = calls_in(tmp_ / "tavix.log");
    ASSERT_EQ(calls.size(), 1u);
    // The whole argument list is pinned in order. The next test relies on these positions: 3 is
    // the samples, 7 the invariant and 9 the seed, out of 15.
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"run", spec_.string(), "--max-samples", "1000", "--max-steps", "20",
                                        "--invariants", "inv/a b", "--seed", "0x1F", "--mbt", "--out-ktf",
                                        (report_ / "traces" / ("." + name + ".replay")).string(), "--verbosity", "3"}));
    EXPECT_TRUE(minimized_trace_entry(index(), "inv/a b", "0x1F"));
}

// The arguments the fake compiler received in its last call, each ended by a NUL.
std::vector<std::string> argv_in(const fs::path& file) {
    std::vector<std::string> out;
    const std::string text = read_text(file);
    std::size_t from = 0;
    // Each NUL closes one argument, so an empty argument is kept as an empty string: "a", NUL,
    // NUL, "b", NUL gives "a", "" and "b". Text after the last NUL is dropped.
    for (std::size_t end; (end = text.find('\0', from)) != std::string::npos; from = end + 1)
        out.push_back(text.substr(from, end - from));
    return out;
}

TEST_F(RunTraces, NamesAndSeedsReachTheCompilerUnchangedWithoutAShell) {
    // The line-based log would split "two\nlines" into two arguments, so this test uses the
    // NUL-ended record.
    ScopedEnv argv("TAVIX_FAKE_TAVIX_ARGV", (tmp_ / "argv").string());
    const std::vector<std::pair<std::string, std::string>> cases{
        {"it's", "o'clock"},
        {"$(touch pwned)", "`touch pwned`"},
        {"a; touch pwned", "1 && touch pwned"},
        {"two\nlines", "tab\there"},
        {"\"quoted\" \\ back", "$HOME"},
        {"-x", "--seed"},
        {"a|b>c", "*"},
    };
    for (const auto& [invariant, seed] : cases) {
        ASSERT_EQ(capture(project_, spec_, report_, invariant, seed, 5, 2), true) << invariant;
        auto got = argv_in(tmp_ / "argv");
        // A value split at its spaces or taken as an option of its own would change this count or
        // move the positions checked below.
        ASSERT_EQ(got.size(), 15u) << invariant;
        EXPECT_EQ(got[7], invariant);
        EXPECT_EQ(got[9], seed);
        EXPECT_EQ(got[3], "5");
        EXPECT_TRUE(fs::exists(report_ / "traces" / trace_file_name(invariant, seed))) << invariant;
        EXPECT_EQ(index()["invariants"][invariant][seed]["file"], trace_file_name(invariant, seed));
    }
    // A shell that ran one of the touch commands would leave "pwned" in its working folder.
    EXPECT_FALSE(fs::exists(project_ / "pwned"));
    EXPECT_FALSE(fs::exists(tmp_ / "pwned"));
}

TEST_F(RunTraces, ANulByteIsRefusedBeforeAnythingRuns) {
    // The length of 9 is needed: built from the literal alone, the string would stop at the NUL
    // and be just "inv".
    const std::string with_nul("inv\0other", 9);
    auto name = capture(project_, spec_, report_, with_nul, "1", 5, 2);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), "the invariant name holds a NUL byte");
    auto seed = capture(project_, spec_, report_, "inv", std::string("1\0", 2), 5, 2);
    ASSERT_FALSE(seed);
    EXPECT_EQ(seed.error(), "the seed holds a NUL byte");
    // The fake compiler logs its calls here, so a missing log shows that the check comes before
    // the start.
    EXPECT_FALSE(fs::exists(tmp_ / "tavix.log")) << "the compiler never ran";
    EXPECT_FALSE(fs::exists(report_ / "invariant-traces.json"));
}

TEST_F(RunTraces, ACompilerThatCannotStartIsTheError) {
    const fs::path missing = tmp_ / "no-such-tavix";
    // Takes the place of the fixture's program for this test only.
    ScopedEnv bin("TAVIX_BIN", missing.string());
    auto captured = capture(project_, spec_, report_, "inv", "1", 5, 2);
    ASSERT_FALSE(captured);
    // Only the start is compared, since the rest is the system's own error text.
    EXPECT_TRUE(captured.error().starts_with("could not start " + missing.string() + ": ")) << captured.error();
    EXPECT_FALSE(fs::exists(report_ / "invariant-traces.json"));
}

TEST_F(RunTraces, ARunThatFailsWithoutATraceIsTheErrorWithItsOutput) {
    // With no trace file left behind, the non-zero exit code decides, and the capture is an error
    // instead of "no violation".
    ScopedEnv status("TAVIX_FAKE_TAVIX_STATUS", "none");
    ScopedEnv exit("TAVIX_FAKE_TAVIX_EXIT", "3");
    ScopedEnv says("TAVIX_FAKE_TAVIX_SAYS", "error: main.tvx:4: unknown invariant");
    auto captured = capture(project_, spec_, report_, "inv", "1", 5, 2);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error(), "tavix run failed (3): error: main.tvx:4: unknown invariant");
    EXPECT_FALSE(fs::exists(report_ / "invariant-traces.json"));
}

TEST_F(RunTraces, NoViolationIsNoTraceAndLeavesNothing) {
    // A run that ends normally gives false for both statuses, and neither a working trace file nor
    // an index may be left.
    for (const char* status : {"ok", "none"}) {
        ScopedEnv s("TAVIX_FAKE_TAVIX_STATUS", status);
        ASSERT_EQ(capture(project_, spec_, report_, "inv", "1", 10, 2), false) << status;
        EXPECT_FALSE(fs::exists(report_ / "traces" / ("." + trace_file_name("inv", "1") + ".replay")));
        EXPECT_FALSE(fs::exists(report_ / "invariant-traces.json"));
    }
    // The trace outweighs the exit code: code 2 with a violating trace is still a capture, whereas
    // code 3 without one is an error in the test above.
    ScopedEnv failing("TAVIX_FAKE_TAVIX_EXIT", "2");
    ScopedEnv s("TAVIX_FAKE_TAVIX_STATUS", "violation");
    EXPECT_EQ(capture(project_, spec_, report_, "inv", "1", 10, 2), true)
        << "a run that fails after leaving its violating trace still captured it";
}

TEST_F(RunTraces, AnUnreadableIndexIsKeptAsideNotLost) {
    fs::create_directories(report_);
    // JSON cut off in the middle, so it does not parse.
    write_text(report_ / "invariant-traces.json", "{\"invariants\": {\"old\": ");
    LogCapture captured;
    ASSERT_EQ(capture(project_, spec_, report_, "inv", "1", 10, 2), true);
    std::vector<fs::path> kept;
    // The end of the kept file's name is not fixed, so the folder is searched by prefix. Exactly
    // one match with the old bytes unchanged shows that the damaged index was moved aside once,
    // not rewritten.
    for (auto& e : fs::directory_iterator(report_))
        if (e.path().filename().string().starts_with("invariant-traces.json.unreadable-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0]), "{\"invariants\": {\"old\": ");
    EXPECT_TRUE(index()["invariants"].contains("inv"));
    EXPECT_EQ(captured.lines().size(), 1u);
}

TEST_F(RunTraces, AnIndexWithoutItsTableIsAnError) {
    fs::create_directories(report_);
    // This index parses, but its "invariants" is an array. It is therefore reported as an error
    // and not treated like the unreadable index above.
    write_text(report_ / "invariant-traces.json", R"({"version": 1, "invariants": []})");
    auto captured = capture(project_, spec_, report_, "inv", "1", 10, 2);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error(), "invariant-traces.json in " + report_.string() + " has no `invariants` table");
    // The trace gets its final name before the index is updated, so a failure in the index does
    // not take the trace with it.
    EXPECT_TRUE(fs::exists(report_ / "traces" / trace_file_name("inv", "1"))) << "the trace is in place";
}

// Each capture reads, changes and rewrites the same index file. Without the report folder's lock
// two threads could start from the same content, the later write would drop the other's entry, and
// fewer than 4 would remain.
TEST_F(RunTraces, ConcurrentCapturesKeepEveryEntry) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { EXPECT_EQ(capture(project_, spec_, report_, "inv" + std::to_string(i), "1", 10, 2), true); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(index()["invariants"].size(), 4u);
}

TEST(TraceIndex, LookupsAndUpdates) {
    Json index{{"invariants", Json::object()}, {"version", 1}};
    ASSERT_TRUE(index_invariant_trace(index, "a/b", "7", "f.json", 12));
    EXPECT_TRUE(minimized_trace_entry(index, "a/b", "7"));
    // Names are matched as whole keys: "a" must not find "a/b".
    EXPECT_FALSE(minimized_trace_entry(index, "a", "7"));
    // An entry whose "mbt" is false does not count as a minimized trace, even though it is still
    // in the index.
    index["invariants"]["a/b"]["7"]["mbt"] = false;
    EXPECT_FALSE(minimized_trace_entry(index, "a/b", "7"));
    // "~" and "/" have a special meaning in JSON Pointer, so both kinds of name are looked up
    // here. The entry has no "file", which the lookup does not need.
    index["invariants"]["x~y"] = Json{{"1", {{"minimized", true}, {"mbt", true}, {"transitionRules", true}}}};
    EXPECT_TRUE(minimized_trace_entry(index, "x~y", "1"));
    // "n" holds a number where a table of seeds belongs, so it is refused; "m" is absent and gets
    // a new table in the same index.
    Json bad{{"invariants", Json{{"n", 3}}}};
    EXPECT_FALSE(index_invariant_trace(bad, "n", "1", "f", 1));
    EXPECT_TRUE(index_invariant_trace(bad, "m", "1", "f", 1)) << "a new invariant gets its own table";
    Json none = Json::array();
    EXPECT_FALSE(index_invariant_trace(none, "n", "1", "f", 1));
    // Five seconds before the epoch gives 0; a plain conversion to unsigned would wrap to a huge
    // number.
    EXPECT_EQ(unix_ms(std::chrono::system_clock::time_point{} - std::chrono::seconds(5)), 0u);
    TempDir tmp;
    EXPECT_EQ(read_traces_sidecar(tmp.path()), (Json{{"invariants", Json::object()}, {"version", 1}}));
}

TEST(RunSync, TextOfTheRun) {
    caps::replace_state_for_tests(nullptr);
    TempDir tmp;
    // Standard error holds only white space here, so neither it nor the joining newline is added.
    auto spaces = run_sync(tmp.path(), "sh", {"-c", "printf x; echo '   ' >&2"});
    ASSERT_TRUE(spaces);
    EXPECT_EQ(spaces->text, "x");
    EXPECT_EQ(spaces->code, 0);
    auto both = run_sync(tmp.path(), "sh", {"-c", "echo out; echo err >&2; exit 4"});
    ASSERT_TRUE(both);
    // "out\n", then the joining newline, then "err\n": the empty line in the middle comes from the
    // join.
    EXPECT_EQ(both->text, "out\n\nerr\n");
    EXPECT_EQ(both->code, 4);
    // The shell kills itself with signal 9, so there is no exit code to report.
    auto killed = run_sync(tmp.path(), "sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->code, -1);
    // A program that cannot be started is an error, unlike one that runs and exits non-zero, which
    // is a result with its code.
    auto missing = run_sync(tmp.path(), "no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("failed to run no-such-program: ")) << missing.error();
}

TEST(TraceRunInputs, FindsTheComponentsMainFileInTheLoopRunnersView) {
    TempDir tmp;
    fs::create_directories(tmp / "project");
    Ctx ctx = Ctx::create(std::make_shared<studio::testing::FakeHost>(tmp / "data"));
    auto none = trace_run_inputs(ctx, tmp / "project", "auth");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "component 'auth' has no spec in Studio");
    loop_runner::LoopsView view;
    view.specs["auth"] = records::SpecRow<Json>{.component = "auth", .main = "auth/main.tvx"};
    // Gives the loop runner its view directly, so no loop has to run to produce one.
    ctx->loop_runner().set_view_for_tests(tmp / "project", view);
    auto missing = trace_run_inputs(ctx, tmp / "project", "auth");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("spec not found: ")) << missing.error();
    EXPECT_TRUE(missing.error().ends_with("/tavix/auth/main.tvx")) << missing.error();
    // The path is taken from the error text, which spares the test from knowing where the
    // project's store lies. Creating the file there must then make the same lookup succeed.
    fs::path spec = missing.error().substr(std::string("spec not found: ").size());
    fs::create_directories(spec.parent_path());
    write_text(spec, "module auth\n");
    auto found = trace_run_inputs(ctx, tmp / "project", "auth");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, spec);
    EXPECT_FALSE(trace_run_inputs(ctx, tmp / "project", "other")) << "only the components the view holds";
}

TEST(TracesSidecar, AFailedWriteNamesTheIndexOnce) {
    TempDir tmp;
    // The index's place is taken by a folder that holds a file: the rename over it fails.
    fs::create_directories(tmp / "report" / std::string(kIndexFile) / "inside");
    // The folder in the index's place cannot be read as an index, so the read gives a fresh one
    // and the failure comes from the write.
    auto written = write_traces_sidecar(tmp / "report", read_traces_sidecar(tmp / "report"));
    ASSERT_FALSE(written);
    const std::string index = (tmp / "report" / std::string(kIndexFile)).string();
    // Comparing the full text shows that the path is not repeated by a second layer of error
    // wrapping.
    EXPECT_EQ(written.error(), "could not write " + index + ": Is a directory (os error 21)");
}

} // namespace
} // namespace tavix::studio::tavix_runs::tavix
