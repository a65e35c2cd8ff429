// Compiling a source file through the (fake) compiler: the arguments it gets, the record
// assembled from its output, the parse cache with its hits, and the faults it must not have
// (stale imports, a key blind to the source's place, stored bad output, left-over folders).
#include "engine/source/from_path.hpp"

#include "engine/source/parse_cache.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tavix::engine::source {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// The definitions are plain enough to be told apart in the output: init, step and inv come back as
// names, small and positive as comparisons.
constexpr std::string_view kCounter = "var x\n"
                                      "action init = x := 0\n"
                                      "action step = x := x + 1\n"
                                      "val inv = x < 5\n"
                                      "def small = x < 3\n"
                                      "def positive = x >= 0\n";

// Gives each test its own folder holding the source, the compiler's log, the temporary folder and
// the cache, with the environment pointing the code under test at them. The checks then rest on
// two things: how many lines the log has, and which files are left behind.
class FromPath : public ::testing::Test {
protected:
    FromPath() {
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "build");
    }

    // The log has one line for each start of the compiler, so this tells a cache hit from a
    // compilation. A log not yet written counts as 0.
    std::size_t calls() const {
        std::ifstream in(dir / "calls.log");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    std::string last_call() const {
        std::ifstream in(dir / "calls.log");
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return last;
    }
    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code, a cache folder that does not exist gives an empty list instead of
        // an exception.
        for (const auto& e : fs::directory_iterator(cache, ec)) out.push_back(e.path());
        return out;
    }
    // Holds only when each scratch folder made under TMPDIR has been removed again.
    bool scratch_empty() const { return fs::is_empty(dir / "tmp"); }

    // Writing the same name again replaces the text, which the tests use to change a source in
    // place.
    fs::path source(const std::string& name, std::string_view text) const {
        write_text(dir / name, std::string(text));
        return dir / name;
    }

    [[nodiscard]] static Result<io::ParsedTavix> compile(const fs::path& path, std::optional<std::string> inv = "inv",
                                                         std::optional<std::string> main = std::nullopt,
                                                         std::vector<std::string> constraints = {}) {
        return parse_from_path_with_constraints(path, "init", "step", inv, main, constraints);
    }

    // Declared first because the members below build their paths from it; it is also destroyed
    // last, after the variables are restored.
    TempDir dir{"tavix-source-test"};
    // What cache_directory works out from the tree variable below: the parent of dir/build is dir,
    // and the cache lies under its target folder.
    fs::path cache = dir / "target" / "tavix-parse-cache";
    ScopedEnv bin{"TAVIX_BIN", TAVIX_FAKE_COMPILER_PATH};
    ScopedEnv log{"TAVIX_FAKE_COMPILER_LOG", (dir / "calls.log").string()};
    // fs::temp_directory_path looks at TMPDIR, so the compiler step makes its scratch folders
    // here, where scratch_empty can see them.
    ScopedEnv tmp{"TMPDIR", (dir / "tmp").string()};
    ScopedEnv tree{kBuildTreeVariable, (dir / "build").string()};
};

// The placeholder lets a comparison fail with readable text when the expression is of another
// kind.
std::string_view name_of(const ir::TavixEx& e) {
    const auto* n = e.as<ir::TavixName>();
    return n ? n->name.view() : std::string_view("<not a name>");
}

TEST_F(FromPath, HandsTheCompilerItsArgumentsAndTakesTheGeneratedDefinitions) {
    const auto path = source("counter.tvs", kCounter);
    struct Case {
        std::optional<std::string> inv, main;
        std::string call;
    };
    const std::vector<Case> cases = {
        {"inv", std::nullopt, "--init init --step step --invariant inv --flatten false"},
        {std::nullopt, std::nullopt, "--init init --step step --invariant true --flatten false"},
        {"inv", "counter", "--init init --step step --invariant inv --main counter --flatten false"},
    };
    for (const auto& c : cases) {
        auto parsed = compile(path, c.inv, c.main);
        ASSERT_TRUE(parsed) << parsed.error();
        // The log joins the arguments with spaces, so this one comparison checks their values and
        // their order.
        EXPECT_EQ(last_call(), "compile " + path.string() + " " + c.call);
        EXPECT_EQ(name_of(parsed->init), "init");
        EXPECT_EQ(name_of(parsed->step), "step");
        ASSERT_EQ(parsed->invariants.size(), 1u);
        if (c.inv) {
            EXPECT_EQ(name_of(parsed->invariants[0]), "inv");
        } else {
            // Without an invariant the compiler is given "true", which comes back as a literal and
            // not as a name.
            const auto* literal = parsed->invariants[0].as<ir::TavixBool>();
            ASSERT_NE(literal, nullptr);
            EXPECT_TRUE(literal->value);
        }
        EXPECT_TRUE(parsed->observations.empty());
        EXPECT_TRUE(parsed->state_constraints.empty());
        EXPECT_TRUE(parsed->transition_rules.empty());
        // The names refer into the compiler's table.
        EXPECT_NE(parsed->table.find(parsed->init.id()), nullptr);
    }
    // The source is the same in all three cases, but each argument list makes its own key, so none
    // is served from the cache.
    EXPECT_EQ(calls(), 3u);
    EXPECT_TRUE(scratch_empty());
}

TEST_F(FromPath, TakesTheNamedConstraintsInOrder) {
    const auto path = source("counter.tvs", kCounter);
    // Asked for in the reverse of their order in the source, so the result must follow the
    // request: x >= 0 gives igte, then x < 3 gives ilt.
    auto parsed = compile(path, "inv", std::nullopt, {"positive", "small"});
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->state_constraints.size(), 2u);
    const auto* first = parsed->state_constraints[0].as<ir::TavixApp>();
    const auto* second = parsed->state_constraints[1].as<ir::TavixApp>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->opcode, "igte");
    EXPECT_EQ(second->opcode, "ilt");

    // A name that is no definition of the main module fails, even with tv::init and the rest.
    auto missing = compile(path, "inv", std::nullopt, {"small", "x"});
    // "small" is found, but "x" is declared as a variable, and find_def accepts only operator
    // definitions.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Input definition not found");
}

TEST_F(FromPath, ReusesAKeptOutputWithoutStartingTheCompiler) {
    const auto path = source("counter.tvs", kCounter);
    auto first = compile(path);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(calls(), 1u);
    const auto kept = entries();
    ASSERT_EQ(kept.size(), 1u);
    const std::string name = kept[0].filename().string();
    // Sixteen hex digits and the five characters of ".json"; the first character outside the hex
    // digits is therefore the dot at index 16.
    EXPECT_EQ(name.size(), 16u + 5u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_TRUE(name.ends_with(".json"));

    auto second = compile(path);
    ASSERT_TRUE(second) << second.error();
    // Still one start after two compilations: the second took its document from the entry.
    EXPECT_EQ(calls(), 1u);
    // A record built from the cache must equal the one built from fresh output, table included.
    EXPECT_EQ(*second, *first);

    // One byte more is another entry; the first is still there and still used.
    write_text(path, std::string(kCounter) + "\n");
    ASSERT_TRUE(compile(path));
    EXPECT_EQ(calls(), 2u);
    EXPECT_EQ(entries().size(), 2u);
    write_text(path, std::string(kCounter));
    ASSERT_TRUE(compile(path));
    // The count stays at 2 because the restored text hashes to the first key again, and its entry
    // was left in place.
    EXPECT_EQ(calls(), 2u);
    // Other options are another key.
    ASSERT_TRUE(compile(path, std::nullopt));
    // Leaving out the invariant changes the argument from "inv" to "true", and with it the key.
    EXPECT_EQ(calls(), 3u);
    EXPECT_TRUE(scratch_empty());
}

TEST_F(FromPath, KeysTheCacheByWhereTheSourceLies) {
    // The main module is named after the file, so the same text elsewhere compiles otherwise.
    const auto counter = source("counter.tvs", kCounter);
    ASSERT_TRUE(compile(counter, "inv", "counter"));
    const auto other = source("other.tvs", kCounter);
    // Text and arguments are the same as before and only the path differs. A key without the path
    // would find the first output and succeed, where the compiler itself refuses.
    auto refused = compile(other, "inv", "counter");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Tavix compilation failed: error: main module 'counter' not found in " + other.string() + "\n");
    // The second start shows that the refusal came from the compiler and not from a kept result.
    EXPECT_EQ(calls(), 2u);
}

TEST_F(FromPath, NeverKeepsTheOutputOfASourceThatImportsFiles) {
    write_text(dir / "lib.tvs", "val small = x < 3\n");
    const auto main = source("main.tvs", "var x\naction init = x := 0\naction step = x := x + 1\n"
                                         "import lib from \"lib.tvs\"\n");
    // The invariant "small" is defined only in the imported file, so this success depends on text
    // the key does not cover.
    ASSERT_TRUE(compile(main, "small"));
    EXPECT_TRUE(entries().empty());

    // The imported file changes; the source itself does not.
    write_text(dir / "lib.tvs", "val tiny = x < 1\n");
    // Had the first output been kept, this call would succeed with a definition that is no longer
    // there.
    auto stale = compile(main, "small");
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().starts_with("Tavix compilation failed: error: --invariant: unknown name 'small'"))
        << stale.error();
    EXPECT_EQ(calls(), 2u);
}

TEST_F(FromPath, AFailedCompilationKeepsNothingAndLeavesNoTemporaryFolder) {
    const auto path = source("broken.tvs", "var x\nerror broken on purpose\n");
    auto failed = compile(path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Tavix compilation failed: error: " + path.string() + ":2: broken on purpose\n");
    EXPECT_TRUE(scratch_empty());
    EXPECT_TRUE(entries().empty());
    // Failures are not remembered either: the same broken source starts the compiler again, making
    // two calls.
    ASSERT_FALSE(compile(path));
    EXPECT_EQ(calls(), 2u);
}

TEST_F(FromPath, KeepsOnlyOutputThatReadsAsADocument) {
    // The compiler ends with status 0 here but prints JSON whose "modules" is a number, so the
    // failure comes from reading the output.
    const auto path = source("odd.tvs", "emit {\"modules\": 1}\n");
    auto failed = compile(path);
    ASSERT_FALSE(failed);
    // The error begins with the offending field and not with "Tavix compilation failed", which is
    // kept for a non-zero exit.
    EXPECT_TRUE(failed.error().starts_with("modules")) << failed.error();
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(scratch_empty());
    ASSERT_FALSE(compile(path));
    EXPECT_EQ(calls(), 2u);
}

TEST_F(FromPath, AnEntryThatNoLongerReadsIsCompiledAgainAndReplaced) {
    const auto path = source("counter.tvs", kCounter);
    auto first = compile(path);
    ASSERT_TRUE(first);
    const auto kept = entries();
    ASSERT_EQ(kept.size(), 1u);
    const std::string good = read_text(kept[0]);
    // Cut-off JSON under a valid entry name: the key still matches, so the file is found and read
    // but does not parse.
    write_text(kept[0], "{\"modules\": [");
    auto again = compile(path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(calls(), 2u);
    // The new output has been stored over the damaged file, byte for byte what it held at first.
    EXPECT_EQ(read_text(kept[0]), good);
}

TEST_F(FromPath, CompilesEveryTimeWithoutACacheFolder) {
    const auto path = source("counter.tvs", kCounter);
    {
        // Unset only within this block; afterwards the tree variable is back, so the next block
        // tests the bare program name alone.
        ScopedEnv no_tree(kBuildTreeVariable, std::nullopt);
        ASSERT_TRUE(compile(path));
        ASSERT_TRUE(compile(path));
        EXPECT_EQ(calls(), 2u);
    }
    {
        // A bare program name is looked up on the search path and never cached.
        fs::create_directories(dir / "bin");
        fs::create_symlink(TAVIX_FAKE_COMPILER_PATH, dir / "bin" / "tavix");
        ScopedEnv unset_bin("TAVIX_BIN", std::nullopt);
        // Put in front of the existing path, so posix_spawnp finds this link first when it looks
        // up "tavix".
        ScopedEnv path_env("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
        ASSERT_TRUE(compile(path));
        ASSERT_TRUE(compile(path));
        // Two starts from the block above and two from this one: no call was answered from a
        // cache.
        EXPECT_EQ(calls(), 4u);
    }
    // The folder is created only when an entry is stored, so its absence shows that no store was
    // tried.
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(FromPath, ReportsTheSystemsWordsForWhatCannotBeReadOrStarted) {
    // The compiler named in the environment exists here, so the error can only come from reading
    // the source.
    auto missing = compile(dir / "absent.tvs");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    const auto path = source("counter.tvs", kCounter);
    ScopedEnv nowhere("TAVIX_BIN", (dir / "no-such-compiler").string());
    auto not_started = compile(path);
    ASSERT_FALSE(not_started);
    // Only the system's text, without the program's path: this entry point passes false for naming
    // a compiler that did not start, unlike parse_for_run.
    EXPECT_EQ(not_started.error(), "No such file or directory (os error 2)");
    // The scratch folder is made before the spawn, so a failed start has one to remove as well.
    EXPECT_TRUE(scratch_empty());
}

} // namespace
} // namespace tavix::engine::source
