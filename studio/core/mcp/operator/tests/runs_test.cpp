// Agent runs against the scripted model server: starting, refusing a second start, cancelling
// (also while a start is on its way), component tasks that break off, and reads at a revision
// in a temporary repository.
#include "studio/core/mcp/operator/progress.hpp"
#include "studio/core/mcp/operator/run_scope.hpp"
#include "studio/core/mcp/operator/run_tools.hpp"
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/mcp/operator/state_at.hpp"
#include "studio/core/mcp/operator/tests/fake_world.hpp"
#include "studio/core/mcp/operator/workflow.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/worktree_stores.hpp"
#include "studio/wire/loops_wire/methods.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace tavix::studio::mcp::runs_test {
namespace {

using tavix::json::Json;
using test::World;
namespace fs = std::filesystem;

const Json kRows = Json::parse(R"([{"key":"cart","name":"Cart","description":"","role":"central"},
                                   {"key":"orders","name":"Orders","description":"","role":"central"}])");

// Scripts a run that succeeds at once. Tests that need a run to stay live also put "run" among the
// unanswered methods.
void serve_components(World& w) {
    std::lock_guard hold(w.loops->mutex);
    w.loops->answers["read.components"] = kRows;
    w.loops->answers["models"] = Json::array();
    w.loops->answers["run"] = Json{{"failed", false}, {"lines", Json::array()}};
}

// Hands over the world's own store, so a test can inspect the records that the tools change.
RunContext context(World& w) {
    return RunContext{w.ctx, w.ctx->run_store(), w.services};
}

// Polls every 10 ms until the deadline. The condition is called on this thread and usually takes
// the store's lock itself, so the caller must not be holding that lock.
template <typename F> bool eventually(F done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// The run and the scope must already exist, as the scope found is dereferenced directly. The
// status is copied out, since the record may change once the lock is released.
runs::ScopeStatus status_of(World& w, const std::string& run, const ScopeKey& key) {
    auto held = w.ctx->run_store()->lock();
    return (*held)[run].scope(key)->status;
}

std::string message_of(World& w, const std::string& run, const ScopeKey& key) {
    auto held = w.ctx->run_store()->lock();
    return (*held)[run].scope(key)->message;
}

// Picks the cancel requests out of all messages the fake server has recorded so far, in the order
// recorded. One still on its way is not counted, so some callers wait first.
std::vector<Json> cancels(World& w) {
    std::vector<Json> out;
    for (const auto& m : w.server->received())
        if (m.value("method", "") == loops_wire::method::kCancelRequest) out.push_back(m["params"]);
    return out;
}

// Returns with the tool's answer, not with the end of the run; the run goes on in the background
// and is followed through the store.
ToolAnswer start(World& w, const char* tool, const char* args) {
    return rt::block_on(start_run(context(w), tool, Json::parse(args), std::nullopt));
}

// ---- progress ------------------------------------------------------------------------------

TEST(RunProgress, TheFinalResultEndsTheScope) {
    struct Row {
        Json result;
        runs::ScopeStatus status;
        const char* message;
    };
    // A result that lacks `failed` ends the scope as Failed: success has to be stated. Skipped
    // work still counts as completed, and the message names it.
    const Row rows[] = {
        {Json::parse(R"({"failed":false,"lines":["x"]})"), runs::ScopeStatus::Completed, "Completed"},
        {Json::parse(R"({"failed":true,"lines":[]})"), runs::ScopeStatus::Failed, "Failed"},
        {Json::parse(R"({"failed":false,"skipped":["cart: no files"]})"), runs::ScopeStatus::Completed,
         "Completed — skipped: cart: no files"},
        {Json::parse(R"({"lines":[]})"), runs::ScopeStatus::Failed,
         "Loops' result for the run does not say whether it failed"},
    };
    for (const auto& row : rows) {
        runs::RunStore store;
        std::string id;
        {
            // The lock is released at the end of this block, before finish_or_update, which is
            // handed the store and not the held lock.
            auto held = store.lock();
            runs::RunRecord r;
            r.tool = "run_stage";
            r.components.emplace("cart", runs::ScopeRecord::queued_with("Starting cart"));
            id = runs::insert_run(store, *held, std::move(r));
        }
        EXPECT_TRUE(finish_or_update(store, id, std::string("cart"), loops::run_event::Ended{row.result}));
        auto held = store.lock();
        const auto& scope = (*held)[id].components["cart"];
        EXPECT_EQ(scope.status, row.status) << row.result.dump();
        EXPECT_EQ(scope.message, row.message);
        ASSERT_TRUE(scope.result);
        // `lines` is left out of the stored result, whatever it held; the first row sends one line
        // and the second an empty list.
        EXPECT_FALSE(scope.result->contains("lines"));
    }
}

TEST(RunProgress, AFailedStepIsCountedAndNamed) {
    runs::RunStore store;
    std::string id;
    {
        auto held = store.lock();
        runs::RunRecord r;
        r.tool = "run_stage";
        r.components.emplace("cart", runs::ScopeRecord::queued_with("Starting cart"));
        id = runs::insert_run(store, *held, std::move(r));
    }
    loops_wire::step::Ended ended;
    ended.loop = "checker";
    ended.scope = "cart";
    ended.outcome = loops_wire::StepOutcome::Failed;
    // False means the scope goes on: a failed step is recorded, but only the final result ends the
    // scope, as the true on the next call shows.
    EXPECT_FALSE(finish_or_update(store, id, std::string("cart"), loops::run_event::Step{ended}));
    EXPECT_TRUE(finish_or_update(store, id, std::string("cart"),
                                 loops::run_event::Ended{Json::parse(R"({"failed":true,"lines":[]})")}));
    auto held = store.lock();
    // The same final result gives a plain "Failed" when no step failed before it. Here the
    // remembered step adds its readable name, "Checking properties" for the loop "checker".
    EXPECT_EQ((*held)[id].components["cart"].message, "Failed: Checking properties");
    EXPECT_EQ((*held)[id].components["cart"].failures.size(), 1u);
}

TEST(RunProgress, SummaryPagesJoinTheirLists) {
    Json first = Json::parse(R"({"model":null,"properties":[1],"issues":[],"nextCursor":"c1"})");
    // Lists are appended in page order: properties [1] and [2] become [1,2], and issues [] and [3]
    // become [3]. The null model of the first page stays, and the cursor is dropped because the
    // second page brings no further one.
    Json joined = join_summary_pages(first, Json::parse(R"({"properties":[2],"issues":[3]})"));
    EXPECT_EQ(joined, Json::parse(R"({"model":null,"properties":[1,2],"issues":[3]})"));
}

// ---- starting, refusing, cancelling ----------------------------------------------------------

TEST(Runs, ASecondStartOfABusyComponentIsRefused) {
    World w;
    serve_components(w);
    // Without an answer to "run" the first run stays live. With the scripted success it could end
    // before the second start, and the component would no longer be busy.
    w.loops->unanswered.insert("run");
    auto first = start(w, "run_stage", R"({"stage":"checker","component":"cart"})");
    ASSERT_TRUE(first) << first.error().tagged();
    EXPECT_EQ(*first, R"({"component":"cart","runId":"run-1","status":"running"})");
    // One busy component is enough to refuse the whole request, although orders is free. The
    // refusal names the component and the run that holds it.
    auto second = start(w, "run_workflow", R"({"components":["orders","cart"]})");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().tagged(), "[rejected] cart already has active work in run-1");
    auto unknown = start(w, "run_stage", R"({"stage":"checker","component":"nope"})");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "no component named nope");
}

TEST(Runs, CancelRunSendsOneCancelWithTheAgentsReason) {
    World w;
    serve_components(w);
    w.loops->unanswered.insert("run");
    ASSERT_TRUE(start(w, "run_stage", R"({"stage":"checker","component":"cart"})"));
    // The start answers before the run is under way, so the test waits for Running. A cancel that
    // comes earlier takes another path, covered by ACancelDuringTheStartSignalsTheWaiter.
    ASSERT_TRUE(eventually([&] { return status_of(w, "run-1", std::string("cart")) == runs::ScopeStatus::Running; }));

    auto answer = rt::block_on(
        run_tools::cancel_run(w.ctx, w.ctx->run_store(), Json::parse(R"({"runId":"run-1"})"), std::nullopt));
    ASSERT_TRUE(answer) << answer.error().tagged();
    // The answer only confirms the request, with a null component because the call covers the
    // whole run. The scope becomes Cancelled afterwards, hence the wait below.
    EXPECT_EQ(*answer, R"({"component":null,"runId":"run-1","status":"cancellation-requested"})");
    ASSERT_TRUE(eventually([&] { return status_of(w, "run-1", std::string("cart")) == runs::ScopeStatus::Cancelled; }));
    EXPECT_EQ(message_of(w, "run-1", std::string("cart")), "Cancelled by an agent");
    const auto sent = cancels(w);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["reason"], "agent");

    // Nothing live any more: the run's own status word, and nothing sent.
    auto again = rt::block_on(run_tools::cancel_run(
        w.ctx, w.ctx->run_store(), Json::parse(R"({"runId":"run-1","component":"cart"})"), std::nullopt));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, R"({"component":"cart","runId":"run-1","status":"cancelled"})");
    EXPECT_EQ(cancels(w).size(), 1u);

    // A known run without that component and an unknown run are refused with different messages.
    auto missing = rt::block_on(run_tools::cancel_run(
        w.ctx, w.ctx->run_store(), Json::parse(R"({"runId":"run-1","component":"orders"})"), std::nullopt));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().tagged(), "[rejected] no component 'orders' in run 'run-1'");
    auto other = rt::block_on(
        run_tools::cancel_run(w.ctx, w.ctx->run_store(), Json::parse(R"({"runId":"run-7"})"), std::nullopt));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "no run 'run-7' for this project");
}

TEST(Runs, CancelRunDiscardsPausedScopes) {
    World w;
    {
        auto held = w.ctx->run_store()->lock();
        runs::RunRecord r;
        r.tool = "run_stage";
        // Runs are looked up within the open project, so the record must carry that project's path
        // to be found.
        r.project = w.project;
        r.components.emplace("cart", runs::ScopeRecord::queued_with("x"));
        r.components["cart"].status = runs::ScopeStatus::Paused;
        runs::insert_run(*w.ctx->run_store(), *held, std::move(r));
    }
    auto answer = rt::block_on(
        run_tools::cancel_run(w.ctx, w.ctx->run_store(), Json::parse(R"({"runId":"run-1"})"), std::nullopt));
    ASSERT_TRUE(answer);
    // A paused scope has no live work to stop, so the answer is already "cancelled" and not
    // "cancellation-requested". The message then tells the discarded scope apart from one
    // cancelled while running.
    EXPECT_EQ(*answer, R"({"component":null,"runId":"run-1","status":"cancelled"})");
    EXPECT_EQ(message_of(w, "run-1", std::string("cart")), "Discarded by an agent: it stays stopped");
}

TEST(Runs, ACancelDuringTheStartSignalsTheWaiter) {
    World w;
    serve_components(w);
    w.loops->unanswered.insert("run");
    auto store = w.ctx->run_store();
    {
        auto held = store->lock();
        runs::RunRecord r;
        r.tool = "run_stage";
        r.project = w.project;
        r.components.emplace("cart", runs::ScopeRecord::queued_with("Starting cart"));
        runs::insert_run(*store, *held, std::move(r));
    }
    // Marks the start as under way. From here until attach there is no request id to cancel with,
    // so a cancel has to leave its mark on the scope and wait for whoever is starting it.
    ASSERT_TRUE(begin_start(*store, "run-1", std::string("cart")));

    // The workspace switch pauses the scope while its start is on its way and waits for it.
    std::atomic<bool> returned{false};
    // cancel_live blocks until the start is settled or 20 seconds pass, so it needs a thread of
    // its own while this one plays the driver.
    std::thread switcher([&] {
        EXPECT_EQ(store->cancel_live(w.project, runs::CancelledBy::Suspended, std::chrono::seconds(20)), 1u);
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return status_of(w, "run-1", std::string("cart")) == runs::ScopeStatus::Paused; }));
    // Leaves time for a premature return to show. Without the pause, the check below could pass
    // merely because the other thread had not got that far.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned); // still waiting for the driver

    // From here the test does the driver's part by hand: it gets a client, starts the run on the
    // server, and then attaches the request's id to the scope.
    auto client = rt::block_on(w.services->client(w.ctx, w.project));
    ASSERT_TRUE(client) << client.error();
    auto handle = rt::block_on((*client)->start_run(loops_wire::RunCommand{}));
    ASSERT_TRUE(handle) << handle.error();
    // False tells the driver that the scope was stopped in the meantime and must not be followed.
    // The cancel goes out with the id just attached, and the waiting thread is let go.
    EXPECT_FALSE(rt::block_on(attach(*store, "run-1", std::string("cart"), handle->id, *client)));
    switcher.join();
    EXPECT_TRUE(returned);
    // The fake server records the cancel when its reader gets to it, which on a busy machine
    // can be after attach has returned.
    ASSERT_TRUE(eventually([&] { return !cancels(w).empty(); }));
    const auto sent = cancels(w);
    ASSERT_EQ(sent.size(), 1u);
    // The cancel must name the request started above, and its reason is the pause's cause,
    // "suspended".
    EXPECT_EQ(sent[0]["id"], handle->id);
    EXPECT_EQ(sent[0]["reason"], "suspended");
}

TEST(Runs, CancelLiveOnARuntimeThreadDoesNotHoldIt) {
    World w;
    serve_components(w);
    w.loops->unanswered.insert("run");
    ASSERT_TRUE(start(w, "run_stage", R"({"stage":"checker","component":"cart"})"));
    ASSERT_TRUE(eventually([&] { return status_of(w, "run-1", std::string("cart")) == runs::ScopeStatus::Running; }));
    auto store = w.ctx->run_store();
    // The coroutine takes the store and the path by value and captures nothing, so its frame owns
    // what it uses.
    auto on_runtime = [](std::shared_ptr<runs::RunStore> s, fs::path project) -> rt::Task<std::chrono::nanoseconds> {
        const auto started = std::chrono::steady_clock::now();
        (void)s->cancel_live(project, runs::CancelledBy::Suspended, std::chrono::seconds(5));
        co_return std::chrono::steady_clock::now() - started;
    };
    const auto took = rt::block_on(on_runtime(store, w.project));
    // The call was allowed 5 seconds, so finishing within one shows that it did not sit out a
    // wait. A runtime thread held that long could not run other tasks.
    EXPECT_LT(took, std::chrono::seconds(1));
    // The pause still takes effect although the caller did not wait, and exactly one cancel is
    // sent.
    ASSERT_TRUE(eventually([&] { return status_of(w, "run-1", std::string("cart")) == runs::ScopeStatus::Paused; }));
    ASSERT_EQ(cancels(w).size(), 1u);
}

TEST(Runs, AComponentTaskThatBreaksOffFailsItsScope) {
    World w;
    serve_components(w);
    auto store = w.ctx->run_store();
    {
        auto held = store->lock();
        runs::RunRecord r;
        r.tool = "run_workflow";
        r.project = w.project;
        // The project step is entered as already completed, so only the two component scopes are
        // still open.
        r.project_scope = runs::ScopeRecord::queued_with("Preparing project");
        r.project_scope->status = runs::ScopeStatus::Completed;
        r.components.emplace("cart", runs::ScopeRecord::queued_with("Queued"));
        r.components.emplace("orders", runs::ScopeRecord::queued_with("Queued"));
        runs::insert_run(*store, *held, std::move(r));
    }
    ScopeRunner runner = [](RunContext run, fs::path, LoopsClientPtr, std::string run_id, ScopeKey key,
                            loops_wire::RunCommand, bool) -> rt::Task<void> {
        // Thrown inside the coroutine, so it surfaces where the task is awaited. The other
        // component ends its scope in the regular way, which shows that one breaking off leaves
        // the other alone.
        if (key == "cart") throw std::runtime_error("the reader broke");
        fail_scope(*run.store, run_id, key, "done otherwise");
        co_return;
    };
    // The client may be null because the runner passed in does not use it. The call returns
    // normally: the exception ends up in cart's record and does not reach the test.
    rt::block_on(run_workflow(context(w), loops_wire::RunCommand{}, w.project, "run-1", {"cart", "orders"}, nullptr,
                              false, runner));
    auto held = store->lock();
    const auto& cart = (*held)["run-1"].components["cart"];
    EXPECT_EQ(cart.status, runs::ScopeStatus::Failed);
    EXPECT_EQ(cart.message, "Studio stopped following this run unexpectedly: the reader broke");
    EXPECT_EQ(cart.failure_class, loops_wire::FailureClass::ToolFailed);
    EXPECT_EQ((*held)["run-1"].components["orders"].message, "done otherwise");
    // The component can be started again.
    EXPECT_FALSE(runs::active_component_run(*held, w.project, {"cart"}));
}

TEST(Runs, ReadRunAnswersOnlyTheProjectsRuns) {
    World w;
    {
        auto held = w.ctx->run_store()->lock();
        runs::RunRecord r;
        r.tool = "run_stage";
        // The run belongs to a folder other than the open project. Asked for by id it is refused
        // like a run that does not exist, while the listing below simply leaves it out.
        r.project = w.temp / "other";
        r.components.emplace("cart", runs::ScopeRecord::queued_with("x"));
        runs::insert_run(*w.ctx->run_store(), *held, std::move(r));
    }
    auto refused =
        run_tools::read_run(w.ctx, *w.ctx->run_store(), Json::parse(R"({"runId":"run-1"})"), std::nullopt, 32'768);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().tagged(), "[rejected] no run 'run-1' for this project");
    auto none = run_tools::read_project_runs(w.ctx, *w.ctx->run_store(), Json::object(), std::nullopt, 32'768);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, R"({"runs":[]})");
}

// ---- reads at a revision ---------------------------------------------------------------------

void sh(const std::string& command) {
    // A fatal assertion leaves only the function it stands in, which has to return void, so a
    // caller goes on to its next command after a failure here.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void two_commits(const fs::path& repo) {
    // The identity is given with each command, so committing does not depend on the machine's git
    // settings. The path stands in single quotes for the shell and must not contain one itself.
    const std::string git = "git -C '" + repo.string() + "' -c user.email=t@example.com -c user.name=t ";
    sh(git + "init -q");
    sh("echo one > '" + (repo / "a.txt").string() + "'");
    sh(git + "add a.txt");
    sh(git + "commit -q -m one");
    // The second commit gives HEAD a parent; without it HEAD~1 would name nothing.
    sh("echo two > '" + (repo / "a.txt").string() + "'");
    sh(git + "commit -q -am two");
}

std::vector<fs::path> worktrees_under(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error code makes a root that does not exist yield an empty range instead of throwing, so
    // the answer is an empty list both before the first worktree and after a cleanup.
    for (const auto& e : fs::directory_iterator(root, ec))
        if (fs::exists(e.path() / ".git")) out.push_back(e.path());
    return out;
}

// Holds every "read.componentSummary" until `count` of them have arrived (or a time passed),
// noting the worktrees that exist meanwhile.
struct Barrier {
    // Guards the arrivals and the listings, which the server's answerer and the test both touch.
    // The count is set before the server starts and not changed afterwards.
    std::mutex mutex;
    std::condition_variable all_here;
    // Only goes up, so once the count is reached the barrier stays open for later reads.
    std::size_t arrived = 0;
    std::size_t count = 1;
    // One listing for each held read, in order of arrival.
    std::vector<std::vector<fs::path>> seen;
};

TEST(StateAt, TwoRunOnesReadInWorktreesOfTheirOwn) {
    World w;
    two_commits(w.project);
    const fs::path scratch = store::scratch_root(w.temp / "data");
    auto barrier = std::make_shared<Barrier>();
    barrier->count = 2;
    {
        std::lock_guard hold(w.loops->mutex);
        w.loops->answers["read.components"] = kRows;
        w.loops->answers["models"] = Json::array();
        w.loops->answers["run"] = Json{{"failed", false}, {"lines", Json::array()}};
    }
    // The fake answers by method from a table; this one method waits for the other read.
    auto fake = w.loops;
    auto answered = std::make_shared<std::atomic<int>>(0);
    // The world's own server goes first; the one started below takes its place with an answerer
    // that can wait.
    w.server.reset();
    tavix::testing::loops::FakeServerOptions options;
    options.state_dir = w.temp / "data" / "instances" / std::to_string(::getpid());
    // The shared pointers are captured by value, so the script and the barrier live as long as the
    // server may call this.
    options.answerer = [fake, barrier, scratch](const std::string& method, const Json& params) -> std::optional<Json> {
        if (method == "read.componentSummary") {
            std::unique_lock hold(barrier->mutex);
            if (barrier->arrived < barrier->count) {
                ++barrier->arrived;
                // Listed before waiting. The first read is still held when the second arrives, so
                // the second listing has to show both worktrees if each run has its own.
                barrier->seen.push_back(worktrees_under(scratch));
                barrier->all_here.notify_all();
                // Waiting gives up the mutex so that the other read can get in. The time limit
                // turns a read that does not arrive into a failed check below instead of a test
                // that hangs.
                barrier->all_here.wait_for(hold, std::chrono::seconds(20),
                                           [&] { return barrier->arrived >= barrier->count; });
            }
            return Json{{"result", Json{{"model", nullptr}, {"properties", Json::array()}}}};
        }
        return fake->answer(method, params);
    };
    auto server = tavix::testing::loops::FakeLoopsServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    w.server = std::move(*server);

    // Two stores: each numbers its runs from run-1, as two instances sharing the data folder do.
    auto other_store = std::make_shared<runs::RunStore>();
    RunContext first = context(w);
    RunContext second{w.ctx, other_store, w.services};
    const Json args = Json::parse(R"({"ref":"HEAD~1","components":["cart"]})");
    // Each call answers while its read is still going on. If the first waited for its result, it
    // would sit at the barrier until the time limit, with the second not yet started.
    auto a = rt::block_on(start_state_at(first, args, std::nullopt));
    auto b = rt::block_on(start_state_at(second, args, std::nullopt));
    ASSERT_TRUE(a) << a.error().tagged();
    ASSERT_TRUE(b) << b.error().tagged();
    EXPECT_EQ(Json::parse(*a)["runId"], "run-1");
    EXPECT_EQ(Json::parse(*b)["runId"], "run-1");

    auto done = [](runs::RunStore& store) {
        auto held = store.lock();
        // Looks the run up with find, so that asking does not create a record.
        auto it = held->find("run-1");
        return it != held->end() && it->second.finished();
    };
    // The limit is longer than the barrier's 20 seconds, so even a barrier that times out leaves
    // the runs time to finish.
    ASSERT_TRUE(eventually([&] { return done(*first.store) && done(*second.store); }, std::chrono::seconds(60)));
    {
        std::lock_guard hold(barrier->mutex);
        ASSERT_EQ(barrier->seen.size(), 2u);
        EXPECT_EQ(barrier->seen.back().size(), 2u); // both worktrees at once, each its own
    }
    for (auto* store : {first.store.get(), second.store.get()}) {
        auto held = store->lock();
        const auto& cart = (*held)["run-1"].components["cart"];
        EXPECT_EQ(cart.status, runs::ScopeStatus::Completed) << cart.message;
        ASSERT_TRUE(cart.result);
        EXPECT_EQ((*cart.result)["landed"], false);
        EXPECT_EQ((*cart.result)["origin"], nullptr);
    }
    // Removed again, and git no longer lists them.
    EXPECT_TRUE(eventually([&] { return worktrees_under(scratch).empty(); }));
    // Asks git as well, because deleting a worktree's folder by itself leaves its entry in the
    // repository.
    auto listed = store::git(w.project, {"worktree", "list", "--porcelain"});
    ASSERT_TRUE(listed);
    std::size_t entries = 0;
    // Each entry starts with "worktree ", which is 9 characters long, so adding 9 moves the next
    // search past the match just counted.
    for (std::size_t at = 0; (at = listed->find("worktree ", at)) != std::string::npos; at += 9) ++entries;
    EXPECT_EQ(entries, 1u) << *listed; // the main checkout alone
}

TEST(StateAt, ARefThatLooksLikeAnOptionNeverReachesGit) {
    World w;
    serve_components(w);
    // Passed to git as it stands, this ref would be read as an option. It is refused with the
    // wording for a commit that cannot be found.
    auto refused = rt::block_on(
        start_state_at(context(w), Json::parse(R"({"ref":"--output=/tmp/x","components":["cart"]})"), std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().tagged(), "[rejected] no commit at '--output=/tmp/x'");
}

TEST(StateAt, ScratchFoldersAreUniqueAndNamedForTheProcess) {
    tavix::testing::TempDir temp;
    // The parent folder does not exist yet, so make_scratch has to create it as well.
    auto one = make_scratch(temp / "scratch", "run-1");
    auto two = make_scratch(temp / "scratch", "run-1");
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    // The same run id twice must still give two folders, since separate stores each number their
    // runs from run-1. The process id in front of the name also keeps instances that share a data
    // folder apart.
    EXPECT_NE(*one, *two);
    EXPECT_TRUE(one->filename().string().starts_with(std::to_string(::getpid()) + "-run-1-"));
    EXPECT_TRUE(fs::is_directory(*one));
}

} // namespace
} // namespace tavix::studio::mcp::runs_test
