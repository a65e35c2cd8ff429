/*
 * Opens, switches, focuses and closes saved workspaces in a data directory on disk, then compares
 * the places that must agree afterwards: the slot in the context, the lock file in each project's
 * store, `last` in workspaces.json, and the workspace-changed events with the registry text
 * recorded beside them. Entries are saved directly, so a missing or untrusted folder can be a
 * member without being admitted first. A second Studio instance is played by a live child process
 * whose pid is written into a lock file. Clearing the host separates the events of the setup from
 * those of the step under test.
 */
#include "studio/core/workspaces/open/open.hpp"

#include "common/log.hpp"
#include "studio/core/context/events.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/tests/process_helpers.hpp"
#include "studio/core/workspaces/open/open_commands.hpp"
#include "studio/core/workspaces/open/saved.hpp"
#include "studio/core/workspaces/open/tests/workspace_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavix::studio::workspaces::open {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::write_text;
using ::testing::HasSubstr;

// One object holds the context, the recording host and the temporary folders for a test, so
// whatever a test leaves open, locked or logged stays visible to its later checks.
class OpenWorkspaceTest : public ::testing::Test, public test_support::WorkspaceWorld {
protected:
    // Skips admit(), so the folders are stored exactly as given: not made canonical, not checked
    // for existence or trust, and in the order the test wrote them. The id is made outside the
    // change so that it can be returned once the file is written.
    std::string save(const std::string& name, const std::vector<fs::path>& folders) {
        std::string id = new_id();
        EXPECT_TRUE(update(ctx, [&](WorkspacesDoc& doc) -> Status {
            doc.workspaces.push_back(WorkspaceEntry{id, name, folders});
            return {};
        }));
        return id;
    }
    fs::path store_of(const fs::path& folder) { return store::layout(data, folder).value().dir; }
    // The pid recorded as holder of the folder's store, or nothing when the lock is free.
    // Comparing it with proc::self_pid() tells a lock of this process from one of a child.
    std::optional<std::uint32_t> lock_holder(const fs::path& folder) { return store::holder(store_of(folder)); }
    // The folder's lock claimed by another live process.
    void held_by(const fs::path& folder, const test_support::LiveChild& other) {
        // A lock is the bare decimal pid in a file named "lock". The child has to outlive the
        // opening under test, because a member whose holder has ended is taken over by the next
        // opening.
        write_text(store_of(folder) / "lock", std::to_string(other.pid()));
    }
    // Counts since the last host->clear(), so a test that needs an exact number clears the host
    // right before the step it checks.
    std::size_t changes() { return host->events_named(std::string(events::kWorkspaceChanged.name)).size(); }
    // value() throws when no workspace is open. Tests that expect none ask ctx->open_workspace()
    // directly.
    OpenWorkspace slot() { return ctx->open_workspace().value(); }
    std::optional<std::string> last() { return read(ctx).value().last; }

    // Has to stay above `previous`: members are built in declaration order, and the initializer of
    // `previous` installs a sink that appends to this vector.
    std::vector<std::string> log_lines;
    LogSink previous = set_log_sink([this](std::string_view line) { log_lines.emplace_back(line); });
    // The sink captures this fixture, so the earlier one must be back in place before the members
    // are destroyed.
    void TearDown() override { set_log_sink(previous); }
};

// The saved order is trusted, missing, untrusted, trusted. Two folders get opened, yet the view
// keeps a row for all four, so api is projects[1] in the slot but row 3 in the view.
TEST_F(OpenWorkspaceTest, OpeningLocksTrustedMembersFocusesAndTellsRegistryThenPage) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const fs::path stranger = folder("stranger", false);
    const std::string id = save("work", {shop, base / "p" / "missing", stranger, api});
    // Set beforehand so that the check further down shows a successful opening clearing it.
    ctx->set_pending_project(shop);
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    OpenWorkspace now = slot();
    EXPECT_EQ(now.id, id);
    EXPECT_EQ(now.projects, (std::vector<fs::path>{shop, api}));
    EXPECT_TRUE(now.held.empty());
    // With no focus requested, the first opened member gets it.
    EXPECT_EQ(now.focus, shop);
    EXPECT_FALSE(ctx->pending_project());
    EXPECT_EQ(lock_holder(shop), proc::self_pid());
    EXPECT_EQ(lock_holder(api), proc::self_pid());
    EXPECT_EQ(last(), id);

    auto events = host->events_named("workspace-changed");
    ASSERT_EQ(events.size(), 1u);
    // The host kept the registry text as it was when the event arrived. Finding the new folders in
    // it shows that the registry was rewritten before the page was told.
    Json registry = json::parse(events[0].registry).value();
    EXPECT_EQ(registry["projectDirs"], Json::array({shop.native(), api.native()}));
    EXPECT_EQ(registry["workspace"], "work");
    const Json& view = events[0].payload;
    EXPECT_EQ(view, current_json(ctx));
    EXPECT_EQ(view["focus"], shop.native());
    ASSERT_EQ(view["projects"].size(), 4u);
    EXPECT_EQ(view["projects"][1]["missing"], true);
    EXPECT_EQ(view["projects"][1]["opened"], false);
    EXPECT_EQ(view["projects"][2]["untrusted"], true);
    EXPECT_EQ(view["projects"][3]["opened"], true);
    EXPECT_EQ(view["projects"][3]["heldBy"], nullptr);
}

// The lookup of the id has to come before any effect: slot, pending project, locks and events are
// all as they were after the failure.
TEST_F(OpenWorkspaceTest, AnUnknownIdChangesNothing) {
    const fs::path shop = folder("shop");
    const std::string id = save("work", {shop});
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    // A folder that differs from the open one, so that clearing or overwriting the pending project
    // would show.
    ctx->set_pending_project(base / "later");
    host->clear();
    EXPECT_EQ(open(ctx, "workspace-none", std::nullopt).error(), "this workspace no longer exists");
    EXPECT_EQ(slot().projects, std::vector<fs::path>{shop});
    EXPECT_EQ(ctx->pending_project(), base / "later");
    EXPECT_EQ(lock_holder(shop), proc::self_pid());
    EXPECT_EQ(changes(), 0u);
    // Before `::` the name `open` is looked up as a namespace, since functions are ignored there;
    // the bare open(...) above calls the function of the same name.
    EXPECT_EQ(open::workspaces_open(ctx, "workspace-none").error(), "this workspace no longer exists");
}

// Opening is refused when members are held by others and none can be opened here. The untrusted
// folder stands first in the entry, but the error names `a`, the first held one.
TEST_F(OpenWorkspaceTest, AWorkspaceHeldEverywhereElseDoesNotOpen) {
    const fs::path mine = folder("mine");
    const std::string first = save("first", {mine});
    ASSERT_TRUE(open(ctx, first, std::nullopt));
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    test_support::LiveChild other_a, other_b;
    held_by(a, other_a);
    held_by(b, other_b);
    const std::string second = save("second", {folder("untrusted", false), a, b});
    host->clear();
    EXPECT_EQ(
        open(ctx, second, std::nullopt).error(),
        fmt::format("{}: this project is already open in another Studio instance (pid {})", a.native(), other_a.pid()));
    // The refusal is decided before the previous workspace is given up, so its slot, its lock and
    // `last` survive.
    EXPECT_EQ(slot().id, first);
    EXPECT_EQ(lock_holder(mine), proc::self_pid());
    EXPECT_EQ(changes(), 0u);
    EXPECT_EQ(last(), first);
}

// The counterpart of the refusal above: no member is held by another instance, so nothing stands
// in the way and the workspace opens with an empty project list.
TEST_F(OpenWorkspaceTest, AWorkspaceWithoutUsableMembersOpensEmptyAndClosesThePrevious) {
    const fs::path shop = folder("shop");
    const std::string first = save("first", {shop});
    ASSERT_TRUE(open(ctx, first, std::nullopt));
    const std::string empty = save("empty", {folder("stranger", false), base / "p" / "gone"});
    ASSERT_TRUE(open(ctx, empty, std::nullopt));
    OpenWorkspace now = slot();
    EXPECT_TRUE(now.projects.empty());
    EXPECT_TRUE(now.held.empty());
    EXPECT_FALSE(now.focus);
    // shop is not a member of the new workspace, so the switch gives its lock back.
    EXPECT_FALSE(lock_holder(shop));
    Json view = current_json(ctx);
    EXPECT_EQ(view["focus"], nullptr);
    // Members that could not be opened still have rows, which is how the page can show why the
    // workspace looks empty.
    ASSERT_EQ(view["projects"].size(), 2u);
    for (const auto& row : view["projects"]) EXPECT_EQ(row["opened"], false);
}

TEST_F(OpenWorkspaceTest, ReopeningKeepsLocksRetriesHeldMembersAndResetsFocus) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const std::string id = save("work", {shop, api});
    {
        // Lives just for this block, so that the holder is gone by the time the workspace is
        // opened again.
        test_support::LiveChild other;
        held_by(api, other);
        ASSERT_TRUE(open(ctx, id, std::nullopt));
        // One usable member is enough to open. The held one is kept with the pid of its holder
        // instead of causing an error.
        EXPECT_EQ(slot().held, (std::vector<std::pair<fs::path, std::uint32_t>>{{api, other.pid()}}));
        Json view = current_json(ctx);
        EXPECT_EQ(view["projects"][1]["heldBy"], other.pid());
        EXPECT_EQ(view["projects"][1]["opened"], false);
    }
    // The other instance is gone: reopening takes the member, keeps shop's lock as it is.
    const std::string shop_lock = read_text(store_of(shop) / "lock");
    ASSERT_TRUE(open::project_focus(ctx, shop.native()));
    // This id is already the open one, and opening it again still does work: it retries the held
    // member and applies the requested focus.
    ASSERT_TRUE(open(ctx, id, api));
    OpenWorkspace now = slot();
    EXPECT_EQ(now.projects, (std::vector<fs::path>{shop, api}));
    EXPECT_TRUE(now.held.empty());
    EXPECT_EQ(now.focus, api);
    EXPECT_EQ(read_text(store_of(shop) / "lock"), shop_lock);
    // Without a request the focus goes back to the first opened member; api, focused a moment ago,
    // is not remembered.
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    EXPECT_EQ(slot().focus, shop);
}

TEST_F(OpenWorkspaceTest, AFolderOfBothWorkspacesStaysLockedAcrossTheSwitch) {
    const fs::path shared = folder("shared");
    const fs::path old_only = folder("old");
    const std::string first = save("first", {shared, old_only});
    // The shared folder is second here and first in the other workspace, so the final check also
    // shows that the slot follows the order of the newly opened entry, not the order in which
    // locks were taken.
    const std::string second = save("second", {folder("new"), shared});
    ASSERT_TRUE(open(ctx, first, std::nullopt));
    // A lock file rewritten by this process would change; taken again it would not be here.
    const fs::path lock = store_of(shared) / "lock";
    const auto before = fs::last_write_time(lock);
    ASSERT_TRUE(open(ctx, second, std::nullopt));
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(fs::last_write_time(lock), before);
    // Folders that the new workspace lacks lose their lock, while the shared one is carried over
    // untouched.
    EXPECT_FALSE(lock_holder(old_only));
    EXPECT_EQ(slot().projects, (std::vector<fs::path>{base / "p" / "new", shared}));
}

TEST_F(OpenWorkspaceTest, ARequestedFocusThatIsNotOpenedHereFallsBackToTheFirst) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    test_support::LiveChild other;
    held_by(api, other);
    const std::string id = save("work", {shop, api});
    // api is a member but is held by the child, so it cannot be focused. The request is dropped
    // without an error, and the same goes below for a folder that is no member at all.
    ASSERT_TRUE(open(ctx, id, api));
    EXPECT_EQ(slot().focus, shop);
    ASSERT_TRUE(open(ctx, id, base / "elsewhere"));
    EXPECT_EQ(slot().focus, shop);
    // The focus keeps the path as it was asked for.
    ASSERT_TRUE(open(ctx, id, fs::path(shop.native() + "/")));
    // Compared as text, because fs::path treats ".../shop/" and ".../shop" as different: the
    // trailing slash adds an empty last component. The focus was therefore matched with the member
    // by something looser than ==.
    EXPECT_EQ(slot().focus->native(), shop.native() + "/");
}

TEST_F(OpenWorkspaceTest, RecordingLastCanFailAfterTheSwitchAndIsStillAnnounced) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const std::string first = save("first", {shop});
    const std::string second = save("second", {api});
    ASSERT_TRUE(open(ctx, first, std::nullopt));
    host->clear();
    // Pinned after both saves and the first opening, which need to write this file themselves.
    test_support::Unreplaceable pinned(data / kWorkspacesFile);
    if (!pinned.ok()) GTEST_SKIP() << "this file system cannot pin a file";
    auto opened = open(ctx, second, std::nullopt);
    // An error from open() does not mean that nothing happened. Recording `last` comes after the
    // switch, so a caller that sees this failure already has the second workspace open.
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error(), HasSubstr("workspaces.json"));
    // The switch happened; the registry and the page heard of it.
    EXPECT_EQ(slot().id, second);
    EXPECT_FALSE(lock_holder(shop));
    auto events = host->events_named("workspace-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["id"], second);
    EXPECT_EQ(json::parse(events[0].registry).value()["projectDirs"], Json::array({api.native()}));
}

TEST_F(OpenWorkspaceTest, AMemberWhoseLockCannotBeTakenIsLeftOutAndLogged) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const std::string id = save("work", {shop, api});
    fs::create_directories(store_of(shop) / "lock"); // a folder where the lock file goes
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    // A lock that fails for another reason than a living holder costs just that member: the rest
    // opens and the reason is logged. open_member, asked for a single folder, returns such an
    // error instead.
    EXPECT_EQ(slot().projects, std::vector<fs::path>{api});
    ASSERT_EQ(log_lines.size(), 1u) << ::testing::PrintToString(log_lines);
    EXPECT_THAT(log_lines[0], ::testing::StartsWith("[workspace] cannot open " + shop.native() + ": "));
    EXPECT_THAT(log_lines[0], HasSubstr("a directory"));
}

TEST_F(OpenWorkspaceTest, OpenFolderThatCannotRecordTheRecentFolderOpensAndLogs) {
    const fs::path shop = folder("shop");
    save("work", {shop});
    // Only the settings file is pinned; a pinned folder would stop workspaces.json too.
    test_support::Unreplaceable pinned(data / "settings.json");
    // Elsewhere the test is skipped, not passed, so a run without root says nothing about this
    // case.
    if (::geteuid() != 0 || !pinned.ok()) GTEST_SKIP() << "this system cannot pin one file alone";
    // The list of recent folders is secondary: failing to record it leaves a log line, and the
    // opening still succeeds.
    ASSERT_TRUE(open_folder(ctx, shop));
    EXPECT_EQ(slot().focus, shop);
    ASSERT_EQ(log_lines.size(), 1u) << ::testing::PrintToString(log_lines);
    EXPECT_THAT(log_lines[0], ::testing::StartsWith("[workspaces] could not record " + shop.native() + " as recent: "));
}

TEST_F(OpenWorkspaceTest, OpenFolderPicksTheLastWorkspaceThatListsItElseTheFirst) {
    const fs::path shop = folder("shop");
    const std::string a = save("a", {shop});
    const std::string b = save("b", {folder("api"), shop});
    ASSERT_TRUE(open_folder(ctx, shop));
    // Nothing has been recorded as last yet, so the first entry in file order that lists the
    // folder wins.
    EXPECT_EQ(slot().id, a);
    EXPECT_EQ(slot().focus, shop);
    // Makes b the last workspace, which outranks a's earlier place in the file for the next call.
    ASSERT_TRUE(open(ctx, b, std::nullopt));
    ASSERT_TRUE(open_folder(ctx, shop.native() + "/"));
    EXPECT_EQ(slot().id, b);
    // Unlike open() with a requested focus, open_folder drops the trailing slash, and the recent
    // list below holds the folder once after two openings.
    EXPECT_EQ(slot().focus, shop);
    EXPECT_EQ(settings_file::read_settings_in(data)["recentWorkspaces"], Json::array({shop.native()}));
}

TEST_F(OpenWorkspaceTest, OpenFolderMakesAWorkspaceForAFolderNoneLists) {
    const fs::path shop = folder("shop");
    fs::create_directory_symlink(shop, base / "link");
    // An entry that does not list the folder must not be reused, so the new workspace lands at
    // index 1.
    save("other", {});
    Json view = json::to_json(open::workspaces_open_folder(ctx, (base / "link").native()).value()).value();
    auto doc = read(ctx).value();
    ASSERT_EQ(doc.workspaces.size(), 2u);
    // Name and member come from the link's target: "shop", not "link".
    EXPECT_EQ(doc.workspaces[1].name, "shop");
    EXPECT_EQ(doc.workspaces[1].projects, std::vector<fs::path>{shop});
    EXPECT_EQ(doc.last, doc.workspaces[1].id);
    EXPECT_EQ(view["id"], doc.workspaces[1].id);
    EXPECT_EQ(view["focus"], shop.native());
}

TEST_F(OpenWorkspaceTest, OpenFolderRefusesFilesAndUntrustedFolders) {
    write_text(base / "p" / "notes.txt", "x");
    EXPECT_EQ(open_folder(ctx, base / "p" / "notes.txt").error(),
              (base / "p" / "notes.txt").native() + " is not a directory");
    const fs::path stranger = folder("stranger", false);
    fs::create_directory_symlink(stranger, base / "via");
    // The folder is resolved before trust is checked, so the message names the real folder and not
    // the link the caller used.
    EXPECT_EQ(open::workspaces_open_folder(ctx, (base / "via").native()).error(),
              "trust this project before Studio can open or run anything in '" + stranger.native() + "'");
    EXPECT_FALSE(ctx->open_workspace());
    // Both refusals come before anything is saved; not even an empty file is left behind.
    EXPECT_FALSE(fs::exists(data / kWorkspacesFile));
}

TEST_F(OpenWorkspaceTest, OpenMemberActsOnlyOnTheOpenWorkspace) {
    const fs::path shop = folder("shop");
    const std::string id = save("work", {shop});
    const std::string other = save("other", {});
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    host->clear();
    const fs::path api = folder("api");
    // A saved workspace that is not open: the call succeeds without locking or announcing
    // anything. The next call does the same for a member that is already open, slash or not.
    ASSERT_TRUE(open_member(ctx, other, api));
    ASSERT_TRUE(open_member(ctx, id, shop.native() + "/"));
    EXPECT_EQ(changes(), 0u);
    EXPECT_FALSE(lock_holder(api));

    test_support::LiveChild first, second;
    held_by(api, first);
    ASSERT_TRUE(open_member(ctx, id, api));
    // Replaces the pid in the lock. Asking again must update the held pair in place, leaving one
    // pair with the new pid, and each of the two calls announces itself.
    held_by(api, second);
    ASSERT_TRUE(open_member(ctx, id, api));
    EXPECT_EQ(slot().held, (std::vector<std::pair<fs::path, std::uint32_t>>{{api, second.pid()}}));
    EXPECT_EQ(changes(), 2u);
}

TEST_F(OpenWorkspaceTest, OpenMemberFocusesTheFirstMemberOfAnEmptyWorkspace) {
    const std::string id = save("work", {});
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    const fs::path shop = folder("shop");
    // The saved entry lists no folders, so open_member does not depend on the file. With no focus
    // set yet, the first opened member receives it.
    ASSERT_TRUE(open_member(ctx, id, shop));
    EXPECT_EQ(slot().projects, std::vector<fs::path>{shop});
    EXPECT_EQ(slot().focus, shop);
    EXPECT_EQ(lock_holder(shop), proc::self_pid());
}

TEST_F(OpenWorkspaceTest, OpenMemberReportsALockThatCannotBeTaken) {
    const std::string id = save("work", {});
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    const fs::path shop = folder("shop");
    fs::create_directories(store_of(shop) / "lock"); // a folder where the lock file goes
    host->clear();
    auto opened = open_member(ctx, id, shop);
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error(), HasSubstr("a directory"));
    // The failure leaves the slot as it was and tells the page nothing.
    EXPECT_TRUE(slot().projects.empty());
    EXPECT_EQ(changes(), 0u);
}

TEST_F(OpenWorkspaceTest, CloseMemberMovesTheFocusAndAlwaysAnnounces) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const fs::path docs = folder("docs");
    test_support::LiveChild other;
    held_by(docs, other);
    const std::string id = save("work", {shop, api, docs});
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    host->clear();

    close_member(ctx, id, shop.native() + "/");
    EXPECT_EQ(slot().projects, std::vector<fs::path>{api});
    EXPECT_EQ(slot().focus, api);
    EXPECT_FALSE(lock_holder(shop));
    // Closing a held member just forgets it here; the lock belongs to the child and must stay.
    close_member(ctx, id, docs);
    EXPECT_TRUE(slot().held.empty());
    EXPECT_EQ(store::holder(store_of(docs)), other.pid());
    close_member(ctx, id, base / "p" / "nobody");
    close_member(ctx, "workspace-other", api); // not the open one: nothing at all
    close_member(ctx, id, api);
    EXPECT_TRUE(slot().projects.empty());
    EXPECT_FALSE(slot().focus);

    auto events = host->events_named("workspace-changed");
    // Four of the five calls announce: shop, docs, the unknown folder and api. The call naming
    // another workspace adds none, so events[3] belongs to the closing of api.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(json::parse(events[0].registry).value()["projectDirs"], Json::array({api.native()}));
    EXPECT_EQ(json::parse(events[3].registry).value()["projectDirs"], Json::array());
}

TEST_F(OpenWorkspaceTest, CurrentWithoutAnEntryListsOpenedThenHeld) {
    EXPECT_EQ(current_json(ctx), nullptr);
    EXPECT_EQ(json::to_json(open::workspaces_current(ctx).value()).value(), nullptr);
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    test_support::LiveChild other;
    held_by(shop, other);
    const std::string id = save("work", {shop, api});
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    // Removes the saved entry while the workspace stays open, which forces the view to be built
    // from the slot alone.
    ASSERT_TRUE(update(ctx, [](WorkspacesDoc& doc) -> Status {
        doc.workspaces.clear();
        return {};
    }));
    Json view = current_json(ctx);
    EXPECT_EQ(view["name"], "");
    ASSERT_EQ(view["projects"].size(), 2u);
    // The entry had shop first. Without it, opened members come before held ones, so api moves to
    // the front.
    EXPECT_EQ(view["projects"][0]["dir"], api.native());
    EXPECT_EQ(view["projects"][1]["dir"], shop.native());
    EXPECT_EQ(view["projects"][1]["heldBy"], other.pid());
    EXPECT_FALSE(open_name(ctx));
}

TEST_F(OpenWorkspaceTest, LaunchWithAnUntrustedFolderOnlySetsThePendingProject) {
    const fs::path stranger = folder("stranger", false);
    cli::Launch launch;
    launch.workspace = stranger.native();
    // Needing trust is not a failed launch: the call succeeds and leaves the folder pending for
    // the user to decide. Launching must not grant the trust by itself.
    ASSERT_TRUE(open_at_launch(ctx, launch, std::nullopt));
    EXPECT_EQ(ctx->pending_project(), stranger);
    EXPECT_FALSE(ctx->open_workspace());
    EXPECT_FALSE(workspaces::trust::workspace_is_trusted_in(data, stranger));
}

TEST_F(OpenWorkspaceTest, LaunchWithATrustedFolderOpensIt) {
    const fs::path shop = folder("shop");
    cli::Launch launch;
    launch.workspace = shop.native();
    ASSERT_TRUE(open_at_launch(ctx, launch, std::nullopt));
    EXPECT_EQ(slot().focus, shop);
}

TEST_F(OpenWorkspaceTest, TheDemoFolderIsTrustedAndOpened) {
    const fs::path demo = folder("demo", false);
    // The folder was made untrusted. In contrast to a folder from the command line, the demo
    // folder is given trust as part of the launch.
    ASSERT_TRUE(open_at_launch(ctx, cli::Launch{}, demo));
    EXPECT_TRUE(workspaces::trust::workspace_is_trusted_in(data, demo));
    EXPECT_EQ(slot().projects, std::vector<fs::path>{demo});
}

TEST_F(OpenWorkspaceTest, LaunchWithoutAFolderOpensTheLastWorkspaceWhileItExists) {
    const fs::path shop = folder("shop");
    const std::string id = save("work", {shop});
    ASSERT_TRUE(update(ctx, [](WorkspacesDoc& doc) -> Status {
        doc.last = "workspace-gone";
        return {};
    }));
    // `last` may name a workspace that is gone. The launch then succeeds with nothing open.
    ASSERT_TRUE(open_at_launch(ctx, cli::Launch{}, std::nullopt));
    EXPECT_FALSE(ctx->open_workspace());
    ASSERT_TRUE(update(ctx, [&](WorkspacesDoc& doc) -> Status {
        doc.last = id;
        return {};
    }));
    ASSERT_TRUE(open_at_launch(ctx, cli::Launch{}, std::nullopt));
    EXPECT_EQ(slot().id, id);
    // A damaged file is reported, not taken for an empty document, so the launch fails here
    // although a missing workspace did not make it fail.
    write_text(data / kWorkspacesFile, "[");
    EXPECT_THAT(open_at_launch(ctx, cli::Launch{}, std::nullopt).error(), HasSubstr("read "));
}

TEST_F(OpenWorkspaceTest, FocusMovesToAnOpenMemberGivenAnyWay) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    test_support::LiveChild other;
    const fs::path docs = folder("docs");
    held_by(docs, other);
    const std::string id = save("work", {shop, api, docs});
    // With no workspace open there are no members, and the refusal has the same wording as for an
    // outsider.
    EXPECT_EQ(open::project_focus(ctx, shop.native()).error(),
              shop.native() + " is not an open project of this workspace");
    ASSERT_TRUE(open(ctx, id, std::nullopt));
    fs::create_directory_symlink(api, base / "api-link");
    host->clear();
    // Link and trailing slash both resolve to the member, and the slot holds the member's own
    // path. This differs from open(), which keeps the requested spelling.
    ASSERT_TRUE(open::project_focus(ctx, (base / "api-link").native() + "/"));
    EXPECT_EQ(slot().focus, api);
    ASSERT_TRUE(open::project_focus(ctx, api.native())); // already focused: still announced
    auto events = host->events_named("workspace-changed");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["focus"], api.native());
    EXPECT_FALSE(events[1].registry.empty());
    // A member held by another instance is refused exactly like a folder outside the workspace:
    // the focus needs a project opened here.
    for (const fs::path& refused : {docs, base / "p" / "outside"}) {
        EXPECT_EQ(open::project_focus(ctx, refused.native()).error(),
                  store::canonical(refused).native() + " is not an open project of this workspace");
    }
    // Still the two from before the loop; a refused focus announces nothing.
    EXPECT_EQ(changes(), 2u);
}

} // namespace
} // namespace tavix::studio::workspaces::open
