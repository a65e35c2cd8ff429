// The open-file limit of a serving process: raised to the hard limit, and the limit it had
// given back to every child it starts, whichever way the child is started.
#include "studio/core/proc/open_files.hpp"
#include "studio/core/proc/proc.hpp"
#include "testing/temp_dir.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace tavix::studio::proc {
namespace {

using tavix::testing::TempDir;

std::string run_text(const Command& command) {
    auto ran = run(command);
    if (!ran) return "error: " + ran.error();
    return ran->out + ran->err;
}

TEST(OpenFiles, ARaisedProcessGivesItsChildrenTheLimitItHad) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // A low soft limit to start from, as on a desktop (1024 under a far higher hard limit).
    constexpr rlim_t kLow = 700;
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= kLow) GTEST_SKIP() << "hard limit too low";
    rlimit low = original;
    low.rlim_cur = kLow;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(child_open_file_limit(), std::nullopt) << "nothing raised yet";

    auto raised = raise_open_file_limit();
    ASSERT_TRUE(raised) << raised.error();
    EXPECT_GT(raised->soft, kLow);
    EXPECT_EQ(raised->soft, open_file_limit().soft);
    if (original.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(raised->soft, original.rlim_max);
    }
    EXPECT_EQ(child_open_file_limit(), std::optional<std::uint64_t>(kLow));
    const std::string hard = original.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(original.rlim_max);

    TempDir dir("tavix-open-files");
    struct Case {
        std::string_view what;
        Command command;
        std::string expected;
    };
    const Case cases[] = {
        {"the limit, soft and hard",
         {.program = "/bin/sh", .args = {"-c", "ulimit -Sn; ulimit -Hn"}},
         "700\n" + hard + "\n"},
        {"found on the search path, in its folder",
         {.program = "sh", .args = {"-c", "pwd; ulimit -Sn"}, .cwd = dir.path()},
         dir.path().string() + "\n700\n"},
        {"the environment",
         {.program = "sh", .args = {"-c", "echo $TAVIX_X"}, .env_set = {{"TAVIX_X", "set"}}},
         "set\n"},
        {"no blocked signal",
         // The started program reads its own mask: a shell that forks the reader blocks every
         // signal around its fork, which a reader on a loaded machine may see.
         {.program = "grep", .args = {"SigBlk", "/proc/self/status"}},
         "SigBlk:\t0000000000000000\n"},
        {"its own group",
         {.program = "sh",
          .args = {"-c", "test $(cut -d' ' -f5 /proc/$$/stat) = $$ && echo leader"},
          .new_process_group = true},
         "leader\n"},
        {"no such program", {.program = "tavix-no-such-program"}, "error: No such file or directory (os error 2)"},
        {"no such folder",
         {.program = "sh", .args = {"-c", "true"}, .cwd = dir.path() / "missing"},
         "error: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_text(c.command), c.expected) << c.what;

    // A started child with a pipe for its input.
    auto child =
        spawn({.program = "sh", .args = {"-c", "read line; test \"$line\" = hi && exit $(ulimit -Sn | wc -c)"}},
              {.stdin_pipe = true});
    ASSERT_TRUE(child) << child.error();
    auto in = child->take_stdin();
    ASSERT_EQ(::write(in.get(), "hi\n", 3), 3);
    in.reset();
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 4) << *status << " (\"700\\n\" is 4 bytes)";

    // Back at the limit it had, the process gives its children nothing but its own.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(child_open_file_limit(), std::nullopt);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

TEST(OpenFiles, OneBudgetGivesEachServerItsStreamsItsWaitingCallsAndRoomBesideTheModelServers) {
    struct Case {
        std::uint64_t open_files;
        std::size_t servers, reading_cap;
        ConnectionBounds expected; // waiting, streams, model-server waiting
    };
    // The share of a server: (open files - 256 - servers * reading cap) / servers; a quarter of
    // it streams, the rest / 2 waiting calls, a quarter of those (at least 4) beside the model
    // servers.
    const Case cases[] = {
        {1'024, 2, 256, {48, 32, 36}},           // share 128
        {20'000, 2, 256, {3'606, 2'404, 2'705}}, // share 9,616
        {1'024, 1, 256, {192, 128, 144}},        // share 512
        {800, 2, 256, {16, 8, 12}},              // share 16: the floors
        {600, 2, 256, {16, 8, 12}},              // below the reserve
        {1'048'576, 2, 256, {196'464, 130'976, 147'348}},
    };
    for (const auto& c : cases) {
        const auto got = connection_bounds(c.open_files, c.servers, c.reading_cap);
        EXPECT_EQ(got.waiting, c.expected.waiting) << c.open_files << " " << c.servers;
        EXPECT_EQ(got.streams, c.expected.streams) << c.open_files << " " << c.servers;
        EXPECT_EQ(got.model_server_waiting, c.expected.model_server_waiting) << c.open_files << " " << c.servers;
        EXPECT_LT(got.model_server_waiting, got.waiting);
    }
}

} // namespace
} // namespace tavix::studio::proc
