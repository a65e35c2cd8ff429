// The usage_report command against the scripted fake model server, reached through the loop
// runner's client over a real Unix socket.
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/telemetry/page_commands/commands.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace tavix::studio::testing {
namespace {

const Json kReport = Json::parse(R"({"period": "day", "start": 1, "end": 2, "limit": null, "spentUsd": 1.5,
    "total": {"calls": 3, "input": 10, "output": 5, "cacheRead": 0, "cacheWrite": 0, "reasoning": 0, "costUsd": 1.5},
    "unpricedCalls": 0, "byModel": [], "byRepo": [], "byLoop": [], "runs": []})");

// Runs the command in the test process with a settings file written by hand. The saved limit and
// the server's report come from separate sources, so a test can break one and check that the other
// still arrives.
class UsageReport : public RunnerTest {
protected:
    // Splices in raw JSON text, so a test can store a limit that the settings reader turns down.
    void save_limit(std::string_view limit) {
        std::ofstream out(tmp_ / "data" / "settings.json");
        out << R"({"usageLimit": )" << limit << "}";
    }
    // As the page receives it.
    Json report(std::optional<std::string> repo_dir) {
        return json::to_json(telemetry::page_commands::usage_report(ctx(), repo_dir)).value();
    }
};

TEST_F(UsageReport, WithoutAProjectOnlyTheSavedLimitAndNoServerIsAsked) {
    save_limit(R"({"amountUsd": 20, "period": "week", "warnAtPercent": 50})");
    const Json limit{{"amountUsd", 20.0}, {"period", "week"}, {"warnAtPercent", 50}};
    std::ofstream(tmp_ / "a-file") << "x";
    // Four ways to have no project: absent, empty, a regular file and a missing path. The
    // comparison is exact, so an extra reportError key would fail it too.
    for (const auto& repo_dir : std::vector<std::optional<std::string>>{
             std::nullopt, std::string(), (tmp_ / "a-file").string(), (tmp_ / "nothing").string()}) {
        EXPECT_EQ(report(repo_dir), (Json{{"limit", limit}, {"report", nullptr}})) << repo_dir.value_or("(none)");
    }
    // No stored client shows that no connection was opened.
    EXPECT_TRUE(runner().stored_client(project_) == nullptr);
}

TEST_F(UsageReport, TheServersReportAsItIsWithTheSavedLimitApart) {
    save_limit(R"({"amountUsd": 0, "period": "day"})"); // not valid: reads as no limit
    serve(R"({"on": "usage.report", "reply": )" + kReport.dump() + "}");
    connect_directly();
    // The report keeps its own null limit inside; the outer limit comes from the settings, where
    // an amount of 0 is rejected.
    EXPECT_EQ(report(project_.string()), (Json{{"limit", nullptr}, {"report", kReport}}));
    auto asked = received("usage.report");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["params"], Json::object()) << "the server chooses the period";
}

TEST_F(UsageReport, AServerThatCannotBeReachedGivesTheConnectionsText) {
    save_limit(R"({"amountUsd": 5, "period": "day"})");
    // The connector fails before any server is involved, and its text becomes reportError while
    // the saved limit still comes through. No warnAtPercent was saved, and none is filled in on
    // reading.
    runner().set_connector_for_tests(
        [](Ctx, fs::path) -> rt::Task<std::expected<loop_runner::ClientPtr, loops::ConnectError>> {
            co_return std::unexpected(loops::ConnectError::from_text("nothing listens there"));
        });
    EXPECT_EQ(report(project_.string()), (Json{{"limit", {{"amountUsd", 5.0}, {"period", "day"}}},
                                               {"report", nullptr},
                                               {"reportError", "nothing listens there"}}));
}

TEST_F(UsageReport, AnErrorReplyGivesItsMessageOnly) {
    save_limit(R"({"amountUsd": 5, "period": "day"})");
    // The code -32000 does not appear in the expected text.
    serve(R"({"on": "usage.report", "error": {"code": -32000, "message": "the ledger is busy"}})");
    connect_directly();
    EXPECT_EQ(report(project_.string()), (Json{{"limit", {{"amountUsd", 5.0}, {"period", "day"}}},
                                               {"report", nullptr},
                                               {"reportError", "the ledger is busy"}}));
}

TEST_F(UsageReport, AnAnswerThatIsNoReportNamesTheMethod) {
    // With no directory passed to the command, the project comes from the open workspace.
    ctx()->set_open(OpenWorkspace{"workspace-1", {project_}, {}, project_});
    // A null reply succeeds as a call but cannot be decoded as a report. Only the start of the
    // text is checked, because the decoding detail follows it.
    serve(R"({"on": "usage.report", "reply": null})");
    connect_directly();
    const Json answer = report(std::nullopt);
    EXPECT_EQ(answer["report"], nullptr);
    EXPECT_THAT(answer["reportError"].get<std::string>(),
                ::testing::StartsWith("Studio's background process returned an invalid usage.report result: "));
}

} // namespace
} // namespace tavix::studio::testing
