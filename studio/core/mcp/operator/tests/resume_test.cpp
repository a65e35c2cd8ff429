// Resuming paused work: the summary of what is paused, the start gate's refusal of a resume,
// and a paused agent run continued as a new run through the scripted model server.
#include "studio/core/mcp/operator/resume_paused.hpp"
#include "studio/core/mcp/operator/tests/fake_world.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/rt/rt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace tavix::studio;
using namespace tavix::studio::mcp;
using tavix::json::Json;
using test::World;
namespace lw = loops_wire;

namespace {

// Builds a record with a single paused scope. The status and the cause are written over the queued
// defaults before the scope is moved into the map, since the local is empty of meaning after the
// move.
runs::RunRecord paused_stage(const std::filesystem::path& project, runs::CancelledBy by) {
    runs::RunRecord r;
    r.tool = "run_stage";
    r.args = Json{{"stage", "checker"}, {"component", "cart"}};
    r.project = project;
    r.created_at = 5;
    auto scope = runs::ScopeRecord::queued_with("Paused: the computer went to sleep");
    scope.status = runs::ScopeStatus::Paused;
    scope.ended_by = by;
    r.components.emplace("cart", std::move(scope));
    return r;
}

// The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
// before the caller goes on to resume.
void write_settings(World& w, const Json& settings) {
    std::ofstream(w.temp / "data" / "settings.json") << settings.dump();
}

// Scripts what a resume needs from the model server: the component, a configured provider, two
// models, and a run that ends at once without failing. The credential store is not among them; it
// comes from the settings.
void serve_a_usable_server(World& w) {
    std::lock_guard hold(w.loops->mutex);
    w.loops->answers["read.components"] =
        Json::parse(R"([{"key":"cart","name":"Cart","description":"","role":"central"}])");
    w.loops->answers["auth.providers"] =
        Json::parse(R"([{"id":"p","name":"P","authTypes":[],"configured":true,"expired":false}])");
    w.loops->answers["models"] = Json::parse(R"([{"model":"m/a","name":"A"},{"model":"m/b","name":"B"}])");
    w.loops->answers["run"] = Json{{"failed", false}, {"lines", Json::array()}};
}

ToolAnswer resume(World& w, const char* args) {
    return rt::block_on(
        resume_paused(RunContext{w.ctx, w.ctx->run_store(), w.services}, Json::parse(args), std::nullopt));
}

} // namespace

TEST(ResumePaused, PausedWorkSummarisesItsCauses) {
    PausedWork work;
    // With one kind of cause the summary can name it. The run added below has another cause, so
    // the second summary drops the causes and only counts.
    work.setups.emplace_back("a", store::setup_record::PauseCause::Switch);
    EXPECT_EQ((*work.value())["summary"], "1 setup was paused when Studio left the workspace. When the person says to "
                                          "continue, call resume_paused.");
    PausedRun run;
    run.run_id = "run-3";
    run.sentence = "the connection to Loops closed";
    work.runs.push_back(run);
    EXPECT_EQ((*work.value())["summary"],
              "1 setup and 1 agent run were paused. When the person says to continue, call resume_paused.");
    // Fields left unset appear as null or an empty list instead of being omitted, and the sentence
    // does not appear in the row.
    EXPECT_EQ((*work.value())["runs"][0],
              Json::parse(R"({"components":[],"continueWith":null,"pausedBy":null,"runId":"run-3"})"));
    // With nothing paused there is no value at all, not a summary that counts zero.
    EXPECT_FALSE(PausedWork{}.value());
}

TEST(ResumePaused, ThePausedRunNamesItsCauseAndItsCall) {
    runs::RunRecord r = paused_stage("/p", runs::CancelledBy::Slept);
    PausedRun run = paused_run("run-1", r);
    EXPECT_EQ(run.paused_by, Json("slept"));
    EXPECT_EQ(run.sentence, "the computer went to sleep");
    // The record's only component is paused, so the pause covers the whole run.
    EXPECT_TRUE(run.whole_run);
    EXPECT_EQ(run.components, std::vector<std::string>{"cart"});
    EXPECT_EQ((*run.continue_with)["tool"], "run_stage");
}

// No settings are written here, unlike in the test that continues a run. The server answers
// everything else, so the missing credential store is what causes the refusal.
TEST(ResumePaused, WithoutACredentialStoreNothingIsResumed) {
    World w;
    serve_a_usable_server(w);
    {
        // The block gives the store's lock back before resume works on the same store.
        auto held = w.ctx->run_store()->lock();
        runs::insert_run(*w.ctx->run_store(), *held, paused_stage(w.project, runs::CancelledBy::Slept));
    }
    auto got = resume(w, "{}");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().tagged(),
              "[missing] No credential store is set up for sign-ins, so Loops cannot run. The person can choose where "
              "Studio keeps sign-ins as they sign in to a provider in Studio. Nothing was resumed; call resume_paused "
              "again once that is done.");
    EXPECT_FALSE(got.error().next);
    // Still one record: the paused run was kept and no new run was inserted, so the same resume
    // can be tried again later.
    EXPECT_EQ(w.ctx->run_store()->lock()->size(), 1u);
}

TEST(ResumePaused, APausedRunIsContinuedAsANewRun) {
    World w;
    serve_a_usable_server(w);
    // Both model settings name models that the scripted server lists.
    write_settings(
        w, Json{{"providerCredentialStore", "tavix-app-data"}, {"loopModels", {{"cheap", "m/a"}, {"complex", "m/b"}}}});
    {
        auto held = w.ctx->run_store()->lock();
        runs::insert_run(*w.ctx->run_store(), *held, paused_stage(w.project, runs::CancelledBy::Slept));
    }
    auto got = resume(w, R"({"component":"cart"})");
    ASSERT_TRUE(got) << got.error().tagged();
    // The comparison is on text, so key order counts. The paused record took run-1, which makes
    // the new run run-2.
    EXPECT_EQ(*got, R"({"message":"Resumed: each run in runs was started to resume the paused run it names; follow )"
                    R"(each with read_run","runs":[{"resumes":"run-1","runId":"run-2","tool":"run_stage"}],)"
                    R"("setups":[]})");
    // Once the new run got going, the paused one it continues is settled and leaves the store.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            // The lock lasts for one look only. Keeping it through the sleep would hold up the
            // background work this loop waits for.
            auto held = w.ctx->run_store()->lock();
            if (!held->contains("run-1")) {
                EXPECT_EQ((*held)["run-2"].continues, std::vector<std::string>{"run-1"});
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "run-1 is still paused";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
