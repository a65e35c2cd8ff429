// Host folders of instances, their sweep, and the start marker.
#include "studio/core/loops/host_folders.hpp"
#include "studio/core/proc/child_process.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <thread>

namespace tavix::studio::loops {
namespace {

namespace fs = std::filesystem;
namespace lw = loops_wire;
using tavix::testing::read_text;
using tavix::testing::ScopedEnv;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Forks a child that exits at once and reaps it, so the returned number belonged to a process that
// has just ended. The wait matters: an unreaped child stays a zombie, and a zombie still counts as
// existing when its pid is probed.
std::uint32_t dead_pid() {
    pid_t pid = ::fork();
    // _exit skips exit handlers and stdio flushing, so the child can't print the parent's buffered
    // test output a second time.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<std::uint32_t>(pid);
}

// A live process that is not this one, for as long as the object lives.
struct Sleeper {
    proc::Child child;
    Sleeper() : child(*proc::spawn(proc::Command{.program = "sleep", .args = {"60"}}, {})) {}
    // The kill comes before the wait, which would otherwise last until the 60 seconds are over.
    // SIGKILL can't be caught, and the wait reaps the child so that no zombie outlives the object.
    ~Sleeper() {
        ::kill(child.pid(), SIGKILL);
        (void)child.wait();
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(child.pid()); }
};

// Dates a file by its age: a positive age puts it in the past, a negative one in the future. The
// time is cut to whole seconds, so an age of 25 gives a file between 25 and 26 seconds old. A
// failed assertion here returns from this helper only, not from the test that called it.
void set_age(const fs::path& file, std::chrono::seconds age) {
    auto when = std::chrono::system_clock::now() - age;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class HostFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp_ / "run");
        // Set anew for each test, so that what is derived from the runtime folder stays inside the
        // test's own tree. Members are destroyed in reverse order, so xdg_ goes before tmp_, whose
        // folder it names.
        xdg_.emplace("XDG_RUNTIME_DIR", (tmp_ / "run").string());
        fs::create_directories(base_);
    }
    // A host folder that publishes `server` as its server.
    fs::path host(std::uint32_t instance, std::optional<std::uint32_t> server) {
        fs::path folder = base_ / std::to_string(instance);
        fs::create_directories(folder);
        if (server) {
            auto paths = lw::server_paths(folder);
            // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
            EXPECT_TRUE(paths);
            lw::ServerDescriptor d{6, paths->id, "i", *server, paths->socket};
            EXPECT_TRUE(lw::write_descriptor(paths->descriptor, d));
        }
        return folder;
    }
    TempDir tmp_;
    // Built from tmp_, so it has to be declared after it.
    fs::path base_ = tmp_ / "instances";
    std::optional<ScopedEnv> xdg_;
};

TEST_F(HostFolders, NamesAndRecognition) {
    EXPECT_EQ(host_dir("/d/instances"), fs::path("/d/instances") / std::to_string(::getpid()));
    // The names probe how a folder name is read as a number. A leading plus is accepted, so "+42"
    // gives 42; 4294967295 is the largest 32-bit value, and 4294967296 must be refused, not
    // wrapped to 0.
    fs::create_directories(base_ / "+42");
    fs::create_directories(base_ / "4294967295");
    fs::create_directories(base_ / "4294967296");
    fs::create_directories(base_ / "-5");
    fs::create_directories(base_ / "abc");
    // A good number, but a plain file: the name alone doesn't make a host folder.
    write_text(base_ / "77", "a file");
    write_text(base_ / "1234.json", "{}");
    EXPECT_EQ(instance_of(base_ / "+42"), 42u);
    EXPECT_EQ(instance_of(base_ / "4294967295"), 4294967295u);
    for (const char* no : {"4294967296", "-5", "abc", "77", "1234.json", "missing"})
        EXPECT_EQ(instance_of(base_ / no), std::nullopt) << no;
}

TEST_F(HostFolders, SweepRemovesOnlyFoldersWhoseInstanceAndServerAreGone) {
    Sleeper live_server;
    const std::uint32_t dead = dead_pid();
    const std::uint32_t dead2 = dead_pid();
    const std::uint32_t dead3 = dead_pid();
    fs::path empty_dead = host(dead, std::nullopt);
    // The instance is gone but the server it published still runs, which is enough to keep the
    // folder.
    fs::path kept_for_server = host(dead2, live_server.pid());
    // Publishes no server, so it is kept only because the instance that names it, this process, is
    // alive.
    fs::path own = host(proc::self_pid(), std::nullopt);
    fs::path dead_server = host(dead3, dead_pid());
    for (const char* other : {"abc", "-5"}) fs::create_directories(base_ / other);
    write_text(base_ / "1234.json", "{}");
    write_text(base_ / "1234", "a plain file");
    // A link named by a dead pid goes as a link; what it points to stays.
    fs::create_directories(tmp_ / "target");
    write_text(tmp_ / "target" / "keep", "x");
    const std::uint32_t dead4 = dead_pid();
    fs::create_directory_symlink(tmp_ / "target", base_ / std::to_string(dead4));

    sweep_hosts(base_);
    EXPECT_FALSE(fs::exists(empty_dead));
    EXPECT_FALSE(fs::exists(dead_server));
    EXPECT_TRUE(fs::exists(kept_for_server));
    EXPECT_TRUE(fs::exists(own));
    for (const char* other : {"abc", "-5", "1234.json", "1234"}) EXPECT_TRUE(fs::exists(base_ / other)) << other;
    // Asks about the link itself. A plain exists follows the link, so a link left behind with its
    // target deleted would look as if it had been removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base_ / std::to_string(dead4))));
    EXPECT_EQ(read_text(tmp_ / "target" / "keep"), "x");
    // A base folder that doesn't exist must be passed over without an exception.
    sweep_hosts(tmp_ / "no-such-folder");
}

TEST_F(HostFolders, HostingInstanceIsAnotherLiveOne) {
    Sleeper other;
    // Far above any pid Linux hands out, so no such process runs. The lookup therefore compares
    // the published number and doesn't ask whether the server is alive.
    const std::uint32_t server = 4'100'000'000u;
    host(proc::self_pid(), server);
    EXPECT_EQ(hosting_instance(base_, server), std::nullopt) << "never this process";
    host(dead_pid(), server);
    EXPECT_EQ(hosting_instance(base_, server), std::nullopt) << "a dead instance is no match";
    // Three folders now publish the same server: this process's, a dead instance's and this one.
    // Only the last is both alive and someone else's.
    host(other.pid(), server);
    EXPECT_EQ(hosting_instance(base_, server), other.pid());
    EXPECT_EQ(hosting_instance(base_, server + 1), std::nullopt);
    EXPECT_EQ(host_pid(base_ / std::to_string(other.pid())), server);
}

TEST_F(HostFolders, TheStartMarkerIsHeldByOneFlow) {
    const fs::path marker = tmp_ / "loops-server.starting";
    {
        // The result has two layers. The outer one fails on an error; the inner one is empty when
        // another flow holds the marker, and holds the guard when this call got it.
        auto held = acquire_start(marker);
        ASSERT_TRUE(held) << held.error();
        ASSERT_TRUE(*held);
        EXPECT_EQ(read_text(marker), std::to_string(::getpid()) + "\n");
        struct stat st {};
        ASSERT_EQ(::stat(marker.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The same process asks again and is still refused, so the marker also keeps apart two
        // flows within one process.
        auto busy = acquire_start(marker);
        ASSERT_TRUE(busy);
        EXPECT_FALSE(*busy);
    }
    EXPECT_FALSE(fs::exists(marker)) << "dropping the guard removes the marker";
}

TEST_F(HostFolders, FreshFutureAndStaleMarkers) {
    const fs::path marker = tmp_ / "loops-server.starting";
    write_text(marker, "1\n");
    // Even with the rounding in set_age the marker is under 26 seconds old, short of the 30
    // seconds after which it counts as stale.
    set_age(marker, std::chrono::seconds(25));
    auto fresh = acquire_start(marker);
    ASSERT_TRUE(fresh && !*fresh);
    EXPECT_EQ(read_text(marker), "1\n") << "a fresh marker is left alone";
    set_age(marker, std::chrono::seconds(-120));
    auto future = acquire_start(marker);
    ASSERT_TRUE(future && !*future) << "a marker dated in the future is busy";
    // Just past the limit, so the next call takes the marker over and writes its own pid in place
    // of "1".
    set_age(marker, std::chrono::seconds(31));
    auto broken = acquire_start(marker);
    ASSERT_TRUE(broken && *broken);
    EXPECT_EQ(read_text(marker), std::to_string(::getpid()) + "\n");
    int leftovers = 0;
    // Looks beside the marker while the new guard is still held: taking over a stale marker must
    // leave no ".aside" file behind.
    for (auto& e : fs::directory_iterator(tmp_.path()))
        if (e.path().filename().string().find(".aside") != std::string::npos) ++leftovers;
    EXPECT_EQ(leftovers, 0);
}

TEST_F(HostFolders, AGuardRemovesOnlyItsOwnMarker) {
    const fs::path marker = tmp_ / "loops-server.starting";
    {
        auto held = acquire_start(marker);
        ASSERT_TRUE(held && *held);
        // Another flow broke it as stale (it was over 30 s old) and holds its own now; the
        // file system may well give the new file the old one's inode.
        fs::remove(marker);
        write_text(marker, std::to_string(::getpid()) + "\n");
        // The replacement holds the same pid text as the guard's own marker, so the content can't
        // tell them apart. A time 31 seconds ahead makes the modification time differ.
        set_age(marker, std::chrono::seconds(-31));
    }
    EXPECT_TRUE(fs::exists(marker)) << "the other flow's marker stays";
    fs::remove(marker);
    {
        auto held = acquire_start(marker);
        ASSERT_TRUE(held && *held);
        fs::remove(marker);
    }
    EXPECT_FALSE(fs::exists(marker)) << "a marker already gone is no trouble";
}

TEST_F(HostFolders, MarkerErrorsNameThePath) {
    // The parent folders are missing and acquire_start doesn't create them. This is an error, not
    // a busy marker, so the outer layer fails.
    auto refused = acquire_start(tmp_ / "no" / "such" / "folder" / "m");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("create " + (tmp_ / "no/such/folder/m").string() + ": "))
        << refused.error();
}

TEST_F(HostFolders, StalePublicationsAreRemoved) {
    auto paths = lw::server_paths(tmp_ / "state");
    ASSERT_TRUE(paths);
    write_text(paths->descriptor, "{}");
    write_text(paths->socket, "");
    ASSERT_TRUE(remove_stale_publication(*paths));
    EXPECT_FALSE(fs::exists(paths->descriptor));
    EXPECT_FALSE(fs::exists(paths->socket));
    EXPECT_TRUE(remove_stale_publication(*paths)) << "nothing there is fine";
    // Turns the descriptor's path into a folder with something in it. An empty folder could still
    // be removed by a plain remove; a filled one can't, which forces the error.
    fs::create_directories(paths->descriptor / "x");
    auto blocked = remove_stale_publication(*paths);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("remove ")) << blocked.error();
}

} // namespace
} // namespace tavix::studio::loops
