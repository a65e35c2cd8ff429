/*
 * Exercises the store functions on real folders below a temporary directory, so renames, locks and
 * modification times are the real ones. A test lays out stores through the fixture, calls one
 * function and then checks both its result and what is left on disk. Ownership is played through
 * with process ids: a running child stands for a live holder, an ended process for a dead one, and
 * the test process itself for the third case.
 */
#include "studio/core/store/worktree_stores.hpp"

#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/tests/process_helpers.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>
#include <set>

namespace tavix::studio::store::worktree_stores_test {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::tavix::testing::read_text;
using ::tavix::testing::TempDir;
using ::tavix::testing::write_text;
using test_support::dead_pid;
using test_support::LiveChild;

// A set, because directory listing has no fixed order. A folder that cannot be listed gives an
// empty set, since an error ends the loop.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.insert(it->path().filename().native());
    return out;
}

// Sets access and modification time to now minus `seconds_ago`; a negative value puts them in the
// future. A failed ASSERT here returns from this helper only, and the calling test runs on, marked
// as failed.
void make_old(const fs::path& p, int seconds_ago) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds_ago;
    times[1] = times[0];
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

// Each test gets its own instance and so its own temporary folder. The members are initialised in
// the order declared, each path from the one before it. `base` is canonical so that expected paths
// compare equal to those the store functions build from canonical ones.
class Stores : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path base = store::canonical(tmp.path());
    fs::path data = base / "data";
    fs::path worktrees = data / "projects" / "team_shop" / "worktrees";

    // A store with its record naming `checkout`, and a loops.db when `used`.
    fs::path make_store(const std::string& wkey, const fs::path& checkout, bool used = true, const fs::path& in = {}) {
        fs::path store = (in.empty() ? worktrees : in) / wkey;
        write_text(store / "worktree.json", Json{{"path", checkout.native()}}.dump());
        if (used) write_text(store / "loops.db", "db");
        return store;
    }
    // The target is the outbox unless `local` is set. Only outbox entries hold back a deletion.
    void add_decisions(const fs::path& store, std::initializer_list<std::string> names, bool local = false) {
        for (const auto& name : names) write_text(store / "decisions" / (local ? "local" : "outbox") / name, "{}");
    }
};

// A record may be an object or an array. Unknown members pass, while a seed without its score, an
// array with too many items, a repeated key and text after the value are refused.
TEST_F(Stores, ReadDocForms) {
    struct Case {
        std::optional<std::string> text;
        bool reads;
    } cases[] = {
        {R"({"path": "/w/shop"})", true},
        {R"(["/w/shop"])", true},
        {R"({"path": "/w/shop", "seededFrom": null, "other": 1})", true},
        {R"({"path": "/w/shop", "seededFrom": {"path": "/w/a", "score": 0.5}})", true},
        {R"({"path": "/w/shop", "seededFrom": ["/w/a", 1]})", true},
        {R"(["/w/shop", ["/w/a", 0.25]])", true},
        {R"(["/w/shop", null])", true},
        {R"({"seededFrom": null})", false},
        {R"({"path": 3})", false},
        {R"({"path": "/w/shop", "seededFrom": {"path": "/w/a"}})", false},
        {R"({"path": "/w/shop", "seededFrom": ["/w/a"]})", false},
        {R"(["/w/shop", null, 1])", false},
        {R"([])", false},
        {R"("/w/shop")", false},
        {R"({"path": "/w/shop"} x)", false},
        {R"({"path": "/w/shop", "path": "/w/x"})", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Starts each case with an empty folder; otherwise the last case, which writes nothing,
        // would read the record of the case before it.
        fs::remove_all(base / "s");
        fs::create_directories(base / "s");
        if (c.text) write_text(base / "s" / "worktree.json", *c.text);
        auto doc = read_doc(base / "s");
        EXPECT_EQ(doc.has_value(), c.reads) << c.text.value_or("(missing)");
        if (doc) {
            EXPECT_EQ(doc->path, fs::path("/w/shop"));
        }
    }
    // In the array form position decides: the path first, then the seed, itself an array of path
    // and score. 0.25 has an exact binary form, so comparing with EXPECT_EQ holds.
    write_text(base / "s" / "worktree.json", R"(["/w/shop", ["/w/a", 0.25]])");
    auto doc = read_doc(base / "s");
    ASSERT_TRUE(doc && doc->seeded_from);
    EXPECT_EQ(doc->seeded_from->path, fs::path("/w/a"));
    EXPECT_EQ(doc->seeded_from->score, 0.25);
}

// The full text of the record is compared, so this also pins its layout: two spaces of indent, the
// path before the seed and no final line break.
TEST_F(Stores, RecordSeedKeepsTheFirstAndCopiesTheDocument) {
    auto target = make_store("aaaaaaaa", base / "shop-2");
    auto first = make_store("bbbbbbbb", base / "shop");
    auto second = make_store("cccccccc", base / "shop-3");
    write_text(first / "studio.json", "{\n  \"version\": 1\n}");

    ASSERT_TRUE(record_seed(target, first, 0.75));
    EXPECT_EQ(read_text(target / "studio.json"), "{\n  \"version\": 1\n}");
    EXPECT_EQ(read_text(target / "worktree.json"), "{\n  \"path\": \"" + (base / "shop-2").native() +
                                                       "\",\n  \"seededFrom\": {\n    \"path\": \"" +
                                                       (base / "shop").native() + "\",\n    \"score\": 0.75\n  }\n}");
    // Succeeds without changing anything: a seed is already recorded, so `second` and its score
    // 0.1 are dropped.
    ASSERT_TRUE(record_seed(target, second, 0.1));
    auto doc = read_doc(target);
    ASSERT_TRUE(doc && doc->seeded_from);
    EXPECT_EQ(doc->seeded_from->path, base / "shop");
    EXPECT_EQ(doc->seeded_from->score, 0.75);
}

// An existing document does not stop the seed from being recorded; only the copy is left out.
TEST_F(Stores, RecordSeedNeverReplacesADocument) {
    auto target = make_store("aaaaaaaa", base / "shop-2");
    auto seed = make_store("bbbbbbbb", base / "shop");
    write_text(target / "studio.json", "mine");
    write_text(seed / "studio.json", "theirs");
    ASSERT_TRUE(record_seed(target, seed, 1));
    EXPECT_EQ(read_text(target / "studio.json"), "mine");
    EXPECT_TRUE(read_doc(target)->seeded_from);
    // The exact set of names also shows that the temporary file used for the copy is gone.
    EXPECT_EQ(names_in(target), (std::set<std::string>{"loops.db", "studio.json", "worktree.json"}));
}

TEST_F(Stores, RecordSeedFailures) {
    auto target = make_store("aaaaaaaa", base / "shop-2");
    fs::create_directories(base / "noseed");
    std::string before = read_text(target / "worktree.json");

    // The two calls swap the roles of the same folders, so the folder without a record is once the
    // seed and once the target. The message names that folder both times.
    auto no_seed = record_seed(target, base / "noseed", 0.5);
    ASSERT_FALSE(no_seed);
    EXPECT_EQ(no_seed.error(), "no worktree.json in " + (base / "noseed").native());
    auto no_target = record_seed(base / "noseed", target, 0.5);
    ASSERT_FALSE(no_target);
    EXPECT_EQ(no_target.error(), "no worktree.json in " + (base / "noseed").native());

    // A score JSON cannot hold would leave a record nobody can read.
    auto seed = make_store("bbbbbbbb", base / "shop");
    EXPECT_FALSE(record_seed(target, seed, std::nan("")));
    EXPECT_FALSE(record_seed(target, seed, INFINITY));
    // The same text as at the start: neither the missing seed nor the refused scores touched the
    // record.
    EXPECT_EQ(read_text(target / "worktree.json"), before);
}

// Stores are made out of key order, so the result shows the sorting. The other entries each miss
// one condition for being listed.
TEST_F(Stores, SiblingsAreUsedStoresSortedByKey) {
    auto self = make_store("db35f8b8", base / "shop");
    make_store("a1b2c3d4", base / "shop-a");
    make_store("0f0f0f0f", base / "shop-0");
    make_store("11111111", base / "unused", false);
    // Has both a record and a database, so only its name keeps it out.
    make_store(".deleting-22222222-1", base / "gone");
    write_text(worktrees / "33333333" / "loops.db", "db"); // no record
    write_text(worktrees / "44444444" / "worktree.json", "{\"path\": \"/x\"}");
    fs::create_directories(worktrees / "44444444" / "loops.db"); // not a file

    auto list = siblings(self);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].out, worktrees / "0f0f0f0f");
    EXPECT_EQ(list[1].out, worktrees / "a1b2c3d4");
    EXPECT_EQ(to_json(list[0]).value(), (Json{{"out", (worktrees / "0f0f0f0f").native()}}));
    // The store itself is left out also when named with a trailing separator.
    EXPECT_EQ(siblings(fs::path(self.native() + "/")).size(), 2u);
    // The parent folder does not exist, which gives an empty list and no error.
    EXPECT_TRUE(siblings(base / "nowhere" / "x").empty());
}

TEST_F(Stores, StoreRootsSkipOnlyFoldersBeingDeleted) {
    // The data folder itself has not been created at this point; both scans treat that as having
    // no stores.
    EXPECT_TRUE(store_roots(data).empty());
    EXPECT_TRUE(stores_naming(data, base / "shop").empty());
    fs::create_directories(worktrees / "a");
    fs::create_directories(worktrees / ".deleting-b-1");
    write_text(worktrees / "c", "a file is yielded too");
    // A plain file where a project folder is expected: listing "worktrees" below it fails, and the
    // scan moves on to the next project.
    write_text(data / "projects" / "loose-file", "");
    fs::create_directories(data / "projects" / "no-worktrees");
    auto roots = store_roots(data);
    std::set<fs::path> got(roots.begin(), roots.end());
    EXPECT_EQ(got, (std::set<fs::path>{worktrees / "a", worktrees / "c"}));

    // Produced on demand: stopping early is fine.
    StoreRoots lazy(data);
    EXPECT_TRUE(lazy.next());
}

// The folder "gone" is never created. The second record spells it with a doubled and a trailing
// slash and lies in another project, so the match has to ignore such spelling and cover all
// projects.
TEST_F(Stores, StoresNamingFindsVanishedFolders) {
    auto a = make_store("aaaaaaaa", base / "gone");
    make_store("bbbbbbbb", base / "other");
    auto c =
        make_store("cccccccc", fs::path(base.native() + "//gone/"), true, data / "projects" / "other" / "worktrees");
    auto found = stores_naming(data, base / "gone");
    std::set<fs::path> got(found.begin(), found.end());
    EXPECT_EQ(got, (std::set<fs::path>{a, c}));
}

// In the outbox "x.json", ".json" and the folder "folder.json" count, which makes 3. "y.JSON" does
// not, as the case of the ending matters, nor does "note.txt".
TEST_F(Stores, PendingCountsJsonNames) {
    auto store = make_store("aaaaaaaa", base / "shop");
    EXPECT_EQ(pending(store, Decisions::Outbox), 0u);
    add_decisions(store, {"x.json", "y.JSON", ".json", "note.txt"});
    fs::create_directories(store / "decisions" / "outbox" / "folder.json");
    add_decisions(store, {"a.json", "b.json", "c.txt"}, true);
    EXPECT_EQ(pending(store, Decisions::Outbox), 3u);
    EXPECT_EQ(pending(store, Decisions::Local), 2u);
}

// Neither an outbox file without the ".json" ending nor a local decision holds the deletion back.
TEST_F(Stores, DeleteRemovesAStoreNobodyUses) {
    auto store = make_store("db35f8b8", base / "shop");
    auto other = make_store("0f0f0f0f", base / "shop-0");
    add_decisions(store, {"note.txt"}, false);
    add_decisions(store, {"local.json"}, true);
    ASSERT_TRUE(delete_store(store));
    EXPECT_FALSE(fs::exists(store));
    // No ".deleting-" folder remains beside the other store, so the renamed folder was removed
    // too.
    EXPECT_EQ(names_in(worktrees), (std::set<std::string>{"0f0f0f0f"}));
    EXPECT_TRUE(fs::exists(other / "worktree.json"));
    // Nothing there: nothing to do.
    EXPECT_TRUE(delete_store(store));
}

TEST_F(Stores, DeleteKeepsUnsharedDecisions) {
    struct Case {
        std::vector<std::string> outbox;
        std::string message;
    } cases[] = {
        {{"a.json"}, "1 decision not shared yet"},
        {{"a.json", "b.json"}, "2 decisions not shared yet"},
    };
    for (const auto& c : cases) {
        auto store = make_store("db35f8b8", base / "shop");
        for (const auto& name : c.outbox) add_decisions(store, {name});
        auto result = delete_store(store);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), store.native() + " holds " + c.message);
        EXPECT_TRUE(fs::exists(store / "worktree.json"));
        EXPECT_FALSE(fs::exists(store / "lock")); // the lock taken to count is given back
        // The refused store is still there; removing it by hand gives the next case an empty
        // outbox.
        fs::remove_all(store);
    }
}

// A store in use is not an error: the call reports success, and only the files show that nothing
// was done.
TEST_F(Stores, DeleteLeavesAStoreInUse) {
    auto mine = make_store("aaaaaaaa", base / "shop");
    // No value means that this process got the lock; a value would be the id of another holder.
    ASSERT_EQ(take_lock(mine).value(), std::nullopt);
    EXPECT_TRUE(delete_store(mine));
    EXPECT_TRUE(fs::exists(mine / "worktree.json"));

    LiveChild other;
    auto theirs = make_store("bbbbbbbb", base / "shop-2");
    write_text(theirs / "lock", std::to_string(other.pid()));
    EXPECT_TRUE(delete_store(theirs));
    EXPECT_TRUE(fs::exists(theirs / "worktree.json"));
    // The other process keeps its lock file unchanged.
    EXPECT_EQ(read_text(theirs / "lock"), std::to_string(other.pid()));

    // A dead holder does not protect it.
    auto stale = make_store("cccccccc", base / "shop-3");
    write_text(stale / "lock", std::to_string(dead_pid()));
    EXPECT_TRUE(delete_store(stale));
    EXPECT_FALSE(fs::exists(stale));
}

// Only the leftover whose name ends in the id of a running process stays. A dead id, no id, a word
// in its place and 0 all leave the folder open to removal.
TEST_F(Stores, InterruptedDeletionsAreFinished) {
    // Has to stay alive to the end of the test, because its id is what protects `busy` in both
    // sweeps.
    LiveChild deleter;
    const std::string gone = ".deleting-db35f8b8-" + std::to_string(dead_pid());
    const std::string busy = ".deleting-a1b2c3d4-" + std::to_string(deleter.pid());
    write_text(worktrees / gone / "loops.db", "db");
    write_text(worktrees / busy / "loops.db", "db");
    write_text(worktrees / ".deleting-nopid" / "x", "");
    write_text(worktrees / ".deleting-x-notanumber" / "x", "");
    write_text(worktrees / ".deleting-x-0" / "x", "");
    make_store("0f0f0f0f", base / "shop");
    sweep_deleting(worktrees);
    EXPECT_EQ(names_in(worktrees), (std::set<std::string>{busy, "0f0f0f0f"}));

    // A deletion in the same folder also sweeps.
    write_text(worktrees / gone / "loops.db", "db");
    ASSERT_TRUE(delete_store(worktrees / "0f0f0f0f"));
    EXPECT_EQ(names_in(worktrees), (std::set<std::string>{busy}));
    // A folder that does not exist is passed over quietly.
    sweep_deleting(base / "nowhere");
}

// Ages are set to 3600 seconds against the limit of 360. Only 00000001 and 00000006 meet all the
// conditions; each of the others fails exactly one.
TEST_F(Stores, SweepScratchDeletesOnlyOldVanishedScratchStores) {
    const fs::path root = scratch_root(data);
    fs::create_directories(data);
    EXPECT_EQ(root, store::canonical(data) / "state-at");
    fs::create_directories(root / "present");

    auto old_gone = make_store("00000001", root / "old-gone");
    make_old(old_gone / "loops.db", 3600);
    auto present = make_store("00000002", root / "present");
    make_old(present / "loops.db", 3600);
    // Its database was written just now, so its age is far below the limit.
    auto young = make_store("00000003", root / "young-gone");
    auto unshared = make_store("00000004", root / "unshared-gone");
    make_old(unshared / "loops.db", 3600);
    add_decisions(unshared, {"d.json"});
    // The checkout has vanished, but it was not below the scratch root.
    auto outside = make_store("00000005", base / "elsewhere-gone");
    make_old(outside / "loops.db", 3600);
    auto no_db = make_store("00000006", root / "no-db-gone", false);
    // Without a database the age comes from the store folder. It is set after make_store, since
    // creating a file in the folder renews the folder's time.
    make_old(no_db, 3600);
    auto future = make_store("00000007", root / "future-gone");
    // One hour ahead of the clock counts as age 0, so the store is kept as young.
    make_old(future / "loops.db", -3600);

    ASSERT_TRUE(sweep_scratch(data, kScratchMinAge));
    EXPECT_EQ(names_in(worktrees), (std::set<std::string>{"00000002", "00000003", "00000004", "00000005", "00000007"}));
}

} // namespace
} // namespace tavix::studio::store::worktree_stores_test
