// The demo panel's scenario switches against a real data directory.
#include "studio/core/commands/demo_scenario.hpp"

#include "common/sys.hpp"
#include "studio/core/commands/app_commands.hpp"
#include "studio/core/commands/demo_seed.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/mock/entry.hpp"
#include "testing/fake_host/fake_host.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tavix::studio::commands {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Members are built in the order they stand, and the later ones use the earlier: the host and the
// demo path need the data folder, the context needs the host. Moving data below them would read it
// before it exists.
struct DemoScenario : ::testing::Test {
    tavix::testing::TempDir data;
    std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>(data.path());
    Ctx ctx = Ctx::create(host);
    fs::path demo = demo_scenario::demo_project_root(data.path());

    void SetUp() override {
        // The flag is shared by the whole process, so TearDown clears it again for the tests that
        // follow.
        USE_MOCK.store(true);
        // The programs must be set before the reseeding below, which dereferences them. The seeded
        // folder is then opened as the workspace, because the scenarios refuse any other.
        ctx->set_demo_programs(tavix_studio_mock::demo_programs());
        ASSERT_TRUE(demo_scenario::reseed_demo_at(data.path(), *ctx->demo_programs()));
        ctx->set_open(OpenWorkspace{"workspace-1", {demo}, {}, demo});
    }
    void TearDown() override { USE_MOCK.store(false); }
    // Folds the result into one string, "ok" or the error text, so that success and refusal can be
    // compared in the same way.
    std::string message(const std::string& name) {
        auto r = mock_scenario(ctx, name);
        return r ? std::string("ok") : r.error();
    }
};

TEST_F(DemoScenario, NamesArmTheirMarkersAndAnswerTheStateReport) {
    auto state = mock_scenario(ctx, "get");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::to_json(*state).value(), (Json{{"demoProject", true},
                                                   {"loopsErrorArmed", false},
                                                   {"loopsLateErrorArmed", false},
                                                   {"loopsFixDisputedArmed", false},
                                                   {"loopsProofsDue", nullptr},
                                                   {"loopsCoverageOutdated", nullptr}}));
    // Each call answers with the state after its own change, so arming and reporting are checked
    // in one step.
    EXPECT_EQ(mock_scenario(ctx, "loops-error")->loops_error_armed, true);
    ASSERT_TRUE(mock_scenario(ctx, "loops-error:triage"));
    // The part after the colon becomes the content of the marker file: "loops-error:triage" writes
    // "triage".
    EXPECT_EQ(*sys::read_file((demo / ".tavix-studio-demo-fail-next-loops-run").string()), "triage");
    EXPECT_EQ(mock_scenario(ctx, "loops-proofs-due:return")->loops_proofs_due, "return");
    ASSERT_TRUE(mock_scenario(ctx, "loops-untriaged:return"));
    EXPECT_EQ(*sys::read_file((demo / ".tavix-studio-demo-untriaged").string()), "return");
    ASSERT_TRUE(mock_scenario(ctx, "legacy-project"));
    // The exact size pins the lock's content, so a change to that text has to change this number
    // too.
    EXPECT_EQ(fs::file_size(demo / "tavix-specs" / "tavix.lock"), 138u);

    struct Case {
        const char* name;
        const char* message;
    };
    // An empty name after the colon gets its own message and is not taken as the plain scenario.
    // Names are case sensitive: "triage" was accepted above, "Triage" is not. A suffix on
    // "loops-late-error" makes the entire name unknown.
    for (const auto& c : std::vector<Case>{
             {"loops-error:", "no Loops loop is named ''"},
             {"loops-error:Triage", "no Loops loop is named 'Triage'"},
             {"loops-untriaged:", "name the component whose findings wait for triage"},
             {"loops-proofs-due:", "name the component whose bug proofs are due"},
             {"loops-coverage-outdated:", "name the component whose coverage is outdated"},
             {"loops-late-error:x", "unknown demo scenario 'loops-late-error:x'"},
             {"imports", "unknown demo scenario 'imports'"},
         }) {
        EXPECT_EQ(message(c.name), c.message);
    }
}

TEST_F(DemoScenario, ARealFolderOrANonDemoLaunchRefuses) {
    tavix::testing::TempDir real;
    // This marker stays in the seeded project while another folder is opened. The state asked for
    // further down must not count it as armed.
    std::ofstream(demo / ".tavix-studio-demo-fail-next-triage");
    ctx->set_open(OpenWorkspace{"workspace-1", {real.path()}, {}, real.path()});
    EXPECT_EQ(message("loops-error"), "the Loops failure fixture only applies to the project the demo seeded");
    EXPECT_EQ(message("legacy-project"), "an earlier Studio's lock only applies to the project the demo seeded");
    EXPECT_EQ(message("loops-legacy-idle"), "the legacy Loops fixture only applies to the project the demo seeded");
    EXPECT_EQ(message("reset"), "reset only applies to the project the demo seeded; this demo has a real folder open");
    EXPECT_EQ(mock_scenario(ctx, "get")->loops_late_error_armed, false);
    // Without the flag even "get", which answered with a real folder open, is refused. This comes
    // last because the messages above need the flag on.
    USE_MOCK.store(false);
    EXPECT_EQ(message("get"), "demo scenarios are only available in a demo");
}

TEST_F(DemoScenario, ResetRestoresThePristineDemo) {
    // One edited file and one marker stand for the two things a reset has to undo.
    std::ofstream(demo / "README.md") << "edited\n";
    std::ofstream(demo / ".tavix-studio-demo-dispute-next-fix");
    auto state = mock_scenario(ctx, "reset");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->loops_fix_disputed_armed, false);
    // Only the loss of the edit is checked, not the seeded text. The dereference relies on the
    // reset having put the file back.
    EXPECT_NE(*sys::read_file((demo / "README.md").string()), "edited\n");
}

TEST_F(DemoScenario, StagingALegacyServerWithNothingPublishedSucceedsAndArmsTheHostFolder) {
    ASSERT_EQ(message("loops-legacy-active"), "ok");
    fs::path host;
    // The name of the host folder is not known here, so the loop keeps the last entry it meets.
    // That is the right one only while "instances" holds a single entry.
    for (const auto& e : fs::directory_iterator(data.path() / "instances")) host = e.path();
    EXPECT_EQ(*sys::read_file((host / "legacy-protocol-next").string()), "5");
    EXPECT_TRUE(fs::exists(host / "legacy-protocol-next-active"));
    // Staging the idle form after the active one must also take the "active" marker away,
    // otherwise the earlier choice would still hold.
    ASSERT_EQ(message("loops-legacy-idle"), "ok");
    EXPECT_FALSE(fs::exists(host / "legacy-protocol-next-active"));
}

} // namespace
} // namespace tavix::studio::commands
