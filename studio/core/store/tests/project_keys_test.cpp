/*
 * Checks how a folder gets its project key, its key in the older scheme and its worktree key,
 * using real git repositories made under a temporary folder. A key starts from the origin's last
 * two pieces or, without an origin, from a folder name and a hash of its path, and a subfolder's
 * path is added to it. Since temporary paths differ from run to run, most expected keys are put
 * together with workspace_key. The last two tests cover keeping keys between asks: the key must
 * follow what git reads, and the stamp must stay the same through ordinary work.
 */
#include "studio/core/store/project_keys.hpp"

#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/repository_stamp.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/wire/lock/lock.hpp"
#include "testing/pattern.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

namespace tavix::studio::store {
namespace {

namespace fs = std::filesystem;
using ::tavix::testing::TempDir;

// Runs git for test set-up; any failure stops the test.
void run_git(const fs::path& dir, std::vector<std::string> args) {
    // git takes -c settings only ahead of the subcommand, so these come first. The name and
    // address let commits work on a machine without a git identity, and the branch name is the
    // "main" that a later test checks out.
    std::vector<std::string> all = {"-c", "user.name=Test",         "-c", "user.email=test@example.com",
                                    "-c", "init.defaultBranch=main"};
    all.insert(all.end(), args.begin(), args.end());
    auto out = git(dir, all);
    ASSERT_TRUE(out) << out.error();
}

// The new repository has no commit. Tests that add a linked worktree make an empty commit first,
// so that the worktree has something to check out.
fs::path make_repo(const fs::path& dir, std::optional<std::string> origin) {
    fs::create_directories(dir);
    run_git(dir, {"init", "-q"});
    if (origin) run_git(dir, {"remote", "add", "origin", *origin});
    return dir;
}

class ProjectKeys : public ::testing::Test {
protected:
    TempDir tmp;
    // Resolved up front, because keys are made from resolved paths and the temporary folder may
    // itself be reached through a link.
    fs::path base = store::canonical(tmp.path());
};

TEST(ProjectKeysFixed, WorktreeAndFolderKeysOfTheExamples) {
    // The fixed hashes below hold for the path as written. If the folder existed, it could resolve
    // to another path and give another hash.
    ASSERT_FALSE(fs::exists("/work/shop"));
    EXPECT_EQ(workspace_key("/work/shop"), "db35f8b8");
    EXPECT_EQ(path_key("/work/shop"), "shop-db35f8b8");
    EXPECT_EQ(path_key("/work/My App"), "My_App-4cfc4421");
    // The root has no last name to use, so "project" stands in its place.
    EXPECT_EQ(path_key("/"), "project-" + workspace_key("/"));
    EXPECT_TRUE(::tavix::testing::Pattern("[0-9a-f]{8}").matches(workspace_key("/x")));
}

TEST_F(ProjectKeys, FolderOutsideGitGetsItsFolderKey) {
    fs::create_directories(base / "one" / "shop");
    fs::create_directories(base / "two" / "shop");
    auto a = project_key(base / "one" / "shop");
    auto b = project_key(base / "two" / "shop");
    // Both folders are called "shop"; only the hash of the whole path keeps their keys apart.
    EXPECT_EQ(a, "shop-" + workspace_key(base / "one" / "shop"));
    EXPECT_NE(a, b);
    EXPECT_EQ(legacy_key(base / "one" / "shop"), a);
}

TEST_F(ProjectKeys, WorkedExamplesWithOrigin) {
    auto shop = make_repo(base / "shop", "https://example.com/team/shop.git");
    fs::create_directories(shop / "api" / "web");
    auto shop2 = make_repo(base / "shop-2", "git@example.com:team/shop.git");
    // The https and the git@ spelling both come down to "team/shop" once the host and ".git" are
    // dropped, which is why the two checkouts share one project key.
    EXPECT_EQ(git_remote_slug(shop), "team/shop");
    EXPECT_EQ(project_key(shop), "team_shop");
    // Slug "team/shop" and prefix "api/web" are joined, with each slash turned into an underscore.
    EXPECT_EQ(project_key(shop / "api" / "web"), "team_shop_api_web");
    EXPECT_EQ(project_key(shop2), "team_shop");
    // Checkouts of one project differ in their worktree keys.
    EXPECT_NE(workspace_key(shop), workspace_key(shop2));
    // With an origin the two schemes agree.
    EXPECT_EQ(legacy_key(shop / "api" / "web"), "team_shop_api_web");
    EXPECT_EQ(git_prefix(shop / "api" / "web"), "api/web");
    // At the top of the repository there is no prefix, given as none and not as an empty text.
    EXPECT_EQ(git_prefix(shop), std::nullopt);
}

TEST_F(ProjectKeys, KeysKeepTheCaseOfTheOrigin) {
    auto shop = make_repo(base / "shop", "https://example.com/Team/Shop");
    EXPECT_EQ(project_key(shop), "Team_Shop");
}

TEST_F(ProjectKeys, WorkedExamplesWithoutOrigin) {
    auto shop = make_repo(base / "shop", std::nullopt);
    fs::create_directories(shop / "api");
    run_git(shop, {"commit", "-q", "--allow-empty", "-m", "start"});
    run_git(shop, {"worktree", "add", "-q", (base / "wt").native()});
    const std::string top = "shop-" + workspace_key(shop);
    EXPECT_EQ(project_key(shop), top);
    EXPECT_EQ(project_key(shop / "api"), top + "_api");
    // A linked worktree takes the name and hash of the main checkout, not of its own folder, so
    // both land in one project. The worktree key on the next line is what separates them.
    EXPECT_EQ(project_key(base / "wt"), top);
    EXPECT_NE(workspace_key(base / "wt"), workspace_key(shop));
    // The older scheme named the folder itself.
    EXPECT_EQ(legacy_key(shop), top);
    // The older scheme did not look for the repository above when there was no origin, so a
    // subfolder and a linked worktree each got a key of their own.
    EXPECT_EQ(legacy_key(shop / "api"), "api-" + workspace_key(shop / "api"));
    EXPECT_EQ(legacy_key(base / "wt"), "wt-" + workspace_key(base / "wt"));
}

// A name holding a line break makes git's answers for the repository and the folder's place
// in it ambiguous when asked together (a linked worktree's repository is named by its whole
// path); the keys stay those of the names.
TEST_F(ProjectKeys, NamesWithLineBreaks) {
    auto shop = make_repo(base / "shop\nline", std::nullopt);
    fs::create_directories(shop / "a\nb" / "c");
    run_git(shop, {"commit", "-q", "--allow-empty", "-m", "start"});
    run_git(shop, {"worktree", "add", "-q", (base / "wt").native()});
    fs::create_directories(base / "wt" / "d\ne");
    auto team = make_repo(base / "team\nshop", "https://example.com/team/shop.git");
    fs::create_directories(team / "x\ny");
    const std::string top = "shop_line-" + workspace_key(shop);
    EXPECT_EQ(project_key(shop), top);
    EXPECT_EQ(project_key(shop / "a\nb"), top + "_a_b");
    EXPECT_EQ(project_key(shop / "a\nb" / "c"), top + "_a_b_c");
    EXPECT_EQ(project_key(base / "wt"), top);
    EXPECT_EQ(project_key(base / "wt" / "d\ne"), top + "_d_e");
    // With an origin the folder's own name, line break included, plays no part in the key.
    EXPECT_EQ(project_key(team), "team_shop");
    EXPECT_EQ(project_key(team / "x\ny"), "team_shop_x_y");
    // The prefix keeps the raw line break; it becomes an underscore only in the key.
    EXPECT_EQ(git_prefix(shop / "a\nb"), "a\nb");
}

// A store's layout asks for both keys at once; they are the two asked one by one.
TEST_F(ProjectKeys, BothKeysAtOnceAreEachAlone) {
    auto shop = make_repo(base / "shop", std::nullopt);
    fs::create_directories(shop / "api");
    run_git(shop, {"commit", "-q", "--allow-empty", "-m", "start"});
    run_git(shop, {"worktree", "add", "-q", (base / "wt").native()});
    auto team = make_repo(base / "team", "https://example.com/team/shop.git");
    fs::create_directories(team / "api" / "web");
    fs::create_directories(base / "plain");
    auto odd = make_repo(base / "odd\nname", std::nullopt);
    fs::create_directories(odd / "in\nside");
    run_git(odd, {"commit", "-q", "--allow-empty", "-m", "start"});
    run_git(odd, {"worktree", "add", "-q", (base / "odd-wt").native()});
    // Besides plain subfolders and worktrees the list has shop / ".git", which lies in a
    // repository but in no working tree, and a folder outside git.
    for (const fs::path& folder : {shop, shop / "api", base / "wt", shop / ".git", team, team / "api" / "web",
                                   base / "plain", odd / "in\nside", base / "odd-wt"}) {
        SCOPED_TRACE(folder.native());
        auto [project, legacy] = project_and_legacy_keys(folder);
        EXPECT_EQ(project, project_key(folder));
        EXPECT_EQ(legacy, legacy_key(folder));
    }
    // The expected pair is spelled out here, project key first, so that the test does not rest
    // only on comparing the functions with each other.
    EXPECT_EQ(project_and_legacy_keys(shop / "api"),
              std::make_pair(project_key(shop) + "_api", "api-" + workspace_key(shop / "api")));
}

TEST_F(ProjectKeys, OriginWithoutTwoPiecesCountsAsNone) {
    // "shop.git" holds a single piece, so there is no pair to build a slug from and the key falls
    // back to the folder's name and hash.
    auto shop = make_repo(base / "shop", "shop.git");
    EXPECT_EQ(git_remote_slug(shop), std::nullopt);
    EXPECT_EQ(project_key(shop), "shop-" + workspace_key(shop));
}

TEST_F(ProjectKeys, LinkGetsTheWorktreeKeyOfItsTarget) {
    fs::create_directories(base / "real");
    fs::create_symlink(base / "real", base / "link");
    EXPECT_EQ(workspace_key(base / "link"), workspace_key(base / "real"));
    // The name part follows the link as well: "real", not "link".
    EXPECT_EQ(project_key(base / "link"), "real-" + workspace_key(base / "real"));
    // A folder that cannot be resolved is hashed as given.
    const std::string gone = (base / "gone" / "..").native();
    // The hash is the low 32 bits of FNV-1a over the path's text, padded to eight hex digits. As
    // "gone" does not exist, the ".." stays in the text that is hashed.
    EXPECT_EQ(workspace_key(gone), fmt::format("{:08x}", static_cast<std::uint32_t>(lock::fnv1a(gone))));
}

TEST_F(ProjectKeys, GitReportsItsFailures) {
    fs::create_directories(base / "plain");
    auto outside = git(base / "plain", {"rev-parse", "--git-common-dir"});
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().find("not a git repository"), std::string::npos) << outside.error();
    // A working folder that does not exist comes back as an error, like a failing git command.
    EXPECT_FALSE(git(base / "missing", {"status"}));
    auto top = make_repo(base / "r", std::nullopt);
    // At the top git answers with an empty line. That is a success with an empty value, the line
    // break removed.
    EXPECT_EQ(git(top, {"rev-parse", "--show-prefix"}).value(), "");
}

// A repository's own configuration must not make our git runs start its programs: the
// folder may not be trusted yet.
TEST_F(ProjectKeys, RepositoryProgramsDoNotRun) {
    auto repo = make_repo(base / "evil", std::nullopt);
    ::tavix::testing::write_text(repo / "file.txt", "x");
    run_git(repo, {"add", "file.txt"});
    run_git(repo, {"commit", "-q", "-m", "one"});
    const fs::path marker = base / "marker";
    const fs::path hook = base / "hook.sh";
    ::tavix::testing::write_text(hook, "#!/bin/sh\ntouch '" + marker.native() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    // git status runs the program named here to ask which files changed. The script does nothing
    // but create the marker, so the marker's existence shows whether it ran.
    run_git(repo, {"config", "core.fsmonitor", hook.native()});
    ::tavix::testing::write_text(repo / "file.txt", "changed");

    (void)project_key(repo);
    (void)git(repo, {"status", "--porcelain"});
    EXPECT_FALSE(fs::exists(marker));

    // The same status without our settings does start it, so the check above means something.
    auto plain = proc::run(proc::Command{.program = "git", .args = {"status", "--porcelain"}, .cwd = repo});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(fs::exists(marker));
}

// Keys are kept between asks while git would read the same; each change below moves what git
// answers, and the next ask must follow it, however soon after the last (two of the changes
// keep the configuration's size).
TEST_F(ProjectKeys, KeysFollowEveryChangeOfTheRepository) {
    // With HOME pointing here and the other two variables unset, the configuration of whoever runs
    // the test cannot supply an origin, and a later step can write a user configuration of its
    // own.
    const fs::path home = base / "home";
    fs::create_directories(home);
    ::tavix::testing::ScopedEnv own_home{"HOME", home.native()};
    ::tavix::testing::ScopedEnv no_xdg{"XDG_CONFIG_HOME", std::nullopt};
    ::tavix::testing::ScopedEnv no_global{"GIT_CONFIG_GLOBAL", std::nullopt};
    const fs::path shop = base / "shop";
    const fs::path api = shop / "api";
    const fs::path extra = base / "extra.gitconfig";
    fs::create_directories(api);
    // The two possible bases without an origin: top when shop is the repository, own when api is a
    // repository itself or lies in none. Both depend on the paths alone, so they can be worked out
    // before any repository exists.
    const std::string top = "shop-" + workspace_key(shop);
    const std::string own = "api-" + workspace_key(api);
    struct Step {
        const char* change;
        std::function<void()> apply;
        std::string key;
    };
    // The steps build on each other and must stay in this order: each one changes what the earlier
    // ones left behind.
    const std::vector<Step> steps = {
        {"nothing yet", [] {}, own},
        {"a repository above",
         [&] {
             run_git(shop, {"init", "-q"});
         },
         top + "_api"},
        {"an origin",
         [&] {
             run_git(shop, {"remote", "add", "origin", "https://example.com/team/shop.git"});
         },
         "team_shop_api"},
        {"another origin of the same length",
         [&] {
             // From "shop" to "shoq" one letter changes and the file's length does not, so a stamp
             // made from sizes would miss it.
             run_git(shop, {"remote", "set-url", "origin", "https://example.com/team/shoq.git"});
         },
         "team_shoq_api"},
        {"a nearer repository",
         [&] {
             // git stops at the nearest repository. This one has no origin, so the origin of the
             // one above no longer counts.
             run_git(api, {"init", "-q"});
         },
         own},
        {"the nearer one gone", [&] { fs::remove_all(api / ".git"); }, "team_shoq_api"},
        {"no origin",
         [&] {
             run_git(shop, {"remote", "remove", "origin"});
         },
         top + "_api"},
        {"an origin in the user's configuration",
         [&] {
             ::tavix::testing::write_text(home / ".gitconfig",
                                          "[remote \"origin\"]\n\turl = https://x.org/home/made\n");
         },
         "home_made_api"},
        {"an included file naming another",
         [&] {
             ::tavix::testing::write_text(extra, "[remote \"origin\"]\n\turl = https://x.org/inc/one\n");
             // The user's origin is still set at this point. git reads the repository's
             // configuration, and what it includes, after the user's, and the later value wins.
             run_git(shop, {"config", "include.path", extra.native()});
         },
         "inc_one_api"},
        {"the included file changed",
         [&] { ::tavix::testing::write_text(extra, "[remote \"origin\"]\n\turl = https://x.org/inc/two\n"); },
         "inc_two_api"},
        {"the repository gone", [&] { fs::remove_all(shop / ".git"); }, "home_made"},
        {"the user's origin gone", [&] { fs::remove(home / ".gitconfig"); }, own},
    };
    // When the repository goes, the user's origin still gives "home_made", but without "_api",
    // because outside a repository there is no prefix.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        EXPECT_EQ(project_key(api), step.key);
        // The second ask may be answered from the kept key, which has to equal the one just worked
        // out.
        EXPECT_EQ(project_key(api), step.key); // asked again, unchanged
    }
}

// What git reads is stamped, not what it writes: work in the repository keeps the stamp, so
// the kept key is given without starting git; an included file, which the stamp does not
// follow, keeps nothing.
TEST_F(ProjectKeys, WorkInTheRepositoryKeepsItsStamp) {
    auto shop = make_repo(base / "shop", "https://example.com/team/shop.git");
    fs::create_directories(shop / "api");
    // Taken from a subfolder, so the stamp has to cover the repository found above it.
    const auto before = repository_stamp(shop / "api");
    EXPECT_TRUE(before.usable);
    ::tavix::testing::write_text(shop / "api" / "file.txt", "x");
    run_git(shop, {"add", "api/file.txt"});
    run_git(shop, {"commit", "-q", "-m", "one"});
    // HEAD is rewritten here and again on the next line, ending with the text it began with. The
    // equal bytes expected below therefore mean that the stamp depends on what HEAD says and not
    // on when it was written.
    run_git(shop, {"checkout", "-q", "-b", "other"});
    run_git(shop, {"checkout", "-q", "main"});
    (void)git(shop, {"status", "--porcelain"});
    EXPECT_EQ(repository_stamp(shop / "api").bytes, before.bytes);
    run_git(shop, {"checkout", "-q", "other"});
    EXPECT_NE(repository_stamp(shop / "api").bytes, before.bytes) << "HEAD names another branch";
    // This setting can move the top of the working tree, and with it the prefix in the key, so the
    // stamp declares itself unusable until the setting is removed.
    run_git(shop, {"config", "core.worktree", shop.native()});
    EXPECT_FALSE(repository_stamp(shop / "api").usable) << "the working tree named";
    run_git(shop, {"config", "--unset", "core.worktree"});
    EXPECT_TRUE(repository_stamp(shop / "api").usable);
    // The included file does not exist; naming one is enough to make the stamp unusable.
    run_git(shop, {"config", "include.path", (base / "more").native()});
    EXPECT_FALSE(repository_stamp(shop / "api").usable) << "another file included";
    // What a relative path means depends on the process's current folder, so it cannot identify a
    // folder between asks.
    EXPECT_FALSE(repository_stamp("relative/folder").usable);
}

} // namespace
} // namespace tavix::studio::store
