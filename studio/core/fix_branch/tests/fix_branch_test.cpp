// The pull-request lookup of fix branches with a fake gh program, in real temporary
// repositories.
#include "studio/core/fix_branch/fix_branch.hpp"
#include "studio/core/proc/child_process.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavix::studio::fix_branch {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::ScopedEnv;
using tavix::testing::TempDir;

using ::tavix::testing::git;
using ::tavix::testing::repo_with_commit;

// Inside this namespace the fixture's name hides the class under test, which is why prs_ spells
// out fix_branch::PullRequests. tmp_ is declared first and so destroyed last, after the
// environment overrides that point into it.
class PullRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake's folder goes in front of the existing PATH: it is found before an installed
        // gh, while git still resolves.
        path_.emplace("PATH",
                      (tavix::testing::source_dir() / "testing" / "fake_gh").string() + ":" + std::getenv("PATH"));
        log_.emplace("TAVIX_FAKE_GH_LOG", (tmp_ / "gh.log").string());
        repo_ = repo_with_commit(tmp_ / "repo");
    }
    // The fake logs one line per run, so the newline count is the number of times gh was started.
    int gh_calls() {
        std::string log = read_text(tmp_ / "gh.log");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    TempDir tmp_;
    fix_branch::PullRequests prs_;
    fs::path repo_;
    std::optional<ScopedEnv> path_, log_;
};

// The extra "title" in the fake's output must not reach the answer, and the logged line pins the
// exact arguments gh is given.
TEST_F(PullRequests, TheFirstListedPullRequest) {
    ScopedEnv out("TAVIX_FAKE_GH_OUTPUT",
                  R"([{"number": 12, "url": "https://github.com/o/r/pull/12", "state": "OPEN", "title": "x"}])");
    auto answer = prs_.lookup(repo_, "fix/a");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"number", 12}, {"url", "https://github.com/o/r/pull/12"}, {"state", "OPEN"}}));
    EXPECT_EQ(read_text(tmp_ / "gh.log"), "gh pr list --head fix/a --state all --limit 1 --json number,url,state\n");
}

TEST_F(PullRequests, WithoutAPullRequestTheComparePage) {
    ScopedEnv out("TAVIX_FAKE_GH_OUTPUT", "[]");
    git(repo_, {"remote", "add", "origin", "https://github.com/o/r.git"});
    auto answer = prs_.lookup(repo_, "fix/x");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"url", "https://github.com/o/r/compare/fix/x"}}));
    // Within five minutes nothing runs again.
    auto now = std::chrono::steady_clock::now();
    // now is read after the first lookup, so the entry is slightly older than 299 seconds here;
    // the limit of 300 leaves a second of slack.
    EXPECT_EQ(prs_.lookup(repo_, "fix/x", now + std::chrono::seconds(299)), answer);
    EXPECT_EQ(gh_calls(), 1);
    EXPECT_EQ(prs_.lookup(repo_.string() + "/", "fix/x", now + std::chrono::seconds(299)), answer);
    EXPECT_EQ(gh_calls(), 1) << "the same folder written with a trailing separator";
    // At 301 seconds the entry is past the limit, so gh runs a second time and gives the same
    // link.
    EXPECT_EQ(prs_.lookup(repo_, "fix/x", now + std::chrono::seconds(301)), answer);
    EXPECT_EQ(gh_calls(), 2) << "a stale answer is made again";
}

// gh exits with 1 and the remote is on another host, so both sources give none. The second lookup
// finds that none in the cache, and the count stays at 1.
TEST_F(PullRequests, AnotherHostGivesNothingAndThatIsKeptToo) {
    ScopedEnv fail_exit("TAVIX_FAKE_GH_EXIT", "1");
    git(repo_, {"remote", "add", "origin", "https://gitlab.com/o/r.git"});
    EXPECT_EQ(prs_.lookup(repo_, "fix/y"), std::nullopt);
    EXPECT_EQ(prs_.lookup(repo_, "fix/y"), std::nullopt);
    EXPECT_EQ(gh_calls(), 1);
}

TEST_F(PullRequests, WithoutGhTheFallbackRuns) {
    // This override drops the fake's folder from PATH for the length of the test.
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // The doubled suffix checks that stripping repeats: "o/r.git.git" must end as "o/r".
    git(repo_, {"remote", "add", "origin", "git@github.com:o/r.git.git"});
    auto answer = prs_.lookup(repo_, "fix/z");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["url"], "https://github.com/o/r/compare/fix/z");
}

TEST(CompareUrl, Prefixes) {
    EXPECT_EQ(compare_url("git@github.com:o/r.git", "b"), "https://github.com/o/r/compare/b");
    EXPECT_EQ(compare_url("https://github.com/o/r", "b"), "https://github.com/o/r/compare/b");
    EXPECT_EQ(compare_url("http://github.com/o/r", "b"), std::nullopt);
    EXPECT_EQ(compare_url("ssh://git@github.com/o/r", "b"), std::nullopt);
}

} // namespace
} // namespace tavix::studio::fix_branch
