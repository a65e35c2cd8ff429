// Two real processes on one data directory: the workspace another instance holds.
#include "studio/core/store/project_store.hpp"
#include "studio/core/workspaces/open/open.hpp"
#include "studio/core/workspaces/open/saved.hpp"
#include "studio/core/workspaces/open/tests/workspace_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace tavix::studio::workspaces::open {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The peer program, talked to line by line.
class Peer {
public:
    // The descriptors carry close-on-exec so the peer keeps only the copies that dup2 places on
    // its standard input and output, where the flag is cleared. Had it inherited the write end of
    // its own input pipe, it would never see that input end.
    explicit Peer(const fs::path& data_dir) {
        int in[2], out[2];
        TAVIX_CHECK(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0);
        pid_ = ::fork();
        TAVIX_CHECK(pid_ >= 0);
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(TAVIX_WORKSPACE_PEER, TAVIX_WORKSPACE_PEER, data_dir.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        // Owns out[0] from here on, so the destructor closes the stream and not the descriptor.
        from_ = ::fdopen(out[0], "r");
    }
    ~Peer() {
        ::close(to_); // the peer ends at the end of its input
        // The wait must follow the close of to_: while that end is open the peer stays blocked
        // reading its next request, and both processes would hang.
        int status = 0;
        if (::waitpid(pid_, &status, 0) < 0) ::kill(pid_, SIGKILL);
        std::fclose(from_);
    }
    // A copy would close the same descriptors and wait for the same process a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    // Sends one request and blocks until its answer line arrives. The peer flushes after each
    // answer, so requests and answers stay paired and its work is finished when this returns.
    Json ask(const std::string& line) {
        std::string request = line + "\n";
        TAVIX_CHECK(::write(to_, request.data(), request.size()) == static_cast<ssize_t>(request.size()));
        char* got = nullptr;
        std::size_t size = 0;
        ssize_t n = ::getline(&got, &size, from_);
        std::string answer = n > 0 ? std::string(got, static_cast<std::size_t>(n)) : "";
        std::free(got);
        // A peer that died, or text that does not parse, becomes an ordinary failed answer, so the
        // caller's comparison fails with a readable message.
        return json::parse(answer).value_or(Json{{"ok", false}, {"error", "no answer"}});
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
};

// The inherited world supplies this process's side of the test: its own context and recording host
// on a temporary data directory.
class TwoInstances : public ::testing::Test, public test_support::WorkspaceWorld {};

TEST_F(TwoInstances, AWorkspaceHeldByAnotherInstanceOpensWhenItLetsAMemberGo) {
    const fs::path shop = folder("shop");
    const fs::path api = folder("api");
    const std::string id = new_id();
    // The peer is told only the id, so the entry has to be in the shared data directory before it
    // is asked to open it.
    ASSERT_TRUE(update(ctx, [&](WorkspacesDoc& doc) -> Status {
        doc.workspaces.push_back(WorkspaceEntry{id, "work", {shop, api}});
        return {};
    }));

    // Being local to the test, the peer is stopped before the fixture removes the data directory.
    Peer a(data);
    ASSERT_EQ(a.ask("open " + id), (Json{{"ok", true}}));
    Json a_view = a.ask("view")["view"];
    EXPECT_EQ(a_view["projects"][0]["opened"], true);
    EXPECT_EQ(a_view["projects"][1]["opened"], true);
    // exec keeps the pid that fork returned, so it also names the peer's registry file.
    Json a_registry =
        json::parse(tavix::testing::read_text(data / "instances" / fmt::format("{}.json", a.pid()))).value();
    EXPECT_EQ(a_registry["projectDirs"], Json::array({shop.native(), api.native()}));
    EXPECT_EQ(a_registry["pid"], a.pid());

    // B (this process) cannot take a workspace whose every member A holds.
    EXPECT_EQ(
        open(ctx, id, std::nullopt).error(),
        fmt::format("{}: this project is already open in another Studio instance (pid {})", shop.native(), a.pid()));
    // The refused open must leave no trace: no open workspace, no event, no registry entry.
    EXPECT_FALSE(ctx->open_workspace());
    EXPECT_TRUE(host->events().empty());
    EXPECT_FALSE(fs::exists(registry_file()));

    ASSERT_EQ(a.ask("close " + id + " " + shop.native()), (Json{{"ok", true}}));
    // No polling is needed, because the peer answers only after close_member has returned.
    a_registry = json::parse(tavix::testing::read_text(data / "instances" / fmt::format("{}.json", a.pid()))).value();
    EXPECT_EQ(a_registry["projectDirs"], Json::array({api.native()}));

    ASSERT_TRUE(open(ctx, id, std::nullopt));
    OpenWorkspace mine = ctx->open_workspace().value();
    EXPECT_EQ(mine.projects, std::vector<fs::path>{shop});
    // The member that stays with A is recorded beside its holder's pid and does not make the open
    // fail.
    EXPECT_EQ(mine.held, (std::vector<std::pair<fs::path, std::uint32_t>>{{api, a.pid()}}));
    EXPECT_EQ(mine.focus, shop);
    EXPECT_EQ(store::holder(store::layout(data, shop)->dir), proc::self_pid());
    EXPECT_EQ(store::holder(store::layout(data, api)->dir), a.pid());

    // One announcement, made after this instance's registry entry was rewritten.
    auto events = host->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "workspace-changed");
    // The host read this text inside emit, so an event sent before the rewrite would show an
    // absent or older entry.
    Json registry = json::parse(events[0].registry).value();
    EXPECT_EQ(registry["projectDirs"], Json::array({shop.native()}));
    EXPECT_EQ(registry["workspace"], "work");
    // Index 1 is api: the payload keeps the saved order, including members not opened here.
    EXPECT_EQ(events[0].payload["projects"][1]["heldBy"], a.pid());
    EXPECT_EQ(events[0].payload["projects"][1]["opened"], false);

    // A still sees its own workspace with the member it kept.
    a_view = a.ask("view")["view"];
    EXPECT_EQ(a_view["projects"][0]["opened"], false);
    EXPECT_EQ(a_view["projects"][1]["opened"], true);
}

} // namespace
} // namespace tavix::studio::workspaces::open
