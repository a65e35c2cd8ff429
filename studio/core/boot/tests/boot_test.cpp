/*
 * Tests the preparation, the services, the shutdown and the session event against a fake host and
 * temporary folders. Log sink, analytics consent, event queue, mock flag and environment belong to
 * the whole process and not to one context. Tests that depend on one of these therefore set it or
 * empty it first, and some put it back at the end. Real sockets, child processes and git
 * repositories are used where the behaviour depends on the system.
 */
#include "studio/core/boot/boot.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/log.hpp"
#include "studio/core/auth/identity.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/boot/session_start.hpp"
#include "studio/core/commands/app_commands.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/ids.hpp"
#include "studio/core/telemetry/queue.hpp"
#include "studio/core/telemetry/tests/captured.hpp"
#include "studio/core/telemetry/upload.hpp"
#include "studio/core/workspaces/lock.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "studio/mock/entry.hpp"
#include "testing/child.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/git_repo.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tavix::studio::boot {
namespace {
namespace fs = std::filesystem;
using commands::demo_scenario::demo_project_root;
using commands::demo_scenario::reseed_demo_at;
using json::Json;
using tavix::testing::TempDir;

// Collects the log lines written during its lifetime. The tests declare it before the context, so
// it is destroyed after it and still catches what is logged while the context goes away.
struct Lines {
    std::vector<std::string> lines;
    LogSink previous;
    Lines() {
        previous = set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
    }
    // The installed sink refers to this object, so the earlier one must return before the object
    // is gone.
    ~Lines() { set_log_sink(previous); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool has_prefix(std::string_view start) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    }
};

using ::tavix::testing::git;

TEST(Prepare, WithoutADataDirectory) {
    Lines log;
    // The host answers the question for the data directory with this failure, and its text comes
    // back in the log lines expected below.
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(fail("no app data dir: set X or HOME")));
    ctx->set_demo_programs(tavix_studio_mock::demo_programs());
    cli::Launch launch;
    launch.demo = true;
    // No workspace is named, so the seeded project would be returned here, but without a data
    // directory there is nowhere to seed it.
    EXPECT_EQ(prepare(ctx, launch), std::nullopt);
    EXPECT_TRUE(log.has("[runlog] no app data dir (no app data dir: set X or HOME); logs fall back to tmp"));
    EXPECT_TRUE(log.has("[auth] no app data dir (no app data dir: set X or HOME); sign-in won't persist"));
    // The caps line says what this machine enforces ("cpu none, memory none (cgroup v1)" here).
    EXPECT_TRUE(log.has_prefix("[caps] cpu "));
    EXPECT_TRUE(log.has("demo: failed to seed ecommerce project: no app data dir: set X or HOME"));
    // The failed seed does not undo the demo: the mock flag is still on.
    EXPECT_TRUE(commands::USE_MOCK.load());
}

TEST(Prepare, ADemoWithAWorkspaceSeedsNothing) {
    Lines log;
    TempDir data, project;
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(data.path()));
    ctx->set_demo_programs(tavix_studio_mock::demo_programs());
    cli::Launch launch;
    launch.demo = true;
    launch.workspace = project.path().string();
    EXPECT_EQ(prepare(ctx, launch), std::nullopt);
    EXPECT_TRUE(commands::USE_MOCK.load());
    // The context's bypass counts as a sign-in, although nobody signed in.
    EXPECT_TRUE(auth::authed(ctx->demo_bypass()));
    EXPECT_TRUE(log.has("[demo] enabled: mock tavix + mock Loops (real backend/gates)"));
    // The preparation changes the environment of this very process, so the test can read it back
    // directly. The check for null comes before the value is used as a path.
    const char* loops_shim = std::getenv("TAVIX_LOOPS_BIN");
    ASSERT_NE(loops_shim, nullptr);
    EXPECT_EQ(fs::path(loops_shim).filename(), "loops");
    // The shim's folder must be first in PATH, so that a lookup by name meets the shim before an
    // installed program.
    EXPECT_TRUE(std::string_view(std::getenv("PATH")).starts_with(fs::path(loops_shim).parent_path().string()));
    // The named workspace is used instead, so no demo project may appear in the data directory.
    EXPECT_FALSE(fs::exists(demo_project_root(data.path())));
}

TEST(Prepare, ADemoWithoutAWorkspaceReseedsTheDemoProject) {
    TempDir data;
    const fs::path demo = demo_project_root(data.path());
    fs::create_directories(demo);
    // Stands for what an earlier demo left. The store set up below belongs to the same folder by
    // its key, so a new demo would find the old state unless both are removed.
    tavix::testing::write_text(demo / "left-over", "x");
    const fs::path store = data / "projects" / store::project_key(demo);
    fs::create_directories(store / "worktrees");
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(data.path()));
    ctx->set_demo_programs(tavix_studio_mock::demo_programs());
    cli::Launch launch;
    launch.demo = true;
    EXPECT_EQ(prepare(ctx, launch), demo);
    EXPECT_FALSE(fs::exists(demo / "left-over"));
    // Shows that the folder was filled again and not merely emptied.
    EXPECT_TRUE(fs::exists(demo / "README.md"));
    EXPECT_FALSE(fs::exists(store));
}

// The start of an instance clears what interrupted writes of processes that are gone left.
TEST(Prepare, RemovesTheTemporaryFilesOfDeadWriters) {
    TempDir data;
    // The shell prints its own process id, and the id is read after the shell has ended, so it
    // names a process that is gone.
    auto ended = tavix::testing::run_child({"/bin/sh", "-c", "echo $$"});
    ASSERT_EQ(ended.exit_code, 0);
    // Cuts off the line end that echo adds: "4321\n" becomes "4321".
    const std::string dead = ended.out.substr(0, ended.out.find('\n'));
    // The test's own id is the one process sure to be alive during the test.
    const std::string live = std::to_string(::getpid());
    // Four cases follow. With 4321 as the dead id, ".settings.json.4321.4.tmp" and
    // "instances/4321.json.tmp" must go. The settings file with the live id stays, since its
    // writer may still finish. "lock.4321.tmp" stays too: a dead id in the name is not enough for
    // removal.
    const fs::path gone_settings = data / (".settings.json." + dead + ".4.tmp");
    const fs::path gone_entry = data / "instances" / (dead + ".json.tmp");
    const fs::path kept_settings = data / (".settings.json." + live + ".4.tmp");
    const fs::path kept_lock = data / ("lock." + dead + ".tmp");
    for (const auto& file : {gone_settings, gone_entry, kept_settings, kept_lock})
        tavix::testing::write_text(file, "{}");
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(data.path()));
    (void)prepare(ctx, cli::Launch{});
    EXPECT_FALSE(fs::exists(gone_settings));
    EXPECT_FALSE(fs::exists(gone_entry));
    EXPECT_TRUE(fs::exists(kept_settings));
    EXPECT_TRUE(fs::exists(kept_lock));
}

// The seed makes the demo folder a repository of its own, so a remote of an enclosing
// repository never makes its store look shared.
TEST(ReseedDemo, TheDemoIsItsOwnRepositoryInsideOneWithARemote) {
    TempDir base;
    git(base.path(), {"init", "-q"});
    // Git looks for a repository upwards from a folder, so a demo folder without its own would
    // answer with this remote.
    git(base.path(), {"remote", "add", "origin", "https://github.com/acme/shop.git"});
    const fs::path demo = demo_project_root(base.path());
    ASSERT_TRUE(reseed_demo_at(base.path(), tavix_studio_mock::demo_programs()));
    // The key is taken after the first seed, when the demo folder exists and is already a
    // repository.
    const fs::path store = base / "projects" / store::project_key(demo);
    fs::create_directories(store);
    // The second seed meets an existing project with a store and must throw the store away.
    auto reseeded = reseed_demo_at(base.path(), tavix_studio_mock::demo_programs());
    ASSERT_TRUE(reseeded.has_value()) << reseeded.error();
    EXPECT_TRUE(fs::exists(demo / ".git"));
    // The enclosing remote is not found from the demo folder, although the folder lies inside that
    // repository.
    EXPECT_FALSE(store::git_remote_slug(demo));
    EXPECT_FALSE(fs::exists(store));
}

TEST(StartServices, AnOperatorAddressInUseStopsBeforeTheRegistry) {
    // A listening socket of the test's own occupies an address for the operator server to run
    // into.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one, and the address is read back
    // after the call to learn which.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string pinned = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ::setenv("TAVIX_STUDIO_OPERATOR_ADDR", pinned.c_str(), 1);

    TempDir data;
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(data.path()));
    auto started = start_services(ctx);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "operator bind " + pinned + ": Address already in use");
    // The missing folder shows that the start ended before an entry was written; an entry would
    // announce an instance that cannot be reached.
    EXPECT_FALSE(fs::exists(data / "instances"));
    EXPECT_FALSE(ctx->operator_port());
    const std::string text = operator_mcp_failure(started.error());
    EXPECT_EQ(text, "operator MCP failed to start: operator bind " + pinned +
                        ": Address already in use\n\nStudio cannot be driven by a coding agent without "
                        "it. Unset TAVIX_STUDIO_OPERATOR_ADDR if it pins an address in use.");
    ::close(fd);
}

TEST(StartServices, TheRegistryEntryLivesUntilShutdown) {
    ::unsetenv("TAVIX_STUDIO_OPERATOR_ADDR");
    // With a project open, the session report reads the project's view on a thread of its own
    // that outlives the test; without consent it reports nothing, so it cannot land in a later
    // test's queue.
    telemetry::consent::learn_default(false);
    TempDir data, project;
    // The temporary folder may be reached through a link, so one resolved spelling is used for the
    // trust, the lock, the open workspace and the expected entry.
    const fs::path folder = fs::canonical(project.path());
    ASSERT_TRUE(workspaces::trust::remember_trusted_workspace_in(data.path(), folder));
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(data.path()));
    cli::Launch launch;
    launch.workspace = folder.string();
    // The workspace is put in place by hand with set_open, so the test takes the lock itself. The
    // shutdown has to give it back.
    ASSERT_TRUE(workspaces::lock::acquire_project_lock(data.path(), folder));
    ctx->set_open(OpenWorkspace{"workspace-1", {folder}, {}, folder});

    auto started = start_services(ctx);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->host, "127.0.0.1");
    // The default address leaves the port to the system, so the number is known only after the
    // start. The result, the context and the registry entry must all name the same one.
    EXPECT_EQ(ctx->operator_port(), started->port);
    // The entry is named after the process id, so instances in different processes do not
    // overwrite each other's.
    const fs::path entry = data / "instances" / (std::to_string(::getpid()) + ".json");
    auto written = json::parse(tavix::testing::read_text(entry));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ((*written)["port"], started->port);
    EXPECT_EQ((*written)["projectDirs"], Json::array({folder.string()}));

    shutdown(ctx);
    EXPECT_FALSE(fs::exists(entry));
    // The lock was given back, so this process can take it again.
    auto again = workspaces::lock::acquire_project_lock(data.path(), folder);
    EXPECT_TRUE(again.has_value());
    // Gives back the lock that the check above took.
    workspaces::lock::release_project_lock(data.path(), folder);
}

TEST(StartServices, TheFlushLoopStartsOnce) {
    ::unsetenv("TAVIX_STUDIO_OPERATOR_ADDR");
    telemetry::consent::learn_default(true);
    telemetry::testing::arm_in_memory();
    // Empties the queue and drops what earlier tests left there, so the count below starts from
    // nothing.
    telemetry::testing::take_captured();
    TempDir data;
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(data.path()));
    ASSERT_TRUE(start_services(ctx));
    EXPECT_TRUE(telemetry::FLUSH_STARTED.load());
    // The second start in the same process must succeed as well, with the flag already on.
    ASSERT_TRUE(start_services(ctx));
    EXPECT_TRUE(telemetry::FLUSH_STARTED.load());
    // Each start reports the session from a thread of its own. Wait for both reports, however
    // long a loaded machine takes, so that neither thread still writes to the event queue while
    // the test's process exits and destroys it.
    std::size_t reports = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reports < 2 && std::chrono::steady_clock::now() < limit) {
        // Taking the events removes them from the queue, so the count adds up over the rounds: one
        // report now and one 5 ms later make 2.
        for (const auto& [event, properties] : telemetry::testing::take_captured())
            if (event == "session_started") ++reports;
        if (reports < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(reports, 2u);
}

TEST(Shutdown, WithNoOpenWorkspaceEveryStepStillRuns) {
    telemetry::consent::learn_default(true);
    telemetry::testing::arm_in_memory();
    telemetry::testing::take_captured();
    // The host has no data directory either, so the shutdown has neither a workspace nor a folder
    // to work with and must still reach its analytics step.
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(fail("none")));
    shutdown(ctx);
    // The size is asserted before the first event is read, because an index into an empty list is
    // undefined.
    auto captured = telemetry::testing::take_captured();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].first, "session_ended");
    EXPECT_EQ(captured[0].second, Json::object());
}

// The analytics state of a process that has not been set up yet, for tests that set it up as
// a process does once.
struct FreshProcessState {
    TempDir settings; // no settings file: no recorded analytics choice
    // Resets on both sides: here against what earlier tests left, in the destructor so that the
    // next test does not inherit this one's consent.
    FreshProcessState() { reset(); }
    ~FreshProcessState() { reset(); }
    // Needs the settings folder to exist. That holds in the destructor too, since members are
    // destroyed only after its body has run.
    void reset() {
        telemetry::ARMED.store(false);
        telemetry::consent::load_choice(settings.path());
    }
};

TEST(InitSignIn, CommandLineUseNeverBypassesSignIn) {
    FreshProcessState fresh;
    auth::DemoBypass bypass;
    // No demo value at all is the command-line case, and the bypass stays off.
    init_sign_in_and_analytics(std::nullopt, std::nullopt, bypass);
    EXPECT_FALSE(bypass.on());
    // The same bypass object is passed again, so the change from off to on comes from the demo
    // value alone.
    init_sign_in_and_analytics(std::nullopt, true, bypass);
    EXPECT_TRUE(bypass.on());
    EXPECT_EQ(telemetry::consent::consent(), telemetry::ConsentState::On);
    EXPECT_FALSE(telemetry::ARMED.load()); // no launch permission in a demo
}

// The folder is declared before the context because members are initialised in that order and the
// context's host needs the path. GoogleTest builds a new fixture for each test.
struct SessionStart : ::testing::Test {
    TempDir data;
    Ctx ctx = Ctx::create(std::make_shared<testing::FakeHost>(data.path()));
    void SetUp() override {
        telemetry::consent::learn_default(true);
        telemetry::testing::arm_in_memory();
        telemetry::testing::take_captured();
    }
};

TEST_F(SessionStart, NothingWhenAnalyticsIsOff) {
    // Overrides the consent given in SetUp. The queue stays armed, so it is the consent check
    // alone that holds the event back.
    telemetry::consent::learn_default(false);
    emit_session_started(ctx);
    EXPECT_TRUE(telemetry::testing::take_captured().empty());
}

TEST_F(SessionStart, WithoutAProjectOnlyTheFlag) {
    emit_session_started(ctx);
    auto captured = telemetry::testing::take_captured();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].first, "session_started");
    EXPECT_EQ(captured[0].second, (Json{{"has_open_project", false}}));
}

TEST_F(SessionStart, AViewThatCannotBeRefreshedGivesTheTwoPropertyForm) {
    TempDir project;
    // The project is a bare temporary folder whose view cannot be refreshed, so the event ends
    // after the flag and the project's hash, without counts.
    ctx->set_open(OpenWorkspace{"workspace-1", {project.path()}, {}, project.path()});
    emit_session_started(ctx);
    auto captured = telemetry::testing::take_captured();
    // The failed read records its own event beside the session's.
    std::erase_if(captured, [](const auto& event) { return event.first != "session_started"; });
    ASSERT_EQ(captured.size(), 1u);
    const auto& props = captured[0].second;
    EXPECT_EQ(props.size(), 2u);
    EXPECT_EQ(props["has_open_project"], true);
    const std::string key = store::project_key(project.path());
    EXPECT_EQ(props["project_id"], telemetry::short_hash({telemetry::salt(), key}));
    EXPECT_EQ(props["project_id"].get<std::string>().size(), 12u);
    // The folder is local to the test and goes before the fixture's context does, so the project
    // is closed first.
    ctx->set_open(std::nullopt);
}

TEST(SessionFacts, CountsFromTheListAndTheMap) {
    struct Case {
        Json list, map;
        ViewFacts facts;
    };
    // Only the first entry is ready: "Ready" differs in case and "ready " has a space at the end.
    // The third has no key and still counts towards the total.
    const Json three = Json::array(
        {Json{{"key", "a"}, {"stage", "ready"}}, Json{{"key", "b"}, {"stage", "Ready"}}, Json{{"stage", "ready "}}});
    // In the second row 5 in the map less 3 in the list leaves 2 candidates. In the third "yes" is
    // no boolean, so the survey is not done, and 1 less 3 stops at 0. The last row has the right
    // names with values that are no arrays, which count as empty.
    const Case cases[] = {
        {Json::object(), Json::object(), {false, 0, 0, 0}},
        {Json{{"components", three}},
         Json{{"exists", true}, {"components", Json::array({1, 2, 3, 4, 5})}},
         {true, 3, 1, 2}},
        {Json{{"components", three}}, Json{{"exists", "yes"}, {"components", Json::array({1})}}, {false, 3, 1, 0}},
        {Json{{"components", "no list"}}, Json{{"components", 3}}, {false, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto f = view_facts(c.list, c.map);
        EXPECT_EQ(f.survey_done, c.facts.survey_done);
        EXPECT_EQ(f.total, c.facts.total);
        EXPECT_EQ(f.ready, c.facts.ready);
        EXPECT_EQ(f.candidates, c.facts.candidates);
    }
}

TEST(SessionFacts, TheMisbehaviourCountNeedsAClientEvenForNoComponents) {
    TempDir project;
    auto ctx = Ctx::create(std::make_shared<testing::FakeHost>(fail("none")));
    // With an empty list the loop has nothing to do, so the error can come only from the request
    // for the client.
    auto count =
        rt::block_on(components_with_misbehavior(ctx, project.path(), Json::array(), loop_runner::LoopsView{}));
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error(), "none") << "the connection's own failure: the host has no data folder";
}

// Six bytes make 12 hexadecimal digits. Each part is closed by a zero byte before hashing, so
// {"a", "b"} and {"ab"} are different inputs.
TEST(SessionFacts, ShortHashIsTheFirstSixBytesOfTheDigest) {
    // SHA-256 of "a\0b\0".
    EXPECT_EQ(telemetry::short_hash({"a", "b"}), "8fb20ef63ced");
}

} // namespace
} // namespace tavix::studio::boot
