/*
 * Turns the user's commands on one component into calls to the setup pipeline, the loop runner or
 * the model server. Each command resolves the project folder first, so a bad folder stops it
 * before anything is logged or sent. Starts then record the user's action and hand over, most of
 * them to the setup pipeline, proof to the loop runner. Settling a dispute and closing a bug carry
 * no task: both build their parameters and go through one helper that sends the request and
 * refreshes the view. Taking up work and writing tests leave no entry in the run log from here.
 */
#include "studio/core/commands/run_commands.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/runlog/runlog.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;

namespace {

// The user's "Start" in the run log, with the attempt the controller holds before the start.
void record_start(const Ctx& ctx, const fs::path& folder, const std::string& key) {
    // Attempts are looked up by folder and key together, so the same key in two projects does not
    // mix.
    const auto attempt = ctx->pipeline_controller().attempt_of(controller::ScopedKey{folder, key});
    runlog::record_user_action(folder, key, attempt, runlog::UserAction::Start);
}

// A request that changes a component on the model server, then the refreshed view.
[[nodiscard]] Result<catalog::Nothing> change(const Ctx& ctx, const fs::path& folder, const std::string& key,
                                              const std::string& method, Json params) {
    // A failed request returns here, before the refresh, and its error goes to the caller.
    TAVIX_TRY(loops_component::request(ctx, folder, method, std::move(params)));
    loops_component::refresh_after_change(ctx, folder, key);
    return catalog::Nothing{};
}

} // namespace

Result<std::uint64_t> component_triage_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // Must stay ahead of the pipeline call: once triage is under way, the attempt read for the log
    // might no longer be the one the user started from.
    record_start(ctx, folder, key);
    return ctx->setup_pipeline().triage(ctx, folder, key);
}

Result<std::uint64_t> component_triage_retry(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                             const std::vector<std::string>& issues) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // An empty list is refused before the log is written, so this refusal, unlike one from the
    // pipeline, leaves no "Start" behind.
    if (issues.empty()) return fail("name the findings to triage again");
    record_start(ctx, folder, key);
    return ctx->setup_pipeline().triage_again(ctx, folder, key, issues);
}

Result<catalog::Nothing> component_triage_settle(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                                 const std::string& issue, records::DisputeChoice keep) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    Json params = Json::object();
    params["issue"] = issue;
    // Earlier is sent as "earlier"; whatever else the choice holds is sent as "proposed", so a new
    // choice added to the enum needs its own case here.
    params["keep"] = keep == records::DisputeChoice::Earlier ? "earlier" : "proposed";
    return change(ctx, folder, key, "issue.settleDispute", std::move(params));
}

Result<catalog::Nothing> component_bug_close(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                             const std::string& issue) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    Json params = Json::object();
    params["issue"] = issue;
    // The request names only the issue; the component's key serves the refresh that follows.
    return change(ctx, folder, key, "issue.close", std::move(params));
}

Result<std::optional<std::uint64_t>> component_take_up(const Ctx& ctx, const Dir& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // The caller waits for a fresh view before the pipeline is asked what to take up. If the
    // refresh fails, the command ends with that error, which is different from the empty answer
    // for nothing started.
    TAVIX_TRY(rt::block_on(ctx->loop_runner().refreshed_view(ctx, folder)));
    return ctx->setup_pipeline().take_up(ctx, folder, key);
}

Result<std::uint64_t> component_remodel(const Ctx& ctx, const Dir& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    const auto attempt = ctx->pipeline_controller().attempt_of(controller::ScopedKey{folder, key});
    // Logged as a remodel and not as a start, so it does not go through record_start; the attempt
    // is still read before the work is asked for.
    runlog::record_user_action(folder, key, attempt, runlog::UserAction::Remodel);
    return ctx->setup_pipeline().remodel(ctx, folder, key);
}

Result<std::uint64_t> component_fix_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    record_start(ctx, folder, key);
    return ctx->setup_pipeline().fix(ctx, folder, key);
}

Result<std::uint64_t> component_fix_retry(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                          const std::vector<std::string>& issues) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // As with the triage retry, the check comes before the log entry, so an empty list records
    // nothing.
    if (issues.empty()) return fail("name the bugs to answer again");
    record_start(ctx, folder, key);
    return ctx->setup_pipeline().fix_again(ctx, folder, key, issues);
}

Result<std::uint64_t> component_proof_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    record_start(ctx, folder, key);
    // Proof goes straight to the loop runner, without the setup pipeline that the other starts
    // here use.
    return ctx->loop_runner().start_proof(ctx, folder, key);
}

Result<std::uint64_t> component_coverage_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    record_start(ctx, folder, key);
    return ctx->setup_pipeline().remap_coverage(ctx, folder, key);
}

Result<std::uint64_t> testgen_start(const Ctx& ctx, const Dir& repo_dir, const std::string& key,
                                    const std::vector<Json>& families) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // The picks are turned into transitions before the pipeline is called, so a pick that cannot
    // be read fails the whole command and no test writing starts.
    const auto transitions = TAVIX_TRY(controller::picked_transitions(families));
    return ctx->setup_pipeline().write_tests(ctx, folder, key, transitions);
}

} // namespace tavix::studio::commands
