#include "studio/core/workspaces/open/saved.hpp"

#include "common/log.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/worktree_stores.hpp"
#include "studio/core/workspaces/open/list_commands.hpp"
#include "studio/core/workspaces/open/open.hpp"
#include "studio/core/workspaces/open/tests/workspace_support.hpp"
#include "testing/fake_loops.hpp"
#include "testing/pattern.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tavix::studio::workspaces::open {
namespace {

namespace fs = std::filesystem;
using json::Json;
using tavix::testing::read_text;
using tavix::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SavedWorkspaces : public ::testing::Test, public test_support::WorkspaceWorld {
protected:
    fs::path file() const { return data / kWorkspacesFile; }
    // Parses the bytes directly instead of going through read(), so that what was written is
    // checked independently of the reader. Throws when the file is not valid JSON.
    Json on_disk() const { return json::parse(read_text(file())).value(); }

    // A saved workspace holding the folders, written straight into the file.
    std::string save(const std::string& name, const std::vector<fs::path>& folders) {
        std::string id = new_id();
        auto added = update(ctx, [&](WorkspacesDoc& doc) -> Status {
            doc.workspaces.push_back(WorkspaceEntry{id, name, folders});
            return {};
        });
        EXPECT_TRUE(added) << added.error();
        return id;
    }
    // A store of the folder with `n` files in decisions/<which>.
    fs::path store_with(const fs::path& folder, const std::string& which, int n) {
        // Returns the store's directory so that tests can check whether it survives. With n = 2
        // the files are d0.json and d1.json; with n = 0 no decision is written, but the tests
        // still count on the directory being there.
        auto store = store::layout(data, folder);
        EXPECT_TRUE(store) << store.error();
        for (int i = 0; i < n; ++i) write_text(store->dir / "decisions" / which / fmt::format("d{}.json", i), "{}");
        return store->dir;
    }

    std::vector<std::string> log_lines;
    // Runs while the fixture is being built, after log_lines exists, so messages are caught from
    // then until TearDown puts the earlier sink back.
    LogSink previous = set_log_sink([this](std::string_view line) { log_lines.emplace_back(line); });
    void TearDown() override { set_log_sink(previous); }
};

TEST_F(SavedWorkspaces, NoFileAndNoOlderSettingListsNothingAndWritesNothing) {
    auto listed = list(ctx);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_FALSE(listed->last);
    EXPECT_TRUE(listed->workspaces.empty());
    // Reading a missing file must stay free of side effects when there is nothing to carry over.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(json::to_json(*listed).value(), (Json{{"last", nullptr}, {"workspaces", Json::array()}}));
}

TEST_F(SavedWorkspaces, TheOlderSingleFolderSettingBecomesTheFirstWorkspace) {
    const fs::path shop = folder("shop");
    fs::create_directory_symlink(shop, base / "shop-link");
    // The older setting names a link on purpose: the entry must end up with the real folder and
    // take its name from there.
    ASSERT_TRUE(settings_file::write_setting_in(data, settings_file::keys::workspace, (base / "shop-link").native()));
    // This first read also writes the file. Ids are random, so getting the same id from the later
    // read shows that the workspace was not built a second time.
    auto doc = read(ctx);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->workspaces.size(), 1u);
    const WorkspaceEntry& entry = doc->workspaces[0];
    EXPECT_TRUE(::tavix::testing::Pattern("workspace-[0-9a-f]{32}").matches(entry.id)) << entry.id;
    EXPECT_EQ(entry.name, "shop");
    EXPECT_EQ(entry.projects, std::vector<fs::path>{shop});
    EXPECT_EQ(doc->last, entry.id);
    EXPECT_EQ(
        on_disk(),
        (Json{{"version", 1},
              {"last", entry.id},
              {"workspaces",
               Json::array({Json{{"id", entry.id}, {"name", "shop"}, {"projects", Json::array({shop.native()})}}})}}));
    // Read once: the next read finds the file.
    EXPECT_EQ(read(ctx)->workspaces[0].id, entry.id);
}

TEST_F(SavedWorkspaces, FileForms) {
    // `version` is the one field a document needs; {"version": 1} reads as no last and no
    // workspaces. A version of 7 and unknown keys are accepted. Fields may also come as arrays by
    // position, so [1, "workspace-1", [["w", "n", ["/a", "/b"]]]] is version, last and one entry
    // with two folders. Repeated keys, a negative version, an entry without projects, cut-off text
    // and invalid UTF-8 are refused.
    struct Case {
        std::string text;
        std::optional<std::string> error; // a part of the error text after "read {file}: "
        // Checked for accepted texts alone; the refused cases leave it at 0.
        std::size_t entries = 0;
    } cases[] = {
        {R"({"version": 1, "last": null, "workspaces": []})", std::nullopt, 0},
        {R"({"version": 1})", std::nullopt, 0},
        {R"({"version": 7, "workspaces": [{"id": "w", "name": "n", "projects": ["/a"], "other": 1}], "x": 2})",
         std::nullopt, 1},
        {R"([1, "workspace-1", [["w", "n", ["/a", "/b"]]]])", std::nullopt, 1},
        {R"({"workspaces": []})", "missing field `version`", 0},
        {R"({"version": 1, "last": "a", "last": "b"})", "duplicate field `last`", 0},
        {R"({"version": 1, "workspaces": [{"id": "w", "name": "n"}]})", "missing field `projects`", 0},
        {R"({"version": -1})", "invalid value", 0},
        {R"({"version": 1)", "EOF while parsing an object", 0},
        {"{\"version\": 1, \"workspaces\": [{\"id\": \"w\", \"name\": \"\xff\", \"projects\": []}]}",
         "stream did not contain valid UTF-8", 0},
    };
    for (const auto& c : cases) {
        write_text(file(), c.text);
        auto doc = read(ctx);
        if (c.error) {
            ASSERT_FALSE(doc) << c.text;
            EXPECT_THAT(doc.error(), StartsWith("read " + file().native() + ": ")) << c.text;
            EXPECT_THAT(doc.error(), HasSubstr(*c.error)) << c.text;
            // A file that cannot be read makes the listing fail as well, so the user is not shown
            // an empty list in its place.
            EXPECT_FALSE(list(ctx));
        } else {
            ASSERT_TRUE(doc) << c.text << ": " << doc.error();
            EXPECT_EQ(doc->workspaces.size(), c.entries) << c.text;
        }
    }
    // Valid JSON that lacks a field: the position is given for errors of shape too, not just for
    // broken syntax.
    write_text(file(), R"({"workspaces": []})");
    EXPECT_THAT(read(ctx).error(), HasSubstr("at line 1 column"));
}

TEST_F(SavedWorkspaces, TheDataDirectorysErrorPassesUnchanged) {
    // A second host whose data directory is itself an error. Each call below has to hand that text
    // on without a "read ..." prefix.
    auto host = std::make_shared<test_support::RecordingHost>(fail("no data folder here"));
    Ctx lost = Ctx::create(host);
    EXPECT_EQ(read(lost).error(), "no data folder here");
    EXPECT_EQ(list(lost).error(), "no data folder here");
    // The change would succeed, so the error can come just from locating the directory.
    EXPECT_EQ(update(lost, [](WorkspacesDoc&) -> Status { return {}; }).error(), "no data folder here");
    EXPECT_EQ(unlisted_stores(lost, "w", {base}).error(), "no data folder here");
}

TEST_F(SavedWorkspaces, WrittenPrettyInKeyOrderWithoutFinalNewline) {
    save("shop", {base / "shop"});
    const std::string text = read_text(file());
    EXPECT_FALSE(text.ends_with('\n'));
    // Keys are written in alphabetical order, which differs from the member order of
    // WorkspacesDoc, where version comes first.
    EXPECT_LT(text.find("\"last\""), text.find("\"version\""));
    EXPECT_LT(text.find("\"version\""), text.find("\"workspaces\""));
    // An absent `last` is written as null rather than left out, with an indent of two spaces.
    EXPECT_THAT(text, HasSubstr("\n  \"last\": null,\n"));
}

TEST_F(SavedWorkspaces, AFailingChangeWritesNothing) {
    save("shop", {base / "shop"});
    const std::string before = read_text(file());
    auto changed = update(ctx, [](WorkspacesDoc& doc) -> Status {
        // Empties the document before failing. The unchanged file shows that a change works on a
        // copy in memory that is dropped on error.
        doc.workspaces.clear();
        return fail("no thanks");
    });
    EXPECT_EQ(changed.error(), "no thanks");
    EXPECT_EQ(read_text(file()), before);
}

TEST_F(SavedWorkspaces, LastMayNameAWorkspaceThatIsGone) {
    const std::string id = save("shop", {base / "shop"});
    ASSERT_TRUE(update(ctx, [](WorkspacesDoc& doc) -> Status {
        doc.last = "workspace-gone";
        return {};
    }));
    // The stale id is passed on as it stands; finding out that it names nothing is left to whoever
    // uses it.
    EXPECT_EQ(list(ctx)->last, "workspace-gone");
    // Fills the slot directly, without locks or events, because just the lookup by id is under
    // test: first an id with no entry, then one that has it.
    ctx->set_open(OpenWorkspace{"workspace-gone", {}, {}, std::nullopt});
    EXPECT_FALSE(open_entry(ctx));
    ctx->set_open(OpenWorkspace{id, {}, {}, std::nullopt});
    ASSERT_TRUE(open_entry(ctx));
    EXPECT_EQ(open_entry(ctx)->name, "shop");
    EXPECT_TRUE(is_open(ctx, id));
    // The comparison is with the id in the slot, which has been replaced by now.
    EXPECT_FALSE(is_open(ctx, "workspace-gone"));
}

TEST_F(SavedWorkspaces, FolderNames) {
    EXPECT_EQ(folder_name("/"), "/");
    EXPECT_EQ(folder_name("/home/u/proj"), "proj");
    // fs::path gives an empty filename for a path ending in a slash, so the function has to look
    // past it.
    EXPECT_EQ(folder_name("/home/u/proj/"), "proj");
    // ".." is no usable name, so the whole path is returned, as for the root.
    EXPECT_EQ(folder_name("/home/u/.."), "/home/u/..");
    // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(folder_name("/home/u/caf\xff"), "caf\xEF\xBF\xBD");
}

TEST_F(SavedWorkspaces, CreateSavesAStoredViewAndOpensNothing) {
    const fs::path shop = folder("shop");
    // Appending "" gives the path a trailing slash, which the saved entry must not keep.
    auto first = create(ctx, base / "p" / "shop" / "");
    auto second = create(ctx, shop);
    // Creating does not look for an existing workspace: the same folder twice gives two entries
    // with ids of their own.
    ASSERT_TRUE(first && second);
    const auto& view = std::get<WorkspaceView>(*first);
    EXPECT_NE(view.id, std::get<WorkspaceView>(*second).id);
    EXPECT_EQ(view.name, "shop");
    Json answer = json::to_json(*first).value();
    // A stored view describes the file and not the open state, so focus is absent, as are the row
    // keys tested below. Absent is meant literally here, not null or false.
    EXPECT_FALSE(answer.contains("focus"));
    ASSERT_EQ(answer["projects"].size(), 1u);
    const Json& row = answer["projects"][0];
    EXPECT_EQ(row["dir"], shop.native());
    EXPECT_EQ(row["name"], "shop");
    EXPECT_EQ(row["missing"], false);
    EXPECT_TRUE(row["projectKey"].is_string());
    for (const char* key : {"untrusted", "opened", "heldBy", "seededFrom", "localDecisions"})
        EXPECT_FALSE(row.contains(key)) << key;
    auto doc = read(ctx).value();
    ASSERT_EQ(doc.workspaces.size(), 2u);
    EXPECT_EQ(doc.workspaces[0].projects, std::vector<fs::path>{shop});
    // Creating is not opening, so the workspace opened last remains unset.
    EXPECT_FALSE(doc.last);
    EXPECT_FALSE(ctx->open_workspace());
}

TEST_F(SavedWorkspaces, AdmittingRefusesFilesAndAsksForTrust) {
    write_text(base / "p" / "notes.txt", "x");
    EXPECT_EQ(create(ctx, base / "p" / "notes.txt").error(),
              (base / "p" / "notes.txt").native() + " is not a directory");
    // The workspace has to exist so that the errors and answers below are about the folder. A path
    // that does not exist gets the same message as a plain file.
    const std::string id = save("shop", {});
    EXPECT_EQ(add_project(ctx, id, base / "nowhere").error(), (base / "nowhere").native() + " is not a directory");

    const fs::path stranger = folder("stranger", false);
    fs::create_directory_symlink(stranger, base / "via");
    const std::string before = read_text(file());
    // Both calls run before the loop body starts. Needing trust is a successful result holding
    // another alternative of the variant, so callers must look at which one they got instead of
    // testing for an error.
    for (auto outcome : {create(ctx, base / "via"), add_project(ctx, id, base / "via")}) {
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(json::to_json(*outcome).value(),
                  (Json{{"dir", stranger.native()}, {"name", "stranger"}, {"trustRequired", true}}));
    }
    // Compared byte for byte: asking for trust must leave no trace in the file.
    EXPECT_EQ(read_text(file()), before);
}

TEST_F(SavedWorkspaces, AddingAListedFolderRewritesTheFileWithoutDoublingIt) {
    const fs::path shop = folder("shop");
    const std::string id = save("shop", {shop});
    // Compact text: a rewrite makes it pretty again.
    write_text(file(), on_disk().dump());
    auto added = add_project(ctx, id, shop.native() + "/");
    ASSERT_TRUE(added) << added.error();
    // The trailing slash does not make it a different folder, so the list still has one member.
    EXPECT_EQ(std::get<WorkspaceView>(*added).projects.size(), 1u);
    EXPECT_EQ(read(ctx)->workspaces[0].projects, std::vector<fs::path>{shop});
    // The write happens even when the change altered nothing, which shows as compact text turned
    // back into the pretty form.
    EXPECT_EQ(read_text(file()), store::pretty_text(on_disk()));
    EXPECT_EQ(add_project(ctx, "workspace-none", shop).error(), "this workspace no longer exists");
}

TEST_F(SavedWorkspaces, AddingToTheOpenWorkspaceOpensTheMember) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const std::string id = save("work", {shop});
    ASSERT_TRUE(open::open(ctx, id, std::nullopt));
    host->clear();
    // Two effects in one call: the folder joins the saved entry, and because this workspace is
    // open here, it also joins the slot and is announced once.
    auto added = add_project(ctx, id, api);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(ctx->open_workspace()->projects, (std::vector<fs::path>{shop, api}));
    EXPECT_EQ(host->events_named("workspace-changed").size(), 1u);
    EXPECT_EQ(std::get<WorkspaceView>(*added).projects.size(), 2u);

    // Another saved workspace is not open: only the file changes.
    const std::string other = save("other", {});
    host->clear();
    ASSERT_TRUE(add_project(ctx, other, folder("docs")));
    EXPECT_EQ(ctx->open_workspace()->projects.size(), 2u);
    // No event of any name, since the open workspace is not touched.
    EXPECT_TRUE(host->events().empty());
}

TEST_F(SavedWorkspaces, RowsShowSeedsAndTheDecisionsThatWouldLeave) {
    const fs::path shop = folder("shop");
    const fs::path shared = folder("shared");
    const fs::path gone = folder("gone");
    // shop is listed here alone, shared is kept by the second workspace too, and gone will lose
    // its folder. The three rows below differ because of this.
    const std::string a = save("a", {shop, shared, gone});
    save("b", {shared});
    fs::path shop_store = store_with(shop, "local", 2);
    store_with(shop, "outbox", 1);
    store_with(shared, "local", 3);
    store_with(gone, "local", 1);
    // Written by hand so that the store names its folder and the clone it was seeded from.
    write_text(shop_store / "worktree.json",
               Json{{"path", shop.native()}, {"seededFrom", {{"path", "/w/first-clone"}, {"score", 0.75}}}}.dump());
    // Removed after its store was made, so the store outlives the folder.
    fs::remove_all(gone);

    // Copies the entry: the document returned by read() is a temporary, and a pointer into it
    // would dangle after this statement.
    const auto entry = *read(ctx)->entry(a);
    Json view = to_json(stored_view(ctx, entry));
    ASSERT_EQ(view["projects"].size(), 3u);
    // Two, not three: the decision in the outbox is not counted with the local ones.
    EXPECT_EQ(view["projects"][0]["localDecisions"], 2);
    // Of the seed's path just the last component is shown.
    EXPECT_EQ(view["projects"][0]["seededFrom"], (Json{{"name", "first-clone"}, {"score", 0.75}}));
    EXPECT_FALSE(view["projects"][1].contains("localDecisions")); // b keeps it
    EXPECT_FALSE(view["projects"][1].contains("seededFrom"));
    EXPECT_EQ(view["projects"][2]["missing"], true);
    EXPECT_EQ(view["projects"][2]["localDecisions"], 1); // its store still names it
    EXPECT_TRUE(unlisted_stores(ctx, a, {shared})->empty());
    // Asks what would be orphaned if the workspace let go of the folder. For shared, one line up,
    // the answer is empty because the other entry lists it.
    EXPECT_EQ(unlisted_stores(ctx, a, {shop}).value(), std::vector<fs::path>{shop_store});
}

TEST_F(SavedWorkspaces, ANonUtf8FolderShowsReplacementCharacters) {
    // The folder is not created, so the row is marked missing but still has its texts. The invalid
    // byte is replaced in both of them, as JSON text has to be UTF-8.
    ProjectRow row = listed_row(ctx, "w", base / "caf\xff");
    EXPECT_EQ(row.dir, base.native() + "/caf\xEF\xBF\xBD");
    EXPECT_EQ(row.name, "caf\xEF\xBF\xBD");
    EXPECT_TRUE(row.missing);
}

TEST_F(SavedWorkspaces, PresentListsOpenedThenHeld) {
    // The pid 7 beside the held folder is dropped; the result has paths alone, opened ones first.
    OpenWorkspace open{"w", {"/a", "/b"}, {{"/c", 7}}, fs::path("/a")};
    EXPECT_EQ(present(open), (std::vector<fs::path>{"/a", "/b", "/c"}));
}

TEST_F(SavedWorkspaces, DeletingUnlistedStoresKeepsWhatAWorkspaceStillLists) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    fs::path shop_store = store_with(shop, "local", 0);
    fs::path api_store = store_with(api, "local", 0);
    // A decision in the outbox has not been shared yet, which is what keeps this store from being
    // deleted.
    fs::path stuck = store_with(folder("stuck"), "outbox", 1);
    WorkspacesDoc doc;
    // This document is never saved. The function goes by the document it is handed, so a caller
    // passes the one it has just written.
    doc.workspaces.push_back(WorkspaceEntry{"w", "w", {api}});
    delete_unlisted_stores(ctx, doc, {shop, api, base / "p" / "stuck"});
    EXPECT_FALSE(fs::exists(shop_store));
    EXPECT_TRUE(fs::exists(api_store));
    EXPECT_TRUE(fs::exists(stuck));
    // One line for the store that stays; the deleted one and the one still listed are not
    // mentioned.
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0], fmt::format("[workspaces] the store of {} stays: {} holds 1 decision not shared yet",
                                        (base / "p" / "stuck").native(), stuck.native()));
}

// ---- the list commands --------------------------------------------------------------------

class ListCommands : public SavedWorkspaces {
protected:
    fs::path cli_log = base / "cli.log";
    // The environment belongs to the whole process, so values from outside or from an earlier test
    // are cleared before the fake program is used. The log path has to be exported for pushes() to
    // have something to count.
    void SetUp() override {
        fs::create_directories(base / "resources");
        fs::create_symlink(tavix::testing::fake_loops_cli(), base / "resources" / "loops");
        host->resources = base / "resources";
        ::setenv("FAKE_LOOPS_LOG", cli_log.c_str(), 1);
        ::unsetenv("FAKE_LOOPS_PUSH");
        ::unsetenv("FAKE_LOOPS_STDOUT");
        ::unsetenv("TAVIX_LOOPS_BIN");
    }
    void TearDown() override {
        ::unsetenv("FAKE_LOOPS_LOG");
        ::unsetenv("FAKE_LOOPS_PUSH");
        ::unsetenv("FAKE_LOOPS_STDOUT");
        // Hiding the base TearDown would leave its log sink installed with a pointer to a
        // destroyed fixture, so it is called explicitly.
        SavedWorkspaces::TearDown();
    }
    // The fake program's log gets a line for each run, so counting newlines counts the runs,
    // however many decisions one run covered.
    int pushes() const {
        std::string text = read_text(cli_log);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
};

TEST_F(ListCommands, ListAnswersEveryStoredViewAndLast) {
    const fs::path shop = folder("shop");
    const std::string a = save("a", {shop});
    save("b", {});
    ASSERT_TRUE(update(ctx, [&](WorkspacesDoc& doc) -> Status {
        doc.last = a;
        return {};
    }));
    Json answer = json::to_json(open::workspaces_list(ctx).value()).value();
    EXPECT_EQ(answer["last"], a);
    ASSERT_EQ(answer["workspaces"].size(), 2u);
    EXPECT_EQ(answer["workspaces"][0]["name"], "a");
    // A workspace without folders answers with an empty array, not null, so the page can loop over
    // it.
    EXPECT_EQ(answer["workspaces"][1]["projects"], Json::array());
}

TEST_F(ListCommands, RenameTrimsAndRefusesAnEmptyName) {
    const std::string id = save("old", {});
    ASSERT_TRUE(open::workspaces_rename(ctx, id, "  New name\t"));
    EXPECT_EQ(read(ctx)->workspaces[0].name, "New name");
    const std::string before = read_text(file());
    // U+3000, the ideographic space, counts as white space too, so trimming leaves nothing and the
    // name is refused.
    EXPECT_EQ(open::workspaces_rename(ctx, id, " \u3000 ").error(), "a workspace needs a name");
    EXPECT_EQ(open::workspaces_rename(ctx, "workspace-none", "x").error(), "this workspace no longer exists");
    EXPECT_EQ(read_text(file()), before);
    // This workspace is not open, so even the successful rename is announced to nobody.
    EXPECT_TRUE(host->events().empty());
}

TEST_F(ListCommands, RenamingTheOpenWorkspaceAnnouncesIt) {
    const std::string id = save("old", {folder("shop")});
    ASSERT_TRUE(open::open(ctx, id, std::nullopt));
    host->clear();
    ASSERT_TRUE(open::workspaces_rename(ctx, id, "new"));
    auto events = host->events_named("workspace-changed");
    ASSERT_EQ(events.size(), 1u);
    // The page and the registry both carry the name, so a rename of the open workspace has to
    // refresh the two of them.
    EXPECT_EQ(events[0].payload["name"], "new");
    EXPECT_EQ(json::parse(events[0].registry).value()["workspace"], "new");
}

// Each save of a name is followed by its own announcement, and they are ordered: after a round
// of renames at once, the last event, the view, the file and the registry entry name the same.
TEST_F(ListCommands, ConcurrentRenamesOfTheOpenWorkspaceEndWithTheNameThatWasSaved) {
    const std::string id = save("old", {folder("shop"), folder("api")});
    ASSERT_TRUE(open::open(ctx, id, std::nullopt));
    // The registry entry of this process, named after its pid. It is read from disk to compare its
    // final state with the copy recorded at the event.
    const fs::path registry = data / "instances" / fmt::format("{}.json", ::getpid());
    struct Rounds {
        int rounds;
        int renames;
    };
    // Counts rounds in which any of the four places disagreed with the file, whichever of the
    // checks below reported it.
    int stale = 0;
    // Few threads over many rounds, then many threads over fewer: 100 x 2 = 200 renames and 20 x 8
    // = 160.
    for (const Rounds r : {Rounds{100, 2}, Rounds{20, 8}}) {
        for (int round = 0; round < r.rounds; ++round) {
            host->clear();
            std::vector<std::thread> renames;
            for (int t = 0; t < r.renames; ++t) {
                // `t` is captured by value because the loop changes it while threads are running.
                // `round` may go by reference, as the threads are joined before it moves on.
                renames.emplace_back(
                    [&, t] { EXPECT_TRUE(open::workspaces_rename(ctx, id, fmt::format("name {}.{}", round, t))); });
            }
            for (auto& t : renames) t.join();
            auto events = host->events_named("workspace-changed");
            // Announcements are not merged: each rename has one, even when a later name has
            // already been saved.
            ASSERT_EQ(events.size(), static_cast<std::size_t>(r.renames));
            // Which thread saves last is open, so the file is the reference and the other places
            // are compared with it.
            const Json saved = read(ctx).value().entry(id)->name;
            const Json last = events.back().payload["name"];
            const Json current = open::current_json(ctx)["name"];
            const Json entry = json::parse(read_text(registry)).value()["workspace"];
            const Json when_emitted = json::parse(events.back().registry).value()["workspace"];
            if (last != saved || current != saved || entry != saved || when_emitted != saved) ++stale;
            EXPECT_EQ(last, saved) << r.renames << " renames, round " << round;
            EXPECT_EQ(current, saved);
            EXPECT_EQ(entry, saved);
            EXPECT_EQ(when_emitted, saved) << "the registry is rewritten before the event";
        }
    }
    EXPECT_EQ(stale, 0);
}

TEST_F(ListCommands, CreateAndAddAnswerViewsOrTrust) {
    Json created = json::to_json(open::workspaces_create(ctx, folder("shop").native()).value()).value();
    EXPECT_EQ(created["name"], "shop");
    Json added =
        json::to_json(open::workspaces_add_project(ctx, created["id"], folder("api").native()).value()).value();
    EXPECT_EQ(added["projects"].size(), 2u);
    // A folder without trust gives a successful answer with trustRequired set, and the command
    // passes it through unchanged.
    Json trust =
        json::to_json(open::workspaces_add_project(ctx, created["id"], folder("x", false).native()).value()).value();
    EXPECT_EQ(trust["trustRequired"], true);
}

TEST_F(ListCommands, RemovingAFolderAnotherWorkspaceKeepsLeavesItsStores) {
    const fs::path shop = folder("shop");
    // A waiting decision would need a push if the folder lost its last listing. No push below
    // shows that the other listing is found first.
    const fs::path store = store_with(shop, "outbox", 1);
    const std::string a = save("a", {shop, folder("api")});
    save("b", {shop});
    // Two trailing slashes still name the saved folder.
    ASSERT_TRUE(open::workspaces_remove_project(ctx, a, shop.native() + "//"));
    EXPECT_EQ(read(ctx)->entry(a)->projects, std::vector<fs::path>{base / "p" / "api"});
    EXPECT_TRUE(fs::exists(store));
    EXPECT_EQ(pushes(), 0);
}

TEST_F(ListCommands, RemovingTheLastListingSharesThenDeletesTheStores) {
    const fs::path shop = folder("shop");
    const fs::path store = store_with(shop, "outbox", 2);
    const std::string a = save("a", {shop});
    ::setenv("FAKE_LOOPS_PUSH", "1", 1);
    // With the fake set to push, the outbox no longer holds the store back. One run covers both
    // decisions, hence a count of 1.
    ASSERT_TRUE(open::workspaces_remove_project(ctx, a, shop.native() + "/"));
    EXPECT_EQ(pushes(), 1);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_TRUE(read(ctx)->entry(a)->projects.empty());
}

TEST_F(ListCommands, DecisionsThatCannotBeSharedStopTheRemoval) {
    const fs::path shop = folder("shop");
    const fs::path store = store_with(shop, "outbox", 2);
    const std::string a = save("a", {shop});
    // The push variable stays unset here, so sharing fails. The removal stops before the entry is
    // changed, and both listing and store remain for another attempt.
    auto removed = open::workspaces_remove_project(ctx, a, shop.native());
    ASSERT_FALSE(removed);
    EXPECT_THAT(removed.error(), StartsWith("2 decisions of " + shop.native() + " are not shared yet: "));
    EXPECT_EQ(read(ctx)->entry(a)->projects, std::vector<fs::path>{shop});
    EXPECT_TRUE(fs::exists(store));
}

TEST_F(ListCommands, AStoreThatCannotGoStaysAndTheCommandSucceeds) {
    const fs::path shop = folder("shop");
    const fs::path store = store_with(shop, "outbox", 1);
    const std::string a = save("a", {shop});
    // The push claims success but shares nothing.
    ::setenv("FAKE_LOOPS_STDOUT", R"({"pending": 0})", 1);
    // The pushed answer reports nothing pending, so the removal goes ahead. The deletion looks at
    // the store itself, finds the decision still there and keeps it, which is logged instead of
    // failing the command.
    ASSERT_TRUE(open::workspaces_remove_project(ctx, a, shop.native()));
    EXPECT_TRUE(fs::exists(store));
    EXPECT_THAT(log_lines, ::testing::Contains(fmt::format("[workspaces] the store of {} stays: {} holds 1 decision "
                                                           "not shared yet",
                                                           shop.native(), store.native())));
}

TEST_F(ListCommands, RemovingFromAnUnknownWorkspaceSharesFirstThenFails) {
    const fs::path shop = folder("shop");
    const fs::path store = store_with(shop, "outbox", 1);
    ::setenv("FAKE_LOOPS_PUSH", "1", 1);
    // The id is looked up when the entry is changed, after sharing. The push has therefore already
    // run when the error comes back, while deletion, the last step, is not reached.
    EXPECT_EQ(open::workspaces_remove_project(ctx, "workspace-none", shop.native()).error(),
              "this workspace no longer exists");
    EXPECT_EQ(pushes(), 1);
    EXPECT_TRUE(fs::exists(store));
}

TEST_F(ListCommands, RemovingAnOpenMemberClosesIt) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const std::string a = save("a", {shop, api});
    ASSERT_TRUE(open::open(ctx, a, std::nullopt));
    // The removed folder had the focus, so it moves to the remaining member, just as when a member
    // is closed directly.
    ASSERT_TRUE(open::workspaces_remove_project(ctx, a, shop.native()));
    EXPECT_EQ(ctx->open_workspace()->projects, std::vector<fs::path>{api});
    EXPECT_EQ(ctx->open_workspace()->focus, api);
    // Its store went with it: nothing of it is left locked.
    EXPECT_TRUE(store::stores_naming(data, shop).empty());
}

TEST_F(ListCommands, DeleteRefusesTheOpenWorkspaceBeforeReadingAnything) {
    const std::string a = save("a", {});
    ASSERT_TRUE(open::open(ctx, a, std::nullopt));
    // Damaged after the opening. Getting the advice to switch instead of a parse error shows that
    // the open check comes before the file is read.
    write_text(file(), "not json");
    EXPECT_EQ(open::workspaces_delete(ctx, a).error(), "switch to another workspace first");
}

TEST_F(ListCommands, DeleteClearsLastOnlyForItselfAndDeletesTheStoresOnlyItKept) {
    const fs::path shop = folder("shop");
    const fs::path shared = folder("shared");
    const fs::path shop_store = store_with(shop, "local", 1);
    const fs::path shared_store = store_with(shared, "local", 1);
    const std::string a = save("a", {shop, shared});
    const std::string b = save("b", {shared});
    const std::string c = save("c", {});
    ASSERT_TRUE(update(ctx, [&](WorkspacesDoc& doc) -> Status {
        doc.last = a;
        return {};
    }));
    // Deleting a workspace that `last` does not name leaves `last` alone; deleting the one it
    // names clears it.
    ASSERT_TRUE(open::workspaces_delete(ctx, c));
    EXPECT_EQ(read(ctx)->last, a);
    ASSERT_TRUE(open::workspaces_delete(ctx, a));
    auto doc = read(ctx).value();
    EXPECT_FALSE(doc.last);
    ASSERT_EQ(doc.workspaces.size(), 1u);
    EXPECT_EQ(doc.workspaces[0].id, b);
    // A local decision does not hold a store back the way one in the outbox does, so this store
    // goes with its last listing. The shared one is still listed by b and stays.
    EXPECT_FALSE(fs::exists(shop_store));
    EXPECT_TRUE(fs::exists(shared_store));
    // The id is already gone, so the second attempt fails and must not touch the store that b
    // keeps.
    EXPECT_EQ(open::workspaces_delete(ctx, a).error(), "this workspace no longer exists");
    EXPECT_TRUE(fs::exists(shared_store));
}

} // namespace
} // namespace tavix::studio::workspaces::open
