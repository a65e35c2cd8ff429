/*
 * Checks how a project folder is judged to hold an older lock file and what the state command
 * reports about it. Fixture lock texts are copied into throwaway project folders, which then go to
 * the shape check, the legacy check or the whole command. A small shell script named by
 * TAVIX_LOOPS_BIN takes the place of the bundled program, so the launcher written by the command
 * can be run and its output compared. Later cases cover a refresh that fails, a path that is no
 * directory, and git's view of the lock while the repository names a program of its own.
 */
#include "studio/core/commands/legacy_project.hpp"
#include "studio/wire/lock/lock_shape.hpp"

#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/workspaces/open/tests/workspace_support.hpp"
#include "testing/child.hpp"
#include "testing/git_repo.hpp"
#include "testing/pattern.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

namespace tavix::studio::commands::legacy_project {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::write_text;

std::string fixture(const std::string& name) {
    return read_text(tavix::testing::source_dir() / "studio/core/commands/tests/testdata/legacy_locks" / name);
}

using ::tavix::testing::git;

class LegacyProjects : public ::testing::Test, public test_support::WorkspaceWorld {
protected:
    // The space in the name makes quoting matter: an unquoted exec line in the launcher would
    // split this path into two words.
    fs::path program = base / "loops program";
    void SetUp() override {
        // Stands in for the model server program: says what it was started with.
        write_text(program, "#!/bin/sh\nprintf '%s|' \"$TAVIX_STUDIO_DATA_DIR\" \"$@\"\n");
        // The launcher ends in an exec of this script, which fails unless the file has its execute
        // bit.
        fs::permissions(program, fs::perms::owner_all);
        ::setenv("TAVIX_LOOPS_BIN", program.c_str(), 1);
    }
    // The variable belongs to the whole process, so it is cleared before another fixture's test
    // can see it.
    void TearDown() override { ::unsetenv("TAVIX_LOOPS_BIN"); }

    // Passing nullopt leaves the folder without a lock file, which is a different case from a lock
    // whose text is empty or of another shape.
    fs::path project(const std::string& name, const std::optional<std::string>& lock) {
        fs::path f = folder(name);
        if (lock) write_text(f / kLockPath, fixture(*lock));
        return f;
    }
    fs::path launcher() const { return data / kLauncherPath; }
};

TEST_F(LegacyProjects, LockShapes) {
    using lock_shape::LockShape;
    EXPECT_EQ(lock_shape::lock_shape(fixture("older.lock")), LockShape::Components);
    EXPECT_EQ(lock_shape::lock_shape(fixture("current.lock")), LockShape::Database);
    EXPECT_EQ(lock_shape::lock_shape(fixture("neither.lock")), LockShape::Other);
    // Empty text is a valid TOML document without keys, so it gives a shape and not a parse error.
    EXPECT_EQ(lock_shape::lock_shape(""), LockShape::Other);
    auto broken = lock_shape::lock_shape(fixture("broken.lock"));
    // Text that fails to parse yields an error instead of Other. The ASSERT guards the next line,
    // since error() may be read only when no value is held.
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), ::testing::StartsWith("tavix.lock is not TOML: "));
}

TEST_F(LegacyProjects, OnlyAnOlderLockWithoutComponentRowsIsLegacy) {
    const fs::path older = project("older", "older.lock");
    EXPECT_TRUE(legacy_lock(older));
    EXPECT_TRUE(legacy(older, loop_runner::LoopsView{}));
    loop_runner::LoopsView known;
    // One component row in the view is enough to turn the verdict, although the lock on disk is
    // unchanged.
    known.components.push_back(records::ComponentRow{.key = "order_book"});
    EXPECT_FALSE(legacy(older, known));
    // The same folder is legacy again with an empty view: the answer follows the view passed in
    // and is not remembered from the call before.
    EXPECT_TRUE(legacy(older, loop_runner::LoopsView{}));
    // A lock that cannot be parsed counts as not legacy here; legacy() gives a plain false and no
    // error.
    for (auto [name, lock] :
         {std::pair{"current", "current.lock"}, {"neither", "neither.lock"}, {"broken", "broken.lock"}})
        EXPECT_FALSE(legacy(project(name, lock), loop_runner::LoopsView{})) << name;
    EXPECT_FALSE(legacy(project("none", std::nullopt), loop_runner::LoopsView{}));
}

TEST_F(LegacyProjects, ArchiveFoldersCountFromTwo) {
    const fs::path store = base / "store";
    // Nothing exists under the store yet, so the bare date is free and gets no number.
    EXPECT_EQ(archive_dir(store, "2024-05-01"), store / "legacy" / "2024-05-01");
    fs::create_directories(store / "legacy" / "2024-05-01");
    fs::create_directories(store / "legacy" / "2024-05-01-2");
    // With the bare date and "-2" taken, the next free name is "-3"; no "-1" is used.
    EXPECT_EQ(archive_dir(store, "2024-05-01"), store / "legacy" / "2024-05-01-3");
    // The call works out a free name without creating the folder.
    EXPECT_FALSE(fs::exists(store / "legacy" / "2024-05-01-3"));
}

TEST_F(LegacyProjects, TodayIsTheUtcDate) {
    const std::string day = today();
    EXPECT_TRUE(::tavix::testing::Pattern(R"(\d{4}-\d{2}-\d{2})").matches(day)) << day;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // tm_year counts from 1900, so a stored 124 means 2024.
    EXPECT_EQ(std::stoi(day.substr(0, 4)), utc.tm_year + 1900);
}

TEST_F(LegacyProjects, AFolderWithoutLockIsNoLegacyProjectButGetsItsLauncher) {
    const fs::path shop = project("shop", std::nullopt);
    // The last argument is false, so no refresh is asked for; the check for an empty event list at
    // the end relies on that.
    Json answer = json::to_json(commands::legacy_project_state(ctx, shop.native(), false).value()).value();
    const fs::path store = store::layout(data, shop)->dir;
    EXPECT_EQ(answer, (Json{{"legacy", false},
                            {"lockTracked", false},
                            {"repo", shop.native()},
                            {"launcher", launcher().native()},
                            {"store", store.native()},
                            {"archive", (store / "legacy" / today()).native()}}));
    // The launcher carries the model server's whole terminal environment; the data folder first.
    const std::string script = read_text(launcher());
    EXPECT_TRUE(script.starts_with("#!/bin/sh\n# Tavix Studio's command-line tool: its bundled loops, run as "
                                   "Studio's own.\nexport TAVIX_STUDIO_DATA_DIR='" +
                                   data.native() + "'\n"))
        << script;
    EXPECT_TRUE(script.ends_with("\nexec '" + program.native() + "' \"$@\"\n")) << script;
    struct stat st {};
    ASSERT_EQ(::stat(launcher().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0755 lets the
    // owner write and everyone run the launcher.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The single quote in the second argument shows that arguments pass through "$@" untouched.
    // The script prints the data folder first and then each argument, every one followed by a bar.
    auto ran = tavix::testing::run_child({launcher().native(), "decisions", "it's"});
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.out, data.native() + "|decisions|it's|");
    // No file with the ".partial" suffix may stay beside the finished launcher.
    EXPECT_FALSE(fs::exists(launcher().native() + ".partial"));
    EXPECT_TRUE(host->events().empty());
}

TEST_F(LegacyProjects, RecheckRefreshesAProjectThatIsNotLegacy) {
    const fs::path shop = project("shop", "current.lock");
    // With true as last argument the command refreshes even a project whose lock is current, seen
    // as a single event for its folder.
    ASSERT_TRUE(commands::legacy_project_state(ctx, shop.native(), true));
    auto events = host->events_named("lock-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["repoDir"], shop.native());
}

TEST_F(LegacyProjects, AnOlderLockNeedsTheRefreshedViewAndItsFailureInstallsNothing) {
    const fs::path older = project("older", "older.lock");
    // No model server can be reached here: the refreshed view fails with the connection's text.
    auto state = commands::legacy_project_state(ctx, older.native(), true);
    ASSERT_FALSE(state);
    // The command's error must be the text the loop runner recorded for this folder. If nothing
    // was recorded, the fallback text makes the comparison fail with a readable message.
    EXPECT_EQ(state.error(), ctx->loop_runner().checked(older).error.value_or("no check recorded"));
    EXPECT_FALSE(fs::exists(launcher()));
}

TEST_F(LegacyProjects, TheFolderMustBeADirectory) {
    EXPECT_EQ(commands::legacy_project_state(ctx, (base / "nowhere").native(), false).error(),
              (base / "nowhere").native() + " is not a directory");
}

TEST_F(LegacyProjects, GitTracksTheLockWithoutRunningTheRepositorysPrograms) {
    const fs::path repo = project("repo", "neither.lock");
    git(repo, {"init", "-q", "."});
    // The lock is on disk but not yet in git's index, and being tracked is decided by the index.
    EXPECT_FALSE(lock_tracked(repo));
    git(repo, {"add", "."});
    git(repo, {"commit", "-qm", "lock"});
    // A repository that names a program to run whenever git reads its index: the folder is
    // not trusted yet, so it must not run.
    const fs::path marker = base / "fsmonitor-ran";
    const fs::path hook = base / "hook.sh";
    write_text(hook, "#!/bin/sh\ntouch '" + marker.native() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    // Git runs the program named by core.fsmonitor when it refreshes its index, so the marker file
    // records whether that happened.
    git(repo, {"config", "core.fsmonitor", hook.native()});
    EXPECT_TRUE(lock_tracked(repo));
    EXPECT_FALSE(fs::exists(marker));
    // The whole command is checked as well as the helper, as it reaches git by its own path
    // through the code.
    Json answer = json::to_json(commands::legacy_project_state(ctx, repo.native(), false).value()).value();
    EXPECT_EQ(answer["lockTracked"], true);
    EXPECT_FALSE(fs::exists(marker));
    // Plain git would have run it.
    proc::Command plain{
        .program = "git", .args = {"ls-files", "--error-unmatch", "--", std::string(kLockPath)}, .cwd = repo};
    // This control run proves that the hook is set up properly; without it, the missing marker
    // above could just mean a hook that never works.
    ASSERT_TRUE(proc::run(plain));
    EXPECT_TRUE(fs::exists(marker));
    // A folder that was never made a repository answers false and not an error.
    EXPECT_FALSE(lock_tracked(folder("plain")));
}

} // namespace
} // namespace tavix::studio::commands::legacy_project
