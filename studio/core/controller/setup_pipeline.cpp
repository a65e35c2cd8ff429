/*
 * Turns requests for work on one component into runs of the loop runner. An entry point that
 * starts or stops work first checks the key, and most then look for a live owner task in the
 * controller, whose id is returned in place of a second run. Otherwise a list of loop commands and
 * a LoopTask go to the runner, or the runner's own fixing or coverage call is used. Pauses are
 * kept apart from this, as records in the project's store that are read afresh on each call.
 */
#include "studio/core/controller/setup_pipeline.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/routes.hpp"
#include "studio/core/store/setup_record.hpp"
#include "studio/wire/pipeline/stages.hpp"

#include <algorithm>

namespace tavix::studio::controller {

using json::Json;
using loops_wire::RunCommand;

namespace {

// No model choice: the run's driver settles the models of every command it sends.
RunCommand command(std::string loop, const std::string& key) {
    RunCommand made = RunCommand::make(std::move(loop), key, {});
    made.models.reset();
    return made;
}

std::vector<RunCommand> commands(std::initializer_list<const char*> loops, const std::string& key) {
    std::vector<RunCommand> out;
    for (const char* loop : loops) out.push_back(command(loop, key));
    return out;
}

std::string component_route(const std::string& key) {
    return "#component/" + urlenc(key);
}

[[nodiscard]] Result<std::uint64_t> no_runner() {
    return fail("the loop runner is not available");
}

} // namespace

Result<std::string> setup_component(const std::string& key) {
    auto parsed = pipeline::PipelineKey::parse(key);
    if (!parsed) return fail(key + " is not a component: " + parsed.error());
    return key;
}

bool routes(const std::string& key) {
    return key != kNewComponent && pipeline::PipelineKey::parse(key).has_value();
}

// Entries of the wrong shape are skipped, not refused: an object with transition "a", the number 5
// and an object with transition 3 give just "a". Duplicates are kept.
Result<std::vector<std::string>> picked_transitions(const std::vector<Json>& picked) {
    std::vector<std::string> out;
    for (const auto& value : picked) {
        if (!value.is_object()) continue;
        auto it = value.find("transition");
        if (it != value.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    if (out.empty()) return fail("pick the untested transitions to write tests for on the Coverage tab");
    return out;
}

// Returns from the calling function when the key is no component. The do-while makes it a single
// statement that needs its semicolon, and std::unexpected lets it serve functions returning Result
// as well as Status.
#define TAVIX_SETUP_KEY(key)                                                                                           \
    do {                                                                                                               \
        if (auto checked = setup_component(key); !checked) return std::unexpected(checked.error());                    \
    } while (0)

// Asking twice is harmless: while the component has a live owner, its task id comes back and
// nothing new starts. This is the one LoopTask built here that names the component; the others
// leave it empty and carry the key just in their title, route and commands.
Result<std::uint64_t> SetupPipeline::generate(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key)) return *live;
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    return runner->start(ctx, dir, commands({"intent", "modeling", "checker", "triage"}, key),
                         LoopTask{"Set up " + key, pipeline_return_hash(key), key, TaskKind::Generate});
}

Result<std::uint64_t> SetupPipeline::remodel(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key)) return *live;
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    // Same sequence as generate but with "remodel" in place of "modeling", and the page returns to
    // the component instead of the set-up.
    return runner->start(ctx, dir, commands({"intent", "remodel", "checker", "triage"}, key),
                         LoopTask{"Update the model of " + key, component_route(key), std::nullopt, TaskKind::Remodel});
}

Result<std::uint64_t> SetupPipeline::check(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key)) return *live;
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    // Runs the checker alone; no triage follows as part of this run.
    return runner->start(
        ctx, dir, commands({"checker"}, key),
        LoopTask{"Check the properties of " + key, component_route(key), std::nullopt, TaskKind::Verify});
}

Result<std::uint64_t> SetupPipeline::triage(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key)) return *live;
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    // A triage run need not be the component's owner, so the runner is asked as well. With
    // several, the lowest id is returned: runs 12 and 7 give 7, whatever order the runner lists
    // them in.
    auto running = runner->triage_runs(dir, key);
    if (!running.empty()) return *std::min_element(running.begin(), running.end());
    return runner->start(
        ctx, dir, commands({"triage"}, key),
        LoopTask{"Triage the findings of " + key, component_route(key), std::nullopt, TaskKind::Triage});
}

// Starts a new run even when the component has a live owner or a triage run, since returning an
// existing id would lose the issues asked for.
Result<std::uint64_t> SetupPipeline::triage_again(const Ctx& ctx, const Dir& dir, const std::string& key,
                                                  const std::vector<std::string>& issues) {
    TAVIX_SETUP_KEY(key);
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    RunCommand again = command("triage", key);
    again.retriage = issues;
    auto id = runner->start(
        ctx, dir, {std::move(again)},
        LoopTask{"Triage the findings of " + key + " again", component_route(key), std::nullopt, TaskKind::Triage});
    // A failed start has no task id, so there is nothing to attach the issues to.
    if (!id) return id;
    // Stores the issues in the task's result, so the task itself tells which findings were sent
    // back.
    controller_.merge_task_result(ctx, *id, Json{{"retriage", issues}});
    return id;
}

// Does not look for a live owner either: each call hands the runner a new run with its own
// transitions. An empty list is not refused here; picked_transitions does that for picks from the
// page.
Result<std::uint64_t> SetupPipeline::write_tests(const Ctx& ctx, const Dir& dir, const std::string& key,
                                                 const std::vector<std::string>& transitions) {
    TAVIX_SETUP_KEY(key);
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    RunCommand tests = command("testing", key);
    tests.transitions = transitions;
    tests.apply_tests = true;
    return runner->start(ctx, dir, {std::move(tests)},
                         LoopTask{"Write the tests asked for " + key, component_route(key) + "/coverage", std::nullopt,
                                  TaskKind::Testing});
}

Result<std::uint64_t> SetupPipeline::fix(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key)) return *live;
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    // No issue list is given here, whereas fix_again passes the caller's list.
    return runner->start_fixing_with(ctx, dir, key, false, std::nullopt);
}

Result<std::uint64_t> SetupPipeline::fix_again(const Ctx& ctx, const Dir& dir, const std::string& key,
                                               const std::vector<std::string>& issues) {
    TAVIX_SETUP_KEY(key);
    // Refuses where fix would return the live id, because the running setup was not started with
    // these issues and its id would suggest that they are being worked on.
    if (controller_.live_owner(dir, key))
        return fail("The setup of " + key + " is still running; propose fixes again once it ends");
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    return runner->start_fixing_with(ctx, dir, key, false, issues);
}

Result<std::uint64_t> SetupPipeline::remap_coverage(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key)) return *live;
    auto* runner = controller_.runner();
    if (!runner) return no_runner();
    return runner->remap_coverage(ctx, dir, key);
}

// Stopping a component without a live owner succeeds and changes nothing. A runner is not checked
// for here; the controller deals with a missing one.
Status SetupPipeline::stop(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key))
        controller_.stop_task_with_intent(ctx, *live, loops_wire::cancel::CancelReason::Person);
    return {};
}

// Finds work for a component to go on with: a live task first, then triage that is due, then
// fixing. An empty optional means there is nothing to do and is not an error; errors come only
// from a bad key or a failed start.
Result<std::optional<std::uint64_t>> SetupPipeline::take_up(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    if (auto live = controller_.live_owner(dir, key)) return live;
    auto* runner = controller_.runner();
    // Unlike the other starts, a missing runner counts as nothing to take up.
    if (!runner) return std::optional<std::uint64_t>{};
    // Triage or fixing may be running without owning the pipeline, so both phases are looked up
    // before anything new starts.
    if (auto live = runner->phase_task(dir, key, TaskKind::Triage)) return live;
    if (auto live = runner->phase_task(dir, key, TaskKind::Fixing)) return live;
    auto due = runner->due_work(dir, key);
    if (!due) return std::optional<std::uint64_t>{};
    // A loop with stored failures is not started again from here; that takes an explicit call such
    // as triage or fix. With triage_due 2, fixing_due 1 and a stored "triage" failure, triage is
    // passed over and fixing starts.
    const auto failed = runner->failure_loops(ctx, dir, key);
    auto failed_in = [&](std::string_view loop) {
        return std::find(failed.begin(), failed.end(), loop) != failed.end();
    };
    if (due->triage_due != 0 && !failed_in("triage")) {
        // Goes through triage() so that its checks for a live owner or a running triage apply once
        // more just before the start.
        auto id = triage(ctx, dir, key);
        if (!id) return std::unexpected(id.error());
        return std::optional<std::uint64_t>{*id};
    }
    if (due->fixing_due != 0 && !failed_in("fixing")) {
        auto id = runner->start_fixing_with(ctx, dir, key, false, std::nullopt);
        if (!id) return std::unexpected(id.error());
        return std::optional<std::uint64_t>{*id};
    }
    return std::optional<std::uint64_t>{};
}

std::vector<std::pair<std::string, store::setup_record::PauseCause>> SetupPipeline::paused(const Ctx& ctx,
                                                                                           const Dir& dir) {
    std::vector<std::pair<std::string, store::setup_record::PauseCause>> out;
    for (const auto& [key, state] : store::setup_record::read(ctx->host(), dir))
        if (state.kind == store::setup_record::Unfinished::Kind::Paused) out.emplace_back(key, state.cause);
    return out;
}

void SetupPipeline::pause_interrupted(const Ctx& ctx, const Dir& dir) {
    auto* runner = controller_.runner();
    for (const auto& [key, state] : store::setup_record::read(ctx->host(), dir)) {
        if (state.kind != store::setup_record::Unfinished::Kind::Running) continue;
        // Without a runner no run can be live, so each setup recorded as running becomes paused.
        if (runner && runner->live_run_for(dir, key)) continue;
        store::setup_record::set(ctx->host(), dir, key,
                                 store::setup_record::Unfinished::paused(store::setup_record::PauseCause::Crash));
    }
}

Status SetupPipeline::discard_pause(const Ctx& ctx, const Dir& dir, const std::string& key) {
    TAVIX_SETUP_KEY(key);
    auto records = store::setup_record::read(ctx->host(), dir);
    auto it = records.find(key);
    // Only a paused record becomes stopped. A missing record or one in another state stays as it
    // is, and the call still succeeds.
    if (it != records.end() && it->second.kind == store::setup_record::Unfinished::Kind::Paused)
        store::setup_record::set(ctx->host(), dir, key, store::setup_record::Unfinished::stopped());
    return {};
}

} // namespace tavix::studio::controller
