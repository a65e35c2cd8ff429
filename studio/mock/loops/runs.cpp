// A "run" request carried on a thread of its own: its notifications, its questions, the
// behaviour's work and the final answer, cancellation and the live-run list.
#include "studio/mock/loops/asking.hpp"
#include "studio/mock/loops/server.hpp"
#include "studio/mock/loops/written.hpp"

#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/methods.hpp"

#include <cstdio>
#include <thread>

namespace tavix::studio::tavix_studio_mock::loops {

namespace {
// cancel_scoped sleeps this long between passes with no lock held, which gives execute room to
// take its run off the list.
constexpr auto kScopedPoll = std::chrono::milliseconds(10);
} // namespace

// The run is listed before its thread exists. Were it added afterwards, a quick run could be
// erased by execute first and then stay listed for good.
void Shared::start(RunRef run) {
    {
        std::lock_guard lock(runs_mutex);
        runs.push_back(run);
    }
    auto self = shared_from_this();
    try {
        // The detached thread holds its own references to the server and the run, so neither can
        // go away beneath it. Shared must therefore be owned by a shared_ptr.
        std::thread([self, run] { self->execute(run); }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

void Shared::execute(const RunRef& run) {
    const std::string id = run->request_id;
    const Behaviour& behaviour = *run->project->behaviour;
    notify(run->writer, wire::method::kRunStarted, written_or_null(wire::RunStartedParams{id, behaviour.run_id()}));

    // Work stops for either of two reasons: this run was cancelled, or the whole server is
    // stopping.
    StopCheck stop = [this, run] {
        {
            std::lock_guard lock(run->cancel_mutex);
            if (run->cancelled) return true;
        }
        return stopped.load();
    };
    for (const auto& question : behaviour.permission_questions(run->command)) {
        behaviour.heard_answer(asking::ask_permission(*run, question, stop));
    }

    std::optional<wire::UsageStanding> usage_figures;
    bool provider_limited = false;
    // Both branches below assign the outcome, so this starting value never reaches the answer.
    Result<wire::RunResult> outcome = fail("");
    if (auto refused = behaviour.refuses()) {
        outcome = fail("Usage limit reached");
        usage_figures = refused->standing;
    } else {
        // Every step is forwarded to the client. Two kinds also leave a trace for the final error:
        // the latest usage figures, and whether a step ended as limited.
        StepSink sink = [&](const wire::StepEvent& step) {
            if (auto* limit = std::get_if<wire::step::UsageLimit>(&step)) usage_figures = *limit;
            if (auto* ended = std::get_if<wire::step::Ended>(&step);
                ended && ended->outcome == wire::StepOutcome::Limited)
                provider_limited = true;
            notify(run->writer, wire::method::kRunStep, written_or_null(wire::RunStepParams{id, step}));
        };
        outcome = behaviour.run(run->command, sink, stop);
    }
    // Copied once under the lock, so that the answer and the scan's bookkeeping agree. A cancel
    // that arrives later changes neither.
    std::optional<wire::cancel::CancelledBy> cancelled;
    {
        std::lock_guard lock(run->cancel_mutex);
        cancelled = run->cancelled;
    }

    Json answer;
    // Cancellation wins even when the behaviour returned a result.
    if (cancelled) {
        answer = wire::cancelled_message(id, *cancelled);
    } else if (outcome) {
        answer = success(id, written_or_null(*outcome));
    } else {
        answer = failure(id, wire::error_code::kFailed, outcome.error());
        // Known figures take precedence; the plain provider limit is reported only when there are
        // none.
        if (usage_figures) {
            answer["error"]["data"] =
                written_or_null(wire::UsageLimitData{wire::UsageLimitCode::UsageLimit, *usage_figures});
        } else if (provider_limited) {
            answer["error"]["data"] = written_or_null(wire::ProviderLimitData{});
        }
    }
    if (answer.contains("error")) {
        auto unanswered = behaviour.unanswered_on_error(run->command);
        if (!unanswered.empty()) {
            auto& error = answer["error"];
            // An object already put there, such as the usage data, is kept and gains a field;
            // anything else gives way to an empty object.
            if (!error.contains("data") || !error["data"].is_object()) error["data"] = Json::object();
            error["data"]["unanswered"] = written_or_null(unanswered);
        }
    }
    // This must come before the run leaves the list: cancel_scoped takes its absence to mean that
    // the scan's state has been settled.
    if (run->command.scan_scope_revision) {
        run->project->scan_scope.finish(behaviour.scan_files(), !cancelled && outcome.has_value());
    }
    {
        std::lock_guard lock(runs_mutex);
        std::erase_if(runs, [&](const RunRef& r) { return r.get() == run.get(); });
    }
    write(run->writer, answer);
}

// Without a request id every run of the connection is marked, as happens on disconnect. The first
// reason given stays. This only sets a flag, which the run reads through its stop check.
void Shared::cancel(std::uint64_t connection, const std::optional<std::string>& request_id,
                    wire::cancel::CancelledBy reason) {
    std::lock_guard lock(runs_mutex);
    for (const auto& run : runs) {
        if (run->connection != connection) continue;
        if (request_id && run->request_id != *request_id) continue;
        std::lock_guard cancel_lock(run->cancel_mutex);
        if (!run->cancelled) run->cancelled = reason;
    }
}

// Blocks until no selected scan of the project is listed. Each pass marks again, so a scan started
// meanwhile is caught too. Called from such a run's own thread, it would wait for itself.
void Shared::cancel_scoped(const ProjectRef& project) {
    for (;;) {
        bool matched = false;
        {
            std::lock_guard lock(runs_mutex);
            for (const auto& run : runs) {
                if (run->project.get() != project.get() || !run->command.scan_scope_revision) continue;
                std::lock_guard cancel_lock(run->cancel_mutex);
                if (!run->cancelled) run->cancelled = wire::cancel::CancelledBy::Client;
                matched = true;
            }
        }
        if (!matched) return;
        std::this_thread::sleep_for(kScopedPoll);
    }
}

std::vector<wire::RunStatus> Shared::status(const ProjectRef& project) {
    // The legacy runs are reported for whichever project is asked about, ahead of its live ones.
    std::vector<wire::RunStatus> out = legacy_runs;
    std::lock_guard lock(runs_mutex);
    for (const auto& run : runs) {
        if (run->project.get() != project.get()) continue;
        out.push_back({run->command.name, run->command.scope, wire::RunState::Running});
    }
    return out;
}

} // namespace tavix::studio::tavix_studio_mock::loops
