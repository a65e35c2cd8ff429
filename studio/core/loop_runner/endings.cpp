// Endings of finished loops: in memory per (project, component, loop), in the project's
// failed-loop-runs.json across restarts, merged for the component page; the stop at a limit
// and the end notification.
#include "common/log.hpp"
#include "common/sys.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/run_failures.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/wire/records/component_model.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <set>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

namespace run_failures {

// Held by update across its read, change and write, so two updates cannot each start from the same
// old content and lose one another's entry. It does not allow re-entry: a change function must not
// call update.
std::mutex WRITES;

namespace {

// Moves a file that did not read beside itself, as "<name>.unreadable-<ms>".
[[nodiscard]] Status keep_aside(const fs::path& file) {
    // The file stays in its own directory, so the rename does not cross file systems, and the time
    // in the name tells kept copies apart.
    const fs::path kept = file.parent_path() / fmt::format("{}.unreadable-{}", kFile, store::now_ms());
    if (::rename(file.c_str(), kept.c_str()) != 0)
        return ::tavix::fail(
            fmt::format("{} did not read and could not be kept aside: {}", paths::text(file), sys::error_text(errno)));
    log("loops", "{} did not read; kept it as {}", paths::text(file), paths::text(kept));
    return {};
}

} // namespace

FileRead read_kept(const fs::path& file) {
    auto bytes = sys::read_file(file.string());
    // A missing file is the normal empty state. Any other read error marks the content as
    // unreadable, which matters before a rewrite.
    if (!bytes) return FileRead{{}, bytes.error() != ENOENT};
    // From the text, so a member given twice in an entry is seen; a key given twice at one
    // of the three levels keeps its later value.
    auto kept = json::from_text<Kept>(*bytes);
    if (!kept) return FileRead{{}, true};
    return FileRead{std::move(*kept), false};
}

Kept read_file(const fs::path& file) {
    // Drops the unreadable flag, which suits callers that just show the entries: a damaged file
    // looks like an empty one to them.
    return read_kept(file).kept;
}

Json to_json(const Kept& kept) {
    auto written = json::to_json(kept);
    return written ? std::move(*written) : Json::object();
}

// Gives the file and the key of this project's part inside it. Without a data directory or a store
// layout there is no place, and update then does nothing.
std::optional<Location> location(const Ctx& ctx, const fs::path& dir) {
    auto data_dir = ctx->app_data_dir();
    if (!data_dir) return std::nullopt;
    auto store = store::layout(*data_dir, dir);
    if (!store) return std::nullopt;
    return Location{store->dir / kFile, store->worktree_key};
}

void update(const Ctx& ctx, const fs::path& dir, const std::function<void(Components&)>& change) {
    auto where = location(ctx, dir);
    if (!where) return;
    std::lock_guard hold(WRITES);
    FileRead read = read_kept(where->file);
    const Kept& before = read.kept;
    Kept after = before;
    // Creates the part if it is missing. The clean-up after the change removes it again if it
    // stayed empty, so merely looking does not count as a difference.
    Components& project = after[where->store_key];
    change(project);
    std::erase_if(project, [](const auto& entry) { return entry.second.empty(); });
    if (project.empty()) after.erase(where->store_key);
    // Nothing is written when nothing changed. So erasing an entry from an unreadable file, which
    // was read as empty, leaves that file where it is.
    if (after == before) return;
    if (read.unreadable) {
        // Rewriting from the empty document must not lose what the file held.
        Status aside = keep_aside(where->file);
        // If the old file cannot be moved away, the update is given up: losing the new entry is
        // better than overwriting what the file held.
        if (!aside) {
            log("loops", "could not keep the failed runs of {}: {}", paths::text(dir), aside.error());
            return;
        }
    }
    auto written = json::to_json(after);
    Status replaced = written ? store::write_json_atomic(where->file, *written) : ::tavix::fail(written.error());
    if (!replaced) log("loops", "could not keep the failed runs of {}: {}", paths::text(dir), replaced.error());
}

// The common end of failed tasks: logs it, notes the ending for the component page, merges the
// error into the task's result and returns exit code 1.
int fail_classed(const Ctx& ctx, std::uint64_t task, const std::string& message,
                 std::optional<loops_wire::FailureReason> reason, std::optional<loops_wire::FailureClass> klass) {
    if (klass)
        log("loops", "task {} failed [{}]: {}", task, loops_wire::word(*klass), message);
    else
        log("loops", "task {} failed: {}", task, message);
    ctx->loop_runner().note_ending(task, message, klass, std::nullopt);
    Json merged{{"error", message}};
    // The reason and class are added when known, so a missing member means unknown rather than an
    // empty word.
    if (reason) merged["failureReason"] = std::string(loops_wire::word(*reason));
    if (klass) merged["failureClass"] = std::string(loops_wire::word(*klass));
    ctx->pipeline_controller().merge_task_result(ctx, task, merged);
    return 1;
}

int fail(const Ctx& ctx, std::uint64_t task, const std::string& message) {
    return fail_classed(ctx, task, message, std::nullopt, std::nullopt);
}

namespace {
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}
} // namespace

int fail_ended(const Ctx& ctx, std::uint64_t task, const std::optional<loops_wire::StepEvent>& last,
               const std::vector<std::string>& lines) {
    // Only an Ended step carries problems, a reason and a class. If the run broke off during an
    // attempt, the lines are all there is.
    const auto* ended = last ? std::get_if<loops_wire::step::Ended>(&*last) : nullptr;
    if (!ended) return fail_classed(ctx, task, joined(lines), std::nullopt, std::nullopt);
    // The step's own problems win over the result's lines. Problems "a" and "b" become one message
    // of two lines.
    const std::string message = ended->problems.empty() ? joined(lines) : joined(ended->problems);
    return fail_classed(ctx, task, message, ended->reason, ended->failure_class);
}

} // namespace run_failures

namespace {

// One ending as gathered under the endings lock, to be written to the file after that lock is
// released. No error means the loop ended well.
struct Change {
    std::string component;
    std::string loop;
    std::optional<std::string> error;
    bool stopped = false;
    std::optional<PauseCause> paused;
    std::optional<lw::FailureClass> klass;
};

std::string stop_text(CancelReason reason) {
    switch (reason) {
    case CancelReason::Person:
        return "You stopped it.";
    case CancelReason::Suspended:
        return "Paused when its workspace closed.";
    case CancelReason::Slept:
        return "Paused when the computer slept.";
    case CancelReason::Agent:
        return "Paused when its workspace closed.";
    }
    // Reached just for a value outside the enum, and worded as a stop by the person.
    return "You stopped it.";
}

// A stop by the person is final and gives no pause. Suspended and Agent share one cause, as they
// share one text above.
std::optional<PauseCause> stop_pause(CancelReason reason) {
    switch (reason) {
    case CancelReason::Person:
        return std::nullopt;
    case CancelReason::Suspended:
    case CancelReason::Agent:
        return PauseCause::Switch;
    case CancelReason::Slept:
        return PauseCause::Sleep;
    }
    return std::nullopt;
}

} // namespace

// Records an ending for each command the task got to. With three commands and the second reached
// (index 1), the first is kept as a success, the second gets the stop or error, and the third is
// left untouched.
void LoopRunner::keep_ending(const Ctx& ctx, std::uint64_t task, const std::string& title, const LiveRun& run) {
    const std::uint64_t now = store::now_ms();
    std::vector<Change> changes;
    {
        auto endings = endings_.lock();
        for (std::size_t i = 0; i < run.kept.size() && i <= run.reached; ++i) {
            // An empty slot is a command whose ending is not kept.
            if (!run.kept[i]) continue;
            const KeptAs& kept = *run.kept[i];
            Change change;
            change.component = kept.scope;
            change.loop = kept.name;
            const bool last = i == run.reached;
            bool to_file = true;
            // A stop outranks an error: the error's text is used if there is one, but the cause
            // comes from the stop and no failure class is set.
            if (last && run.stop) {
                change.stopped = *run.stop == CancelReason::Person;
                change.paused = stop_pause(*run.stop);
                change.error = run.error ? *run.error : stop_text(*run.stop);
            } else if (last && run.error) {
                change.error = run.error;
                change.paused = run.paused;
                change.klass = run.failure_class;
                // A failure while Studio is quitting stays in memory and is not written, so it
                // does not show up after the restart.
                to_file = !quitting();
            }
            (*endings)[EndingKey{run.dir, kept.scope, kept.name}] =
                Ended{title, change.error, task, now, change.stopped, change.paused, change.klass};
            // Moved last, since the Ended entry above is copied from the same change.
            if (to_file) changes.push_back(std::move(change));
        }
    }
    if (changes.empty()) return;
    // Runs with the endings lock released, so file work does not hold up readers of the map.
    run_failures::update(ctx, run.dir, [&](run_failures::Components& project) {
        for (const auto& change : changes) {
            auto& loops = project[change.component];
            // A clean end removes the loop's earlier failure, while an error replaces it.
            if (!change.error)
                loops.erase(change.loop);
            else
                loops[change.loop] =
                    run_failures::KeptFailure{title, *change.error, change.stopped, change.paused, now, change.klass};
        }
    });
}

// Merges in order of trust: first the file, then the endings in memory, which are newer and
// override it, and last the loops of live tasks are taken out.
std::map<std::string, RunFailure> LoopRunner::failures(const Ctx& ctx, const fs::path& dir, const std::string& key) {
    std::set<std::string> ahead;
    {
        auto runs = runs_.lock();
        for (const auto& [id, run] : *runs) {
            if (!paths::same_path(run.dir, dir)) continue;
            // Starts at the reached command, so the one running now and those still to come count
            // as ahead. Their old failures are hidden, because a new result is on its way.
            for (std::size_t i = run.reached; i < run.kept.size(); ++i)
                if (run.kept[i] && run.kept[i]->scope == key) ahead.insert(run.kept[i]->name);
        }
    }
    std::map<std::string, RunFailure> out;
    if (auto where = run_failures::location(ctx, dir)) {
        const auto kept = run_failures::read_file(where->file);
        if (auto project = kept.find(where->store_key); project != kept.end()) {
            if (auto component = project->second.find(key); component != project->second.end()) {
                // Entries from the file carry no task id.
                for (const auto& [loop, leaf] : component->second)
                    out[loop] = RunFailure{std::nullopt, leaf.title,    leaf.error,        leaf.stopped,
                                           leaf.paused,  leaf.ended_at, leaf.failure_class};
            }
        }
    }
    {
        auto endings = endings_.lock();
        // An ending in memory without an error erases what the file said, so a loop that has since
        // succeeded is not shown as failed.
        for (const auto& [ending_key, ended] : *endings) {
            if (ending_key.component != key || !paths::same_path(ending_key.dir, dir)) continue;
            if (ended.error)
                out[ending_key.loop] = RunFailure{ended.task,   ended.title,    *ended.error,       ended.stopped,
                                                  ended.paused, ended.ended_at, ended.failure_class};
            else
                out.erase(ending_key.loop);
        }
    }
    // Has to come last, so that it filters entries from both sources.
    std::erase_if(out, [&](const auto& entry) { return ahead.contains(entry.first); });
    return out;
}

// Removes failures of triage and fixing for components where that work is no longer due, from
// memory and from the file alike.
void LoopRunner::drop_undue(const Ctx& ctx, const fs::path& dir, const std::vector<records::ComponentRow>& rows,
                            std::uint64_t read_start) {
    std::set<std::pair<std::string, std::string>> undue;
    for (const auto& row : rows) {
        // Each loop is judged by its own count: a row with no triage due and two fixes due drops
        // the triage failure and keeps the fixing one.
        if (row.triage_due == 0) undue.emplace(row.key, "triage");
        if (row.fixing_due == 0) undue.emplace(row.key, "fixing");
    }
    if (undue.empty()) return;
    {
        auto endings = endings_.lock();
        // The rows may not reflect an ending later than the start of their read. With a read start
        // of 1000, a failure at 900 goes and one at 1200 stays.
        std::erase_if(*endings, [&](const auto& entry) {
            return paths::same_path(entry.first.dir, dir) &&
                   undue.contains({entry.first.component, entry.first.loop}) && entry.second.ended_at <= read_start;
        });
    }
    run_failures::update(ctx, dir, [&](run_failures::Components& project) {
        for (auto& [component, loops] : project)
            std::erase_if(loops, [&](const auto& entry) {
                // The same time rule as in memory; if the two differed, a failure dropped from one
                // could come back from the other.
                return undue.contains({component, entry.first}) && entry.second.ended_at <= read_start;
            });
    });
}

// Clears both stores regardless of time, because failures() merges them and an entry left in
// either would still be shown.
void LoopRunner::forget_endings(const Ctx& ctx, const fs::path& dir, const std::string& key) {
    {
        auto endings = endings_.lock();
        std::erase_if(*endings, [&](const auto& entry) {
            return entry.first.component == key && paths::same_path(entry.first.dir, dir);
        });
    }
    run_failures::update(ctx, dir, [&](run_failures::Components& project) { project.erase(key); });
}

int settle_stopped(const Ctx& ctx, std::uint64_t task, const std::string& message, StopKind kind) {
    log("loops", "task {} stopped ({}): {}", task, stop_kind_word(kind), message);
    // Only the usage limit counts as a pause. A quota or memory stop is noted as a plain error
    // with no cause.
    ctx->loop_runner().note_ending(task, message, std::nullopt,
                                   kind == StopKind::Limited ? std::optional(PauseCause::Limit) : std::nullopt);
    // The word of the stop kind becomes a member set to true, so the result tells this stop from
    // an ordinary failure.
    ctx->pipeline_controller().merge_task_result(ctx, task,
                                                 Json{{"error", message}, {std::string(stop_kind_word(kind)), true}});
    // These codes must agree with the cases in end_texts, which picks the notification text by
    // number.
    switch (kind) {
    case StopKind::Limited:
        return 2;
    case StopKind::Quota:
        return 3;
    case StopKind::Memory:
        return 4;
    }
    return 2;
}

// Code 1 and any number without a case fall to the default and read as failed.
std::pair<std::string_view, std::string_view> end_texts(int code) {
    switch (code) {
    case 0:
        return {"done", "Open Studio to see what it landed."};
    case 2:
        return {"stopped at the usage limit", "Raise the limit in Settings \u203a Usage to carry on."};
    case 3:
        return {"stopped at the provider's quota",
                "Top it up with the provider, or sign in to another in Settings \u203a Models."};
    case 4:
        return {"ran out of memory",
                "Raise the memory Studio may use in Settings \u203a Resources, or open a sub-folder of your project so "
                "Studio has less code to work through, then try again."};
    default:
        return {"failed", "Open Studio to see why."};
    }
}

void notify_ended(const Ctx& ctx, const std::string& title, int code, std::string_view outcome, std::string_view body) {
    // A stopped task ends quietly; without this line its code would be worded as a failure by
    // end_texts.
    if (code == 130) return;
    // With Studio in focus the person can see the end already, so no notification is sent.
    if (ctx->host().is_focused()) return;
    ctx->host().notify(fmt::format("Tavix Studio \u00b7 {} \u00b7 {}", title, outcome), body);
}

} // namespace tavix::studio::loop_runner
