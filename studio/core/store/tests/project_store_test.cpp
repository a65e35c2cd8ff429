/*
 * Runs the project store's functions against real folders, real git checkouts and real processes
 * in a temporary directory. Most layout tests first write an older project folder by hand, with
 * its state, lock, reports and sometimes a claim file named "adopting", then call layout and check
 * which entries moved, stayed or blocked the call. The lock tests go from take_lock and holder
 * down to the link_new and rename_away steps on single files. Process ids decide many outcomes: a
 * dead pid makes a lock or claim stale, while a live pid other than the caller's makes it binding.
 * The racing tests repeat the layout and lock cases with several processes at once.
 */
#include "studio/core/store/project_store.hpp"

#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/tests/process_helpers.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

namespace tavix::studio::store {
namespace {

namespace fs = std::filesystem;
using ::tavix::testing::read_text;
using ::tavix::testing::TempDir;
using ::tavix::testing::write_text;
using test_support::dead_pid;
using test_support::LiveChild;
using test_support::race;

// Gives this process's pid as plain decimal text, the exact content take_lock is expected to leave
// in a lock file it has won.
std::string self() {
    return std::to_string(proc::self_pid());
}

// Returns the bare entry names, without descending into subfolders. A directory that can't be
// opened gives an empty set instead of an exception, so a comparison with a non-empty set also
// proves that the folder exists.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.insert(it->path().filename().native());
    return out;
}

// Gives each test its own temporary tree. The three fields are initialised in declaration order
// and each is built from the one before, so they can't be reordered.
class Store : public ::testing::Test {
protected:
    TempDir tmp;
    // Resolved first, because the tests compare whole paths and the text of worktree.json. A
    // temporary folder reached through a symbolic link would otherwise differ from the resolved
    // path.
    fs::path base = store::canonical(tmp.path());
    // Only named here, not created; LocateCreatesNothing depends on the folder being absent at the
    // start.
    fs::path data = base / "data";

    // A checkout whose project key and legacy key are both team_shop.
    fs::path origin_checkout(const std::string& name = "shop") {
        // The checks below are EXPECT and not ASSERT, since gtest's ASSERT macros return without a
        // value and can't be used in a function that returns a path.
        fs::path dir = base / name;
        fs::create_directories(dir);
        EXPECT_TRUE(store::git(dir, {"init", "-q"}));
        EXPECT_TRUE(store::git(dir, {"remote", "add", "origin", "https://example.com/team/shop.git"}));
        return dir;
    }
};

// A plain folder without a git remote is laid out under a project named after the folder plus its
// key. The key therefore occurs twice in the path, as projects/shop-KEY/worktrees/KEY.
TEST_F(Store, FreshLayoutCreatesTheStoreWithItsRecord) {
    fs::path shop = base / "shop";
    fs::create_directories(shop);
    auto store = layout(data, shop);
    ASSERT_TRUE(store) << store.error();
    const std::string wkey = store::workspace_key(shop);
    EXPECT_EQ(store->worktree_key, wkey);
    EXPECT_EQ(store->dir, data / "projects" / ("shop-" + wkey) / "worktrees" / wkey);
    EXPECT_EQ(read_text(store->dir / "worktree.json"), "{\n  \"path\": \"" + shop.native() + "\"\n}");
    EXPECT_EQ(names_in(store->dir), (std::set<std::string>{"worktree.json"}));

    // The inode shows whether the second layout replaced the record. Writing a new file and
    // renaming it over the old one would give a different number even with identical content.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat((store->dir / "worktree.json").c_str(), &before), 0);
    auto again = layout(data, shop);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dir, store->dir);
    ASSERT_EQ(::stat((store->dir / "worktree.json").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(names_in(store->dir), (std::set<std::string>{"worktree.json"}));
}

// DataDir carries either a path or the reason there is none, and store_for must hand that reason
// back word for word.
TEST_F(Store, StoreForPassesTheHostsErrorOn) {
    auto none = store::store_for(DataDir(fail("no data folder on this host")), base);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no data folder on this host");
    EXPECT_TRUE(store::store_for(DataDir(data), base));
}

// The store of the older per-folder layout, as a checkout left it.
void write_old_store(const fs::path& old_store, const std::string& wkey, const std::string& lock_pid) {
    // Entries of three kinds: the state and lock belong to the moving checkout, the reports are
    // split by checkout key, and the cache files are not expected to follow. The key 0f0f0f0f
    // stands for some other checkout.
    write_text(old_store / "studio.json", "{\"version\": 1}");
    write_text(old_store / "lock", lock_pid);
    write_text(old_store / "reports" / wkey / "report.md", "mine");
    write_text(old_store / "reports" / "0f0f0f0f" / "report.md", "another checkout's");
    write_text(old_store / "cache.db", "cache");
    write_text(old_store / "cache.db-wal", "wal");
}

// Checks both ends of a completed move. State, lock and this checkout's own reports must be in the
// new store, while the cache files and the other checkout's reports must still be in the old one.
// The lock is compared with the old pid, so call this before take_lock rewrites it.
void expect_moved(const fs::path& old_store, const fs::path& store, const std::string& wkey,
                  const std::string& lock_pid) {
    EXPECT_EQ(read_text(store / "studio.json"), "{\"version\": 1}");
    EXPECT_EQ(read_text(store / "lock"), lock_pid);
    EXPECT_EQ(read_text(store / "reports" / wkey / "report.md"), "mine");
    EXPECT_TRUE(fs::exists(store / "worktree.json"));
    EXPECT_EQ(read_text(old_store / "cache.db"), "cache");
    EXPECT_EQ(read_text(old_store / "cache.db-wal"), "wal");
    EXPECT_EQ(read_text(old_store / "reports" / "0f0f0f0f" / "report.md"), "another checkout's");
    // The prefix covers the claim file "adopting" as well as the staging folder "adopting-KEY", so
    // neither may outlive a finished move.
    for (const auto& name : names_in(old_store)) EXPECT_FALSE(name.starts_with("adopting")) << name;
    EXPECT_FALSE(fs::exists(old_store / "studio.json"));
    EXPECT_FALSE(fs::exists(old_store / "lock"));
}

// With an origin remote, the old key and the project key are both team_shop, so the new store lies
// inside the old one at team_shop/worktrees/KEY. The move therefore has to pick entries and can't
// rename the whole folder.
TEST_F(Store, OlderLayoutMovesIntoTheWorktreeStore) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    const std::string dead = std::to_string(dead_pid());
    write_old_store(old_store, wkey, dead);

    auto store = layout(data, shop);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->dir, old_store / "worktrees" / wkey);
    expect_moved(old_store, store->dir, wkey, dead);
    // The dead holder's lock came along and is taken over as usual.
    EXPECT_EQ(take_lock(store->dir).value(), std::nullopt);
    EXPECT_EQ(read_text(store->dir / "lock"), self());
}

TEST_F(Store, OlderStoreInUseByALiveInstanceIsLeftAlone) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    // Must be a running process other than this one for as long as layout runs, hence a named
    // local and not a temporary.
    LiveChild other;
    write_old_store(old_store, wkey, std::to_string(other.pid()));

    auto store = layout(data, shop);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "another Studio instance (pid " + std::to_string(other.pid()) +
                                 ") is using this project; close it and open again");
    EXPECT_TRUE(fs::exists(old_store / "studio.json"));
    EXPECT_TRUE(fs::exists(old_store / "reports" / wkey / "report.md"));
    // The refusal has to come before anything is created: even the empty worktrees folder would be
    // a trace of a move that did not start.
    EXPECT_FALSE(fs::exists(old_store / "worktrees"));
}

TEST_F(Store, DeadClaimIsTakenOverAndTheMoveCompleted) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    const std::string dead = std::to_string(dead_pid());
    write_old_store(old_store, wkey, dead);
    // A claim is the checkout key, a space and the mover's pid. This one has the right key and a
    // dead pid, so layout may remove it and do the move itself.
    write_text(old_store / "adopting", wkey + " " + dead);

    auto store = layout(data, shop);
    ASSERT_TRUE(store) << store.error();
    expect_moved(old_store, store->dir, wkey, dead);
}

// The lock in the old store names a dead process, so the live claim alone can cause the refusal.
// That is also why the message differs from the one for a live lock holder.
TEST_F(Store, LiveClaimOfTheSameCheckoutMakesLayoutWait) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    LiveChild mover;
    write_old_store(old_store, wkey, std::to_string(dead_pid()));
    write_text(old_store / "adopting", wkey + " " + std::to_string(mover.pid()));

    auto store = layout(data, shop);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "another Studio instance is moving this project's store; try again in a moment");
    EXPECT_TRUE(fs::exists(old_store / "studio.json"));
    // The waiting process must leave the claim untouched, because it still belongs to the running
    // mover.
    EXPECT_EQ(read_text(old_store / "adopting"), wkey + " " + std::to_string(mover.pid()));
}

// A claim blocks only the checkout whose key it holds. Here the mover is alive but its key is
// 0f0f0f0f, so layout succeeds, and the foreign claim must survive unchanged.
TEST_F(Store, ClaimOfAnotherCheckoutDoesNotHinder) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    LiveChild mover;
    write_text(old_store / "adopting", "0f0f0f0f " + std::to_string(mover.pid()));
    write_text(old_store / "reports" / wkey / "report.md", "mine");

    auto store = layout(data, shop);
    ASSERT_TRUE(store) << store.error();
    // Not the mover: only this checkout's reports follow.
    EXPECT_EQ(read_text(store->dir / "reports" / wkey / "report.md"), "mine");
    EXPECT_EQ(read_text(old_store / "adopting"), "0f0f0f0f " + std::to_string(mover.pid()));
}

// A damaged claim names no place outside the store when it is moved aside.
TEST_F(Store, DamagedClaimTextStaysInsideTheStore) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    write_old_store(old_store, wkey, std::to_string(dead_pid()));
    // The key matches, but a path and 300 filler characters stand where the pid belongs. Used as
    // part of a file name, the slashes would lead to other folders and the length would exceed the
    // 255 bytes common file systems allow for a name.
    write_text(old_store / "adopting", wkey + " /../../../escape" + std::string(300, 'x'));

    auto store = layout(data, shop);
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(fs::exists(store->dir / "studio.json"));
    for (const auto& name : names_in(old_store)) EXPECT_FALSE(name.starts_with("adopting")) << name;
    EXPECT_EQ(names_in(base), (std::set<std::string>{"data", "shop"}));
}

// An interrupted move leaves its entries in two places: those already staged in "adopting-KEY" and
// those still at the top of the old store. Layout must gather both, although no claim file is left
// to announce the unfinished work.
TEST_F(Store, StagedMoveIsFinished) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    // A mover died after staging one entry and after its claim was gone.
    write_text(old_store / ("adopting-" + wkey) / "studio.json", "{\"version\": 1}");
    write_text(old_store / "unfinished-setups.json", "{}");

    auto store = layout(data, shop);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(read_text(store->dir / "studio.json"), "{\"version\": 1}");
    EXPECT_EQ(read_text(store->dir / "unfinished-setups.json"), "{}");
    // Only the worktrees folder remains, so the staging folder has been removed after being
    // emptied.
    EXPECT_EQ(names_in(old_store), (std::set<std::string>{"worktrees"}));
}

TEST_F(Store, MovedStateOnlyLosesItsClaim) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    write_text(old_store / "worktrees" / wkey / "studio.json", "{}");
    write_text(old_store / "adopting", wkey + " " + std::to_string(dead_pid()));
    write_text(old_store / "notes.txt", "left behind after the move");

    auto store = layout(data, shop);
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE(fs::exists(old_store / "adopting"));
    EXPECT_FALSE(fs::exists(store->dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(old_store / "notes.txt"));
}

TEST_F(Store, DoneStateStillBringsItsReports) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    // The first call completes the layout, so the report written next arrives in the old place
    // after the state is settled. Reports are thus picked up on every layout, not just during the
    // first move.
    ASSERT_TRUE(layout(data, shop));
    write_text(old_store / "reports" / wkey / "late.md", "late");

    auto store = layout(data, shop);
    ASSERT_TRUE(store);
    EXPECT_EQ(read_text(store->dir / "reports" / wkey / "late.md"), "late");
    // The late report was the only thing in there, and the emptied reports folder goes away with
    // it.
    EXPECT_FALSE(fs::exists(old_store / "reports"));
}

// For a subfolder the old store and the new project folder have different names, unlike in the
// team_shop tests. The old folder can therefore disappear completely; if the names were equal, it
// would still hold the worktrees folder.
TEST_F(Store, SubfolderMovesItsOwnOlderStore) {
    fs::path shop = base / "shop";
    fs::create_directories(shop / "api");
    ASSERT_TRUE(store::git(shop, {"init", "-q"}));
    const fs::path api = shop / "api";
    const std::string wkey = store::workspace_key(api);
    const fs::path old_store = data / "projects" / store::legacy_key(api);
    write_text(old_store / "studio.json", "{}");

    auto store = layout(data, api);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->dir, data / "projects" / store::project_key(api) / "worktrees" / wkey);
    EXPECT_EQ(read_text(store->dir / "studio.json"), "{}");
    EXPECT_FALSE(fs::exists(old_store)); // emptied and removed
}

TEST_F(Store, ManyProcessesLayingOutOneOlderStoreMoveItOnce) {
    fs::path shop = origin_checkout();
    const std::string wkey = store::workspace_key(shop);
    const fs::path old_store = data / "projects" / "team_shop";
    const std::string dead = std::to_string(dead_pid());
    write_old_store(old_store, wkey, dead);

    // Each racer reports "ok" or the error text. Losing to a running mover is a legitimate result,
    // so the loop below accepts exactly that one message and no other error.
    auto results = race(6, [&] {
        auto store = layout(data, shop);
        return store ? std::string("ok") : store.error();
    });
    ASSERT_EQ(results.size(), 6u);
    int ok = 0;
    for (const auto& r : results) {
        if (r.report == "ok")
            ++ok;
        else
            EXPECT_EQ(r.report, "another Studio instance is moving this project's store; try again in a moment");
    }
    // Timing decides how many succeed: a process that arrives after the move simply finds the
    // finished store. Only a lower bound can be checked.
    EXPECT_GE(ok, 1);
    // One more call after the race must succeed whatever the order was, and the checks that follow
    // prove that no entry was lost or left half moved.
    ASSERT_TRUE(layout(data, shop));
    expect_moved(old_store, old_store / "worktrees" / wkey, wkey, dead);
}

// take_lock has three outcomes: an empty optional means the caller holds the lock, a pid names the
// live process that holds it, and an error means the lock could not be created. The steps share
// one folder and each overwrites the lock left by the one before.
TEST_F(Store, TakeLockCases) {
    const fs::path store = base / "store";
    fs::create_directories(store);

    // A lock without a number is stale.
    write_text(store / "lock", "garbage");
    EXPECT_EQ(take_lock(store).value(), std::nullopt);
    EXPECT_EQ(read_text(store / "lock"), self());
    EXPECT_EQ(names_in(store), (std::set<std::string>{"lock"})); // the stale copy is gone too
    // Taking it again in the same process.
    EXPECT_EQ(take_lock(store).value(), std::nullopt);
    EXPECT_EQ(holder(store), proc::self_pid());

    // A live other holder keeps it.
    LiveChild other;
    write_text(store / "lock", std::to_string(other.pid()));
    EXPECT_EQ(take_lock(store).value(), std::optional<std::uint32_t>(other.pid()));
    EXPECT_EQ(read_text(store / "lock"), std::to_string(other.pid()));

    // A dead holder's claim is taken over.
    write_text(store / "lock", " " + std::to_string(dead_pid()) + "\n");
    // The blank before the pid and the newline after it must not hide the number. The rewritten
    // file holds the bare pid again.
    EXPECT_EQ(take_lock(store).value(), std::nullopt);
    EXPECT_EQ(read_text(store / "lock"), self());

    // Pid 0 names no process.
    write_text(store / "lock", "0");
    // Needs its own case because on POSIX a signal sent to pid 0 addresses the caller's own
    // process group, so a liveness probe with it would succeed.
    EXPECT_EQ(take_lock(store).value(), std::nullopt);

    // A folder in the lock's place.
    fs::remove(store / "lock");
    fs::create_directories(store / "lock");
    auto folder = take_lock(store);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "create " + (store / "lock").native() + ": a directory");

    // A store folder that does not exist.
    auto missing = take_lock(base / "missing");
    ASSERT_FALSE(missing);
    // The failure shows up while writing, before the lock itself is created, so the message begins
    // with "write" and not "create". Only the folder part of the path is checked.
    EXPECT_TRUE(missing.error().starts_with("write " + (base / "missing").native())) << missing.error();
}

// Surrounding white space and a plus sign are accepted. The number must fit 32 bits: 4294967295 is
// the largest that reads, and 4294967296 gives no pid instead of wrapping round to 0. An absent
// content stands for a missing lock file.
TEST_F(Store, HolderReadsADecimalPid) {
    const fs::path store = base / "store";
    struct Case {
        std::optional<std::string> content;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {"42", 42u}, {" 42\n", 42u}, {"+42", 42u}, {"4294967295", 4294967295u}, {"4294967296", {}}, {"-1", {}},
        {"4 2", {}}, {"", {}},       {"x", {}},    {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty folder; otherwise the case without a file would read the
        // lock of the case before it.
        fs::remove_all(store);
        fs::create_directories(store);
        if (c.content) write_text(store / "lock", *c.content);
        EXPECT_EQ(holder(store), c.pid) << c.content.value_or("(no file)");
    }
}

// Runs the race once with no lock and once with a dead holder's lock. The stale case is the harder
// one, since several processes may judge the same old lock dead and try to remove it while a
// winner is already writing its own.
TEST_F(Store, RacingProcessesGetExactlyOneHolder) {
    for (bool stale : {false, true}) {
        const fs::path store = base / (stale ? "stale" : "fresh");
        fs::create_directories(store);
        if (stale) write_text(store / "lock", std::to_string(dead_pid()));

        auto results = race(8, [&] {
            auto taken = take_lock(store);
            if (!taken) return "error " + taken.error();
            return *taken ? "held " + std::to_string(**taken) : std::string("mine");
        });
        ASSERT_EQ(results.size(), 8u);
        std::vector<std::uint32_t> winners;
        for (const auto& r : results)
            if (r.report == "mine") winners.push_back(r.pid);
        // This relies on the winner still running while the others look, because the lock of an
        // ended process would be taken over and produce a second winner.
        ASSERT_EQ(winners.size(), 1u) << "stale=" << stale;
        for (const auto& r : results) {
            if (r.pid != winners[0]) {
                // Every loser must name the actual winner, which shows that none of them saw a
                // half-written or outdated lock.
                EXPECT_EQ(r.report, "held " + std::to_string(winners[0]));
            }
        }
        EXPECT_EQ(read_text(store / "lock"), std::to_string(winners[0]));
        EXPECT_EQ(names_in(store), (std::set<std::string>{"lock"}));
    }
}

// The second argument is the temporary file that receives the content before it is linked to the
// target name. True means created, false means the name was taken and its content kept; the
// temporary file is gone either way.
TEST_F(Store, LinkNewCreatesOnce) {
    EXPECT_EQ(link_new(base / "t", base / "t.tmp", "one").value(), true);
    EXPECT_EQ(link_new(base / "t", base / "t.tmp", "two").value(), false);
    EXPECT_EQ(read_text(base / "t"), "one");
    EXPECT_FALSE(fs::exists(base / "t.tmp"));
    auto bad = link_new(base / "no" / "t", base / "no" / "t.tmp", "x");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("write ")) << bad.error();
    // Here the temporary file can be written and only the target's folder is missing, so the error
    // comes from the later step and begins with "create" and the target path.
    auto no_target_dir = link_new(base / "no" / "t", base / "t2.tmp", "x");
    ASSERT_FALSE(no_target_dir);
    EXPECT_TRUE(no_target_dir.error().starts_with("create " + (base / "no" / "t").native() + ": "));
}

// The third argument is the content the caller read earlier. Only a file that still has that
// content is removed; with any other content it goes back under its own name, so a lock taken in
// the meantime survives.
TEST_F(Store, RenameAwayPutsBackAReplacedFile) {
    write_text(base / "lock", "123");
    EXPECT_EQ(rename_away(base / "lock", base / "lock.aside", "123").value(), true);
    EXPECT_FALSE(fs::exists(base / "lock"));
    EXPECT_FALSE(fs::exists(base / "lock.aside"));

    write_text(base / "lock", "456"); // somebody else's, written after our read of "123"
    EXPECT_EQ(rename_away(base / "lock", base / "lock.aside", "123").value(), false);
    EXPECT_EQ(read_text(base / "lock"), "456");
    EXPECT_FALSE(fs::exists(base / "lock.aside"));

    // A file that is already gone counts as not removed and is no error, so a process that loses
    // the race for it can carry on.
    EXPECT_EQ(rename_away(base / "none", base / "none.aside", "").value(), false);
}

TEST_F(Store, MoveEntryMakesTheParents) {
    write_text(base / "a", "x");
    ASSERT_TRUE(move_entry(base / "a", base / "deep" / "er" / "a"));
    EXPECT_EQ(read_text(base / "deep" / "er" / "a"), "x");
    // The source went away with the first move, so this one fails, and the message has to name
    // both ends.
    auto gone = move_entry(base / "a", base / "b");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("move " + (base / "a").native() + " to " + (base / "b").native() + ": "));
}

TEST_F(Store, LocateCreatesNothing) {
    fs::path shop = base / "shop";
    fs::create_directories(shop);
    // Looking up a store that was never laid out gives an empty list and must not create the data
    // folder as a side effect.
    EXPECT_TRUE(locate(data, shop).empty());
    EXPECT_FALSE(fs::exists(data));
    auto store = layout(data, shop);
    ASSERT_TRUE(store);
    EXPECT_EQ(locate(data, shop), std::vector<fs::path>{store->dir});
    // Once the folder is gone its store is found through its record.
    fs::remove_all(shop);
    EXPECT_EQ(locate(data, shop), std::vector<fs::path>{store->dir});
}

// The overload with a ready project key must agree with the one that works the key out itself, for
// a plain folder and for a checkout with a remote.
TEST_F(Store, LocateWithTheKeyAtHandFindsWhatLocateFinds) {
    const fs::path plain = base / "plain";
    fs::create_directories(plain);
    for (const fs::path& folder : {plain, origin_checkout()}) {
        // Worked out while the folder still exists, then kept for the lookup after its removal.
        const std::string key = project_key(folder);
        EXPECT_TRUE(locate(data, folder, key).empty()) << folder;
        auto store = layout(data, folder);
        ASSERT_TRUE(store) << store.error();
        EXPECT_EQ(locate(data, folder, key), locate(data, folder)) << folder;
        EXPECT_EQ(locate(data, folder, key), std::vector<fs::path>{store->dir}) << folder;
        // A folder that is gone is found through its record, whatever key is at hand.
        fs::remove_all(folder);
        EXPECT_EQ(locate(data, folder, key), std::vector<fs::path>{store->dir}) << folder;
    }
}

} // namespace
} // namespace tavix::studio::store
