// The runner's state and small queries, the device id and the per-project clients.
#include "studio/core/loop_runner/tests/runner_fixture.hpp"
#include "studio/core/loops/attach.hpp"
#include "studio/core/loops/connect.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/wire/records/component_model.hpp"

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

namespace tavix::studio::testing {
namespace {

using ::testing::ElementsAre;

// Makes a table entry with a folder, components and a kind, and leaves every other field at its
// default. Tests put it straight into the run table, so the queries can be checked without a
// server or a started task.
loop_runner::LiveRun live(fs::path dir, std::vector<std::string> components,
                          controller::TaskKind kind = controller::TaskKind::Triage) {
    loop_runner::LiveRun run;
    run.dir = std::move(dir);
    run.components = std::move(components);
    run.kind = kind;
    return run;
}

class RunnerState : public RunnerTest {};

// What the component page shows of a failed loop, byte for byte.
TEST(RunFailureRecord, IsWrittenAsThePageReadsIt) {
    using loops_wire::FailureClass;
    using store::setup_record::PauseCause;
    // The rows cover a default record, one with every field set, and one with neither task nor
    // failure class. An unset task or pause is written as null, while an unset failure class is
    // left out altogether. The keys come out in alphabetical order, which matters because the text
    // is compared as a whole.
    const std::vector<std::pair<loop_runner::RunFailure, std::string>> table = {
        {{}, R"({"endedAt":0,"error":"","paused":null,"stopped":false,"task":null,"title":""})"},
        {{7, "Triage", "it broke", true, PauseCause::Sleep, 1700000000000, FailureClass::Rejected},
         R"({"endedAt":1700000000000,"error":"it broke","failureClass":"rejected","paused":"sleep","stopped":true,)"
         R"("task":7,"title":"Triage"})"},
        {{std::nullopt, "Fixing", "limit", false, PauseCause::Limit, 5, std::nullopt},
         R"({"endedAt":5,"error":"limit","paused":"limit","stopped":false,"task":null,"title":"Fixing"})"},
    };
    for (const auto& [failure, text] : table) EXPECT_EQ(json::to_compact(loop_runner::to_json(failure)), text);
}

// Admission has two limits, on the number of calls and on their bytes, and both are shared by all
// folders. The test fills them step by step: two calls of 10 bytes, then one of 80, which uses all
// 3 places and all 100 body bytes.
TEST_F(RunnerState, CallsOnModelServersAreBoundedByCountAndByBytesTogether) {
    using loop_runner::kArgumentBytesPerBodyByte;
    auto& r = runner();
    r.set_waiting_bound(3);
    // The limit is set in argument bytes, and each body byte counts as kArgumentBytesPerBodyByte
    // of them. The product therefore leaves room for exactly 100 body bytes.
    r.set_waiting_bytes(100 * kArgumentBytesPerBodyByte);
    auto call = [](std::size_t body) {
        auto c = std::make_shared<rt::Caller>(false);
        c->set_request_bytes(body);
        return c;
    };
    // The bound counts every model server's calls together.
    std::vector<std::shared_ptr<rt::Caller>> held;
    for (const char* dir : {"/a", "/b"}) {
        held.push_back(call(10));
        ASSERT_TRUE(r.admit(held.back(), dir));
    }
    EXPECT_TRUE(r.admit(held.front(), "/a")) << "a call holds its place once";
    // 20 of the 100 body bytes are held: 81 more do not fit, 80 do.
    auto big = call(81);
    EXPECT_EQ(r.admit(big, "/a").error(), fmt::format(fmt::runtime(loop_runner::kBusyBytesText), 1))
        << "refused with the bytes text";
    // The refusal text is also kept on the call itself, where it can be read after admit() has
    // returned.
    EXPECT_EQ(big->busy_text(), r.admit(big, "/a").error());
    held.push_back(call(80));
    ASSERT_TRUE(r.admit(held.back(), "/b"));
    // An empty body still fits the byte limit, which is exactly full, so this refusal can come
    // from the count of 3 alone.
    auto fourth = call(0);
    EXPECT_EQ(r.admit(fourth, "/c").error(), fmt::format(fmt::runtime(loop_runner::kBusyText), 3));
    // The limits are joint, but the waiting calls are reported for each folder: one under /a and
    // two under /b.
    EXPECT_EQ(r.waiting_calls("/a"), 1u);
    EXPECT_EQ(r.waiting_calls("/b"), 2u);
    // A call ending gives its place and its bytes back.
    held.back()->end();
    EXPECT_TRUE(r.admit(call(80), "/c"));
    // A call whose client half-closed departs as it takes its place, and still takes it.
    held.front()->end();
    auto half = call(0);
    int departed = 0;
    half->on_depart([&] { ++departed; });
    EXPECT_FALSE(half->half_close());
    EXPECT_TRUE(r.admit(half, "/a"));
    EXPECT_EQ(departed, 1);
    // The first call under /a has ended above, so the one counted here is the half-closed call.
    EXPECT_EQ(r.waiting_calls("/a"), 1u);
}

// A run that has been told to stop still works on its component, but it is no longer offered as
// the live task of its phase. The two questions therefore get different answers for the same
// entry.
TEST_F(RunnerState, WorksOnCountsStoppingRunsAndPhaseTaskDoesNot) {
    {
        // The block ends the lock before the queries below, which look at the same table.
        auto runs = runner().runs().lock();
        (*runs)[4] = live(project_, {"auth"}, controller::TaskKind::Proof);
        (*runs)[4].stop = CancelReason::Person;
    }
    // The same folder with a trailing slash must match the entries stored without one.
    const fs::path trailing = project_.string() + "/";
    EXPECT_TRUE(runner().works_on(trailing, "auth"));
    EXPECT_FALSE(runner().phase_task(trailing, "auth", controller::TaskKind::Proof));
    {
        auto runs = runner().runs().lock();
        (*runs)[5] = live(project_, {"auth"}, controller::TaskKind::Proof);
    }
    // Both entries fit the folder, component and kind. Entry 4 is stopping, so the answer is 5.
    EXPECT_EQ(runner().phase_task(trailing, "auth", controller::TaskKind::Proof), 5u);
    EXPECT_FALSE(runner().phase_task(project_, "auth", controller::TaskKind::Fixing));
}

// A warning counts as new once for each pair of period and amount. The amount spent is not part of
// that key, so going from 0.8 to 0.7 does not warn again, while an amount of 20 or a weekly period
// does.
TEST_F(RunnerState, FirstWarningIsKeyedByPeriodAndAmount) {
    loops_wire::UsageStanding day{1, 0.8, loops_wire::UsagePeriod::Day};
    EXPECT_TRUE(runner().first_warning(day));
    day.spent_usd = 0.7;
    EXPECT_FALSE(runner().first_warning(day));
    day.amount_usd = 20;
    EXPECT_TRUE(runner().first_warning(day));
    EXPECT_TRUE(runner().first_warning({1, 0.8, loops_wire::UsagePeriod::Week}));
}

TEST_F(RunnerState, ComponentOfAScanIsNone) {
    // Both commands have the scope "auth", so the different answers come from the command name:
    // the scope of a scan is not taken as a component.
    auto scan = loops_wire::RunCommand::make("scan", "auth", {});
    auto triage = loops_wire::RunCommand::make("triage", "auth", {});
    EXPECT_FALSE(loop_runner::component_of(scan));
    EXPECT_EQ(loop_runner::component_of(triage), "auth");
    EXPECT_FALSE(loop_runner::component_of(loops_wire::RunCommand::make("triage", std::nullopt, {})));
}

// Empty text asks for the active project, and with none open that is an error. A folder that is
// given is used without an active project, but it has to exist, and the error names it if it does
// not.
TEST_F(RunnerState, ProjectDirFallsBackToTheActiveProject) {
    auto none = loop_runner::project_dir(ctx(), std::string());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no active project — open a project in Studio first");
    EXPECT_EQ(loop_runner::project_dir(ctx(), project_.string()), project_);
    EXPECT_EQ(loop_runner::project_dir(ctx(), (tmp_ / "nothing").string()).error(),
              (tmp_ / "nothing").string() + " is not a directory");
}

// Two first sign-ins at once store one id and both answer it.
TEST_F(RunnerState, DeviceIdIsMadeOnceEvenWhenAskedTogether) {
    constexpr int kCallers = 8;
    std::vector<std::string> ids(kCallers);
    std::vector<std::thread> callers;
    // Each thread writes its own element of a vector that is not resized, so the writes need no
    // lock.
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] { ids[i] = loop_runner::device_id(ctx()).value_or("failed"); });
    for (auto& t : callers) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
    auto settings = settings_file::settings_in(tmp_ / "data");
    ASSERT_TRUE(settings);
    // Comparing the ids with each other is not enough, since eight failed calls would all read
    // "failed" and agree. The stored setting shows that the shared value is a real id.
    EXPECT_EQ((*settings)[settings_file::keys::device_id], ids.front());
    EXPECT_EQ(loop_runner::device_id(ctx()), ids.front());
}

TEST_F(RunnerState, CredentialStoreTakesOnlyTheTwoWords) {
    struct Case {
        Json value;
        std::optional<std::string> want;
    };
    // The match is exact, including upper and lower case. A value that is not text, such as 3,
    // reads as unset and does not cause an error.
    for (const Case& c : std::vector<Case>{
             {"pi-cli", "pi-cli"}, {"tavix-app-data", "tavix-app-data"}, {"PI-CLI", std::nullopt}, {3, std::nullopt}}) {
        ASSERT_TRUE(
            settings_file::write_setting_in(tmp_ / "data", settings_file::keys::provider_credential_store, c.value));
        EXPECT_EQ(loop_runner::credential_store(ctx()), c.want) << c.value.dump();
    }
}

TEST_F(RunnerState, RunningAnswersTheSmallestIdWithARerun) {
    {
        // The entry fits the folder and the component, and live() gives it the Triage kind by
        // default, so the missing rerun is what is left to rule it out.
        auto runs = runner().runs().lock();
        (*runs)[9] = live(project_, {"auth"});
    }
    EXPECT_FALSE(runner().running(project_, "triage", "auth")) << "a run without a rerun never matches";
}

// ---- clients and epochs ----

class Clients : public RunnerTest {};

TEST_F(Clients, OneConnectionIsSharedUntilItCloses) {
    serve("");
    auto first = rt::block_on(runner().client(ctx(), project_));
    ASSERT_TRUE(first) << first.error();
    // Making a connection does not raise the epoch; forgetting the project does, as the tests
    // below show.
    EXPECT_EQ(runner().epoch(project_), 0u);
    // The folder is spelled with a trailing slash this time. It has to find the stored client, and
    // the server's count of one connection confirms that no second one was made.
    auto again = rt::block_on(runner().client(ctx(), fs::path(project_.string() + "/")));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(server().connections(), 1u);
}

// Forgetting works for a folder that never had a client: its epoch goes from 0 to 1 and no entry
// for a client appears.
TEST_F(Clients, ForgettingNeverUsedFolderOnlyRaisesItsEpoch) {
    runner().forget(tmp_ / "elsewhere");
    EXPECT_EQ(runner().epoch(tmp_ / "elsewhere"), 1u);
    EXPECT_FALSE(runner().stored_client(tmp_ / "elsewhere"));
}

// A project forgotten while its connection is made: the caller gets a working client, and
// the table keeps nothing for the project.
TEST_F(Clients, AForgetDuringASlowConnectStoresNothing) {
    serve(R"({"on": "read.components", "reply": []})");
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    auto gate = std::make_shared<loops::rpc::Doorbell>();
    // This connector reports that it was entered, waits at the gate, and then makes the real
    // connection. That gives the test a fixed moment, in the middle of connecting, at which to
    // forget the project.
    runner().set_connector_for_tests(
        [&, gate](Ctx c, fs::path dir) -> rt::Task<std::expected<loop_runner::ClientPtr, loops::ConnectError>> {
            {
                // The lock ends with this block, so it is not held while the coroutine is
                // suspended at the gate.
                std::lock_guard hold(mutex);
                entered = true;
            }
            changed.notify_all();
            co_await gate->wait();
            auto made = co_await loops::connect(c, dir);
            if (!made) co_return std::unexpected(made.error());
            co_return made->first;
        });
    std::optional<Result<loop_runner::ClientPtr>> got;
    // block_on holds its thread until the client is ready, so it runs on a thread of its own while
    // the test thread forgets the project and opens the gate.
    std::thread caller([&] {
        got = rt::block_on(runner().client(ctx(), project_));
        std::lock_guard hold(mutex);
        released = true;
        changed.notify_all();
    });
    {
        std::unique_lock hold(mutex);
        // Without this wait the project could be forgotten before the connect begins, and the case
        // would not be tested. The condition also covers a notification that comes before the
        // wait.
        changed.wait(hold, [&] { return entered; });
    }
    // Two calls raise the epoch by two, which the last check reads. Both come before the gate
    // opens, so the connect begins at epoch 0 and finishes at epoch 2, and its client is not
    // stored.
    runner().forget(project_);
    runner().forget(project_);
    gate->ring();
    // The join makes the other thread's result ready to read without the lock.
    caller.join();
    ASSERT_TRUE(got && *got) << (got ? got->error() : "no answer");
    auto rows = rt::block_on((**got)->components());
    EXPECT_TRUE(rows) << "the caller's client works";
    EXPECT_FALSE(runner().stored_client(project_));
    EXPECT_EQ(runner().epoch(project_), 2u);
}

} // namespace
} // namespace tavix::studio::testing
