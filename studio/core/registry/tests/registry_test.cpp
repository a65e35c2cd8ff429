// The registry against real processes and sockets: entries written by this process and by a
// second one on one temporary data directory, the live-entry listing and the holder choice.
#include "studio/core/registry/registry.hpp"
#include "studio/core/registry/stale_temporaries.hpp"

#include "common/sys.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/proc/child_process.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace fs = std::filesystem;
using namespace tavix::studio;
using namespace tavix::studio::registry;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

namespace {

// A listening socket on 127.0.0.1 that another program "owns" for the test's duration.
struct Listener {
    // The socket stays open while this member lives, so a test controls how long the port is taken
    // by the scope of its Listener.
    tavix::sys::Fd fd;
    std::uint16_t port = 0;
    Listener() {
        fd = tavix::sys::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The zeroed address leaves sin_port at 0, which makes bind choose a free port;
        // getsockname then reads back the number chosen.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Nothing here ever accepts. The kernel completes incoming connections from the backlog by
        // itself, which is enough for a client's connect to succeed.
        EXPECT_EQ(::listen(fd.get(), 16), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
};

// A port nothing listens on: bound, then closed.
std::uint16_t closed_port() {
    // The port number is copied into the return value before the destructor of this local closes
    // the socket.
    Listener l;
    return l.port;
}

// The id of a process that has ended and been reaped.
std::uint32_t dead_pid() {
    // The program exits at once and wait() below reaps it. Without the reaping it would stay a
    // zombie, whose id still exists for kill(pid, 0).
    auto child = proc::spawn(proc::Command{"/bin/true"}, {});
    EXPECT_TRUE(child);
    auto pid = static_cast<std::uint32_t>(child->pid());
    (void)child->wait();
    return pid;
}

// Builds the JSON by hand, so a test can plant an entry with any process id, port and start time
// without going through announce(). The folder goes in unescaped and must hold no quote or
// backslash.
std::string entry_text(std::uint32_t pid, std::uint16_t port, std::uint64_t started, const std::string& folder) {
    return fmt::format(R"({{"pid":{},"port":{},"startedAt":{},"projectDirs":["{}"]}})", pid, port, started, folder);
}

// One temporary data directory with a context on it. The members initialise in this order because
// each path and the host are built from those above; destruction runs in reverse, so the directory
// outlasts the context. The instances folder is made up front because tests write into it
// directly, and fs::is_empty would throw if it were missing.
struct World {
    TempDir temp;
    fs::path data = temp / "data";
    std::shared_ptr<tavix::studio::testing::FakeHost> host = std::make_shared<tavix::studio::testing::FakeHost>(data);
    Ctx ctx = Ctx::create(host);
    fs::path instances = data / "instances";
    World() { fs::create_directories(instances); }
};

} // namespace

TEST(Registry, AnnounceWritesAPrivatePrettyEntryAndRemoveSelfDeletesIt) {
    World w;
    ASSERT_TRUE(announce(w.ctx, 4321, {"/w/app"}, std::string("main"), Window{}));
    fs::path file = w.instances / fmt::format("{}.json", proc::self_pid());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto entry = read_entry(read_text(file));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->pid, proc::self_pid());
    EXPECT_EQ(entry->port, 4321);
    EXPECT_EQ(entry->project_dirs, std::vector<std::string>{"/w/app"});
    EXPECT_EQ(*entry->workspace, "main");
    // Parsing the file and writing the result again must give the same bytes, so the file holds
    // exactly what write_entry() produces.
    EXPECT_EQ(*write_entry(*entry), read_text(file));
    // The temporary name must be gone once the announcement has succeeded.
    EXPECT_FALSE(fs::exists(w.instances / fmt::format("{}.json.tmp", proc::self_pid())));
    remove_self(w.ctx);
    EXPECT_FALSE(fs::exists(file));
}

TEST(Registry, ReannounceWaitsForTheOperatorPortAndCopiesThePage) {
    World w;
    // No operator port is set on the context yet, so this call must leave the folder empty. The
    // second call below, after the port is set, has to write the entry.
    reannounce(w.ctx);
    EXPECT_TRUE(fs::is_empty(w.instances));
    w.ctx->set_operator_port(5000);
    w.ctx->set_instance_page(Page{"http://127.0.0.1:7000/", std::nullopt});
    reannounce(w.ctx);
    auto entry = read_entry(read_text(w.instances / fmt::format("{}.json", proc::self_pid())));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->port, 5000);
    // The context was given a port and a page but no folders or workspace, and the entry must show
    // both as absent.
    EXPECT_TRUE(entry->project_dirs.empty());
    EXPECT_FALSE(entry->workspace);
    ASSERT_TRUE(entry->page());
    EXPECT_EQ(entry->page()->address, "http://127.0.0.1:7000/");
}

// Eight threads announce 20 times each, 160 writes to one file name. Which port from 1000 to 1007
// ends up in the file is left open; what counts is that each call succeeds and the final text
// parses. Each thread copies `i`, since the loop changes it while they run.
TEST(Registry, ConcurrentAnnouncementsOfOneProcessLeaveOneWholeEntry) {
    World w;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k)
                EXPECT_TRUE(announce(w.ctx, static_cast<std::uint16_t>(1000 + i), {}, std::nullopt, Window{}));
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(read_entry(read_text(w.instances / fmt::format("{}.json", proc::self_pid()))));
}

// Pairs a live or dead process with an open or closed port, so that neither alone keeps a foreign
// entry: 2.json has a live process but a closed port, 3.json a dead process but an open port, and
// both must go. The numbers in these file names differ from the ids inside, so the content
// decides.
TEST(Registry, ListingKeepsLiveEntriesAndDeletesDeadOnes) {
    World w;
    Listener foreign; // a program that took a port over
    Listener live_port;
    // A process other than this one is needed here, because an entry under the test's own id is
    // kept whatever its port does.
    const std::uint32_t parent = static_cast<std::uint32_t>(::getppid()); // alive for the whole test
    const std::uint32_t gone = dead_pid();
    write_text(w.instances / "1.json", entry_text(parent, live_port.port, 30, "/live"));
    write_text(w.instances / "2.json", entry_text(parent, closed_port(), 10, "/closed"));
    write_text(w.instances / "3.json", entry_text(gone, foreign.port, 20, "/foreign"));
    write_text(w.instances / "4.json", "{not json");
    // Text that is no JSON, and below it JSON without a start time or folders: both count as dead
    // and are deleted.
    write_text(w.instances / "5.json", R"({"pid":5,"port":6})");
    write_text(w.instances / fmt::format("{}.json", proc::self_pid()),
               entry_text(proc::self_pid(), closed_port(), 40, "/self"));
    // Only names ending in exactly `.json` are entries, so the upper-case ending and the `.tmp`
    // file must be neither listed nor deleted, though their content would not parse.
    write_text(w.instances / "123.JSON", "x");
    write_text(w.instances / "124.json.tmp", "x");
    fs::create_directories(w.instances / "4242"); // a host folder of the model server

    auto entries = list_in(w.instances);
    ASSERT_EQ(entries.size(), 2u);
    // The entry started at 30 is expected before the own one started at 40.
    EXPECT_EQ(entries[0].project_dirs[0], "/live");
    EXPECT_EQ(entries[1].project_dirs[0], "/self"); // own entry, no probe
    for (const char* deleted : {"2.json", "3.json", "4.json", "5.json"})
        EXPECT_FALSE(fs::exists(w.instances / deleted)) << deleted;
    for (const char* kept : {"1.json", "123.JSON", "124.json.tmp", "4242"})
        EXPECT_TRUE(fs::exists(w.instances / kept)) << kept;
}

TEST(Registry, MissingFolderListsNothing) {
    TempDir temp;
    EXPECT_TRUE(list_in(temp / "absent").empty());
}

TEST(Registry, SecondProcessOnOneDataDirectory) {
    World w;
    Listener port; // the peer's operator port; this test keeps it open after the peer ends
    int out[2];
    // With O_CLOEXEC neither end passes to the peer under its own number; the peer gets the write
    // end only as its standard output.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    tavix::sys::Fd read_end(out[0]);
    tavix::sys::Fd write_end(out[1]);
    proc::ChildStreams streams;
    // The peer blocks reading standard input after it has announced itself, so holding this pipe
    // open keeps it alive until the test lets go.
    streams.stdin_pipe = true;
    streams.out = write_end.get();
    auto peer = proc::spawn(
        proc::Command{TAVIX_REGISTRY_PEER, {w.data.string(), std::to_string(port.port), (w.temp / "proj").string()}},
        streams);
    ASSERT_TRUE(peer) << peer.error();
    // Drops this process's copy of the write end. If the peer then dies before printing, the read
    // below returns 0 and the test fails on `line` instead of blocking forever.
    write_end = {};
    std::string line;
    char c = 0;
    while (::read(read_end.get(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_EQ(line, "ready");

    // A closed port does no harm here: the entry is this process's own and must still be listed
    // below.
    ASSERT_TRUE(announce(w.ctx, closed_port(), {w.temp / "mine"}, std::nullopt, Window{}));
    const fs::path peer_file = w.instances / fmt::format("{}.json", peer->pid());
    struct stat st {};
    ASSERT_EQ(::stat(peer_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto written = read_entry(read_text(peer_file));
    ASSERT_TRUE(written);
    EXPECT_EQ(*write_entry(*written), read_text(peer_file)); // the pretty form, byte for byte

    auto entries = list_in(w.instances);
    ASSERT_EQ(entries.size(), 2u);
    // The directory lies below the peer's folder and outside `mine`, so the lookup has to pick the
    // other process's entry.
    auto found = holding(entries, w.temp / "proj" / "src", std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry.pid, static_cast<std::uint32_t>(peer->pid()));

    // The peer ends without removing its entry; its port still answers (this process holds
    // it), yet the entry is dead.
    (void)peer->take_stdin();
    // Closing the pipe ends the peer's read loop, and wait() reaps it. A listing made earlier
    // could still find its process alive.
    ASSERT_TRUE(peer->wait());
    entries = list_in(w.instances);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].pid, proc::self_pid());
    EXPECT_FALSE(fs::exists(peer_file));
}

namespace {
// Sets just the id and the folders, which are what the rows below tell entries apart by.
InstanceEntry holding_entry(std::uint32_t pid, std::vector<std::string> dirs) {
    InstanceEntry e;
    e.pid = pid;
    e.project_dirs = std::move(dirs);
    return e;
}
} // namespace

// Each row gives the entries in listing order, the directory asked about, an optional named
// project, and the expected process id and folder. No holder means that holding() must return
// nothing.
TEST(Registry, HoldingChoosesTheDeepestMatch) {
    struct Row {
        std::vector<InstanceEntry> entries;
        const char* dir;
        std::optional<const char*> project;
        std::optional<std::uint32_t> holder;
        const char* folder;
    };
    const auto w = holding_entry(1, {"/nonexistent-w"});
    const auto app = holding_entry(2, {"/nonexistent-w/app"});
    // The same folder as `app` in another spelling. In the tie rows the later entry wins, and the
    // result keeps the winner's own spelling.
    const auto app_again = holding_entry(3, {"/nonexistent-w//app/"});
    // The first two rows swap the entries to show that depth, not order, decides.
    // `/nonexistent-w/application` falls to entry 1 because names match whole: `app` is only the
    // start of `application`.
    const Row rows[] = {
        {{w, app}, "/nonexistent-w/app/src", std::nullopt, 2, "/nonexistent-w/app"},
        {{app, w}, "/nonexistent-w/app/src", std::nullopt, 2, "/nonexistent-w/app"},
        {{w, app}, "/nonexistent-w/application", std::nullopt, 1, "/nonexistent-w"},
        {{w, app}, "/nonexistent-w", std::nullopt, 1, "/nonexistent-w"},
        {{w, app}, "/elsewhere", std::nullopt, std::nullopt, ""},
        {{app, app_again}, "/nonexistent-w/app", std::nullopt, 3, "/nonexistent-w//app/"},
        {{app_again, app}, "/nonexistent-w/app", std::nullopt, 2, "/nonexistent-w/app"},
        // A named project matches only an equal folder; the directory plays no part.
        {{w, app}, "/elsewhere", "/nonexistent-w/app", 2, "/nonexistent-w/app"},
        {{w, app}, "/nonexistent-w/app", "/nonexistent-w/app/src", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        std::optional<fs::path> project;
        if (row.project) project = fs::path(*row.project);
        auto got = holding(row.entries, row.dir, project);
        ASSERT_EQ(got.has_value(), row.holder.has_value()) << row.dir;
        if (!got) continue;
        EXPECT_EQ(got->entry.pid, *row.holder) << row.dir;
        // Path comparison goes element by element, so a doubled slash makes no difference but a
        // trailing one does; the expected folder must carry it too.
        EXPECT_EQ(got->project, fs::path(row.folder)) << row.dir;
    }
}

TEST(Registry, HolderReadsTheDefaultDataDirectoryAndTheProjectVariable) {
    World w;
    fs::create_directories(w.temp / "repo" / "sub");
    // holder() takes no context and finds the data directory through this variable, so it has to
    // point at the one w.ctx writes to.
    tavix::testing::ScopedEnv data("TAVIX_STUDIO_DATA_DIR", w.data.string());
    ASSERT_TRUE(announce(w.ctx, 1, {w.temp / "repo"}, std::nullopt, Window{}));
    {
        tavix::testing::ScopedEnv project("TAVIX_STUDIO_PROJECT", std::nullopt);
        auto found = holder(w.temp / "repo" / "sub");
        ASSERT_TRUE(found);
        // The result is compared with the canonical path because the temporary directory may
        // itself be reached through a symbolic link.
        EXPECT_EQ(found->project, fs::canonical(w.temp / "repo"));
    }
    {
        // Relative to the launch folder; a folder below the named project does not match.
        fs::path before = fs::current_path();
        // The working directory belongs to the whole process, so it is put back below, before the
        // temporary directory goes away.
        fs::current_path(w.temp.path());
        tavix::testing::ScopedEnv project("TAVIX_STUDIO_PROJECT", "repo");
        EXPECT_TRUE(holder("/anywhere"));
        tavix::testing::ScopedEnv deeper("TAVIX_STUDIO_PROJECT", "repo/sub");
        // The directory passed in is the announced folder itself and would match alone; the named
        // project `repo/sub` takes its place and equals no entry.
        EXPECT_FALSE(holder(w.temp / "repo"));
        fs::current_path(before);
    }
}

// What interrupted writes leave behind: only the two namings of dead writers go.
TEST(StaleTemporaries, DeadWritersFilesGoEverythingElseStays) {
    World world;
    const std::uint32_t dead = dead_pid();
    const std::uint32_t live = proc::self_pid();
    struct Case {
        fs::path file;
        bool removed;
    };
    const fs::path& data = world.data;
    const fs::path& instances = world.instances;
    // The removed files are `.settings.json` or `.workspaces.json` with a process id and a counter
    // in the data folder, and `<pid>.json.tmp` in instances. Most kept rows change one part of
    // that: a live id, a missing or non-numeric counter, a leading zero in the id, no leading dot,
    // or a longer ending.
    const std::vector<Case> cases = {
        {data / fmt::format(".settings.json.{}.0.tmp", dead), true},
        {data / fmt::format(".settings.json.{}.17.tmp", dead), true},
        {data / fmt::format(".workspaces.json.{}.3.tmp", dead), true},
        {instances / fmt::format("{}.json.tmp", dead), true},
        {data / fmt::format(".settings.json.{}.0.tmp", live), false},
        {data / fmt::format(".workspaces.json.{}.1.tmp", live), false},
        {instances / fmt::format("{}.json.tmp", live), false},
        // Other namings, and these namings in the other folder.
        {data / fmt::format(".auth.json.{}.0.tmp", dead), false},
        {data / fmt::format(".settings.json.{}.tmp", dead), false},
        {data / fmt::format(".settings.json.{}.x.tmp", dead), false},
        {data / fmt::format(".settings.json.0{}.0.tmp", dead), false},
        {data / fmt::format("settings.json.{}.0.tmp", dead), false},
        {data / fmt::format(".settings.json.{}.0.tmp.keep", dead), false},
        {data / fmt::format("{}.json.tmp", dead), false},
        {instances / fmt::format(".settings.json.{}.0.tmp", dead), false},
        {instances / fmt::format("{}.JSON.tmp", dead), false},
        {instances / fmt::format("lock.{}.tmp", dead), false},
        {instances / fmt::format("loops-server.{}.tmp", dead), false},
        {data / fmt::format("lock.{}.tmp", dead), false},
        {data / fmt::format("adopting.abc.{}.tmp", dead), false},
        {data / fmt::format("worktree.json.{}.tmp", dead), false},
        {data / fmt::format("studio.json.seed.{}.tmp", dead), false},
        {data / "settings.json", false},
    };
    // All files get the same content, so only name, folder and process id can decide their fate.
    for (const auto& c : cases) write_text(c.file, "{}");
    // A folder under a sweepable name is no temporary file.
    const fs::path folder = data / fmt::format(".workspaces.json.{}.9.tmp", dead);
    fs::create_directories(folder);

    // A registry lookup reads no temporary file and deletes none.
    (void)list_in(instances);
    EXPECT_TRUE(fs::exists(instances / fmt::format("{}.json.tmp", dead)));

    sweep_stale_temporaries(data);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file.filename();
    EXPECT_TRUE(fs::is_directory(folder));

    // A data directory without an instances folder, or none at all, is no failure.
    fs::remove_all(instances);
    // Nothing is asserted after these two calls; an exception escaping from either would fail the
    // test.
    sweep_stale_temporaries(data);
    sweep_stale_temporaries(data / "missing");
}
