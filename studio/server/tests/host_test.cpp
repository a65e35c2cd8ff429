/*
 * Exercises the host behind a served instance, running a real child process for notifications.
 * `notify_argv` splits the configured command into words, the host adds title and body, and a
 * small script writes what it received to a file the test waits for. The other tests cover a
 * command that cannot be started, the answers given where a desktop would show a dialog, and
 * creation from environment variables, which must be set before `create()`.
 */
#include "studio/server/host/host.hpp"

#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavix::studio {
namespace {
namespace fs = std::filesystem;
using server::host::notify_argv;

std::string slurp_when_there(const fs::path& p) {
    // The child writes the file and renames it into place: waiting for the name is waiting
    // for the notification itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // After 30 seconds the wait gives up. Reading a file that is not there yields "", so the
    // comparison in the test fails instead of hanging.
    while (!fs::exists(p) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// No setting at all falls back to `notify-send`, while an empty or blank one gives no words.
TEST(ServedHost, NotificationCommandWordsSplitOnWhiteSpace) {
    EXPECT_EQ(notify_argv(nullptr), std::vector<std::string>{"notify-send"});
    EXPECT_TRUE(notify_argv("").empty());
    EXPECT_TRUE(notify_argv(" \t ").empty());
    EXPECT_EQ(notify_argv("  prog\ta  b "), (std::vector<std::string>{"prog", "a", "b"}));
}

TEST(ServedHost, NotifyRunsTheCommandWithTitleAndBodyAsTwoMoreArguments) {
    tavix::testing::TempDir dir("tavix-notify");
    const auto script = dir / "note.sh";
    const auto out = dir / "args.txt";
    // The unnamed stream is closed at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" " << out.string() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    server::host::ServerHost host(DataDir(dir.path()), std::nullopt,
                                  notify_argv((script.string() + "  one\ttwo").c_str()));
    host.notify("A \"quoted\" title", "the body");
    // The title arrives with its quotes and spaces as one argument: only the configured command is
    // split, never the text.
    EXPECT_EQ(slurp_when_there(out), "one\ntwo\nA \"quoted\" title\nthe body\n");
}

TEST(ServedHost, AMissingCommandWarnsOnceAndNothingElseChanges) {
    tavix::testing::LogCapture log;
    server::host::ServerHost host(DataDir(fs::path("/tmp")), std::nullopt, {"/nonexistent/notifier", "x"});
    host.notify("t", "b");
    // The second failure has to stay silent, or each notification would add the same line to the
    // log.
    host.notify("t", "b");
    auto lines = log.lines_with("WARNING: cannot notify with '/nonexistent/notifier x' (");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Delegated>(host.pick_folder()));
    EXPECT_TRUE(std::holds_alternative<Delegated>(host.confirm("sure?")));
    EXPECT_EQ(host.open_url("https://example.invalid").value(), Opened::ByPage);
    EXPECT_TRUE(host.set_zoom(2.0));
    EXPECT_FALSE(host.is_focused());
}

TEST(ServedHost, CreateMakesTheDataFolder) {
    tavix::testing::TempDir dir("tavix-served-host");
    // Neither `a` nor `b` exists yet, so `create()` has to make the parent folder as well.
    tavix::testing::ScopedEnv data("TAVIX_STUDIO_DATA_DIR", (dir / "a" / "b").string());
    tavix::testing::ScopedEnv notify("TAVIX_STUDIO_NOTIFY_CMD", std::string(""));
    auto host = server::host::ServerHost::create();
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_TRUE((*host)->notify_argv().empty());
}

} // namespace
} // namespace tavix::studio
