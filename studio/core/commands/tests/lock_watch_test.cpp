// The lock watch: the first look at a folder is silent, a created, removed or changed lock file
// is one "lock-changed" with nothing synced, and a refresh always sends exactly one.
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/wire/lock/lock.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace tavix::studio::testing {
namespace {

using lock_watch::check_workspace_change;
using lock_watch::refresh_project;

// Base for the lock watch tests. What the watch last saw is remembered per folder, so a folder
// shared between tests could turn an expected first look into a later one.
class LockWatch : public CommandTest {
protected:
    // A folder of its own for each test.
    fs::path folder(std::string_view name) {
        fs::path dir = tmp_ / std::string(name);
        fs::create_directories(dir);
        return dir;
    }
    // Replaces the whole lock file, creating its parent folders on first use. The stream closes on
    // return, so the bytes are on disk before the next check reads them.
    void write_lock(const fs::path& dir, std::string_view bytes) {
        fs::path file = lock::path(dir);
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::vector<Json> events() { return emitted("lock-changed"); }
    // The event expected for a change seen by the watch itself: the folder as it was passed in,
    // and an empty list of synced components.
    Json event(const fs::path& dir) { return Json{{"repoDir", dir.string()}, {"synced", Json::array()}}; }
};

TEST_F(LockWatch, TheFirstLookIsSilentWithOrWithoutALockFile) {
    const fs::path with = folder("with");
    const fs::path without = folder("without");
    // A file that exists before the first look is taken as the starting state, not as newly
    // created.
    write_lock(with, "v1");
    EXPECT_FALSE(check_workspace_change(ctx(), with));
    EXPECT_FALSE(check_workspace_change(ctx(), without));
    EXPECT_TRUE(events().empty());
}

TEST_F(LockWatch, CreatingRemovingAndChangingTheFileAreChangesAndNothingElseIs) {
    const fs::path dir = folder("changes");
    EXPECT_FALSE(check_workspace_change(ctx(), dir));
    // A second look compares with the recorded absence, so a file that stays missing is no change.
    EXPECT_FALSE(check_workspace_change(ctx(), dir)) << "still absent";
    write_lock(dir, "v1");
    EXPECT_TRUE(check_workspace_change(ctx(), dir)) << "created";
    EXPECT_FALSE(check_workspace_change(ctx(), dir)) << "unchanged";
    write_lock(dir, "v2");
    EXPECT_TRUE(check_workspace_change(ctx(), dir)) << "changed";
    fs::remove(lock::path(dir));
    EXPECT_TRUE(check_workspace_change(ctx(), dir)) << "removed";
    EXPECT_THAT(events(), ::testing::ElementsAre(event(dir), event(dir), event(dir)));
}

TEST_F(LockWatch, AnEmptyLockFileIsNotAnAbsentOne) {
    // FNV-1a over no bytes gives its offset basis and not zero, so an empty file has a hash of its
    // own.
    static_assert(lock::fnv1a("") == 0xcbf29ce484222325u);
    const fs::path dir = folder("empty");
    EXPECT_FALSE(check_workspace_change(ctx(), dir));
    write_lock(dir, "");
    EXPECT_TRUE(check_workspace_change(ctx(), dir));
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(LockWatch, ARefreshSendsExactlyOneEventEitherWay) {
    const fs::path dir = folder("refresh");
    refresh_project(ctx(), dir);
    EXPECT_EQ(events().size(), 1u) << "first look: its own event";
    refresh_project(ctx(), dir);
    EXPECT_EQ(events().size(), 2u) << "no change: its own event";
    write_lock(dir, "v1");
    // The count goes from two to three and not four: when the check finds a change and sends its
    // event, the refresh adds none.
    refresh_project(ctx(), dir);
    EXPECT_EQ(events().size(), 3u) << "a change: the check's event only";
    EXPECT_FALSE(check_workspace_change(ctx(), dir)) << "the refresh recorded the new file";
}

TEST_F(LockWatch, ARelativeAndAnAbsolutePathAreTwoFolders) {
    const fs::path dir = folder("relative");
    // The working directory is shared by the whole process, so it is saved here and put back once
    // the relative lookups are done.
    const fs::path before = fs::current_path();
    fs::current_path(tmp_.path());
    EXPECT_FALSE(check_workspace_change(ctx(), dir));
    // This names the same directory, yet it is a first look again: the path is remembered as
    // written and not resolved.
    EXPECT_FALSE(check_workspace_change(ctx(), "relative"));
    write_lock(dir, "v1");
    EXPECT_TRUE(check_workspace_change(ctx(), dir));
    EXPECT_TRUE(check_workspace_change(ctx(), "relative")) << "its own last look was before the file";
    fs::current_path(before);
    EXPECT_THAT(events(), ::testing::ElementsAre(event(dir), event("relative")));
}

TEST_F(LockWatch, AFolderNameThatIsNotUtf8IsSentWithReplacementCharacters) {
    // The byte 0xFF never occurs in valid UTF-8, while JSON text has to be UTF-8. The event
    // therefore carries U+FFFD in its place, and the lookup on disk still uses the raw name.
    const fs::path dir = folder("odd-\xff-name");
    EXPECT_FALSE(check_workspace_change(ctx(), dir));
    write_lock(dir, "v1");
    EXPECT_TRUE(check_workspace_change(ctx(), dir));
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["repoDir"], (tmp_ / "odd-\xEF\xBF\xBD-name").string());
    EXPECT_EQ(sent[0]["synced"], Json::array());
}

TEST_F(LockWatch, EachContextKeepsItsOwnLastLook) {
    const fs::path dir = folder("two");
    write_lock(dir, "v1");
    EXPECT_FALSE(check_workspace_change(ctx(), dir));
    write_lock(dir, "v2");
    Ctx other = Ctx::create(std::make_shared<FakeHost>(tmp_ / "other-data"));
    // The file has changed since the first context looked, but this context has nothing to compare
    // with and stays silent.
    EXPECT_FALSE(check_workspace_change(other, dir)) << "the other context's first look";
    EXPECT_TRUE(check_workspace_change(ctx(), dir)) << "this context saw v1";
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(LockWatch, TheSyncedComponentsAreSentInTheirOrder) {
    // The names are given out of alphabetical order, so sorting them before sending would show.
    lock_watch::emit_lock_event(ctx(), project_, {"b", "a"});
    EXPECT_THAT(events(), ::testing::ElementsAre(Json{{"repoDir", project()}, {"synced", Json::array({"b", "a"})}}));
}

} // namespace
} // namespace tavix::studio::testing
