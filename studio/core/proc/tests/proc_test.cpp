// Stopping and signalling children, the environment of children started from a packaged
// image, executables on a search path, launcher scripts and the systemctl runner.
#include "studio/core/proc/proc.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace tavix::studio::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavix::testing::read_text;
using tavix::testing::TempDir;
using tavix::testing::write_text;

using tavix::testing::ScopedEnv;

// Put in front of PATH, this folder makes proc::systemctl run the fake program instead of the real
// one.
std::string fake_systemd_dir() {
    return (tavix::testing::source_dir() / "testing" / "fake_systemd").string();
}

// A child in its own process group, reaped by a thread so that no zombie keeps the group.
struct GroupChild {
    int pid = -1;
    std::thread reaper;
    // Written by the reaper thread, so it may be read only after that thread is joined. It stays
    // empty when the wait fails.
    std::optional<int> status;

    // The child leads its own group, so its pid is also the group's id, which stop() needs. The
    // reaper captures this object's address, so the object must stay where it is.
    explicit GroupChild(const std::string& script) {
        Command command{.program = "/bin/sh", .args = {"-c", script}, .new_process_group = true};
        auto child = spawn(command, {});
        EXPECT_TRUE(child) << child.error();
        pid = child->pid();
        reaper = std::thread([this, c = std::move(*child)]() mutable {
            auto s = c.wait();
            if (s) status = *s;
        });
    }
    ~GroupChild() {
        // Ends a group that the test left running; otherwise the join below would wait for the
        // script's own end, 30 seconds for "sleep 30".
        if (pid > 1 && ::kill(-pid, 0) == 0) ::kill(-pid, SIGKILL);
        reaper.join();
    }
};

TEST(Stop, GroupThatIgnoresTermIsKilledAfterTwoSeconds) {
    GroupChild child("trap '' TERM; echo ready; while :; do sleep 0.05; done");
    // Gives the shell time to set its trap. A SIGTERM that came earlier would end it at once, and
    // the test would see the wrong signal.
    std::this_thread::sleep_for(200ms);
    auto t0 = std::chrono::steady_clock::now();
    stop({std::nullopt, child.pid});
    auto took = std::chrono::steady_clock::now() - t0;
    // The group never goes by itself, so stop() polls through its whole 2 second grace. The bound
    // sits 100 ms lower to leave some slack.
    EXPECT_GE(took, 1900ms);
    child.reaper.join();
    ASSERT_TRUE(child.status);
    EXPECT_TRUE(WIFSIGNALED(*child.status));
    // The status holds the signal that ended the shell: SIGTERM was ignored, so only the final
    // SIGKILL can have done it.
    EXPECT_EQ(WTERMSIG(*child.status), SIGKILL);
    // The destructor joins the reaper again, and joining a thread twice throws. A fresh thread
    // that does nothing gives it something to join.
    child.reaper = std::thread([] {});
}

// The reaper matters here: it collects the child as soon as SIGTERM ends it, so the group
// disappears and stop() leaves its loop early. The SIGKILL that follows then finds no group.
TEST(Stop, GroupThatExitsOnTermEndsByTerm) {
    GroupChild child("sleep 30");
    std::this_thread::sleep_for(100ms);
    stop({std::nullopt, child.pid});
    child.reaper.join();
    ASSERT_TRUE(child.status);
    EXPECT_TRUE(WIFSIGNALED(*child.status));
    EXPECT_EQ(WTERMSIG(*child.status), SIGTERM);
    child.reaper = std::thread([] {});
}

TEST(Stop, ScopeThatStopsSendsNoSignal) {
    TempDir tmp;
    ScopedEnv path("PATH", fake_systemd_dir() + ":" + std::getenv("PATH"));
    ScopedEnv log("TAVIX_FAKE_SYSTEMD_LOG", (tmp / "log").string());
    GroupChild child("sleep 30");
    // Both a scope and a pid are given, so the test shows which is used first: stop() returns
    // after the successful systemctl call and never reaches the pid.
    stop({"tavixstudio-1-0.scope", child.pid});
    EXPECT_EQ(read_text(tmp / "log"), "systemctl\n--user\nstop\ntavixstudio-1-0.scope\n--end--\n");
    // Signal 0 only probes. The sleeping child is ended later by the destructor of GroupChild.
    EXPECT_EQ(::kill(child.pid, 0), 0) << "the scope's stop was enough; nothing was signalled";
}

TEST(Stop, FailingScopeStopFallsBackToTheGroup) {
    TempDir tmp;
    ScopedEnv path("PATH", fake_systemd_dir() + ":" + std::getenv("PATH"));
    // Makes the fake systemctl fail with this text, as for a scope that is already gone, so stop()
    // has to go on to the process group.
    ScopedEnv fail_env("TAVIX_FAKE_SYSTEMCTL_FAIL", "Unit not loaded.");
    GroupChild child("sleep 30");
    stop({"gone.scope", child.pid});
    child.reaper.join();
    ASSERT_TRUE(child.status);
    // SIGTERM as the cause of death proves the fallback ran, since the failed scope stop signalled
    // nothing.
    EXPECT_EQ(WTERMSIG(*child.status), SIGTERM);
    child.reaper = std::thread([] {});
}

TEST(Signal, RefusesPidsBelowTwo) {
    // Passed on to kill, 0 would mean the caller's group and -1 every process it may signal; 1
    // turns into -1 when negated for a group.
    for (std::int32_t pid : {0, 1, -1, -5}) {
        EXPECT_FALSE(signal(Target::Process, pid, 0)) << pid;
        EXPECT_FALSE(signal(Target::Group, pid, 0)) << pid;
    }
    // Signal 0 delivers nothing, so the test can aim at itself and still see the success path.
    EXPECT_TRUE(signal(Target::Process, static_cast<std::int32_t>(::getpid()), 0));
}

TEST(Alive, OwnProcessIsAliveAndImpossiblePidsAreNot) {
    EXPECT_TRUE(alive(self_pid()));
    // This is 2^31, one more than a signed 32-bit pid can hold; converted to one it would be
    // negative and name a group.
    EXPECT_FALSE(alive(0x80000000u));
    EXPECT_TRUE(alive(1)) << "another user's process (init) counts as alive";
}

TEST(BundleEnvFixes, Table) {
    struct Case {
        std::string name, value;
        std::optional<EnvFix> fix; // none: left alone
    };
    // With the image at /app the rows cover a list that loses some entries, one that loses all,
    // one left alone with its empty entry, and one that loses an empty entry along with the
    // image's. "/application/x" only shares letters with "/app", and PATH is in neither table of
    // names.
    const Case cases[] = {
        {"LD_LIBRARY_PATH", "/app/usr/lib:/usr/lib", EnvFix{"LD_LIBRARY_PATH", "/usr/lib"}},
        {"LD_LIBRARY_PATH", "/app/usr/lib", EnvFix{"LD_LIBRARY_PATH", std::nullopt}},
        {"LD_LIBRARY_PATH", "/usr/lib::/opt/lib", std::nullopt},
        {"XDG_DATA_DIRS", "/app/share::/usr/share", EnvFix{"XDG_DATA_DIRS", "/usr/share"}},
        {"GTK_PATH", "/app/lib/x", EnvFix{"GTK_PATH", std::nullopt}},
        {"GTK_PATH", "/application/x", std::nullopt},
        {"PATH", "/app/bin:/usr/bin", std::nullopt},
        {"PYTHONPATH", "/app", EnvFix{"PYTHONPATH", std::nullopt}},
    };
    for (const auto& c : cases) {
        auto fixes = bundle_env_fixes("/app", {{c.name, c.value}});
        if (!c.fix) {
            EXPECT_TRUE(fixes.empty()) << c.name << "=" << c.value;
        } else {
            ASSERT_EQ(fixes.size(), 1u) << c.name << "=" << c.value;
            EXPECT_EQ(fixes[0], *c.fix) << c.name << "=" << c.value;
        }
    }
    // Whole components: /tmp/.mount_abc is not inside /tmp/.mount_ab.
    auto fixes =
        bundle_env_fixes("/tmp/.mount_ab", {{"LD_LIBRARY_PATH", "/tmp/.mount_abc/lib:/tmp/.mount_ab/usr/lib"}});
    ASSERT_EQ(fixes.size(), 1u);
    // Only the second entry is inside the image; a plain text prefix check would have dropped both
    // and removed the variable.
    EXPECT_EQ(fixes[0].value, "/tmp/.mount_abc/lib");
    // Fixes keep the environment's order.
    auto two = bundle_env_fixes("/app", {{"GTK_PATH", "/app/x"}, {"LD_LIBRARY_PATH", "/app/l"}});
    // GTK_PATH comes first in the input and so in the result, although it belongs to the table
    // that is looked up second.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].name, "GTK_PATH");
}

TEST(HostEnv, WithoutAppdirTheEnvironmentIsInherited) {
    // No value means the variable is unset for the test, whatever the machine running it has.
    ScopedEnv appdir("APPDIR", std::nullopt);
    ScopedEnv lib("LD_LIBRARY_PATH", "/somewhere");
    Command command{.program = "env"};
    host_env(command);
    EXPECT_TRUE(command.env_set.empty());
    EXPECT_TRUE(command.env_remove.empty());
}

TEST(HostEnv, WithAppdirTheChildLosesTheImagesPaths) {
    ScopedEnv appdir("APPDIR", "/app");
    ScopedEnv lib("LD_LIBRARY_PATH", "/app/usr/lib:/usr/lib");
    ScopedEnv gtk("GTK_PATH", "/app/gtk");
    // "${GTK_PATH-unset}" prints "unset" only when the variable is missing; one set to an empty
    // text would print nothing. This tells removal from emptying.
    Command command{.program = "/bin/sh", .args = {"-c", "echo \"$LD_LIBRARY_PATH|${GTK_PATH-unset}\""}};
    // host_env reads the environment during the call, so the scoped variables above must be in
    // place by now.
    host_env(command);
    auto out = run(command);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "/usr/lib|unset\n");
}

TEST(CliPathsIn, ReturnsExecutablesInSearchOrder) {
    TempDir tmp;
    // Four folders for four cases: a and b hold executables, c a file without an execute bit, and
    // d a folder named like the program.
    for (const char* d : {"a", "b", "c", "d"}) fs::create_directories(tmp / d);
    write_text(tmp / "a/git", "#!/bin/sh\n");
    write_text(tmp / "b/git", "#!/bin/sh\n");
    write_text(tmp / "c/git", "not executable\n");
    fs::create_directories(tmp / "d/git");
    ::chmod((tmp / "a/git").c_str(), 0755);
    ::chmod((tmp / "b/git").c_str(), 0700);
    ::chmod((tmp / "c/git").c_str(), 0644);
    // The order is c, a, d, b, so each good match follows a candidate that must be skipped, and
    // the result has to be a, then b.
    std::string search =
        (tmp / "c").string() + ":" + (tmp / "a").string() + ":" + (tmp / "d").string() + ":" + (tmp / "b").string();
    EXPECT_EQ(cli_paths_in(search, "git"), (std::vector<fs::path>{tmp / "a/git", tmp / "b/git"}));
    // A folder that does not exist makes stat fail, which skips the candidate and is no error.
    EXPECT_TRUE(cli_paths_in("/nonexistent", "git").empty());
}

TEST(LauncherScript, WritesExactlyItsLines) {
    auto plain = launcher_script("Tavix loops", "/opt/tavix/loops", {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "#!/bin/sh\n# Tavix loops\nexec '/opt/tavix/loops' \"$@\"\n");
    auto with = launcher_script("c", "/p/it's", {{"A", "it's"}, {"TAVIX_STUDIO_DATA_DIR", "/d"}});
    ASSERT_TRUE(with);
    // For "it's" the quote closes after "it", an escaped quote follows, and a new quoted part
    // holds "s". Variables keep the order they were given in, and the exec line comes last.
    EXPECT_EQ(*with, "#!/bin/sh\n# c\nexport A='it'\\''s'\nexport TAVIX_STUDIO_DATA_DIR='/d'\n"
                     "exec '/p/it'\\''s' \"$@\"\n");
}

TEST(LauncherScript, CommentsStayOneLineAndNamesMustBeIdentifiers) {
    auto script = launcher_script("first\nrm -rf ~\r\nthird", "/bin/true", {});
    ASSERT_TRUE(script);
    // Each line break character becomes one space, so "\r\n" leaves two before "third", and "rm
    // -rf ~" stays inside the comment.
    EXPECT_EQ(*script, "#!/bin/sh\n# first rm -rf ~  third\nexec '/bin/true' \"$@\"\n");
    // Each of these would break the export line or add a command to it; the empty name and the one
    // that starts with a digit are refused before the check of single characters.
    for (std::string bad : {"A B", "A=1", "1A", "", "A;rm", "A\nB", "$(x)"}) {
        auto refused = launcher_script("c", "/bin/true", {{bad, "v"}});
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().starts_with("not a shell variable name: ")) << refused.error();
    }
    // A digit is allowed after the first character, and an underscore may come first.
    EXPECT_TRUE(launcher_script("c", "/bin/true", {{"_x9", "v"}}));
}

TEST(InstallLauncher, ReplacesThroughThePartialFileAndRuns) {
    TempDir tmp;
    fs::path target = tmp / "bin" / "tavix-loops";
    fs::create_directories(target.parent_path());
    // An older file is in the way, so the install has to replace it and cannot just create one.
    write_text(target, "old");
    auto installed = install_launcher(target, "launcher", "/bin/echo", {{"GREETING", "hello"}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, target);
    for (const auto& entry : fs::directory_iterator(tmp / "bin"))
        EXPECT_EQ(entry.path().filename(), "tavix-loops") << "a partial file was left";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask leaves out the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Running the result shows that the mode, the first line and the exec line work together; the
    // arguments reach /bin/echo through "$@".
    auto out = run(Command{.program = target.string(), .args = {"x", "y z"}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "x y z\n");
}

TEST(InstallLauncher, InstallsAtOnceOfOneLauncherAllSucceed) {
    TempDir tmp;
    // The bin folder is not made here, so the first installs also compete to create it.
    const fs::path target = tmp / "bin" / "tavix-loops";
    std::vector<std::thread> installers;
    // Counted across the threads and checked once after they are joined; 8 threads with 20 rounds
    // make 160 installs of one target.
    std::atomic<int> failed{0};
    for (int i = 0; i < 8; ++i)
        installers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                if (!install_launcher(target, "launcher", "/bin/echo", {})) ++failed;
        });
    for (auto& t : installers) t.join();
    EXPECT_EQ(failed.load(), 0);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp / "bin")) ++files;
    // One file means that every partial file was renamed away or removed.
    EXPECT_EQ(files, 1u);
}

TEST(InstallLauncher, FailsWithoutAFolder) {
    // The root has no file name to install under, so the call is refused with its own message.
    auto refused = install_launcher("/", "c", "/bin/true", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the launcher's path has no folder");
    TempDir tmp;
    write_text(tmp / "file", "");
    // "file" is a regular file, so no folder can be made below it and the error comes from the
    // create step.
    auto blocked = install_launcher(tmp / "file" / "sub" / "x", "c", "/bin/true", {});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("create ")) << blocked.error();
}

TEST(Systemctl, RunsWithUserAndReportsItsOutcome) {
    TempDir tmp;
    ScopedEnv path("PATH", fake_systemd_dir() + ":" + std::getenv("PATH"));
    ScopedEnv log("TAVIX_FAKE_SYSTEMD_LOG", (tmp / "log").string());
    auto version = proc::systemctl({"--version"});
    ASSERT_TRUE(version) << version.error();
    EXPECT_TRUE(version->starts_with("systemd 255 "));
    {
        // The inner scope limits the failure to this one call; its text comes back without the
        // "systemctl: " prefix because the program did start.
        ScopedEnv fail_env("TAVIX_FAKE_SYSTEMCTL_FAIL", "Unit x.scope not loaded.");
        auto failed = proc::systemctl({"stop", "x.scope"});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Unit x.scope not loaded.");
    }
    // The failed call is logged too. Each argument has its own line, which shows "--user" placed
    // before the caller's arguments.
    EXPECT_EQ(read_text(tmp / "log"),
              "systemctl\n--user\n--version\n--end--\nsystemctl\n--user\nstop\nx.scope\n--end--\n");
    // A folder that was never created leaves no systemctl to find, so the start itself fails, and
    // that is the case with the prefix.
    ScopedEnv none("PATH", (tmp / "empty").string());
    auto missing = proc::systemctl({"--version"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("systemctl: ")) << missing.error();
}

} // namespace
} // namespace tavix::studio::proc
