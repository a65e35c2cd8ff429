// Reading the project's source for the page, and invariant traces captured with a fake
// compiler: a stored trace answered without a run, a run that finds none, and a compiler
// that fails or cannot start, which is an error and not "no trace".
#include "studio/core/commands/source_commands.hpp"
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/store/project_document.hpp"
#include "studio/core/tavix_runs/tavix.hpp"
#include "studio/wire/loops_wire/server_location.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tavix::studio::testing {
namespace {

using ::tavix::testing::read_text;
using ::tavix::testing::ScopedEnv;
using ::tavix::testing::write_text;
using ::testing::StartsWith;

// Built from the command's own limit, so the cut stays in the middle of a character if the limit
// changes below 600000 bytes.
constexpr std::size_t kLimit = commands::kSourceReadLimit;

class Sources : public CommandTest {};

// One set of files serves every case: plain text, links, a folder, a pipe, bytes that are no
// UTF-8, and files above the limit.
TEST_F(Sources, TheSourceReadTable) {
    fs::create_directories(project_ / "src");
    write_text(project_ / "src" / "a.txt", "hello\n");
    write_text(tmp_ / "outside.txt", "secret");
    // Both links have harmless-looking relative paths, so only the resolved target tells them
    // apart: out.txt leads out of the project and is refused, in.txt leads back in and is read.
    fs::create_symlink(tmp_ / "outside.txt", project_ / "src" / "out.txt");
    fs::create_symlink(project_ / "src" / "a.txt", project_ / "src" / "in.txt");
    // 600000 bytes whose limit cuts a two-byte character in half.
    std::string big(kLimit - 1, 'x');
    // The first byte of the pair sits at offset kLimit - 1, the last one read, and the second at
    // kLimit, the first one dropped.
    big += "\xc3\xa9";
    // Growing the string adds 'y' only after the pair, so the cut stays where it was while the
    // file's full size becomes 600000.
    big.resize(600'000, 'y');
    write_text(project_ / "big.txt", big);
    std::string binary(700'000, 'b');
    // One NUL near the start makes the file binary. It is larger than the limit too, yet the
    // answer must give its full size, no text and truncated false.
    binary[10] = '\0';
    write_text(project_ / "bin.dat", binary);
    write_text(project_ / "latin.txt", "caf\xe9");
    // Opening a FIFO for reading blocks until a writer comes, so the command has to look at the
    // file type before it opens the path, or this test would hang.
    ASSERT_EQ(::mkfifo((project_ / "pipe").c_str(), 0600), 0);

    struct Case {
        std::string path;
        Json answer; // a string: the error
    };
    // The answer repeats the path as it was asked, "./" included. An absolute path and one with
    // ".." are refused even when they lead to a file inside the project.
    const std::vector<Case> cases{
        {"src/a.txt",
         {{"binary", false}, {"bytes", 6}, {"path", "src/a.txt"}, {"text", "hello\n"}, {"truncated", false}}},
        {"./src/a.txt",
         {{"binary", false}, {"bytes", 6}, {"path", "./src/a.txt"}, {"text", "hello\n"}, {"truncated", false}}},
        {"src/in.txt",
         {{"binary", false}, {"bytes", 6}, {"path", "src/in.txt"}, {"text", "hello\n"}, {"truncated", false}}},
        {(project_ / "src/a.txt").string(),
         Json((project_ / "src/a.txt").string() + ": must be repository-relative with no '..'")},
        {"src/../src/a.txt", Json("src/../src/a.txt: must be repository-relative with no '..'")},
        {"src/out.txt", Json("src/out.txt resolves outside the project")},
        {"", Json(" is not a file")},
        {"src", Json("src is not a file")},
        {"pipe", Json("pipe is not a file")},
        {"src/gone.txt", Json("src/gone.txt: No such file or directory (os error 2)")},
        {"latin.txt",
         {{"binary", false}, {"bytes", 4}, {"path", "latin.txt"}, {"text", "caf\xef\xbf\xbd"}, {"truncated", false}}},
        {"bin.dat", {{"binary", true}, {"bytes", 700'000}, {"path", "bin.dat"}, {"text", ""}, {"truncated", false}}},
    };
    for (const auto& c : cases) {
        auto read = call("source_file", repo({{"path", c.path}}));
        if (c.answer.is_string()) {
            EXPECT_EQ(read.value, (Json{{"error", c.answer}})) << c.path;
        } else {
            EXPECT_EQ(read.value, c.answer) << c.path;
        }
    }
    // Kept out of the table because its expected text is built from the limit.
    auto large = call("source_file", repo({{"path", "big.txt"}}));
    ASSERT_TRUE(large.ok);
    EXPECT_EQ(large.value["truncated"], true);
    EXPECT_EQ(large.value["bytes"], 600'000);
    const std::string text = large.value["text"];
    // The lone lead byte becomes the three bytes of U+FFFD, so the text is kLimit + 2 bytes long,
    // slightly more than was read.
    EXPECT_EQ(text, std::string(kLimit - 1, 'x') + "\xef\xbf\xbd") << "the cut character reads as U+FFFD";
}

// A path of blanks must count as no path. The name matches no test, so the two answers can be
// compared whole.
TEST_F(Sources, ATestIsLocatedWithBlankPathAsWithout) {
    auto without = call("locate_test_source", repo({{"name", "no_such_test_anywhere"}}));
    auto blank = call("locate_test_source", repo({{"name", "no_such_test_anywhere"}, {"path", "   "}}));
    ASSERT_TRUE(without.ok);
    EXPECT_EQ(blank.value, without.value);
}

// Gives each test a project with one component, "auth", whose spec lies in the store, and points
// the commands at the fake compiler, which logs its arguments.
class Traces : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        bin_.emplace("TAVIX_BIN", (::tavix::testing::source_dir() / "testing" / "fake_tavix" / "tavix").string());
        log_.emplace("TAVIX_FAKE_TAVIX_LOG", (tmp_ / "tavix.log").string());
        // Only "auth" gets a spec row. The seed test relies on this when it asks for "other" and
        // expects the missing-spec error.
        loop_runner::LoopsView view;
        view.specs["auth"] = records::SpecRow<Json>{.component = "auth", .main = "auth/main.tvx"};
        runner().set_view_for_tests(project_, view);
        auto store = store::layout(tmp_ / "data", project_);
        ASSERT_TRUE(store);
        // The path under the store's tavix folder has to match the row's main, "auth/main.tvx".
        spec_ = loops_wire::tavix_dir(store->dir) / "auth" / "main.tvx";
        write_text(spec_, "module auth\n");
        auto report = store::report_dir_for(*host_, project_, "auth");
        ASSERT_TRUE(report);
        report_ = *report;
    }
    // Adds name and seed to the extra arguments, replacing any given under those keys, and
    // addresses the call to "auth".
    Json args(const std::string& name, const std::string& seed, Json more = Json::object()) {
        return keyed("auth", [&] {
            more["name"] = name;
            more["seed"] = seed;
            return more;
        }());
    }
    // The log file is the only sign of a run. It outlives the call, so a test that asks about a
    // later run must delete it first.
    bool ran() { return fs::exists(tmp_ / "tavix.log"); }
    // Optional because the values need the temporary folder and are set in SetUp; they then last
    // as long as the fixture.
    std::optional<ScopedEnv> bin_, log_;
    fs::path spec_, report_;
};

TEST_F(Traces, ACaptureRunsTheCompilerOnceAndThenAnswersTheStoredTrace) {
    EXPECT_EQ(call("invariant_trace", args("inv/a~b", "7")).value, nullptr);
    auto captured = call("capture_invariant_trace", args("inv/a~b", "7", {{"samples", 0u}}));
    ASSERT_TRUE(captured.ok) << captured.value.dump();
    EXPECT_EQ(captured.value["file"], tavix_runs::tavix::trace_file_name("inv/a~b", "7"));
    EXPECT_EQ(captured.value["trace"]["#meta"]["status"], "violation");
    EXPECT_TRUE(captured.value["recordedAt"].is_number());
    // The call asked for 0 samples and the compiler was given 1. The 20 steps are passed although
    // the call named none.
    EXPECT_THAT(read_text(tmp_ / "tavix.log"), ::testing::HasSubstr("--max-samples\n1\n--max-steps\n20\n"));
    EXPECT_EQ(call("invariant_trace", args("inv/a~b", "7")).value, captured.value);

    // Without this the log of the first capture would make ran() true below.
    fs::remove(tmp_ / "tavix.log");
    // With no compiler at this path a second run would end in an error, so an equal answer can
    // only come from the store. The call also leaves out samples: name and seed alone find the
    // trace.
    ScopedEnv broken("TAVIX_BIN", (tmp_ / "gone").string());
    auto again = call("capture_invariant_trace", args("inv/a~b", "7"));
    EXPECT_EQ(again.value, captured.value) << "a stored trace is answered without a run";
    EXPECT_FALSE(ran());
}

TEST_F(Traces, ARunThatFindsNoViolationAnswersNull) {
    // The compiler ends well and reports no violation, so the call succeeds with null, and the log
    // proves that null came from a run.
    ScopedEnv status("TAVIX_FAKE_TAVIX_STATUS", "ok");
    auto none = call("capture_invariant_trace", args("safe", "1"));
    ASSERT_TRUE(none.ok) << none.value.dump();
    EXPECT_EQ(none.value, nullptr);
    EXPECT_TRUE(ran());
}

TEST_F(Traces, ACompilerThatFailsIsAnErrorNotAProof) {
    {
        // The block ends this setting, so the second half runs the fixture's fake compiler again.
        ScopedEnv missing("TAVIX_BIN", (tmp_ / "no-tavix").string());
        auto failed = call("capture_invariant_trace", args("safe", "1"));
        ASSERT_FALSE(failed.ok);
        EXPECT_THAT(failed.value["error"].get<std::string>(),
                    StartsWith("could not start " + (tmp_ / "no-tavix").string()));
    }
    ScopedEnv status("TAVIX_FAKE_TAVIX_STATUS", "none");
    // The exit code and the compiler's own words both have to appear in the error, here as "(2)"
    // and the text after the colon.
    ScopedEnv exit("TAVIX_FAKE_TAVIX_EXIT", "2");
    ScopedEnv says("TAVIX_FAKE_TAVIX_SAYS", "main.tvx:3: no invariant named safe");
    auto failed = call("capture_invariant_trace", args("safe", "1"));
    EXPECT_EQ(failed.value, (Json{{"error", "tavix run failed (2): main.tvx:3: no invariant named safe"}}));
}

TEST_F(Traces, NamesFromThePageReachTheCompilerAsTheyAre) {
    ScopedEnv argv("TAVIX_FAKE_TAVIX_ARGV", (tmp_ / "argv").string());
    // Each name would be split, expanded or run if a shell saw it on the way to the compiler.
    for (const std::string name : {"it's", "$(id)", "a; touch pwned", "two\nlines"}) {
        auto captured = call("capture_invariant_trace", args(name, "9"));
        ASSERT_TRUE(captured.ok) << name << ": " << captured.value.dump();
        const std::string sent = read_text(tmp_ / "argv");
        // The arguments are recorded with NUL between them, so a name with NUL on both sides
        // arrived whole as one argument. The length 1 is needed, as "\0" alone would make an empty
        // string.
        EXPECT_NE(sent.find(std::string("\0", 1) + name + std::string("\0", 1)), std::string::npos) << name;
        EXPECT_EQ(captured.value["file"], tavix_runs::tavix::trace_file_name(name, "9"));
    }
    EXPECT_FALSE(fs::exists(project_ / "pwned"));
    // Names that fold alike keep traces of their own.
    ASSERT_TRUE(call("capture_invariant_trace", args("a/b", "1")).ok);
    // If "a/b" and "a_b" shared a file, this capture would be answered with the trace of the first
    // name.
    ASSERT_TRUE(call("capture_invariant_trace", args("a_b", "1")).ok);
    EXPECT_NE(call("invariant_trace", args("a/b", "1")).value["file"],
              call("invariant_trace", args("a_b", "1")).value["file"]);
}

TEST_F(Traces, ASeedMustBeLettersAndDigits) {
    // An empty seed, a hyphen and a trailing blank are each refused before the compiler starts,
    // which the missing log shows.
    for (const std::string seed : {"", "1-2", "0x1F "}) {
        auto refused = call("capture_invariant_trace", args("safe", seed));
        EXPECT_EQ(refused.value, (Json{{"error", "'" + seed + "' is not a tavix seed"}})) << seed;
    }
    EXPECT_FALSE(ran());
    // Name and seed are valid here, so the component is the only thing left to refuse.
    auto no_spec = call("capture_invariant_trace", keyed("other", {{"name", "safe"}, {"seed", "1"}}));
    EXPECT_EQ(no_spec.value, (Json{{"error", "component 'other' has no spec in Studio"}}));
}

} // namespace
} // namespace tavix::studio::testing
