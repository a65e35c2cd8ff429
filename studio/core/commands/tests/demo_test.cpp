// The demo road through these commands against the built-in mock model server: the project
// scan, then one component's set-up, then its findings listed and one of them decided.
#include "studio/core/commands/tests/command_fixture.hpp"
#include "studio/mock/loops/server.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace {

// Runs the commands against a mock server that the fixture owns. The server starts after the base
// fixture, whose host folder it is given, and is dropped only after the base has been torn down.
class Demo : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Set before the server starts, so that the value is there from its first read, and held
        // by the fixture until after TearDown.
        beats_.emplace("TAVIX_STUDIO_DEMO_BEAT_MS", "0");
        namespace mock = tavix_studio_mock::loops;
        auto running = mock::serve_each(host_folder(), mock::demo_project, mock::kCurrentProtocol, {});
        ASSERT_TRUE(running) << running.error();
        mock_ = std::move(*running);
    }
    void TearDown() override {
        CommandTest::TearDown(); // the tasks end while the server still answers
        mock_.reset();
    }
    // Gives the task id of a started command. It uses EXPECT because a GoogleTest ASSERT cannot
    // stand in a function that returns a value; a refused command marks the test as failed and
    // yields 0.
    std::uint64_t started(const commands::Settled& answer) {
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.ok ? answer.value.get<std::uint64_t>() : 0;
    }
    std::optional<tavix::testing::ScopedEnv> beats_;
    std::unique_ptr<tavix_studio_mock::loops::Running> mock_;
};

TEST_F(Demo, TheScanThenOneSetUpEndsWithItsFindingsListed) {
    const std::uint64_t scan = started(call("pipeline_survey", repo()));
    // The scan runs as a task, so its end has to be awaited before the components are listed. The
    // task's dump goes into the message to show why it failed.
    ASSERT_EQ(wait_exit(scan), 0) << task(scan).dump();
    auto listed = call("components_list", repo());
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    auto map = call("component_map", repo());
    ASSERT_TRUE(map.ok);
    EXPECT_EQ(map.value["exists"], true) << "the scan found the demo's components";

    const std::uint64_t setup = started(call("pipeline_generate", keyed("return")));
    ASSERT_EQ(wait_exit(setup), 0) << task(setup).dump();
    // The set-up was started on the window's route and is read on the served one, so both must see
    // the same state.
    auto state = served("pipeline_get", keyed("return"));
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state)["key"], "return");

    auto findings = served("unexpected_findings", keyed("return"));
    ASSERT_TRUE(findings) << findings.error().message;
    ASSERT_EQ((*findings)["components"].size(), 1u) << findings->dump();
    // This is a reference into findings, not a copy. The check for emptiness has to come before
    // element 0 is read.
    const Json& suggestions = (*findings)["components"][0]["bundle"]["suggestions"];
    ASSERT_FALSE(suggestions.empty()) << "the set-up's triage left findings";
    const std::string subject = suggestions[0]["subjectKey"];

    auto page = call("load_component_report", keyed("return"));
    ASSERT_TRUE(page.ok) << page.value.dump();
    EXPECT_FALSE(page.value["suggestions"].empty());

    // The card's subject key is what goes in as the suggestion id, and the same key finds the card
    // again below.
    auto decided = call("suggestion_decide", keyed("return", {{"suggestionId", subject}, {"decision", "accepted"}}));
    ASSERT_TRUE(decided.ok) << decided.value.dump();
    // No component is named this time, so the answer may hold several and the loops search them
    // all for the decided card.
    auto again = served("unexpected_findings", repo());
    ASSERT_TRUE(again);
    bool marked = false;
    for (const auto& component : (*again)["components"])
        for (const auto& card : component["bundle"]["suggestions"])
            if (card["subjectKey"] == subject && card["decision"]["by"] == "user") marked = true;
    EXPECT_TRUE(marked) << "the user's decision marks its card";
}

} // namespace
} // namespace tavix::studio::testing
