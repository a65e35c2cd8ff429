/*
 * Checks the list of trusted folders in settings.json and the per-project lock, both kept in a
 * data folder under a temporary directory. The trust tests write or read the settings file
 * directly, to see which entries are stored, how a stored path is matched, and that a file which
 * cannot be used stays as it was. The lock tests look at the store's lock file and bring in a
 * second process, since the lock belongs to a process id and the holder may take it again.
 */
#include "studio/core/workspaces/lock.hpp"
#include "studio/core/workspaces/trust.hpp"

#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/tests/process_helpers.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavix::studio::workspaces {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::tavix::testing::read_text;
using ::tavix::testing::TempDir;
using ::tavix::testing::write_text;

// The data folder is only named here, not created. Tests that write settings.json themselves make
// it first; the others leave that to the call under test. settings() reads the file anew each
// time, so it shows what the last call left.
class TrustAndLocks : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path base = store::canonical(tmp.path());
    fs::path data = base / "data";

    Json settings() { return json::parse(read_text(data / "settings.json")).value(); }
};

TEST_F(TrustAndLocks, TrustingTwiceKeepsOneEntryAndRewrites) {
    fs::create_directories(base / "p");
    ASSERT_TRUE(trust::remember_trusted_workspace_in(data, base / "p"));
    // The inode is taken between the two calls. Were it the same afterwards, the file would have
    // been written in place or not at all.
    struct stat first {};
    ASSERT_EQ(::stat((data / "settings.json").c_str(), &first), 0);
    ASSERT_TRUE(trust::remember_trusted_workspace_in(data, base / "p"));
    struct stat second {};
    ASSERT_EQ(::stat((data / "settings.json").c_str(), &second), 0);
    EXPECT_EQ(settings()["trustedWorkspaces"], (Json::array({(base / "p").native()})));
    EXPECT_NE(first.st_ino, second.st_ino); // replaced all the same
    EXPECT_TRUE(trust::workspace_is_trusted_in(data, base / "p"));
    EXPECT_FALSE(trust::workspace_is_trusted_in(data, base / "q"));
}

// The link is resolved both when storing and when asking, so one entry for the target answers for
// either path.
TEST_F(TrustAndLocks, TrustThroughALinkStoresTheTarget) {
    fs::create_directories(base / "real");
    fs::create_symlink(base / "real", base / "link");
    ASSERT_TRUE(trust::remember_trusted_workspace_in(data, base / "link"));
    EXPECT_EQ(settings()["trustedWorkspaces"], (Json::array({(base / "real").native()})));
    EXPECT_TRUE(trust::workspace_is_trusted_in(data, base / "link"));
    EXPECT_TRUE(trust::workspace_is_trusted_in(data, base / "real"));
}

TEST_F(TrustAndLocks, StoredEntriesMatchComponentByComponent) {
    fs::create_directories(base / "p");
    fs::create_directories(data);
    // The list holds a number and a path with a doubled and a trailing slash. The number is passed
    // over, and the slashes do not hinder the match.
    write_text(data / "settings.json", Json{{"trustedWorkspaces", Json::array({3, base.native() + "//p/"})}}.dump());
    EXPECT_TRUE(trust::workspace_is_trusted_in(data, base / "p"));
    // Appending keeps what is there, exact texts compared.
    ASSERT_TRUE(trust::remember_trusted_workspace_in(data, base / "p"));
    // Remembering compares exact texts, unlike the query above: the stored spelling with "//p/"
    // differs from "/p", so a third entry is added and the number stays too.
    EXPECT_EQ(settings()["trustedWorkspaces"].size(), 3u);
}

// A value of the wrong type trusts nothing and is not replaced by a fresh list, so the text in the
// file survives unchanged.
TEST_F(TrustAndLocks, TrustListThatIsNoList) {
    fs::create_directories(base / "p");
    fs::create_directories(data);
    const std::string text = R"({"trustedWorkspaces": {"a": 1}})";
    write_text(data / "settings.json", text);
    EXPECT_FALSE(trust::workspace_is_trusted_in(data, base / "p"));
    auto r = trust::remember_trusted_workspace_in(data, base / "p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "settings.json trustedWorkspaces is not a list");
    EXPECT_EQ(read_text(data / "settings.json"), text);

    // An explicit null is refused like the map; it does not count as a missing list.
    write_text(data / "settings.json", R"({"trustedWorkspaces": null})");
    EXPECT_EQ(trust::remember_trusted_workspace_in(data, base / "p").error(),
              "settings.json trustedWorkspaces is not a list");
}

// The query answers no without an error, while remembering reports the parse failure. It must stop
// before writing, or the user's broken but recoverable settings would be lost.
TEST_F(TrustAndLocks, UnreadableSettingsTrustNothingAndAreKept) {
    fs::create_directories(base / "p");
    fs::create_directories(data);
    write_text(data / "settings.json", R"({"trustedWorkspaces": [)");
    EXPECT_FALSE(trust::workspace_is_trusted_in(data, base / "p"));
    auto r = trust::remember_trusted_workspace_in(data, base / "p");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("settings.json is not valid JSON (")) << r.error();
    EXPECT_EQ(read_text(data / "settings.json"), R"({"trustedWorkspaces": [)");
}

TEST_F(TrustAndLocks, RelativeFolderThatDoesNotExistYet) {
    // The process id in the name keeps the path from meeting an existing folder in the working
    // directory, which the next line asserts.
    const fs::path relative = "not-yet-" + std::to_string(proc::self_pid());
    ASSERT_FALSE(fs::exists(relative));
    ASSERT_TRUE(trust::remember_trusted_workspace_in(data, relative));
    // There is nothing on disk to resolve, so the path is stored as given, still relative.
    EXPECT_EQ(settings()["trustedWorkspaces"], (Json::array({relative.native()})));
    auto required = trust::require_trusted_workspace(DataDir(data), "./elsewhere");
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(), "trust this project before Studio can open or run anything in './elsewhere'");
}

TEST_F(TrustAndLocks, HostWithoutDataDirectory) {
    DataDir none = fail("no data folder");
    EXPECT_FALSE(trust::workspace_is_trusted(none, base));
    EXPECT_EQ(trust::remember_trusted_workspace(none, base).error(), "no data folder");
    // The missing directory is not reported here: the caller gets the same request for trust as
    // for any untrusted folder.
    EXPECT_TRUE(trust::require_trusted_workspace(none, base).error().starts_with("trust this project"));
    auto lock = lock::acquire_project_lock(none, base);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "no data folder");
    lock::release_project_lock(none, base);

    // The same folder passes once a data directory exists, which ties the refusals above to its
    // absence.
    ASSERT_TRUE(trust::remember_trusted_workspace(DataDir(data), base));
    EXPECT_TRUE(trust::workspace_is_trusted(DataDir(data), base));
    EXPECT_TRUE(trust::require_trusted_workspace(DataDir(data), base));
}

TEST_F(TrustAndLocks, ProjectLockIsOneInstanceAtATime) {
    fs::path shop = base / "shop";
    fs::create_directories(shop);
    ASSERT_TRUE(lock::acquire_project_lock(DataDir(data), shop));
    auto store = store::locate(data, shop);
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store::holder(store[0]), proc::self_pid());
    ASSERT_TRUE(lock::acquire_project_lock(DataDir(data), shop)); // again in the same process

    // Another process is refused, naming this one.
    auto other = test_support::race(1, [&] {
        auto r = lock::acquire_project_lock(DataDir(data), shop);
        return r ? std::string("taken") : r.error().message();
    });
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].report,
              "this project is already open in another Studio instance (pid " + std::to_string(proc::self_pid()) + ")");

    // One release is enough after two acquisitions: the lock keeps no count.
    lock::release_project_lock(DataDir(data), shop);
    EXPECT_FALSE(fs::exists(store[0] / "lock"));
    lock::release_project_lock(DataDir(data), shop); // never locked now: nothing happens
}

TEST_F(TrustAndLocks, ReleaseLeavesAnotherInstancesLock) {
    fs::path shop = base / "shop";
    fs::create_directories(shop);
    auto store = store::layout(data, shop);
    ASSERT_TRUE(store);
    // The lock file must name a process that is running, so that the lock counts as held; the
    // child lives until the end of the test.
    test_support::LiveChild other;
    write_text(store->dir / "lock", std::to_string(other.pid()));
    auto held = lock::acquire_project_lock(DataDir(data), shop);
    ASSERT_FALSE(held);
    ASSERT_TRUE(std::holds_alternative<lock::HeldBy>(held.error().kind));
    EXPECT_EQ(std::get<lock::HeldBy>(held.error().kind).pid, other.pid());
    // Release changes nothing, because the file names another process. Otherwise a refused
    // instance could open the project to a third.
    lock::release_project_lock(DataDir(data), shop);
    EXPECT_EQ(read_text(store->dir / "lock"), std::to_string(other.pid()));
}

TEST_F(TrustAndLocks, StoreThatCannotBeMadeFails) {
    fs::path shop = base / "shop";
    fs::create_directories(shop);
    write_text(base / "file", "");
    // The data directory is an ordinary file, so no store can be created beneath it. The error has
    // to be Failed and not HeldBy, since no other instance is involved.
    auto r = lock::acquire_project_lock(DataDir(base / "file"), shop);
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<lock::Failed>(r.error().kind));
    EXPECT_TRUE(r.error().message().starts_with("read " + (base / "file").native())) << r.error().message();
}

} // namespace
} // namespace tavix::studio::workspaces
