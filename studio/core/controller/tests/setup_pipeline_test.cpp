/*
 * Drives SetupPipeline against the recording runner and a fake host. An operation on a component
 * either starts loops through the runner, answers with the id of a run that is already going, or
 * fails with a message, and the tests tell these apart by the returned id and by what
 * runner->started holds. The last test leaves the runner's starts aside and follows the unfinished
 * set-ups stored per component as they are listed, paused and discarded.
 */
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/controller/tests/controller_fixture.hpp"
#include "studio/core/store/setup_record.hpp"

#include <gmock/gmock.h>

namespace tavix::studio::controller::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using store::setup_record::PauseCause;
using store::setup_record::Unfinished;

class SetupTest : public ControllerTest {
protected:
    // The base class is built first, so controller and tmp are ready when these members use them.
    SetupPipeline setup{controller};
    fs::path project = tmp / "project";
    SetupTest() { fs::create_directories(project); }

    // Besides listing the loop names in order, this checks that each command is scoped to cart, so
    // it suits tests on that key alone.
    std::vector<std::string> loops_of(const RecordingRunner::Started& s) {
        std::vector<std::string> out;
        for (const auto& c : s.commands) {
            out.push_back(c.name);
            EXPECT_EQ(c.scope, "cart");
        }
        return out;
    }
};

TEST_F(SetupTest, EachOperationStartsItsLoopsWithItsTitleRouteAndKind) {
    using Op = std::function<Result<std::uint64_t>()>;
    struct Row {
        std::string name;
        Op op;
        std::vector<std::string> loops;
        LoopTask task;
        std::string via = "start";
    };
    const std::string k = "cart";
    // The operations capture k and the fixture by reference, so k has to outlive the rows. Of
    // these tasks only generate names its component, which makes it the owner; the others carry
    // none. Fixing and coverage go through the runner's own entry points, so they record no
    // commands and their titles come from RecordingRunner.
    const std::vector<Row> rows{
        {"generate",
         [&] { return setup.generate(ctx, project, k); },
         {"intent", "modeling", "checker", "triage"},
         {"Set up cart", "#setup/cart", "cart", TaskKind::Generate}},
        {"remodel",
         [&] { return setup.remodel(ctx, project, k); },
         {"intent", "remodel", "checker", "triage"},
         {"Update the model of cart", "#component/cart", std::nullopt, TaskKind::Remodel}},
        {"check",
         [&] { return setup.check(ctx, project, k); },
         {"checker"},
         {"Check the properties of cart", "#component/cart", std::nullopt, TaskKind::Verify}},
        {"triage",
         [&] { return setup.triage(ctx, project, k); },
         {"triage"},
         {"Triage the findings of cart", "#component/cart", std::nullopt, TaskKind::Triage}},
        {"triage_again",
         [&] {
             return setup.triage_again(ctx, project, k, {"a", "b"});
         },
         {"triage"},
         {"Triage the findings of cart again", "#component/cart", std::nullopt, TaskKind::Triage}},
        {"write_tests",
         [&] { return setup.write_tests(ctx, project, k, {"t1"}); },
         {"testing"},
         {"Write the tests asked for cart", "#component/cart/coverage", std::nullopt, TaskKind::Testing}},
        {"fix",
         [&] { return setup.fix(ctx, project, k); },
         {},
         {"Propose fixes for cart", "#", std::nullopt, TaskKind::Fixing},
         "fixing"},
        {"remap_coverage",
         [&] { return setup.remap_coverage(ctx, project, k); },
         {},
         {"Map the tests of cart", "#", std::nullopt, TaskKind::Coverage},
         "coverage"},
    };
    for (const auto& row : rows) {
        // Cleared for each row, so that started[0] is the start of this row and the size check can
        // ask for exactly one.
        runner->started.clear();
        auto id = row.op();
        ASSERT_TRUE(id) << row.name << ": " << id.error();
        ASSERT_EQ(runner->started.size(), 1u) << row.name;
        const auto& s = runner->started[0];
        EXPECT_EQ(loops_of(s), row.loops) << row.name;
        EXPECT_EQ(s.task, row.task) << row.name;
        EXPECT_EQ(s.via, row.via) << row.name;
        // The picked findings must arrive in two places: in the command, for the loop, and in the
        // task's result, where the page can read them.
        if (row.name == "triage_again") {
            EXPECT_EQ(s.commands[0].retriage, (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(controller.task(*id).value()["result"], (Json{{"retriage", {"a", "b"}}}));
        }
        if (row.name == "write_tests") {
            EXPECT_EQ(s.commands[0].transitions, std::vector<std::string>{"t1"});
            EXPECT_EQ(s.commands[0].apply_tests, true);
        }
        if (row.name == "generate") controller.stop_task(ctx, *id); // so the later rows find no owner
    }
}

TEST_F(SetupTest, ALiveOwnerAnswersInsteadOfANewStart) {
    runner->pipelines["cart"] = at_stage("generate");
    const auto owner = setup.generate(ctx, project, "cart").value();
    // Drops the owner's own start, so that an empty list further down proves that none of the
    // calls in between started anything.
    runner->started.clear();
    EXPECT_EQ(setup.generate(ctx, project, "cart"), owner);
    EXPECT_EQ(setup.check(ctx, project, "cart"), owner);
    EXPECT_EQ(setup.take_up(ctx, project, "cart").value(), std::optional<std::uint64_t>(owner));
    // Unlike generate, check and take_up, which answer with the owner's id, proposing fixes again
    // is refused while the owner runs.
    EXPECT_EQ(setup.fix_again(ctx, project, "cart", {"i"}).error(),
              "The setup of cart is still running; propose fixes again once it ends");
    EXPECT_TRUE(runner->started.empty());
    ASSERT_TRUE(setup.write_tests(ctx, project, "cart", {"t"})) << "tests start beside the owner";
    EXPECT_EQ(runner->started.size(), 1u);
    ASSERT_TRUE(setup.stop(ctx, project, "cart"));
    EXPECT_EQ(controller.task(owner).value()["status"], "stopped");
}

TEST_F(SetupTest, TriageJoinsALiveTriageRunOfTheComponent) {
    // The answer is 4 although 9 is listed first, so triage does not simply take the first run it
    // is given.
    runner->triage_live = {9, 4};
    EXPECT_EQ(setup.triage(ctx, project, "cart"), 4u);
    EXPECT_TRUE(runner->started.empty());
}

TEST_F(SetupTest, KeysAndPicks) {
    // The message begins with the key itself, which is empty here, hence the leading space.
    EXPECT_EQ(setup.generate(ctx, project, "").error(), " is not a component: empty pipeline key");
    EXPECT_TRUE(runner->started.empty());
    EXPECT_FALSE(routes("__new__"));
    EXPECT_FALSE(routes(""));
    EXPECT_TRUE(routes("cart"));
    // A pick counts when its "transition" is a string. The entry without one and the entry with
    // the number 2 are skipped without an error, which leaves t1.
    std::vector<Json> picked{Json{{"transition", "t1"}}, Json{{"other", 1}}, Json{{"transition", 2}}};
    EXPECT_EQ(picked_transitions(picked).value(), std::vector<std::string>{"t1"});
    EXPECT_EQ(picked_transitions({}).error(), "pick the untested transitions to write tests for on the Coverage tab");
    // The runner's refusal has to come back word for word, with nothing put in front of it.
    runner->refuse = "this project still holds an earlier Studio's tavix.lock; open it in Tavix Studio to move it";
    EXPECT_EQ(setup.check(ctx, project, "cart").error(), *runner->refuse);
}

TEST_F(SetupTest, TakingUpFollowsDueWorkWithoutStoredFailures) {
    EXPECT_EQ(setup.take_up(ctx, project, "cart").value(), std::optional<std::uint64_t>{}) << "not in the view";
    // The second number of DueWork stands for due fixes here: with {0, 3} a fixing run follows,
    // but not while a failure of "fixing" is stored. A stored failure of "triage" does not hold
    // fixing back.
    runner->due["cart"] = DueWork{0, 3};
    runner->failures["cart"] = {"fixing"};
    EXPECT_EQ(setup.take_up(ctx, project, "cart").value(), std::optional<std::uint64_t>{});
    runner->failures["cart"] = {"triage"};
    auto fixing = setup.take_up(ctx, project, "cart");
    // Two checks in one: the call succeeded, and it did start a task. Success with an empty
    // optional means there was nothing to take up.
    ASSERT_TRUE(fixing && *fixing);
    EXPECT_EQ(runner->started.back().via, "fixing");
    // The fixing task started above names no component, so it owns nothing that would answer here
    // in place of a new triage.
    runner->due["cart"] = DueWork{2, 0};
    runner->failures["cart"] = {};
    auto triage = setup.take_up(ctx, project, "cart");
    ASSERT_TRUE(triage && *triage);
    EXPECT_EQ(runner->started.back().task.kind, TaskKind::Triage);
}

TEST_F(SetupTest, PausedInterruptedAndDiscardedSetups) {
    // Stored as b before a, while the list comes back as a, b: it is ordered by key and leaves out
    // records that are running or failed.
    store::setup_record::set(*host, project, "b", Unfinished::paused(PauseCause::Quit));
    store::setup_record::set(*host, project, "a", Unfinished::paused(PauseCause::Switch));
    store::setup_record::set(*host, project, "c", Unfinished::running());
    store::setup_record::set(*host, project, "d", Unfinished::running());
    store::setup_record::set(*host, project, "e", Unfinished::failed());
    EXPECT_THAT(setup.paused(ctx, project), ::testing::ElementsAre(std::make_pair(std::string("a"), PauseCause::Switch),
                                                                   std::make_pair(std::string("b"), PauseCause::Quit)));
    // The runner now reports a live run for c alone, so d is a set-up marked running with nothing
    // behind it, which reads as a crash.
    runner->live_keys = {"c"};
    setup.pause_interrupted(ctx, project);
    auto records = store::setup_record::read(*host, project);
    EXPECT_EQ(records.at("c"), Unfinished::running()) << "its run is live";
    EXPECT_EQ(records.at("d"), Unfinished::paused(PauseCause::Crash));
    // Discarding succeeds in both cases but changes only a paused record: e stays failed, while a
    // goes from paused to stopped.
    ASSERT_TRUE(setup.discard_pause(ctx, project, "e"));
    ASSERT_TRUE(setup.discard_pause(ctx, project, "a"));
    // Read again because records holds what was stored before the two discards.
    records = store::setup_record::read(*host, project);
    EXPECT_EQ(records.at("e"), Unfinished::failed());
    EXPECT_EQ(records.at("a"), Unfinished::stopped());
    EXPECT_TRUE(fs::exists(store::setup_record::location(*host, project).value().file));
}

} // namespace
} // namespace tavix::studio::controller::testing
