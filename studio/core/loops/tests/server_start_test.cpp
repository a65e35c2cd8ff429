// Finding and starting the model server program: its command line, environment, log, process
// group, standard input and the reaper that records its end.
#include "studio/core/caps/caps.hpp"
#include "studio/core/loops/server_end.hpp"
#include "studio/core/loops/server_start.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

namespace tavix::studio::loops {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavix::testing::read_text;
using tavix::testing::ScopedEnv;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// Writes a script and sets its execute bits, without which the system would refuse to start it.
void executable(const fs::path& file, const std::string& text) {
    write_text(file, text);
    ::chmod(file.c_str(), 0755);
}

// The end is recorded in the background after the child exits, so this polls 500 times with 10 ms
// between, about 5 seconds. On a timeout it returns nothing, and the test fails instead of
// hanging.
std::optional<ServerEnd> wait_end(std::uint32_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (auto e = server_end::recorded_end(pid)) return e;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(ProgramLookup, EnvironmentThenResourcesThenTheBareName) {
    TempDir tmp;
    {
        // A set variable wins without a check that the path exists, and even an empty value counts
        // as set.
        ScopedEnv bin("TAVIX_LOOPS_BIN", "/does/not/exist");
        EXPECT_EQ(studio_loops_program(tmp.path()), fs::path("/does/not/exist"));
        ScopedEnv empty("TAVIX_LOOPS_BIN", "");
        EXPECT_EQ(studio_loops_program(tmp.path()), fs::path(""));
    }
    ScopedEnv unset("TAVIX_LOOPS_BIN", std::nullopt);
    EXPECT_EQ(studio_loops_program(std::nullopt), fs::path("loops"));
    EXPECT_EQ(studio_loops_program(tmp.path()), fs::path("loops"));
    fs::create_directories(tmp / "folder" / "loops");
    EXPECT_EQ(studio_loops_program(tmp / "folder"), fs::path("loops")) << "a folder named loops is no program";
    // An empty file without execute bits is enough: the lookup does not test whether it can run.
    write_text(tmp / "loops", "");
    EXPECT_EQ(studio_loops_program(tmp.path()), tmp / "loops");
}

TEST(ProgramLookup, OnPathLooksUpBareNamesOnly) {
    TempDir tmp;
    // Folder "a" comes first on the path but holds only a folder named tavix, so the search must
    // pass over it to the file in "b".
    fs::create_directories(tmp / "a" / "tavix");
    fs::create_directories(tmp / "b");
    executable(tmp / "b" / "tavix", "#!/bin/sh\n");
    ScopedEnv path("PATH", (tmp / "a").string() + ":" + (tmp / "b").string());
    EXPECT_EQ(on_path("tavix"), tmp / "b" / "tavix");
    EXPECT_EQ(on_path("bin/tavix"), fs::path("bin/tavix"));
    EXPECT_EQ(on_path("./tavix"), fs::path("./tavix"));
    EXPECT_EQ(on_path("nothing-here"), fs::path("nothing-here"));
}

// The instance folder is only named here, not created. Tests that do not make it themselves rely
// on spawn_server to do so before it opens the log.
class Start : public ::testing::Test {
protected:
    void SetUp() override {
        caps::replace_state_for_tests(nullptr);
        host_ = tmp_ / "instances" / "1";
        log_ = host_ / "loops-server.log";
    }
    TempDir tmp_;
    fs::path host_, log_;
};

TEST_F(Start, TheServerGetsItsCommandLineEnvironmentGroupAndOpenInput) {
    // The script reports its own surroundings into the log. Field 5 of /proc/PID/stat is the
    // process group. In bash, a timed-out read returns more than 128, which means the input is
    // open but silent; end of input returns 1 and is reported as closed.
    executable(tmp_ / "server", R"(#!/bin/bash
echo "args: $*"
echo "group: $(cut -d' ' -f5 /proc/$$/stat) self: $$"
echo "data: $TAVIX_STUDIO_DATA_DIR"
echo "fatal: $TAVIX_LOOPS_FATAL_FILE"
echo "version: $TAVIX_LOOPS_APP_VERSION"
echo "knob: ${TAVIX_SIMULATION_LIMITS_MS-unset}"
echo "key: ${TAVIX_LOOPS_POSTHOG_KEY+set} host: ${TAVIX_LOOPS_POSTHOG_HOST+set} session: ${TAVIX_LOOPS_SESSION_ID+set}"
if read -t 1 line; then echo "stdin: line"; elif [ $? -gt 128 ]; then echo "stdin: open"; else echo "stdin: closed"; fi
echo "to stderr" >&2
exit 3
)");
    fs::create_directories(host_);
    // The 1000 dots stand for earlier output. They must survive, and they mark where this server's
    // own output starts.
    write_text(log_, std::string(1000, '.'));
    ScopedEnv knob("TAVIX_SIMULATION_LIMITS_MS", "5");
    auto pid = spawn_server(tmp_ / "server", host_, tmp_ / "data", log_, [] { return false; });
    ASSERT_TRUE(pid) << pid.error();
    // Accepts either state, because the server may already have ended and been unwatched by the
    // time this runs.
    EXPECT_TRUE(caps::guard::roots().contains(*pid) || server_end::recorded_end(*pid));
    auto end = wait_end(*pid);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ServerEnd(end::Exit{3}));
    EXPECT_FALSE(caps::guard::roots().contains(*pid)) << "the reaper unwatched it";
    std::string log = read_text(log_);
    EXPECT_EQ(log.substr(0, 1000), std::string(1000, '.')) << "appended, never truncated";
    std::string out = log.substr(1000);
    EXPECT_NE(out.find("args: serve --host " + host_.string() + " --exit-with stdin\n"), std::string::npos) << out;
    // Group and pid are equal when the server leads its own process group, so a signal to that
    // group does not hit the test process.
    EXPECT_NE(out.find(fmt::format("group: {} self: {}\n", *pid, *pid)), std::string::npos) << out;
    EXPECT_NE(out.find("data: " + (tmp_ / "data").string() + "\n"), std::string::npos);
    // Only the start of the name is compared, since the number in it depends on earlier calls.
    EXPECT_NE(out.find("fatal: " + (host_ / "loops-server-").string()), std::string::npos);
    EXPECT_NE(out.find("version: 0.3.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("knob: unset\n"), std::string::npos);
    EXPECT_NE(out.find("key: set host: set session: set\n"), std::string::npos);
    EXPECT_NE(out.find("stdin: open\n"), std::string::npos) << "the reaper holds the input open";
    EXPECT_NE(out.find("to stderr\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(log_.c_str(), &st), 0);
}

TEST_F(Start, ANewLogIsPrivate) {
    executable(tmp_ / "server", "#!/bin/sh\nexit 0\n");
    // The quitting callback may be empty. The log folder does not exist yet at this point.
    auto pid = spawn_server(tmp_ / "server", host_, tmp_ / "data", log_, {});
    ASSERT_TRUE(pid) << pid.error();
    struct stat st {};
    ASSERT_EQ(::stat(log_.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(wait_end(*pid), ServerEnd(end::Normal{}));
}

// The failure comes back from spawn_server itself, not as a recorded end, and no pid may stay
// watched.
TEST_F(Start, AMissingProgramFailsToStartAndLeavesNothing) {
    auto pid = spawn_server("/does/not/exist", host_, tmp_ / "data", log_, {});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(), "start /does/not/exist: No such file or directory (os error 2)");
    EXPECT_TRUE(caps::guard::roots().empty());
}

// The script kills itself with signal 9, which would otherwise count as running out of memory. The
// callback's answer overrides that.
TEST_F(Start, QuittingMakesEveryEndNormal) {
    executable(tmp_ / "server", "#!/bin/sh\nkill -9 $$\n");
    auto pid = spawn_server(tmp_ / "server", host_, tmp_ / "data", log_, [] { return true; });
    ASSERT_TRUE(pid);
    EXPECT_EQ(wait_end(*pid), ServerEnd(end::Normal{}));
}

TEST(CliCommand, CarriesTheProgramsEnvironment) {
    TempDir tmp;
    executable(tmp / "loops", "#!/bin/sh\nenv\n");
    ScopedEnv bin("TAVIX_LOOPS_BIN", (tmp / "loops").string());
    // An unset TAVIX_ENGINE_BIN must stay out of the child's environment, while TAVIX_BIN, also
    // unset here, must still be given a value.
    ScopedEnv engine("TAVIX_ENGINE_BIN", std::nullopt);
    ScopedEnv cbm("CBM_MCP_BIN", "/opt/cbm");
    ScopedEnv knob("TAVIX_SIMULATION_LIMITS_MS", "5");
    ScopedEnv tavix("TAVIX_BIN", std::nullopt);
    proc::Command command = cli_command(tmp / "data");
    EXPECT_EQ(command.program, (tmp / "loops").string());
    auto out = proc::run(command);
    ASSERT_TRUE(out && out->success());
    const std::string& env = out->out;
    EXPECT_NE(env.find("TAVIX_STUDIO_DATA_DIR=" + (tmp / "data").string() + "\n"), std::string::npos);
    // The leading line break ties the match to the start of a line, so a longer name ending in
    // TAVIX_BIN cannot satisfy it.
    EXPECT_NE(env.find("\nTAVIX_BIN="), std::string::npos);
    EXPECT_NE(env.find("CBM_MCP_BIN=/opt/cbm\n"), std::string::npos);
    EXPECT_EQ(env.find("TAVIX_ENGINE_BIN="), std::string::npos);
    EXPECT_EQ(env.find("TAVIX_SIMULATION_LIMITS_MS="), std::string::npos);
    EXPECT_NE(env.find("TAVIX_LOOPS_SESSION_ID="), std::string::npos);
    auto listed = loops_env(tmp / "data");
    // The order is checked as well as the content. The entries between the fourth and the last are
    // left open.
    ASSERT_GE(listed.size(), 6u);
    EXPECT_EQ(listed[0].first, "TAVIX_STUDIO_DATA_DIR");
    EXPECT_EQ(listed[1].first, "TAVIX_BIN");
    EXPECT_EQ(listed[2].first, "CBM_MCP_BIN");
    EXPECT_EQ(listed[3].first, "TAVIX_LOOPS_POSTHOG_KEY");
    EXPECT_EQ(listed.back().first, "TAVIX_LOOPS_SESSION_ID");
}

} // namespace
} // namespace tavix::studio::loops
