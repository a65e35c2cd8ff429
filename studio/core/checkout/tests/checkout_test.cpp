// Git checkout facts in real temporary repositories.
#include "studio/core/checkout/checkout.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/rt/rt.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tavix::studio::checkout {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::TempDir;
using tavix::testing::write_text;

using ::tavix::testing::git;
using ::tavix::testing::repo_with_commit;

TEST(Checkout, OnABranchAndDetached) {
    TempDir tmp;
    fs::path repo = repo_with_commit(tmp / "repo");
    auto on_branch = checkout_of(repo);
    ASSERT_TRUE(on_branch);
    // The worktree is null because the main checkout and the root are the same folder here.
    EXPECT_EQ(json::to_compact(json::to_json(*on_branch).value()), R"({"branch":"main","sha":null,"worktree":null})");
    EXPECT_EQ(current_branch(repo), "main");
    // Read before detaching: the detach stays on the same commit, so the short name must still
    // match afterwards.
    std::string sha = git(repo, {"rev-parse", "--short", "HEAD"});
    git(repo, {"checkout", "-q", "--detach"});
    auto detached = checkout_of(repo);
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->branch, std::nullopt);
    EXPECT_EQ(detached->sha, sha);
    EXPECT_EQ(current_branch(repo), std::nullopt);
}

TEST(Checkout, NoCommitsAndNoCheckout) {
    TempDir tmp;
    fs::create_directories(tmp / "fresh");
    git(tmp / "fresh", {"init", "-q"});
    // With no commit HEAD names nothing, so both rev-parse runs fail and there is no branch or
    // commit to report. project_in_git still says true below, as it looks only for a ".git" entry.
    EXPECT_EQ(checkout_of(tmp / "fresh"), std::nullopt);
    fs::create_directories(tmp / "plain");
    // The walk goes up to the filesystem root, so this holds only while no folder above the
    // temporary one has a ".git" entry.
    EXPECT_FALSE(commands::project_in_git((tmp / "plain").string()));
    EXPECT_TRUE(commands::project_in_git((tmp / "fresh").string()));
    auto answer = rt::block_on(commands::project_checkout((tmp / "plain").string()));
    // Two layers are checked: the Result succeeded, and the optional inside it is none. A folder
    // outside git is an answer, not a failure.
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(json::to_json(*answer).value(), nullptr) << "as the page receives it";
}

TEST(Checkout, RootsWalkUpFromSubfolders) {
    TempDir tmp;
    fs::path repo = repo_with_commit(tmp / "repo");
    fs::create_directories(repo / "src" / "deep");
    EXPECT_EQ(checkout_root(repo / "src" / "deep"), repo);
    EXPECT_EQ(main_checkout(repo / "src"), repo);
    // The folder need not exist: the walk is lexical, and a failed existence check counts as no
    // entry.
    EXPECT_EQ(checkout_root(tmp / "nowhere" / "x"), std::nullopt);
}

TEST(Checkout, ALinkedWorktreeNamesItsRoot) {
    TempDir tmp;
    fs::path repo = repo_with_commit(tmp / "repo");
    git(repo, {"worktree", "add", "-q", "-b", "fix/x", (tmp / "wt").string()});
    auto in_wt = checkout_of(tmp / "wt");
    ASSERT_TRUE(in_wt);
    EXPECT_EQ(in_wt->branch, "fix/x");
    EXPECT_EQ(in_wt->worktree, (tmp / "wt").string());
    // main_checkout gets here through the worktree's commondir file and canonicalises that path,
    // hence the canonical form on the right.
    EXPECT_EQ(main_checkout(tmp / "wt"), fs::canonical(repo));
    auto answer = rt::block_on(commands::project_checkout((tmp / "wt").string()));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(*answer);
    // The command canonicalises its folder first, while checkout_of above keeps the spelling it
    // was given; the two differ where the temporary path runs through a symlink.
    EXPECT_EQ((*answer)->worktree, fs::canonical(tmp / "wt").string());
}

TEST(Checkout, AGitFileWithoutCommonFolderIsItsOwnMain) {
    TempDir tmp;
    fs::create_directories(tmp / "super" / ".git" / "modules" / "sub");
    fs::create_directories(tmp / "super" / "sub");
    // The space after "gitdir:" and the newline are trimmed, and the relative path is taken from
    // the folder holding the file. No commondir exists there, so the folder is its own main.
    write_text(tmp / "super" / "sub" / ".git", "gitdir: ../.git/modules/sub\n");
    EXPECT_EQ(main_checkout(tmp / "super" / "sub"), tmp / "super" / "sub");
    // At eight characters this passes the length check and is turned down for its prefix.
    write_text(tmp / "super" / "sub" / ".git", "nonsense");
    EXPECT_EQ(main_checkout(tmp / "super" / "sub"), std::nullopt);
}

// The number of lines in a file: the git runs the counting `git` below logged.
std::size_t lines_in(const fs::path& file) {
    // A log not yet written fails to open and counts as zero lines, which is the case before the
    // first step.
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// checkout_of returns none when it has neither branch nor commit, so a "?" in a failure message
// would mean that rule was broken.
std::string head_text(const std::optional<Checkout>& c) {
    if (!c) return "none";
    return c->branch ? "branch " + *c->branch : "detached " + c->sha.value_or("?");
}

// A checkout read is kept while git would name the same head; every change below moves what
// git names (or keeps it and changes what it reads), and the read after it must follow it,
// asking git unless the repository is back as it was when the kept answer was asked. Asked
// again at once, a kept answer starts no git; a detached HEAD, or a branch whose short name
// another ref shares, is asked every time.
TEST(Checkout, KeptReadsFollowEveryChangeOfTheHead) {
    TempDir tmp;
    const fs::path bin = tmp / "bin";
    const fs::path log = tmp / "git-runs";
    const fs::path repo = tmp / "repo";
    fs::create_directories(bin);
    fs::create_directories(repo);
    write_text(bin / "git", "#!/bin/sh\necho run >> '" + log.native() + "'\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    ::tavix::testing::ScopedEnv path{"PATH", bin.native() + ":/usr/bin:/bin"};
    ::tavix::testing::ScopedEnv home{"HOME", (tmp / "home").native()};
    ::tavix::testing::ScopedEnv no_xdg{"XDG_CONFIG_HOME", std::nullopt};
    ::tavix::testing::ScopedEnv no_global{"GIT_CONFIG_GLOBAL", std::nullopt};
    // Rising numbers give the file new content each time; git commit would fail with nothing
    // changed.
    int commits = 0;
    const auto commit = [&] {
        write_text(repo / "a.txt", std::to_string(++commits));
        git(repo, {"add", "a.txt"});
        git(repo, {"commit", "-q", "-m", "change"});
    };
    const auto detached = [&] { return "detached " + git(repo, {"rev-parse", "--short", "HEAD"}); };
    // AskedAndKept: the first read runs git, the second does not. AskedEveryTime: both do.
    // KeptFromBefore: neither does, as an answer from an earlier step fits again.
    enum class Read { AskedAndKept, AskedEveryTime, KeptFromBefore };
    using enum Read;
    struct Step {
        const char* change;
        std::function<void()> apply;
        // A function, not a text, because a detached head's name is known only after the change
        // has been applied.
        std::function<std::string()> head;
        Read read;
    };
    const auto is = [](std::string text) { return [text] { return text; }; };
    // The steps share one repository and run in order, each starting from what the last one left.
    // Moving or inserting one can change what later steps expect, above all those marked
    // KeptFromBefore. In the first step git runs and exits with an error, which still counts as an
    // answer, so none is kept too.
    const std::vector<Step> steps = {
        {"no repository", [] {}, is("none"), AskedAndKept},
        {"an empty repository",
         [&] {
             git(repo, {"init", "-q"});
         },
         is("none"), AskedAndKept},
        {"a first commit", commit, is("branch main"), AskedAndKept},
        {"another commit", commit, is("branch main"), AskedAndKept},
        {"a new branch checked out",
         [&] {
             git(repo, {"checkout", "-q", "-b", "fix/y"});
         },
         is("branch fix/y"), AskedAndKept},
        {"back on main",
         [&] {
             // Git is asked again here because fix/y's answer was kept in between; the later
             // return to main follows only detached reads, which keep nothing.
             git(repo, {"checkout", "-q", "main"});
         },
         is("branch main"), AskedAndKept},
        {"HEAD detached",
         [&] {
             git(repo, {"checkout", "-q", "--detach"});
         },
         detached, AskedEveryTime},
        {"a commit on the detached HEAD", commit, detached, AskedEveryTime},
        {"main again",
         [&] {
             // The commit made while detached did not move main, so the answer kept at "back on
             // main" still holds.
             git(repo, {"checkout", "-q", "main"});
         },
         is("branch main"), KeptFromBefore},
        {"the refs packed",
         [&] {
             // The branch keeps its name, but its ref moves from a loose file into packed-refs, so
             // what git reads has changed.
             git(repo, {"pack-refs", "--all"});
         },
         is("branch main"), AskedAndKept},
        {"a tag of the branch's name",
         [&] {
             // With refs/tags/main present the short name "main" is ambiguous, and git answers
             // "heads/main" instead.
             git(repo, {"tag", "main"});
         },
         is("branch heads/main"), AskedEveryTime},
        {"the tag deleted",
         [&] {
             git(repo, {"tag", "-d", "main"});
         },
         is("branch main"), KeptFromBefore},
        {"a packed tag of the branch's name",
         [&] {
             git(repo, {"tag", "main"});
             git(repo, {"pack-refs", "--all"});
         },
         is("branch heads/main"), AskedEveryTime},
        {"the packed tag deleted",
         [&] {
             // Deleting a packed tag rewrites packed-refs, yet the answer kept at "the refs
             // packed" must fit again.
             git(repo, {"tag", "-d", "main"});
         },
         is("branch main"), KeptFromBefore},
        {"the branch renamed",
         [&] {
             git(repo, {"branch", "-m", "main", "trunk"});
         },
         is("branch trunk"), AskedAndKept},
        {"a remote's ref of its name",
         [&] {
             // Git also tries refs/remotes/ when it resolves a short name, so this ref makes
             // "trunk" ambiguous without any tag.
             git(repo, {"update-ref", "refs/remotes/trunk", "HEAD"});
         },
         is("branch heads/trunk"), AskedEveryTime},
        {"that ref deleted",
         [&] {
             git(repo, {"update-ref", "-d", "refs/remotes/trunk"});
         },
         is("branch trunk"), KeptFromBefore},
        {"the repository removed", [&] { fs::remove_all(repo / ".git"); }, is("none"), AskedAndKept},
        {"a new repository with a commit", [&] { repo_with_commit(repo); }, is("branch main"), AskedAndKept},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        // Taken before the count starts, since working out a detached head's name runs git itself.
        const std::string want = step.head();
        const std::size_t before = lines_in(log);
        EXPECT_EQ(head_text(checkout_of(repo)), want);
        const std::size_t first = lines_in(log);
        // Only whether git ran is compared, not how often: one read takes one run on a branch and
        // two when detached.
        EXPECT_EQ(first > before, step.read != KeptFromBefore) << "git runs of the first read: " << first - before;
        EXPECT_EQ(head_text(checkout_of(repo)), want) << "asked again, unchanged";
        EXPECT_EQ(lines_in(log) > first, step.read == AskedEveryTime)
            << "git runs of the second read: " << lines_in(log) - first;
        // Comes after both counts, so its own runs disturb neither. It checks that a read not
        // wanting the commit agrees on the branch, with none standing for both no checkout and a
        // detached head.
        EXPECT_EQ(current_branch(repo), checkout_of(repo).value_or(Checkout{}).branch);
    }
}

TEST(Run, OnlyASuccessfulNonEmptyOutput) {
    TempDir tmp;
    EXPECT_EQ(run(tmp.path(), "sh", {"-c", "echo '  hi  '"}), "hi");
    // Output from a program that exits with 1 is dropped, even though it printed something.
    EXPECT_EQ(run(tmp.path(), "sh", {"-c", "echo hi; exit 1"}), std::nullopt);
    EXPECT_EQ(run(tmp.path(), "sh", {"-c", "echo '   '"}), std::nullopt);
    // A program that cannot be started gives none, the same as one that fails.
    EXPECT_EQ(run(tmp.path(), "no-such-program-here", {}), std::nullopt);
}

} // namespace
} // namespace tavix::studio::checkout
