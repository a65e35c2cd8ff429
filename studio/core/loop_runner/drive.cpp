// Driving a task's runs: the client, the run models, one "run" request per command sent
// after the previous run's final answer, the run's events turned into the checklist,
// activity lines and result members, and each run's end classified into an exit code.
#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/activity.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/run_failures.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/telemetry/app/actions.hpp"
#include "studio/core/telemetry/product.hpp"
#include "studio/core/telemetry/usage.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;
namespace re = loops::run_error;

namespace {

// The exit code of a stopped task. notify_ended returns early on the same number, so a stop raises
// no notification.
constexpr int kStopped = 130;

// Searches the JSON word table backwards, from value to word, so the log uses the same words as
// the wire. No value, or one missing from the table, gives "unknown".
std::string_view cancelled_word(const std::optional<lw::cancel::CancelledBy>& by) {
    if (!by) return "unknown";
    for (const auto& [word, value] : json::Words<lw::cancel::CancelledBy>::words)
        if (value == *by) return word;
    return "unknown";
}

// What is kept for one run, reset before every command.
struct RunState {
    // Filled by the Started event and still empty if none came; it is handed to start_coverage at
    // the end.
    std::optional<std::string> run_id;
    // The latest started, attempt or ended step. The checklist is built from it, and fail_ended
    // takes the reason of a failure from it, so other step kinds must not overwrite it.
    std::optional<lw::StepEvent> last;
    std::optional<std::string> activity;
    // The attempt numbers of the command's own loop. Steps of other loops inside the run leave it
    // as it is.
    controller::ActivityOrigin origin;
    // Set when a usage-limit step was seen, and read later if the run ends as Limited.
    bool limit = false;
    // True while the command's transitions still have to be shown; the first step event clears it.
    bool landed = false;
    // Steady time, so a change of the system clock during the run does not alter the measured
    // length.
    std::chrono::steady_clock::time_point since;
};

std::vector<std::string> scope_names(const lw::RunCommand& command) {
    if (!command.scope) return {};
    return {*command.scope};
}

// Failure is tested before the empty case, so a result with both flags set reads "failed". Of the
// errors, Failed and Classed count as failures; the others, such as a cancel or a quota, read
// "stopped".
std::string_view discovery_outcome(const std::variant<lw::RunResult, loops::RunError>& end) {
    if (const auto* result = std::get_if<lw::RunResult>(&end))
        return result->failed ? "failed" : result->no_component ? "nothing" : "found";
    const auto& error = std::get<loops::RunError>(end);
    if (std::holds_alternative<re::Failed>(error) || std::holds_alternative<re::Classed>(error)) return "failed";
    return "stopped";
}

// The two usage steps carry no loop and give null. Otherwise the pointer leads into the event
// itself, so it must not outlive that event.
const std::string* step_loop(const lw::StepEvent& event) {
    return std::visit(
        [](const auto& step) -> const std::string* {
            using S = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<S, lw::step::UsageWarning> || std::is_same_v<S, lw::step::UsageLimit>)
                return nullptr;
            else
                return &step.loop;
        },
        event);
}

} // namespace

// Runs the commands strictly in order and returns the task's exit code: 0 when all ended well, 130
// for a stop or cancel, 1 for a failure, and 2, 3 or 4 for the usage limit, the quota or memory.
// The first run that does not end well returns at once, so the later commands are never sent.
rt::Task<int> LoopRunner::drive(Ctx ctx, fs::path dir, std::vector<lw::RunCommand> commands, std::string kind_name,
                                std::uint64_t task, bool coverage_follow_up) {
    auto& controller = ctx->pipeline_controller();
    auto got = co_await client(ctx, dir);
    if (!got) co_return run_failures::fail(ctx, task, got.error());
    ClientPtr cl = std::move(*got);

    // Looked up once, so all commands of the task run with the same models.
    const lw::TierModels models = co_await loop_runner::run_models(ctx, cl);
    std::vector<lw::RunCommand> prepared = commands;
    for (auto& command : prepared) {
        // The task id serves as the session for every command, so they all share one.
        command.session = std::to_string(task);
        command.models = models;
    }

    // The totals and the clock live outside the loop, unlike RunState. If the first command used
    // 100 tokens and the second has used 20, the task shows 120.
    lw::CallUsage totals;
    activity::StepClock clock;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const lw::RunCommand& command = prepared[i];
        // Checked before each command, so a stop that arrives between two runs keeps the next from
        // starting.
        if (stopped(task)) co_return kStopped;
        // Must come before start_run: keep_ending blames the reached command, so a failure to
        // start has to find index i already recorded.
        reach(task, i);
        auto handle = co_await cl->start_run(command);
        if (!handle) co_return run_failures::fail(ctx, task, handle.error());
        // If a stop is already due once the run has its id, the run is cancelled by that id. The
        // event loop below still runs, to receive the run's final answer.
        if (auto stop = sent(task, handle->id)) (void)co_await cl->cancel(handle->id, *stop);

        RunState run;
        run.landed = command.transitions.has_value();
        run.since = std::chrono::steady_clock::now();
        const std::optional<std::string> component = loop_runner::component_of(command);
        // A lambda rather than a value, so each use sees the latest model called; before the first
        // call there is none. A scan passes no component, even if its command has a scope.
        auto setting = [&] {
            std::optional<telemetry::usage::ModelRef> model;
            if (const auto& last = clock.last_call()) model = telemetry::usage::ModelRef{last->model, last->catalogued};
            return telemetry::usage::CallContext{dir, command.name,
                                                 command.name == "scan" ? std::nullopt : command.scope, model};
        };
        // Rebuilds the whole checklist from the current run state, with command i as the one in
        // progress.
        auto todos = [&] {
            controller.set_task_todos(ctx, task, activity::checklist(prepared, i, run.last, run.activity, kind_name));
        };

        // Stays empty if the events stop before an Ended event. The run then counts as Failed with
        // the lost-connection text.
        std::optional<loops::RunOutcome> final_answer;
        for (;;) {
            auto event = co_await handle->events.recv();
            if (!event) break;
            if (auto* step = std::get_if<loops::run_event::Step>(&*event); step && run.landed) {
                // Cleared before the await, so the landed state is shown once per run, at its
                // first step.
                run.landed = false;
                co_await show_landed(ctx, dir, scope_names(command));
            }
            if (auto* started = std::get_if<loops::run_event::Started>(&*event)) {
                run.run_id = started->run_id;
                controller.add_task_activity_from(
                    ctx, task, fmt::format("{} started", activity::describe_loop(command.name, command.scope)), {});
                run.activity = "starting";
                todos();
            } else if (auto* step = std::get_if<loops::run_event::Step>(&*event)) {
                const lw::StepEvent& ev = step->step;
                const std::string* loop = step_loop(ev);
                // A run can report steps of other loops too. Only the command's own loop may set
                // or use the attempt numbers; usage steps have no loop and are never its own.
                const bool own = loop && *loop == command.name;
                if (const auto* s = std::get_if<lw::step::Started>(&ev)) {
                    // Starts the timing for this loop and scope. The Ended step must find the same
                    // pair to get a duration.
                    clock.started(s->loop, s->scope);
                    if (s->model) {
                        controller.merge_task_result(ctx, task, Json{{"model", *s->model}});
                        // The clock may return no line, in which case nothing is added to the
                        // activity.
                        if (auto line = clock.runs_on(*s->model, command, s->loop, s->scope))
                            controller.add_task_activity_from(ctx, task, *line, {});
                    }
                    run.last = ev;
                } else if (const auto* a = std::get_if<lw::step::Attempt>(&ev)) {
                    if (auto line = activity::activity_line(command, ev, std::nullopt))
                        controller.add_task_activity_from(ctx, task, *line, run.origin);
                    // The note belonged to the work before this attempt, so it is dropped and the
                    // checklist does not show it under the new one.
                    run.activity.reset();
                    if (own) run.origin = controller::ActivityOrigin{a->attempt, a->of, std::nullopt};
                    run.last = ev;
                } else if (const auto* p = std::get_if<lw::step::Progress>(&ev)) {
                    // Progress of another loop keeps an empty origin, so it is not shown under an
                    // attempt it does not belong to.
                    controller::ActivityOrigin origin;
                    if (own) origin = controller::ActivityOrigin{run.origin.attempt, run.origin.of, p->by};
                    activity::record_progress(ctx, task, command, p->loop, p->note, origin);
                    // The last step is left alone here; a note changes the text of the checklist
                    // but not its stage.
                    run.activity = p->note;
                } else if (const auto* c = std::get_if<lw::step::Call>(&ev)) {
                    if (auto line = clock.runs_on(c->model, command, c->loop, c->scope))
                        controller.add_task_activity_from(ctx, task, *line,
                                                          own ? run.origin : controller::ActivityOrigin{});
                    totals += c->usage;
                    auto usage = json::to_json(totals);
                    // Replaces the usage member with the running total rather than adding to it,
                    // so each merge carries the full sum. Totals that cannot be written become
                    // null.
                    controller.merge_task_result(ctx, task,
                                                 Json{{"usage", usage ? *usage : Json(nullptr)}, {"model", c->model}});
                    // From here on last_call returns this model, which is what setting() reports
                    // with a later warning.
                    clock.called(c->loop, c->scope, activity::StepCall{c->model, c->catalogued, c->tier, c->auth});
                } else if (const auto* w = std::get_if<lw::step::UsageWarning>(&ev)) {
                    telemetry::app::warned(ctx, *w, setting());
                } else if (std::holds_alternative<lw::step::UsageLimit>(ev)) {
                    // Only noted. The run itself goes on until its final answer arrives, and that
                    // decides the exit code.
                    run.limit = true;
                } else if (const auto* e = std::get_if<lw::step::Ended>(&ev)) {
                    // An intent step that finished, or had no work, is shown at once under its own
                    // scope, which need not be the scope of the command.
                    if (e->loop == "intent" &&
                        (e->outcome == lw::StepOutcome::Done || e->outcome == lw::StepOutcome::NoWork)) {
                        std::vector<std::string> names{e->scope};
                        co_await show_landed(ctx, dir, std::move(names));
                    }
                    std::optional<std::chrono::nanoseconds> duration;
                    // Without a matching started step there is no duration, and the line is
                    // written without one.
                    if (auto timed = clock.ended(e->loop, e->scope)) duration = std::chrono::milliseconds(timed->first);
                    if (auto line = activity::activity_line(command, ev, duration))
                        controller.add_task_activity_from(ctx, task, *line, run.origin);
                    run.last = ev;
                }
                // Runs after every step kind, so the branches above just update the state.
                todos();
            } else if (auto* question = std::get_if<loops::run_event::Permission>(&*event)) {
                asked(ctx, task, question->request_id, question->question);
                todos();
            } else if (auto* gone = std::get_if<loops::run_event::Withdrawn>(&*event)) {
                withdrawn(ctx, task, gone->request_id);
                todos();
            } else if (auto* unanswered = std::get_if<loops::run_event::Unanswered>(&*event)) {
                note_unanswered(task, unanswered->questions);
            } else if (auto* ended = std::get_if<loops::run_event::Ended>(&*event)) {
                // The outcome is moved out, and the loop ends here; events after the end are not
                // read.
                final_answer = std::move(ended->outcome);
                break;
            }
        }

        // ---- the end of the run ----
        std::variant<lw::RunResult, loops::RunError> end =
            final_answer ? loops::decode(std::move(*final_answer))
                         : std::variant<lw::RunResult, loops::RunError>(
                               loops::RunError(re::Failed{std::string(loops::kLostText)}));
        // Done before any of the returns below, so no question stays open for a run that is over,
        // however it ended.
        clear_asking(ctx, task);
        // A discovery command with both a scope and a definition is reported as a custom
        // component, whatever its outcome.
        if (command.name == "discovery" && command.scope && command.definition) {
            // Whole seconds, cut and not rounded: 59.9 seconds are sent as 59.
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - run.since);
            telemetry::custom_component_ended(dir, *command.scope, discovery_outcome(end),
                                              static_cast<std::uint64_t>(seconds.count()), std::nullopt);
        }
        if (auto* result = std::get_if<lw::RunResult>(&end)) note_unanswered(task, result->unanswered);
        // Comes before the error is looked at, because a run that failed or was cancelled may
        // still have landed something.
        co_await show_landed(ctx, dir, scope_names(command));

        if (auto* error = std::get_if<loops::RunError>(&end)) {
            if (auto* cancelled = std::get_if<re::Cancelled>(error)) {
                // A cancel this side did not ask for still ends the loop badly: keep it, naming
                // who cancelled, so the loop's failure is not taken for a clean end.
                if (!stopped(task)) {
                    const std::string message = fmt::format("Studio's background process cancelled this run ({}).",
                                                            cancelled_word(cancelled->by));
                    log("loops", "task {} was cancelled by {}", task, cancelled_word(cancelled->by));
                    note_ending(task, message, std::nullopt, std::nullopt);
                    controller.merge_task_result(ctx, task, Json{{"error", message}});
                }
                // Both kinds of cancel return the same code; the one asked for here leaves no
                // error text behind.
                co_return kStopped;
            }
            // The flag says whether a usage-limit step came before this end, and the text is
            // chosen with it. This path returns 2.
            if (auto* limited = std::get_if<re::Limited>(error))
                co_return loop_runner::settle_stopped(
                    ctx, task, telemetry::usage::limited(limited->standing, run.limit, setting()), StopKind::Limited);
            if (auto* quota = std::get_if<re::Quota>(error))
                co_return loop_runner::settle_stopped(ctx, task, quota->message, StopKind::Quota);
            if (auto* memory = std::get_if<re::OutOfMemory>(error))
                co_return loop_runner::settle_stopped(ctx, task, memory->text, StopKind::Memory);
            if (auto* failed = std::get_if<re::Failed>(error)) co_return run_failures::fail(ctx, task, failed->text);
            // The one kind not handled above. std::get throws if another kind gets this far, so a
            // new kind of error needs its own branch before this line.
            const auto& classed = std::get<re::Classed>(*error);
            co_return run_failures::fail_classed(ctx, task, classed.message, std::nullopt, classed.klass);
        }
        const auto& result = std::get<lw::RunResult>(end);
        // A run can answer properly and still report failure. The last step then gives the reason,
        // if it was an Ended step; otherwise the result's lines are the message.
        if (result.failed) co_return run_failures::fail_ended(ctx, task, run.last, result.lines);

        // A check that ended well maps the component's tests, unless the task does so itself.
        if (command.scope && coverage_follow_up && command.name == "checker" &&
            std::none_of(prepared.begin(), prepared.end(), [&](const lw::RunCommand& other) {
                // Both name and component must match: a coverage command for another component
                // does not hold back the follow-up.
                return other.name == "coverage" && other.scope == command.scope;
            })) {
            if (start_coverage(ctx, dir, *command.scope, run.run_id)) (void)mark_covered(task, *command.scope);
        }
        (void)component;
    }
    // An index one past the last command, with no step or note, means no command is in progress
    // any more.
    controller.set_task_todos(ctx, task,
                              activity::checklist(prepared, prepared.size(), std::nullopt, std::nullopt, kind_name));
    // Also reached with an empty command list, which counts as a clean end.
    co_return 0;
}

} // namespace tavix::studio::loop_runner
