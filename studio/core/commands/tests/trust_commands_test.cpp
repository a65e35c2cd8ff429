/*
 * Runs the trust commands against a real data folder on a fake host and reads the results back
 * from the settings file and the context. Trusting a folder adds its canonical path to the
 * settings, and opens the project only when that folder is the pending one. Opening a project
 * takes a lock in the data folder, which the fixture gives back after each test. The status and
 * recent-folder commands are checked with state written straight into the context or the settings.
 */
#include "studio/core/commands/trust_commands.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/workspaces/lock.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavix::studio::commands {
namespace {
namespace fs = std::filesystem;
using json::Json;
using tavix::testing::TempDir;
using tavix::testing::write_text;

// The trust status as the page receives it: null when there is none.
Json trust_status_json(const Ctx& ctx, const std::optional<std::string>& dir) {
    return json::to_json(workspace_trust_status(ctx, dir)).value();
}

// The order of the members matters: the host is built from the data folder's path and the context
// from the host.
struct TrustCommands : ::testing::Test {
    TempDir data{"tavix-data"};
    TempDir projects{"tavix-projects"};
    std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>(data.path());
    Ctx ctx = Ctx::create(host);

    // Returns the canonical path because that is the form the trusted list stores; the temporary
    // folder may itself lie behind a link.
    fs::path folder(const char* name) {
        fs::create_directories(projects / name);
        return fs::canonical(projects / name);
    }
    // Read from disk on each call, so it shows what was saved. It is null while nothing has been
    // trusted.
    Json trusted_list() { return settings_file::read_settings_in(data.path())["trustedWorkspaces"]; }
    void TearDown() override {
        for (const auto& p : ctx->open_projects()) workspaces::lock::release_project_lock(data.path(), p);
    }
};

TEST_F(TrustCommands, TrustRefusesWhatIsNoFolder) {
    write_text(projects / "file.txt", "x");
    const fs::path file = fs::canonical(projects / "file.txt");
    EXPECT_EQ(workspace_trust(ctx, file.string()).error(), file.string() + " is not a directory");
    // Not made canonical like the file above, since fs::canonical throws for a path that does not
    // exist.
    const std::string missing = (projects / "missing").string();
    EXPECT_EQ(workspace_trust(ctx, missing).error(), missing + " is not a directory");
    EXPECT_TRUE(trusted_list().is_null());
}

TEST_F(TrustCommands, TrustingAnotherFolderOpensNothing) {
    const fs::path pending = folder("pending");
    const fs::path other = folder("other");
    ctx->set_pending_project(pending);
    ASSERT_TRUE(workspace_trust(ctx, other.string()));
    EXPECT_EQ(trusted_list(), Json::array({other.string()}));
    // The trust is saved, but the workspace stays closed and the pending folder keeps waiting for
    // its own answer.
    EXPECT_FALSE(ctx->open_workspace());
    EXPECT_EQ(ctx->pending_project(), pending);
}

TEST_F(TrustCommands, TrustingThePendingFolderThroughALinkOpensIt) {
    const fs::path pending = folder("pending");
    fs::create_directory_symlink(pending, projects / "via-link");
    ctx->set_pending_project(pending);
    ASSERT_TRUE(workspace_trust(ctx, (projects / "via-link").string()));
    // The link's target is stored and not the link. Comparing resolved paths is also what lets the
    // link match the pending folder.
    EXPECT_EQ(trusted_list(), Json::array({pending.string()}));
    EXPECT_EQ(ctx->open_projects(), std::vector<fs::path>{pending});
    EXPECT_FALSE(ctx->pending_project());
    EXPECT_TRUE(fs::exists(data / "workspaces.json"));
    EXPECT_EQ(settings_file::read_settings_in(data.path())["recentWorkspaces"], Json::array({pending.string()}));
}

TEST_F(TrustCommands, TrustStatusPrefersTheArgumentThenPendingThenActive) {
    EXPECT_EQ(trust_status_json(ctx, std::nullopt), nullptr);
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    ctx->set_open(OpenWorkspace{"workspace-x", {a}, {}, a});
    // With no argument and nothing pending, the open workspace supplies the folder.
    EXPECT_EQ(trust_status_json(ctx, std::nullopt), (Json{{"dir", a.string()}, {"name", "a"}, {"trusted", false}}));
    ctx->set_pending_project(b);
    EXPECT_EQ(trust_status_json(ctx, std::nullopt)["dir"], b.string());
    ASSERT_TRUE(workspaces::trust::remember_trusted_workspace_in(data.path(), a));
    // The argument wins over the pending b, and the trailing slash does not hide that a is
    // trusted.
    EXPECT_EQ(trust_status_json(ctx, a.string() + "/")["trusted"], true);
    // The root has no last path part, so its name is null and not an empty string.
    EXPECT_EQ(trust_status_json(ctx, std::string("/")), (Json{{"dir", "/"}, {"name", nullptr}, {"trusted", false}}));
    // The workspace was set directly and not opened by a command, so it is cleared before TearDown
    // releases the locks of open projects.
    ctx->set_open(std::nullopt);
}

TEST_F(TrustCommands, DeclineDropsOnlyThePendingFolder) {
    ctx->set_pending_project(folder("p"));
    ASSERT_TRUE(workspace_trust_decline(ctx));
    EXPECT_FALSE(ctx->pending_project());
}

TEST_F(TrustCommands, RecentKeepsExistingStringFoldersAsStored) {
    EXPECT_EQ(workspace_recent(ctx).value(), std::vector<std::string>{});
    const fs::path a = folder("a");
    const std::string gone = (projects / "gone").string();
    write_text(data / "settings.json",
               Json{{"recentWorkspaces", Json::array({a.string(), 7, nullptr, gone, a.string()})}}.dump());
    // Of five entries the number, the null and the missing folder drop out. The repeated folder
    // stays twice, as duplicates are not merged when reading.
    EXPECT_EQ(workspace_recent(ctx).value(), (std::vector<std::string>{a.string(), a.string()}));
    // A value that is no list counts as an empty one and not as an error.
    write_text(data / "settings.json", R"({"recentWorkspaces": "nope"})");
    EXPECT_EQ(workspace_recent(ctx).value(), std::vector<std::string>{});
    // A host without a data folder is an error, unlike missing or misshapen settings.
    auto no_dir = Ctx::create(std::make_shared<testing::FakeHost>());
    EXPECT_EQ(workspace_recent(no_dir).error(), "no data dir in this test");
}

} // namespace
} // namespace tavix::studio::commands
