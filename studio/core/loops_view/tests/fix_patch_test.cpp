// Fix patches applied with git in temporary repositories, the project folder two levels
// below the repository's top.
#include "studio/core/loops_view/fix_patch.hpp"

#include "studio/core/proc/child_process.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::testing {
namespace {

namespace fs = std::filesystem;
namespace lv = loops_view;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

using ::tavix::testing::git;

// The paths start at the project folder, not at the repository's top, so the patch only fits when
// git is told the folder in between. The hunk covers both lines of src/one.txt as SetUp writes it.
constexpr std::string_view kOneFix = "--- a/src/one.txt\n"
                                     "+++ b/src/one.txt\n"
                                     "@@ -1,2 +1,2 @@\n"
                                     " first\n"
                                     "-second\n"
                                     "+second, fixed\n";

// Fits src/one.txt, but not src/two.txt as it stands.
constexpr std::string_view kTwoFiles = "--- a/src/one.txt\n"
                                       "+++ b/src/one.txt\n"
                                       "@@ -1,2 +1,2 @@\n"
                                       " first\n"
                                       "-second\n"
                                       "+second, fixed\n"
                                       "--- a/src/two.txt\n"
                                       "+++ b/src/two.txt\n"
                                       "@@ -1,1 +1,1 @@\n"
                                       "-not what is there\n"
                                       "+changed\n";

// Builds a repository whose project lies in apps/ledger, with both text files committed. The three
// paths are built from each other, so they must stay declared in this order.
class FixPatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Also creates the repository's own folder on the way, which the git calls below need as
        // their working folder.
        fs::create_directories(project_ / "src");
        write_text(project_ / "src/one.txt", "first\nsecond\n");
        write_text(project_ / "src/two.txt", "two\n");
        git(repo_, {"init", "-q"});
        git(repo_, {"add", "."});
        git(repo_, {"commit", "-q", "-m", "start"});
    }
    TempDir tmp_;
    fs::path repo_ = tmp_ / "repo";
    fs::path project_ = repo_ / "apps" / "ledger";
};

TEST_F(FixPatch, ArgumentsAtTheTopAndBelowIt) {
    // At the repository's top the prefix is empty and no --directory is passed. The closing "-"
    // makes git read the patch from standard input, so extra flags have to come before it.
    EXPECT_EQ(lv::git_apply_args("/r", "", {"--check"}),
              (std::vector<std::string>{"-C", "/r", "apply", "--verbose", "--check", "-"}));
    // The prefix a/b has two parts, so two ".." steps lead from /r/a/b up to /r, and
    // --directory=a/b then puts the same prefix in front of the paths in the patch.
    EXPECT_EQ(lv::git_apply_args("/r/a/b", "a/b", {"--reverse", "--check"}),
              (std::vector<std::string>{"-C", "/r/a/b/../..", "apply", "--directory=a/b", "--verbose", "--reverse",
                                        "--check", "-"}));
}

TEST_F(FixPatch, AFixLandsInTheProjectFolderAndIsThenSeenAsApplied) {
    EXPECT_FALSE(lv::patch_applied(project_, kOneFix));
    ASSERT_TRUE(lv::apply_patch(project_, kOneFix));
    EXPECT_EQ(read_text(project_ / "src/one.txt"), "first\nsecond, fixed\n");
    EXPECT_FALSE(fs::exists(repo_ / "src")); // not at the repository's top
    EXPECT_TRUE(lv::patch_applied(project_, kOneFix));

    // The second attempt is told apart from a conflict: it gets a message of its own, without
    // git's output, and the file is not changed twice.
    auto again = lv::apply_patch(project_, kOneFix);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the code already holds this fix");
    EXPECT_EQ(read_text(project_ / "src/one.txt"), "first\nsecond, fixed\n");
}

// The first half of the patch would fit by itself. git apply checks the whole patch before it
// writes, so the misfit in src/two.txt must also keep src/one.txt as it was.
TEST_F(FixPatch, APatchWhoseSecondFileConflictsChangesNothing) {
    auto applied = lv::apply_patch(project_, kTwoFiles);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().starts_with("the fix does not apply to the code as it is now: ")) << applied.error();
    EXPECT_NE(applied.error().find("src/two.txt"), std::string::npos) << applied.error();
    // The --verbose flag makes git print a progress line for a file it checks. Such lines must not
    // reach the person, while the line naming the failing file must.
    EXPECT_EQ(applied.error().find("Checking patch"), std::string::npos) << applied.error();
    EXPECT_EQ(read_text(project_ / "src/one.txt"), "first\nsecond\n");
    EXPECT_EQ(read_text(project_ / "src/two.txt"), "two\n");
    EXPECT_FALSE(lv::patch_applied(project_, kTwoFiles));
}

TEST_F(FixPatch, AFolderOutsideAnyRepositoryTakesPlainFiles) {
    // A sibling of the repository's folder and not below it, so git finds no repository when it
    // climbs from here. The patch paths then count from the folder itself.
    const fs::path plain = tmp_ / "plain";
    fs::create_directories(plain / "src");
    write_text(plain / "src/one.txt", "first\nsecond\n");
    ASSERT_TRUE(lv::apply_patch(plain, kOneFix));
    EXPECT_EQ(read_text(plain / "src/one.txt"), "first\nsecond, fixed\n");
}

TEST_F(FixPatch, WithoutGit) {
    const fs::path empty = tmp_ / "no-programs";
    fs::create_directories(empty);
    // An empty folder as the whole PATH means no git can be started. SetUp has already made its
    // commits by now, so only the calls under test are affected.
    tavix::testing::ScopedEnv path("PATH", empty.string());
    // A git that cannot start reads as "not applied" here, since the answer is a plain yes or no.
    // Only apply_patch below tells the reason.
    EXPECT_FALSE(lv::patch_applied(project_, kOneFix));
    auto applied = lv::apply_patch(project_, kOneFix);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().starts_with("the fix does not apply to the code as it is now: start git: "))
        << applied.error();
    EXPECT_EQ(read_text(project_ / "src/one.txt"), "first\nsecond\n");
}

TEST_F(FixPatch, GitsErrorLinesAreTheFailure) {
    // Calls git_apply itself, so the failure comes without the sentence that apply_patch puts in
    // front. The input ends in a carriage return to check that none is left in the error text.
    auto failed = lv::git_apply(project_, "this is not a patch\r\n", {"--check"});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(failed.error().find('\r'), std::string::npos);
}

} // namespace
} // namespace tavix::studio::testing
