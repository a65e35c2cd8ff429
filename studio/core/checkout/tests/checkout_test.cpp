// Git checkout facts in real temporary repositories.
#include "studio/core/checkout/checkout.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/rt/rt.hpp"
#include "testing/git_repo.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(json::to_compact(json::to_json(*on_branch).value()), R"({"branch":"main","sha":null,"worktree":null})");
    EXPECT_EQ(current_branch(repo), "main");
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
    EXPECT_EQ(checkout_of(tmp / "fresh"), std::nullopt);
    fs::create_directories(tmp / "plain");
    EXPECT_FALSE(commands::project_in_git((tmp / "plain").string()));
    EXPECT_TRUE(commands::project_in_git((tmp / "fresh").string()));
    auto answer = rt::block_on(commands::project_checkout((tmp / "plain").string()));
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
    EXPECT_EQ(main_checkout(tmp / "wt"), fs::canonical(repo));
    auto answer = rt::block_on(commands::project_checkout((tmp / "wt").string()));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(*answer);
    EXPECT_EQ((*answer)->worktree, fs::canonical(tmp / "wt").string());
}

TEST(Checkout, AGitFileWithoutCommonFolderIsItsOwnMain) {
    TempDir tmp;
    fs::create_directories(tmp / "super" / ".git" / "modules" / "sub");
    fs::create_directories(tmp / "super" / "sub");
    write_text(tmp / "super" / "sub" / ".git", "gitdir: ../.git/modules/sub\n");
    EXPECT_EQ(main_checkout(tmp / "super" / "sub"), tmp / "super" / "sub");
    write_text(tmp / "super" / "sub" / ".git", "nonsense");
    EXPECT_EQ(main_checkout(tmp / "super" / "sub"), std::nullopt);
}

TEST(Run, OnlyASuccessfulNonEmptyOutput) {
    TempDir tmp;
    EXPECT_EQ(run(tmp.path(), "sh", {"-c", "echo '  hi  '"}), "hi");
    EXPECT_EQ(run(tmp.path(), "sh", {"-c", "echo hi; exit 1"}), std::nullopt);
    EXPECT_EQ(run(tmp.path(), "sh", {"-c", "echo '   '"}), std::nullopt);
    EXPECT_EQ(run(tmp.path(), "no-such-program-here", {}), std::nullopt);
}

} // namespace
} // namespace tavix::studio::checkout
