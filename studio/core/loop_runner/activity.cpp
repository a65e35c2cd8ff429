/*
 * Turns the step events of a run into the texts a task shows, and keeps the little state those
 * texts need. StepClock holds, by loop and scope, when a step began and its latest call; ended
 * takes the entry out again, while the model last named outlives the steps. Labels go through
 * describe_loop, and step_label picks the scope it gets. The lines and the checklist are computed
 * from their arguments alone, whereas record_progress writes to the task through the pipeline
 * controller.
 */
#include "studio/core/loop_runner/activity.hpp"

#include "studio/core/context/ctx.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>

namespace tavix::studio::loop_runner::activity {

using json::Json;

void StepClock::started(const std::string& loop, const std::string& scope) {
    // Assignment replaces an entry left under the same key, so a step that begins again restarts
    // its time and forgets its earlier call.
    steps_[{loop, scope}] = Step{Clock::now(), std::nullopt};
}

void StepClock::called(const std::string& loop, const std::string& scope, StepCall call) {
    // A call for a step not seen before starts its clock here; for a known step try_emplace keeps
    // the original start time.
    auto [it, fresh] = steps_.try_emplace({loop, scope}, Step{Clock::now(), std::nullopt});
    // This copy must come before the next line, which moves the call away.
    it->second.call = call;
    last_call_ = std::move(call);
}

std::optional<std::pair<std::uint64_t, std::optional<StepCall>>> StepClock::ended(const std::string& loop,
                                                                                  const std::string& scope) {
    auto it = steps_.find({loop, scope});
    if (it == steps_.end()) return std::nullopt;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->second.since);
    // A negative count would wrap to a huge number in the unsigned cast, so it becomes 0.
    const std::uint64_t ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
    // Moved out before the erase, which destroys the entry and invalidates the iterator.
    auto call = std::move(it->second.call);
    steps_.erase(it);
    return std::pair{ms, std::move(call)};
}

std::optional<std::string> StepClock::runs_on(const std::string& model, const lw::RunCommand& command,
                                              const std::string& loop, const std::string& scope) {
    if (model_ && *model_ == model) return std::nullopt;
    const std::string label = step_label(command, loop, scope);
    // Built while model_ still holds the previous name; the first model of the clock has none and
    // gets the "Using" form.
    std::string line = model_ ? fmt::format("Switching from {} to {} for {}", *model_, model, label)
                              : fmt::format("Using {} for {}", model, label);
    model_ = model;
    return line;
}

namespace {
std::string_view loop_label(std::string_view loop) {
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"scan", "Map the components"},
        {"describe", "Describe"},
        {"modeling", "Model"},
        {"remodel", "Update the model of"},
        {"remodeling", "Update the model of"},
        {"intent", "Extract intents"},
        {"checker", "Check"},
        {"triage", "Triage the findings of"},
        {"coverage", "Map the tests of"},
        {"testing", "Write the tests asked for"},
        {"proof", "Check the fixed bugs of"},
        {"fixing", "Propose fixes for"},
        {"discovery", "Find the files of"},
    };
    for (const auto& [name, label] : labels)
        if (name == loop) return label;
    // A loop without a label shows under its own name. The view then points into the caller's text
    // and must not outlive it.
    return loop;
}
} // namespace

std::string describe_loop(std::string_view loop, const std::optional<std::string>& scope) {
    const std::string_view label = loop_label(loop);
    // A scan's label never names a scope, even when one is given.
    if (loop == "scan" || !scope) return std::string(label);
    return fmt::format("{} {}", label, *scope);
}

std::string step_label(const lw::RunCommand& command, const std::string& loop, const std::string& scope) {
    // For a "checker" command with scope "a", its own step reads "Check a" whatever scope the
    // event carries, while a "describe" step on "repo" reads just "Describe".
    if (loop == command.name) return describe_loop(loop, command.scope);
    if (scope == "repo") return describe_loop(loop, std::nullopt);
    return describe_loop(loop, scope);
}

std::string duration_part(std::optional<std::chrono::nanoseconds> duration) {
    // Negative durations leave here too, so the unsigned cast below only sees a second or more.
    if (!duration || *duration < std::chrono::seconds(1)) return "";
    const auto m = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count());
    // Adding 500 before dividing rounds to the nearest second: 1499 ms gives 1s and 1500 ms gives
    // 2s. The minutes use the same shifted value, so both roll over together: 59499 ms is "
    // (59s)", 59500 ms is " (1m 00s)".
    const std::uint64_t s = (m + 500) / 1000;
    const std::uint64_t n = (m + 500) / 60000;
    if (m <= 59'499) return fmt::format(" ({}s)", s);
    return fmt::format(" ({}m {:02}s)", n, s % 60);
}

std::optional<std::string> activity_line(const lw::RunCommand& command, const lw::StepEvent& event,
                                         std::optional<std::chrono::nanoseconds> duration) {
    if (const auto* attempt = std::get_if<lw::step::Attempt>(&event)) {
        // The first attempt gets no line; only a retry is worth one.
        if (attempt->attempt <= 1) return std::nullopt;
        return fmt::format("{}: the checks refused the last result; attempt {} of {}",
                           step_label(command, attempt->loop, attempt->scope), attempt->attempt, attempt->of);
    }
    const auto* ended = std::get_if<lw::step::Ended>(&event);
    // Events other than a retry or an end produce no line.
    if (!ended) return std::nullopt;
    const std::string label = step_label(command, ended->loop, ended->scope);
    const std::string time = duration_part(duration);
    switch (ended->outcome) {
    case lw::StepOutcome::Skipped:
        return fmt::format("{}: nothing to do{}", label, time);
    case lw::StepOutcome::NoWork:
        return fmt::format("{}: nothing to change{}", label, time);
    case lw::StepOutcome::Done:
        return fmt::format("{}: done{}", label, time);
    case lw::StepOutcome::Limited:
        return fmt::format("{}: stopped at the usage limit{}", label, time);
    case lw::StepOutcome::Failed: {
        const std::string reason = ended->reason ? fmt::format(" ({})", lw::word(*ended->reason)) : "";
        return fmt::format("{}: failed{}{} \u2014 {}", label, reason, time, fmt::join(ended->problems, "; "));
    }
    }
    return std::nullopt;
}

void record_progress(const Ctx& ctx, std::uint64_t task, const lw::RunCommand& command, const std::string& loop,
                     const std::string& note, const controller::ActivityOrigin& origin) {
    auto& controller = ctx->pipeline_controller();
    // Notes are matched by their whole text, and both the command and the step must be the named
    // loop. If the sender's wording changes, the flag is no longer set, though the note still
    // reaches the activity below.
    if (loop == "scan" && command.name == "scan" && note == "Work of an unfinished scan is saved") {
        controller.change_task_result(task, [](Json& result) { result["keptScan"] = true; });
    } else if (loop == "modeling" && command.name == "modeling" &&
               (note == "Stopped at a limit: the next run finishes the spec and records written so far" ||
                note == "Stopped before the spec was finished: the next run carries on from the spec and records "
                        "written so far")) {
        const std::string label = describe_loop(command.name, command.scope);
        controller.change_task_result(task, [&](Json& result) { result["keptSpec"] = label; });
    }
    controller.add_task_activity_from(ctx, task, note, origin);
}

std::vector<records::TaskTodo> checklist(const std::vector<lw::RunCommand>& commands, std::size_t current,
                                         const std::optional<lw::StepEvent>& last,
                                         const std::optional<std::string>& activity, std::string_view kind_name) {
    using records::TodoStatus;
    std::vector<records::TaskTodo> out;
    // Position alone decides the status. With three commands and current 1 they are Completed,
    // InProgress and Pending; a current of 3 marks all three Completed.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& command = commands[i];
        const std::string label = describe_loop(command.name, command.scope);
        std::string active = label;
        if (i == current) {
            const auto* attempt = last ? std::get_if<lw::step::Attempt>(&*last) : nullptr;
            const std::string suffix = attempt && attempt->attempt > 1
                                           ? fmt::format(" (attempt {} of {})", attempt->attempt, attempt->of)
                                           : "";
            // An activity text wins over the last event and carries the attempt only from the
            // second on, as in "Check a: reading (attempt 2 of 3)". Without one, even a first
            // attempt is named: "Check a, attempt 1 of 3". Events that match no case leave the
            // plain label.
            if (activity) {
                active = fmt::format("{}: {}{}", label, *activity, suffix);
            } else if (!last) {
                active = fmt::format("{} (waiting to start)", label);
            } else if (attempt) {
                active = fmt::format("{}, attempt {} of {}", label, attempt->attempt, attempt->of);
            } else if (const auto* ended = std::get_if<lw::step::Ended>(&*last);
                       ended && ended->outcome == lw::StepOutcome::Failed) {
                active = fmt::format("{} failed", label);
            }
        }
        const TodoStatus status = i < current    ? TodoStatus::Completed
                                  : i == current ? TodoStatus::InProgress
                                                 : TodoStatus::Pending;
        // The position serves as the id, so an entry keeps its id as current advances over the
        // same commands.
        out.push_back(
            records::TaskTodo{std::to_string(i), label, active, status, std::string(kind_name), command.name});
    }
    return out;
}

} // namespace tavix::studio::loop_runner::activity
