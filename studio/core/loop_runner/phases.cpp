// The loop tasks the runner starts itself: proof, fixing, discovery and coverage. Proof and
// fixing hold their own lock over the look-up and the start, so a second caller finds the
// first task instead of starting another.
#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/routes.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"

#include <fmt/format.h>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;

namespace coverage {
// Shared by remap_coverage and start_coverage, so both show the same title and link. The key is
// encoded for the link only. Having no task key means start() writes no setup record and instead
// notes the component and loop of each scoped command.
LoopTask coverage_task(const std::string& key) {
    return LoopTask{fmt::format("Map the tests of {}", key), fmt::format("#component/{}", controller::urlenc(key)),
                    std::nullopt, TaskKind::Coverage};
}
} // namespace coverage

namespace {
// Gives the defaults for a loop asked for in Studio. Callers with another trigger, such as
// start_coverage, overwrite triggered_by afterwards.
lw::RunCommand command_for(std::string name, const std::string& key) {
    lw::RunCommand command = lw::RunCommand::make(std::move(name), key, {});
    command.models.reset(); // the driver settles the models
    command.triggered_by = lw::TriggeredBy::StudioUi;
    return command;
}
} // namespace

Result<std::uint64_t> LoopRunner::start_proof(const Ctx& ctx, const fs::path& dir, const std::string& key) {
    // start() takes the run lock while this one is held, so code that already holds the run lock
    // must not call in here. The lock is shared by all projects and components, and their proof
    // starts wait for each other too.
    auto held = proof_.lock();
    if (auto live = phase_task(dir, key, TaskKind::Proof)) return *live;
    return start(ctx, dir, {command_for("proof", key)},
                 LoopTask{fmt::format("Check the fixed bugs of {}", key),
                          fmt::format("#component/{}/misbehavior", controller::urlenc(key)), std::nullopt,
                          TaskKind::Proof});
}

Result<std::uint64_t> LoopRunner::start_fixing_with(const Ctx& ctx, const fs::path& dir, const std::string& key,
                                                    lw::TriggeredBy by,
                                                    std::optional<std::vector<std::string>> issues) {
    auto held = fixing_.lock();
    const std::string title = fmt::format("Propose fixes for {}", key);
    if (auto live = phase_task(dir, key, TaskKind::Fixing)) {
        // Without a list of issues the caller is content with the run already under way. A caller
        // with a list is refused, because that run was started with its own commands and would not
        // pick these issues up. An empty list still counts as a list here.
        if (!issues) return *live;
        return fail(fmt::format("\"{}\" is still running; propose fixes again once it ends", title));
    }
    lw::RunCommand command = command_for("fixing", key);
    command.triggered_by = by;
    // Stays null when the caller named no issues, which keeps "no list given" distinct from an
    // empty list.
    command.refix = std::move(issues);
    return start(ctx, dir, {std::move(command)},
                 LoopTask{title, fmt::format("#component/{}/misbehavior", controller::urlenc(key)), std::nullopt,
                          TaskKind::Fixing});
}

Result<std::uint64_t> LoopRunner::start_discovery(const Ctx& ctx, const fs::path& dir, lw::RunCommand command,
                                                  const std::string& key) {
    if (auto live = phase_task(dir, key, TaskKind::Discovery)) return *live;
    // Three cases: an empty definition gives the "Choose a component" title, while a definition
    // with text and no definition at all both give "Find the files of" with the key.
    const std::string title = command.definition && command.definition->empty()
                                  ? std::string("Choose a component and find its files")
                                  : fmt::format("Find the files of {}", key);
    // Every page names the run by what was asked from its first update, not only the page that
    // asked: the component's row comes later.
    json::Json result = json::Json::object();
    // Copied before the command is moved into start() below. Without a definition the result stays
    // an empty object.
    if (command.definition) result["definition"] = *command.definition;
    return start(ctx, dir, {std::move(command)},
                 LoopTask{title, fmt::format("#component/{}", controller::urlenc(key)), std::nullopt,
                          TaskKind::Discovery, std::move(result)});
}

// Keeps the StudioUi trigger and hands a refusal back to the caller, whereas start_coverage logs
// it and returns false.
Result<std::uint64_t> LoopRunner::remap_coverage(const Ctx& ctx, const fs::path& dir, const std::string& key) {
    return start(ctx, dir, {command_for("coverage", key)}, coverage::coverage_task(key));
}

bool LoopRunner::start_coverage(const Ctx& ctx, const fs::path& dir, const std::string& key,
                                std::optional<std::string> parent_run_id) {
    lw::RunCommand command = command_for("coverage", key);
    // Replaces the StudioUi default, since this run follows another one and was not asked for on a
    // page. The parent run's id, when given, ties the two together.
    command.triggered_by = lw::TriggeredBy::Automatic;
    command.reason = "after_component_check";
    command.parent_run_id = std::move(parent_run_id);
    auto started = start(ctx, dir, {std::move(command)}, coverage::coverage_task(key));
    if (!started) {
        log("loops", "coverage of {} did not start: {}", key, started.error());
        return false;
    }
    return true;
}

} // namespace tavix::studio::loop_runner
