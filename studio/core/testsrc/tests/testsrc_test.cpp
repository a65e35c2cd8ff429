/*
 * Checks the test locator against a temporary git repository and its text helpers against literal
 * strings. Fixture tests mostly go through locate_test and compare the JSON form of the result,
 * while the plain tests call the helpers directly. SetUp builds a new repository for each fixture
 * test, so files rewritten by one do not reach another. The fixture needs a working git.
 */
#include "studio/core/rt/rt.hpp"
#include "studio/core/testsrc/pooled.hpp"
#include "studio/core/testsrc/testsrc.hpp"

#include "studio/core/proc/child_process.hpp"
#include "testing/git_repo.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavix::studio::testsrc {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// A location as the page receives it.
Json written(const TestLocation& location) {
    auto value = json::to_json(location);
    EXPECT_TRUE(value.has_value());
    // On failure an empty value is returned, so the caller's comparisons fail instead of reading a
    // missing result.
    return value ? std::move(*value) : Json();
}

using ::tavix::testing::git;

// The declaration is the third line, and the name appears on no other; the line numbers expected
// below depend on that.
const std::string kTest = "#[test]\n"
                          "// covers the empty cart\n"
                          "fn it_handles_empty_input() {\n"
                          "    assert!(true);\n"
                          "}\n";

class TestSources : public ::testing::Test {
protected:
    TempDir dir{"tavix-testsrc"};
    // Initialised from dir, so it has to be declared after it.
    fs::path repo = dir / "repo";

    void SetUp() override {
        fs::create_directories(repo / "src");
        // Nothing is added or committed later, so searches here depend on git grep covering
        // untracked files.
        git(repo, {"init", "-q"});
        write_text(repo / "src/lib.rs", "fn lib() {}\n");
        // The blank line keeps "use x;" out of the slice, because the upward walk stops there.
        write_text(repo / "tests/cart.rs", "use x;\n\n" + kTest);
    }
    Json locate(std::string_view name, std::optional<std::string> path) {
        return written(locate_test(repo, name, path));
    }
};

TEST_F(TestSources, FoundWhereRecorded) {
    // The spaces around the path must be trimmed before it is used and reported.
    auto got = locate("it_handles_empty_input", " tests/cart.rs ");
    EXPECT_EQ(got["state"], "found");
    EXPECT_EQ(got["file"], "tests/cart.rs");
    // Two lines stand before kTest and the declaration is its third, so 2 + 3 = 5.
    EXPECT_EQ(got["line"], 5);
    // The slice takes in the attribute and comment above, but has no final line feed.
    EXPECT_EQ(got["code"], kTest.substr(0, kTest.size() - 1));
    EXPECT_EQ(got["window"], false);
    EXPECT_EQ(got["movedFrom"], nullptr);
    EXPECT_EQ(got.size(), 7u);
}

TEST_F(TestSources, MovedFilesAreFoundBySearchingTheRepository) {
    // The recorded file still exists but no longer names the test, which sends the lookup on to
    // the search.
    write_text(repo / "tests/cart.rs", "nothing here\n");
    write_text(repo / "tests/moved.rs", kTest);
    auto got = locate("it_handles_empty_input", "tests/cart.rs");
    EXPECT_EQ(got["state"], "found");
    EXPECT_EQ(got["file"], "tests/moved.rs");
    EXPECT_EQ(got["line"], 3);
    EXPECT_EQ(got["movedFrom"], "tests/cart.rs");
}

TEST_F(TestSources, StatesWhenTheTestIsNowhere) {
    struct Row {
        std::string name;
        std::optional<std::string> path;
        std::string state;
        Json file;
    };
    write_text(repo / "tests/other.rs", "fn unrelated() {}\n");
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "elsewhere/t.rs", kTest);
    // The link's path looks local but resolves outside the repository. The test really is there,
    // so "outside" shows that the path was judged before the file was read.
    fs::create_symlink(dir / "elsewhere", repo / "link");
    // A blank path counts as no path. A blank name leaves nothing to search for, yet "../x" still
    // gives "outside", because the path is judged first.
    for (const auto& row : std::vector<Row>{
             {"no_such_test_here", "tests/other.rs", "removed", "tests/other.rs"},
             {"no_such_test_here", "tests/gone.rs", "file-gone", "tests/gone.rs"},
             {"no_such_test_here", std::nullopt, "not-found", nullptr},
             {"no_such_test_here", "  ", "not-found", nullptr},
             {"it_handles_empty_input", "../other/test.rs", "outside", "../other/test.rs"},
             {"it_handles_empty_input", "/abs/test.rs", "outside", "/abs/test.rs"},
             {"it_handles_empty_input", "link/t.rs", "outside", "link/t.rs"},
             {"   ", "tests/gone.rs", "unsearchable", "tests/gone.rs"},
             {"   ", std::nullopt, "unsearchable", nullptr},
             {"   ", "../x", "outside", "../x"},
         }) {
        auto got = locate(row.name, row.path);
        EXPECT_EQ(got["state"], row.state) << row.name << " " << row.path.value_or("-");
        EXPECT_EQ(got["file"], row.file) << row.name;
        EXPECT_EQ(got["name"], row.name);
    }
}

TEST_F(TestSources, AFolderOutsideGitIsSearchedToo) {
    fs::create_directories(dir / "plain");
    write_text(dir / "plain/a_test.py", "def test_plain_folder_case():\n    pass\n");
    auto got = written(locate_test(dir / "plain", "test_plain_folder_case", std::nullopt));
    EXPECT_EQ(got["state"], "found");
    EXPECT_EQ(got["file"], "a_test.py");
    // Python code has no braces to close a block, so the result is a window of lines.
    EXPECT_EQ(got["window"], true);
}

TEST_F(TestSources, NoGitMeansUnsearchable) {
    const char* old = std::getenv("PATH");
    // Copied at once, because setenv can invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    ::setenv("PATH", (dir / "nothing").c_str(), 1);
    // PATH now names a folder that does not exist, so git cannot be started for either search
    // attempt. PATH is put back before the check.
    auto got = locate("it_handles_empty_input", "tests/gone.rs");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(got["state"], "unsearchable");
}

TEST_F(TestSources, RunsOnTheBlockingPool) {
    auto got = written(rt::block_on(locate_test_pooled(repo, "it_handles_empty_input", std::nullopt)));
    EXPECT_EQ(got["state"], "found");
    EXPECT_EQ(got["file"], "tests/cart.rs");
}

TEST(TestSourceText, Needles) {
    using V = std::vector<std::string>;
    // The next tail, "input", has 5 bytes, under the minimum of 8, so the list ends at "empty
    // input".
    EXPECT_EQ(needles("it handles empty input"), (V{"it handles empty input", "handles empty input", "empty input"}));
    EXPECT_EQ(needles(" single "), V{"single"});
    EXPECT_EQ(needles(" \t "), V{});
}

TEST(TestSourceText, DeclarationLinesPreferCode) {
    EXPECT_EQ(declaration_line("// it works well\nx\ntest('it works well')", "it works well"), 2u);
    // With comments only, the first of them is taken.
    EXPECT_EQ(declaration_line("x\n  * it works well\n# it works well", "it works well"), 1u);
    EXPECT_EQ(declaration_line("test('works')", "it works"), std::nullopt) << "a tail under 8 bytes is no needle";
    // The full name is absent; its tail "handles empty input" matches.
    EXPECT_EQ(declaration_line("test('handles empty input')", "it handles empty input"), 0u);
}

TEST(TestSourceText, Slices) {
    const std::string text = "\n@decorator\n// covers X\ntest('a', () => {\n  x();\n});\nafter";
    EXPECT_EQ(slice_test(text, 3), "@decorator\n// covers X\ntest('a', () => {\n  x();\n});");
    // a blank line above ends the run of attributes
    EXPECT_EQ(slice_test("#[a]\n\nfn t() {\n}\n", 2), "fn t() {\n}");
    // a line that closes its own braces does not end the block
    EXPECT_EQ(slice_test("fn t() {}\nfn u() {\n}\n", 0), "fn t() {}\nfn u() {\n}");
    // The depth is never above zero after a line, so no block is seen to close.
    EXPECT_EQ(slice_test("fn t() {}\n", 0), std::nullopt);
    EXPECT_EQ(slice_test("a", 1), std::nullopt);
    std::string long_text = "fn t() {\n";
    for (int i = 0; i < 400; ++i) long_text += "x\n";
    // The closing brace comes after 400 body lines, past the block limit, so there is no slice.
    EXPECT_EQ(slice_test(long_text + "}\n", 0), std::nullopt);
    EXPECT_EQ(window_from("a\nb\nc", 1), "b\nc");
    // A window of 24 lines: 9 bytes for the first, 23 times 2 for the rest, less the final line
    // feed, 54 in all.
    EXPECT_EQ(window_from(long_text, 0)->size(), std::string("fn t() {\n").size() + 23 * 2 - 1);
    EXPECT_EQ(window_from("a", 1), std::nullopt);
}

TEST(TestSourceText, MatchesAreParsedFromGitOutput) {
    auto got = parse_matches("./src/a.rs:3:fn x\n"
                             "b.rs:+4:y\n"
                             ".studio/x.rs:1:z\n"
                             "tavix-specs/s.tvx:2:z\n"
                             "nocolon\n"
                             "c.rs:5\n"
                             "d.rs::x\n"
                             "e.rs:x1:y\n"
                             "f.rs:99999999999999999999:y\n"
                             "g/.studio/h.rs:7:ok\n");
    // Kept are the path with "./" removed, the number with a plus sign, and the nested .studio
    // folder. Dropped are the two top-level folders, lines lacking a colon, and numbers that are
    // empty, not digits or too large.
    EXPECT_EQ(got, (std::vector<Match>{{"src/a.rs", 3}, {"b.rs", 4}, {"g/.studio/h.rs", 7}}));
    std::string many;
    for (int i = 0; i < 250; ++i) many += "a.rs:1:x\n";
    EXPECT_EQ(parse_matches(many).size(), 200u);
}

TEST_F(TestSources, TestFilesRankFirst) {
    write_text(repo / "src/lib.rs", "// ranked_needle_name\nfn ranked_needle_name() {\n}\n");
    write_text(repo / "src/TestUtils.ts", "ranked_needle_name()\n");
    auto got = search_repo(repo, "ranked_needle_name");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].path, "src/TestUtils.ts");
    EXPECT_EQ((*got)[1], (Match{"src/lib.rs", 1}));
}

TEST(TestSourceText, AddedLinesOfADiff) {
    const std::string diff = "--- a/tests/a.rs\n+++ b/tests/a.rs\n@@ -1 +1 @@\n+fn a() {\n+}\n-old\n"
                             "--- a/tests/b.rs\n+++ b/tests/b.rs\n+fn b() {}\n"
                             "+++ /dev/null\n+gone\n";
    // The /dev/null header ends the taking as well, so "gone" is left out here but appears below,
    // where no file is asked for.
    EXPECT_EQ(code_from_test_diff(diff, "tests/a.rs"), "fn a() {\n}");
    EXPECT_EQ(code_from_test_diff(diff, std::nullopt), "fn a() {\n}\nfn b() {}\ngone");
    EXPECT_EQ(code_from_test_diff("", std::nullopt), "");
}

} // namespace
} // namespace tavix::studio::testsrc
