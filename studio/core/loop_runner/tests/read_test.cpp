// Reading a project's loops state, the cached view, coalesced refreshes and the checks.
#include "studio/core/loop_runner/shared_reads.hpp"
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops/attach.hpp"
#include "studio/core/loops/connect.hpp"
#include "studio/core/rt/rt.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gmock/gmock.h>

namespace tavix::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Reads run against the scripted server through the real connection code. Tests that need a read
// held half-way call gate_connections() first, wait for gate_->entered to show that an attempt has
// arrived, and then let it go with open().
class Reading : public RunnerTest {
protected:
    // Holds every connection attempt until `open()`.
    void gate_connections() {
        // The connector holds its own shared_ptr to the gate, so the gate lives as long as either
        // the connector or the fixture needs it.
        runner().set_connector_for_tests(
            [gate = gate_](Ctx c,
                           fs::path dir) -> rt::Task<std::expected<loop_runner::ClientPtr, loops::ConnectError>> {
                // Counted before the wait, so a test that sees the number rise knows a connection
                // is being held or is about to be.
                gate->entered.fetch_add(1);
                co_await gate->bell.wait();
                gate->bell.ring(); // let the next attempt through too
                auto made = co_await loops::connect(c, dir);
                if (!made) co_return std::unexpected(made.error());
                co_return made->first;
            });
    }
    // One ring is enough for any number of attempts, since each one rings again after it wakes.
    void open() { gate_->bell.ring(); }
    struct Gate {
        std::atomic<int> entered{0};
        loops::rpc::Doorbell bell;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Three components: b has no spec yet, c's fixed bugs cannot be read.
TEST_F(Reading, OneNullSpecAndOneFixedBugsErrorGiveTheRequestSequenceAndTheView) {
    // The `expect` lines are met one after the other, whereas an `on` line in other tests answers
    // each request of its method. After b's null spec no coverage, fixes or fixedBugs are asked
    // for, but its issues still are: 1 request for the components, 5 for a, 2 for b and 5 for c
    // make 13.
    serve(R"(
{"expect": "read.components"}
{"reply": [{"key": "a", "name": "a", "description": "", "role": "central"}, {"key": "b", "name": "b", "description": "", "role": "central"}, {"key": "c", "name": "c", "description": "", "role": "central", "triageDue": 1}]}
{"expect": "read.spec", "params": {"component": "a"}}
{"reply": {"component": "a", "main": "a.tvx"}}
{"expect": "read.coverage", "params": {"component": "a"}}
{"reply": {"transitions": []}}
{"expect": "read.fixes", "params": {"component": "a"}}
{"reply": {"fixes": [], "unfixable": []}}
{"expect": "read.fixedBugs", "params": {"component": "a"}}
{"reply": []}
{"expect": "read.issues", "params": {"component": "a"}}
{"reply": []}
{"expect": "read.spec", "params": {"component": "b"}}
{"reply": null}
{"expect": "read.issues", "params": {"component": "b"}}
{"reply": []}
{"expect": "read.spec", "params": {"component": "c"}}
{"reply": {"component": "c", "main": "c.tvx"}}
{"expect": "read.coverage", "params": {"component": "c"}}
{"reply": {"transitions": []}}
{"expect": "read.fixes", "params": {"component": "c"}}
{"reply": {"fixes": [], "unfixable": []}}
{"expect": "read.fixedBugs", "params": {"component": "c"}}
{"error": {"code": -32000, "message": "the bugs are elsewhere"}}
{"expect": "read.issues", "params": {"component": "c"}}
{"reply": []}
)");
    auto view = rt::block_on(runner().refreshed_view(ctx(), project_));
    ASSERT_TRUE(view) << view.error();
    std::vector<std::string> reads;
    for (auto& m : server().received()) {
        // The server also receives the messages that open the connection, and these are no part of
        // the sequence.
        if (!m.contains("method") || !m["method"].get<std::string>().starts_with("read.")) continue;
        std::string line = m["method"];
        if (m["params"].contains("component")) line += " " + m["params"]["component"].get<std::string>();
        // A read names at most its component and carries no other parameter.
        EXPECT_TRUE(m["params"].size() <= 1) << m.dump();
        reads.push_back(line);
    }
    EXPECT_THAT(reads,
                ElementsAreArray({"read.components", "read.spec a", "read.coverage a", "read.fixes a",
                                  "read.fixedBugs a", "read.issues a", "read.spec b", "read.issues b", "read.spec c",
                                  "read.coverage c", "read.fixes c", "read.fixedBugs c", "read.issues c"}));
    ASSERT_EQ(view->components.size(), 3u);
    // Specs, coverage and fixes exist for a and c only, while issues are read for all three.
    EXPECT_EQ(view->specs.size(), 2u);
    EXPECT_FALSE(view->specs.contains("b"));
    EXPECT_EQ(view->issues.size(), 3u);
    EXPECT_EQ(view->coverage.size(), 2u);
    EXPECT_EQ(view->fixes.size(), 2u);
    // The refused request leaves an empty entry for c instead of a missing one, and the read goes
    // on to c's issues.
    ASSERT_TRUE(view->fixed_bugs.contains("c"));
    EXPECT_TRUE(view->fixed_bugs["c"].empty());
    // The trailing slash checks that both spellings of the folder find the same cached view.
    EXPECT_EQ(runner().view(fs::path(project_.string() + "/")), *view) << "the cache holds the same view";
    auto record = runner().checked(project_);
    EXPECT_FALSE(record.checking);
    EXPECT_TRUE(record.checked_at);
    // The error on c's fixed bugs does not count as a failure of the whole check.
    EXPECT_FALSE(record.error);
}

TEST_F(Reading, AnInvalidAnswerEndsTheReadAndStoresNothing) {
    // A null spec is a valid answer, but null coverage is not, so the read ends there.
    serve(R"(
{"on": "read.components", "reply": [{"key": "a", "name": "a", "description": "", "role": "central"}]}
{"on": "read.spec", "reply": {"component": "a", "main": "a.tvx"}}
{"on": "read.coverage", "reply": null}
)");
    auto view = rt::block_on(runner().refresh_view(ctx(), project_));
    ASSERT_FALSE(view);
    EXPECT_THAT(view.error(), StartsWith("Studio's background process returned an invalid read.coverage result: "));
    // The components were read without trouble and still are not in the cache: a view is stored
    // only after the whole read succeeds.
    EXPECT_TRUE(runner().view(project_).components.empty());
    EXPECT_EQ(runner().checked(project_).error, view.error());
}

// B, C and D ask while A reads: A reads, then B reads once for all three.
TEST_F(Reading, ThreeRefreshesWaitingBehindAReadShareOneFurtherRead) {
    serve(R"({"on": "read.components", "reply": []})");
    gate_connections();
    std::vector<std::thread> callers;
    // Each slot starts as a failure, so a caller that never got an answer is noticed. The vector
    // keeps its size, which lets each thread write to its own element without a lock.
    std::vector<Result<loop_runner::LoopsView>> outcomes(4, fail("not answered"));
    callers.emplace_back([&] { outcomes[0] = rt::block_on(runner().refresh_view(ctx(), project_)); });
    // The first caller must be inside its read before the others ask, or it would not be certain
    // which of them started it.
    ASSERT_TRUE(eventually([&] { return gate_->entered.load() == 1; }));
    auto reads = runner().checks().reads(project_);
    for (int i = 1; i < 4; ++i)
        callers.emplace_back([&, i] { outcomes[i] = rt::block_on(runner().refresh_view(ctx(), project_)); });
    // The count of 4 is the first caller plus the three behind it. Opening the gate sooner could
    // let the first read end before the last caller had asked, and a third read would follow.
    ASSERT_TRUE(eventually([&] { return reads->asked.load() == 4; }));
    open();
    for (auto& t : callers) t.join();
    for (auto& outcome : outcomes) EXPECT_TRUE(outcome) << outcome.error();
    // Four callers make two reads: one for the first caller and one shared by the other three.
    EXPECT_EQ(received("read.components").size(), 2u);
    int started = 0;
    // A check announces its start with checking true, so counting these payloads counts the
    // checks.
    for (auto& payload : emitted("loops-checked"))
        if (payload["checking"] == true) ++started;
    EXPECT_EQ(started, 2) << "two checks: A's and B's";
}

TEST_F(Reading, AFailureStreakIsReportedOnce) {
    serve(R"({"on": "read.components", "error": {"code": -32000, "message": "the store is busy"}})");
    // Events are captured only with consent given, and what earlier steps recorded is thrown away
    // before the reads begin.
    telemetry::consent::learn_default(true);
    telemetry::testing::arm_in_memory();
    (void)telemetry::testing::take_captured();
    // Takes the consent back on every way out, also when an ASSERT returns early, so that it does
    // not carry over into later tests.
    struct Disarm {
        ~Disarm() { telemetry::consent::learn_default(false); }
    } disarm;
    // Each of the three reads gives its caller the error, but only the first one of the streak
    // reports an event.
    for (int i = 0; i < 3; ++i) {
        auto view = rt::block_on(runner().refreshed_view(ctx(), project_));
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error(), "the store is busy");
    }
    auto events = captured("project_read_failed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["stage"], "read");
    // The server answered with an error and the connection stayed open, so the reason is "request"
    // and there is no failure class.
    EXPECT_EQ(events[0]["reason"], "request");
    EXPECT_FALSE(events[0].contains("failure_class"));
    EXPECT_EQ(events[0]["project_id"].get<std::string>().size(), 12u);
    auto record = runner().checked(project_);
    EXPECT_EQ(record.error, "the store is busy");
    EXPECT_FALSE(record.checking);
}

TEST_F(Reading, ShowLandedEmitsLockChangedOnlyAfterASuccess) {
    serve(R"({"on": "read.components", "reply": []})");
    // The project is read again before the event goes out, so the script has to answer
    // read.components. The keys passed in come back as `synced`.
    rt::block_on(runner().show_landed(ctx(), project_, {"auth"}));
    auto events = emitted("lock-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["synced"], Json::array({"auth"}));
}

// A refresh given up while it reads ends its check: the page does not keep "checking".
TEST_F(Reading, AnAbandonedRefreshEndsItsCheck) {
    using namespace boost::asio::experimental::awaitable_operators;
    serve(R"({"on": "read.components", "reply": []})");
    gate_connections();
    auto give_up = std::make_shared<loops::rpc::Doorbell>();
    // block_on holds its thread until the race is decided, so it gets a thread of its own and the
    // test can ring the bell meanwhile.
    std::thread caller([&] {
        // Everything comes in as a parameter and nothing is captured: a coroutine keeps its
        // parameters in its own frame, but captures stay in the lambda object, which may be gone
        // when it resumes.
        auto raced = [](loop_runner::LoopRunner& r, Ctx c, fs::path dir,
                        std::shared_ptr<loops::rpc::Doorbell> bell) -> rt::Task<int> {
            // Whichever side finishes first cancels the other. The index names the winner: 0 for
            // the refresh, 1 for the bell.
            auto done = co_await (r.refresh_view(c, dir) || bell->wait());
            co_return static_cast<int>(done.index());
        };
        EXPECT_EQ(rt::block_on(raced(runner(), ctx(), project_, give_up)), 1);
    });
    // The refresh must have got as far as connecting, otherwise giving up would not interrupt a
    // check in progress.
    ASSERT_TRUE(eventually([&] { return gate_->entered.load() == 1; }));
    EXPECT_TRUE(runner().checked(project_).checking);
    give_up->ring();
    caller.join();
    // The cancelled refresh never reaches its normal end, so its check has to be closed as the
    // coroutine is torn down.
    EXPECT_FALSE(runner().checked(project_).checking);
    auto last = emitted("loops-checked").back();
    EXPECT_EQ(last["checking"], false);
    open(); // the connection task still runs to its end
    // A later refresh still works, so the abandoned one has not left the project blocked.
    ASSERT_TRUE(rt::block_on(runner().refresh_view(ctx(), project_)));
}

TEST_F(Reading, ReadFailedPropertiesFollowTheCloseReasonAndTheVersionRule) {
    struct Case {
        loop_runner::checked::ReadStage stage;
        const char* reason;
        const char* klass; // "" for none
    };
    // A read without a close code was simply answered with an error. With one, the code decides
    // both reason and class, and it may also be a plain failure class, as with Rejected.
    const std::vector<Case> cases{
        {loop_runner::checked::stage::Read{std::nullopt}, "request", ""},
        {loop_runner::checked::stage::Read{loops::kCloseMalformed}, "garbled", "malformed"},
        {loop_runner::checked::stage::Read{loops::kCloseOversized}, "garbled", "oversized"},
        {loop_runner::checked::stage::Read{static_cast<std::uint8_t>(loops_wire::FailureClass::Rejected)}, "refused",
         "rejected"},
        {loop_runner::checked::stage::Read{loops::kCloseOutOfMemory}, "out_of_memory", "tool_failed"},
        {loop_runner::checked::stage::Read{loops::kCloseLost}, "disconnected", "unavailable"},
        {loop_runner::checked::stage::Connect{std::nullopt, loops_wire::FailureClass::TimedOut, 10}, "no_greeting",
         "timed_out"},
        {loop_runner::checked::stage::Connect{std::nullopt, std::nullopt, 0}, "held_by_other_studio", ""},
    };
    for (const auto& c : cases) {
        auto properties =
            loop_runner::checked::read_failed_properties(project_, loop_runner::checked::Failure{"m", c.stage});
        EXPECT_EQ(properties["reason"], c.reason);
        // Looks at the first character, so an empty klass means that the property must be absent,
        // not empty.
        if (*c.klass)
            EXPECT_EQ(properties["failure_class"], c.klass) << c.reason;
        else
            EXPECT_FALSE(properties.contains("failure_class")) << c.reason;
    }
    // A version with a space and brackets is dropped, and so is an empty one. The last case holds
    // nothing but digits, so its length of 65 is what rules it out.
    for (auto [version, kept] : std::vector<std::pair<std::string, bool>>{
             {"2.43.0", true}, {"2.43 (Apple)", false}, {"", false}, {std::string(65, '1'), false}}) {
        loop_runner::checked::stage::Connect git{
            loops_wire::OpenFailureData(loops_wire::open_failure::GitFailed{version}), std::nullopt, 6};
        auto properties =
            loop_runner::checked::read_failed_properties(project_, loop_runner::checked::Failure{"m", git});
        EXPECT_EQ(properties.contains("git_version"), kept) << version;
        // The reason stays the same whether or not the version was fit to be sent.
        EXPECT_EQ(properties["reason"], "git_failed");
    }
}

TEST_F(Reading, LoopsCheckedOfANewFolderIsTheDefaultRecord) {
    // Asking for the record starts no check: no server is running here and no event may be
    // emitted.
    auto answer = loop_runner::checked::loops_checked(ctx(), project_.string());
    ASSERT_TRUE(answer);
    EXPECT_EQ(loop_runner::checked::to_json(*answer),
              (Json{{"checkedAt", nullptr}, {"error", nullptr}, {"checking", false}, {"waiting", nullptr}}));
    EXPECT_TRUE(emitted("loops-checked").empty());
    // A folder that does not exist is an error of the call itself, unlike a project that was never
    // checked.
    EXPECT_EQ(loop_runner::checked::loops_checked(ctx(), (tmp_ / "none").string()).error(),
              (tmp_ / "none").string() + " is not a directory");
}

TEST_F(Reading, CheckNowAnswersTheRecordAndAFailedReadIsNoFailure) {
    serve(R"({"on": "read.components", "error": {"code": -32000, "message": "the store is busy"}})");
    auto failed = rt::block_on(loop_runner::checked::loops_check_now(ctx(), project_.string()));
    // The call succeeds although the read failed, since the failure is part of the record it
    // returns.
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(loop_runner::checked::to_json(*failed)["error"], "the store is busy");
    EXPECT_EQ(loop_runner::checked::to_json(*failed)["checking"], false);
    // No read of this project has succeeded yet, so there is no time to give.
    EXPECT_EQ(loop_runner::checked::to_json(*failed)["checkedAt"], nullptr);
    ASSERT_FALSE(emitted("loops-checked").empty());
    // The event carries the four fields of the record plus repoDir, which tells a listener which
    // project it belongs to.
    EXPECT_EQ(json::to_compact(emitted("loops-checked").back()),
              R"({"checkedAt":null,"checking":false,"error":"the store is busy","repoDir":")" + project_.string() +
                  R"(","waiting":null})");
    EXPECT_TRUE(emitted("lock-changed").empty()) << "a failed read refreshes nothing";
    EXPECT_EQ(rt::block_on(loop_runner::checked::loops_check_now(ctx(), (tmp_ / "none").string())).error(),
              (tmp_ / "none").string() + " is not a directory");
}

TEST_F(Reading, CheckNowAfterAGoodReadSetsTheTimeAndRefreshesTheProjectOnce) {
    serve(R"({"on": "read.components", "reply": []})");
    auto done = rt::block_on(loop_runner::checked::loops_check_now(ctx(), project_.string()));
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(loop_runner::checked::to_json(*done)["checkedAt"].is_null());
    EXPECT_EQ(loop_runner::checked::to_json(*done)["error"], nullptr);
    // Exactly one event: the check and the read beneath it must not both announce the change.
    EXPECT_EQ(emitted("lock-changed").size(), 1u);
    EXPECT_FALSE(emitted("loops-checked").empty());
}

} // namespace
} // namespace tavix::studio::testing
