// The desktop launch outcome against a real loopback HTTP server standing in for a served
// instance's page.
#include "studio/core/registry/attached.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/registry/registry.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/fake_http.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tavix::studio;
using namespace tavix::studio::registry;
using tavix::testing::FakeHttpServer;
using tavix::testing::HttpReply;
using tavix::testing::HttpRequest;

// The two-slash row shows that the whole run of trailing slashes goes, not just one.
TEST(Attached, RequestAddressDropsTrailingSlashes) {
    for (const char* address : {"http://h:1/x", "http://h:1/x/", "http://h:1/x//"})
        EXPECT_EQ(attached_address(Page{address, std::nullopt}), "http://h:1/x/api/attached") << address;
}

// Runs the full path for each row: announce a served instance, ask for the outcome, then check the
// request the server saw. The process is both the holder and the one that asks.
TEST(Attached, DesktopOutcomeFollowsTheServedHoldersTab) {
    struct Row {
        int status;
        const char* body;
        std::optional<std::string> token;
        const char* outcome; // "attach", "refuse"
    };
    // Only a readable false leads to "attach", whether as an object with extra members or in the
    // array form [false]. A true answer, a 401, a string in place of a boolean and a missing
    // member all end in "refuse".
    const Row rows[] = {
        {200, R"({"attached":true})", std::nullopt, "refuse"},
        {200, R"({"attached":false,"other":1})", std::nullopt, "attach"},
        {200, R"([false])", "tok", "attach"},
        {401, R"({"error":"token"})", "wrong", "refuse"},
        {200, R"({"attached":"no"})", std::nullopt, "refuse"},
        {200, R"({})", std::nullopt, "refuse"},
    };
    for (const auto& row : rows) {
        // A new server for each row, so the request count below covers that row alone. The handler
        // refers to `row` and therefore must not outlive the loop body.
        FakeHttpServer server([&](const HttpRequest&) {
            HttpReply r;
            r.status = row.status;
            r.body = row.body;
            return r;
        });
        tavix::testing::TempDir temp;
        fs::create_directories(temp / "repo");
        auto ctx = Ctx::create(std::make_shared<tavix::studio::testing::FakeHost>(temp / "data"));
        // announce finds the data folder through the fake host and desktop_outcome through this
        // variable. Both must name the same folder, or the lookup finds no holder.
        tavix::testing::ScopedEnv data("TAVIX_STUDIO_DATA_DIR", (temp / "data").string());
        // Unset for the test: a value from the outer environment would replace the folder asked
        // for.
        tavix::testing::ScopedEnv project("TAVIX_STUDIO_PROJECT", std::nullopt);
        // The added slash must survive in the refusal text and in the attached page, while the
        // request path seen by the server has no double slash.
        const std::string address = server.base_url() + "/";
        // Port 1 needs no listener, because list_in keeps this process's own entry without a
        // probe.
        ASSERT_TRUE(announce(ctx, 1, {temp / "repo"}, std::nullopt, PageGui{address, row.token}));

        auto outcome = desktop_outcome(temp / "repo");
        if (std::string(row.outcome) == "refuse") {
            ASSERT_TRUE(std::holds_alternative<Refuse>(outcome)) << row.body;
            EXPECT_EQ(std::get<Refuse>(outcome).text, "already running at " + address);
        } else {
            ASSERT_TRUE(std::holds_alternative<Attach>(outcome)) << row.body;
            EXPECT_EQ(std::get<Attach>(outcome).page.address, address);
            EXPECT_EQ(std::get<Attach>(outcome).page.token, row.token);
        }
        auto seen = server.requests();
        // Exactly one request, so a failed answer isn't tried again. The assertion also guards the
        // seen[0] accesses below.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, "/api/attached");
        if (row.token)
            EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + *row.token);
        else
            EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
        remove_self(ctx);
    }
}

TEST(Attached, UnreachablePageIsRefusedAndWindowsAndFreeFoldersStartNormally) {
    tavix::testing::TempDir temp;
    fs::create_directories(temp / "repo");
    fs::create_directories(temp / "free");
    auto ctx = Ctx::create(std::make_shared<tavix::studio::testing::FakeHost>(temp / "data"));
    tavix::testing::ScopedEnv data("TAVIX_STUDIO_DATA_DIR", (temp / "data").string());
    tavix::testing::ScopedEnv project("TAVIX_STUDIO_PROJECT", std::nullopt);
    // The page address is expected to have no listener, so the question fails. tab_attached counts
    // that as shown, and the outcome is a refusal.
    ASSERT_TRUE(announce(ctx, 1, {temp / "repo"}, std::nullopt, PageGui{"http://127.0.0.1:1/", std::nullopt}));
    EXPECT_TRUE(std::holds_alternative<Refuse>(desktop_outcome(temp / "repo")));
    // "free" is a sibling of the registered "repo", not below it, so no holder matches.
    EXPECT_TRUE(std::holds_alternative<Normal>(desktop_outcome(temp / "free")));
    // The same process id gives the same file name, so this announcement replaces the served
    // entry. A window has no page to ask about, and the start is normal.
    ASSERT_TRUE(announce(ctx, 1, {temp / "repo"}, std::nullopt, Window{}));
    EXPECT_TRUE(std::holds_alternative<Normal>(desktop_outcome(temp / "repo")));
}
