/*
 * Drives one scope of a run from its start request to its last event and writes what it learns
 * into the run store. A scope is marked as pending, the request goes out without the lock held,
 * and attach then decides whether the scope still wants it, since it can be cancelled or paused in
 * between. After that a loop feeds each event into the record and relays folder questions to the
 * person, whose waiting text stands in for the scope's message meanwhile. The store's lock is
 * taken for short steps and released before anything is awaited.
 */
#include "studio/core/mcp/operator/run_scope.hpp"

#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/mcp/runs/client_asking.hpp"
#include "studio/core/telemetry/product.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::mcp {

namespace lw = loops_wire;
namespace re = loops::run_error;
using runs::ScopeStatus;

namespace {

// The outcome word of a discovery's end for the analytics event.
std::string_view discovery_outcome(const loops::RunOutcome& outcome) {
    if (const auto* result = std::get_if<json::Json>(&outcome)) {
        auto flag = [&](const char* key) {
            if (!result->is_object()) return false;
            auto it = result->find(key);
            return it != result->end() && it->is_boolean() && it->get<bool>();
        };
        // Failure is tested first, so a result with both flags true counts as "failed". A flag
        // that is missing or not a boolean counts as false.
        if (flag("failed")) return "failed";
        if (flag("noComponent")) return "nothing";
        return "found";
    }
    const auto& error = std::get<loops::RunError>(outcome);
    if (std::holds_alternative<re::Failed>(error) || std::holds_alternative<re::Classed>(error)) return "failed";
    return "stopped";
}

} // namespace

bool begin_start(runs::RunStore& store, const std::string& run_id, const ScopeKey& key) {
    auto held = store.lock();
    auto run = held->find(run_id);
    if (run == held->end()) return false;
    runs::ScopeRecord* scope = run->second.scope(key);
    // Returning here keeps a scope that was stopped before its turn from sending a request at all.
    if (!scope || scope->status == ScopeStatus::Cancelled || scope->status == ScopeStatus::Paused) return false;
    scope->task_pending = true;
    return true;
}

rt::Task<bool> attach(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, std::string request_id,
                      LoopsClientPtr client) {
    std::optional<runs::CancelWait> waiter;
    runs::CancelledBy by = runs::CancelledBy::Agent;
    {
        auto held = store.lock();
        auto run = held->find(run_id);
        if (run == held->end()) co_return false;
        runs::ScopeRecord* scope = run->second.scope(key);
        if (!scope) co_return false;
        // The start is no longer on its way, whichever branch follows, so the mark is cleared
        // before the status is looked at.
        scope->task_pending = false;
        if (scope->status != ScopeStatus::Cancelled && scope->status != ScopeStatus::Paused) {
            scope->status = ScopeStatus::Running;
            scope->started_at = runs::now_ms();
            scope->control = runs::RunControl{request_id, client};
            co_return true;
        }
        // The waiter is taken out under the lock but signalled after it is released and the cancel
        // has been awaited. The reset is needed because an optional that was moved from still
        // holds a value.
        waiter = std::move(scope->cancel_wait);
        scope->cancel_wait.reset();
        if (scope->cancelled_by) by = *scope->cancelled_by;
    }
    // Stopped while the start was on its way: the model server hears of it, nobody reads on.
    (void)co_await client->cancel(request_id, runs::cancel_reason_of(by));
    if (waiter) waiter->signal();
    co_return false;
}

void fail_abandoned(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, const std::string& why) {
    log_plain("[mcp] {} {}: the run's task ended unexpectedly: {}", run_id, key ? *key : std::string("(project)"), why);
    fail_scope(store, run_id, key, fmt::format("Studio stopped following this run unexpectedly: {}", why),
               lw::FailureClass::ToolFailed);
}

// The parameters are taken by value because the coroutine keeps using them after its first
// suspension, when the caller's own may be gone.
rt::Task<void> run_scope(RunContext run, std::filesystem::path project, LoopsClientPtr client, std::string run_id,
                         ScopeKey key, lw::RunCommand command, bool show_landed) {
    runs::RunStore& store = *run.store;
    if (!begin_start(store, run_id, key)) co_return;

    auto started = co_await client->start_run(command);
    if (!started) {
        fail_scope(store, run_id, key, started.error());
        co_return;
    }
    loops::RunHandle handle = std::move(*started);
    if (!co_await attach(store, run_id, key, handle.id, client)) co_return;

    // Looked up once before the loop. A run that is no longer in the store counts as an ordinary
    // one.
    bool state_read = false;
    {
        auto held = store.lock();
        auto found = held->find(run_id);
        state_read = found != held->end() && found->second.tool == "run_state_at";
    }
    auto& asking = run.ctx->agent_asking();
    // The same object is passed with each question and again on a withdrawal, so a withdrawn
    // request id is matched together with the connection it came from.
    auto connection = std::make_shared<runs::ClientAsking>(client);
    std::vector<std::string> open;
    // The scope's message from before the first open folder question, kept so that it can be put
    // back if the questions are withdrawn.
    std::optional<std::string> saved;
    const auto since = std::chrono::steady_clock::now();
    // Called on each way out of the loop, so no question stays open for a run that nobody follows
    // any more.
    auto forget_open = [&] {
        if (!open.empty()) asking.forget(run.ctx, open);
        open.clear();
    };

    for (;;) {
        auto event = co_await handle.events.recv();
        // The channel closed without an end event, so the scope is failed as lost instead of
        // staying at running.
        if (!event) {
            forget_open();
            fail_scope(store, run_id, key, std::string(loops::kLostText));
            co_return;
        }
        // Must come before finish_or_update, which takes the event by move.
        if (auto* ended = std::get_if<loops::run_event::Ended>(&*event);
            ended && command.name == "discovery" && command.scope && command.definition) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
            telemetry::custom_component_ended(project, *command.scope, discovery_outcome(ended->outcome),
                                              static_cast<std::uint64_t>(seconds.count()), std::string("mcp"));
        }
        if (auto* withdrawn = std::get_if<loops::run_event::Withdrawn>(&*event)) {
            if (auto dropped = asking.withdrawn(run.ctx, connection.get(), withdrawn->request_id))
                std::erase(open, *dropped);
            const bool any_waiting =
                std::any_of(open.begin(), open.end(), [&](const std::string& id) { return asking.waiting(id); });
            // The old message returns only when no open question is still waiting. With two
            // questions open, withdrawing the first leaves the waiting text in place, and
            // withdrawing the second restores the message.
            if (!any_waiting && saved) {
                (void)set_message(store, run_id, key, std::move(*saved));
                saved.reset();
            }
        } else if (auto* permission = std::get_if<loops::run_event::Permission>(&*event)) {
            if (state_read) {
                // A read at a revision reaches no folder outside its copy, and asks nobody.
                (void)co_await client->answer_permission(permission->request_id, lw::PermissionAnswer::Reject);
            } else {
                const auto& q = permission->question;
                auto previous =
                    set_message(store, run_id, key,
                                fmt::format("Waiting for your answer in Tavix Studio: {} {} wants to reach {}", q.loop,
                                            q.scope, q.folder));
                // Kept from the first question only: for a second one, previous is the first one's
                // waiting text, which must not be restored later.
                if (!saved) saved = std::move(previous);
                open.push_back(asking.asked(run.ctx, permission->request_id, project, q, connection));
            }
        } else {
            // Any other event makes the kept message out of date, so a later withdrawal must not
            // bring it back.
            saved.reset();
        }
        // Questions and withdrawals pass through here as well; a true result means the scope has
        // ended.
        if (finish_or_update(store, run_id, key, std::move(*event))) {
            forget_open();
            if (show_landed && run.services->show_landed) {
                // The list stays empty for a scope without a key, which stands for the whole
                // project.
                std::vector<std::string> names;
                if (key) names.push_back(*key);
                co_await run.services->show_landed(run.ctx, project, std::move(names));
            }
            co_return;
        }
    }
}

} // namespace tavix::studio::mcp
