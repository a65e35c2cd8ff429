/*
 * Turns the events of a running job into the status, message, error and result of the matching
 * scope record. finish_or_update is the main path: it first settles the paused runs this one
 * continues, then merges unanswered questions, then applies the event to the scope and tells the
 * driver whether to stop. fail_scope and file_state end a scope from outside the event stream, the
 * latter finishing a state read that finish_or_update left running. Each store operation takes the
 * lock itself, so none may be called with it held; failed_scope works on a bare scope and relies
 * on its caller's lock.
 */
#include "studio/core/mcp/operator/progress.hpp"

#include "common/json/codec.hpp"
#include "studio/core/mcp/operator/continuation.hpp"

#include <fmt/format.h>

namespace tavix::studio::mcp {

namespace lw = loops_wire;
namespace re = loops::run_error;
using json::Json;
using runs::ScopeRecord;
using runs::ScopeStatus;

namespace {

std::string_view outcome_label(lw::StepOutcome outcome) {
    switch (outcome) {
    case lw::StepOutcome::Skipped:
        return "skipped";
    case lw::StepOutcome::NoWork:
        return "no work";
    case lw::StepOutcome::Done:
        return "done";
    case lw::StepOutcome::Failed:
        return "failed";
    case lw::StepOutcome::Limited:
        return "limited";
    }
    return "done";
}

std::string reason_text(const std::optional<lw::FailureReason>& reason) {
    return reason ? fmt::format(" ({})", lw::word(*reason)) : std::string();
}

// An ended testing loop that failed without a reason reads "Writing tests  failed", with two
// spaces between label and outcome. The last branch takes every remaining event type and needs a
// `loop` member, so a new event without one will not compile until it gets its own branch.
std::string step_message(const lw::StepEvent& step) {
    namespace s = lw::step;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, s::Progress>)
                return e.note;
            else if constexpr (std::is_same_v<E, s::UsageWarning>)
                return "Usage warning";
            else if constexpr (std::is_same_v<E, s::UsageLimit>)
                return "Usage limit reached";
            else if constexpr (std::is_same_v<E, s::Ended>)
                return fmt::format("{}  {}{}", activity_name(e.loop), outcome_label(e.outcome), reason_text(e.reason));
            else
                return activity_name(e.loop);
        },
        step);
}

// The agent calls that ended steps of the result reported (of one loop when named).
std::uint64_t agent_calls(const Json& result, std::optional<std::string_view> loop = std::nullopt) {
    std::uint64_t sum = 0;
    if (!result.is_object()) return 0;
    auto steps = result.find("steps");
    if (steps == result.end() || !steps->is_array()) return 0;
    for (const auto& step : *steps) {
        if (!step.is_object()) continue;
        auto kind = step.find("kind");
        if (kind == step.end() || *kind != "ended") continue;
        if (loop) {
            auto l = step.find("loop");
            if (l == step.end() || !l->is_string() || l->get_ref<const std::string&>() != *loop) continue;
        }
        auto usage = step.find("usage");
        if (usage == step.end() || !usage->is_object()) continue;
        auto calls = usage->find("calls");
        // Steps of another shape add nothing instead of failing the count. With ended steps
        // modeling (4 calls) and testing (3 calls), the sum is 7, or 4 when asked for "modeling".
        if (calls != usage->end() && calls->is_number_unsigned()) sum += calls->get<std::uint64_t>();
    }
    return sum;
}

void merge(runs::RunRecord& record, std::vector<lw::Unanswered> reported) {
    lw::merge_unanswered(record.unanswered, std::move(reported));
}

} // namespace

std::string activity_name(std::string_view loop) {
    // "remodel" and "remodeling" share a label, so labels cannot tell loops apart; code that must
    // do so, as file_state does, compares the raw loop name.
    static const std::pair<std::string_view, std::string_view> kLabels[] = {
        {"scan", "Scanning repository"},    {"proof", "Checking proof"},      {"triage", "Triaging findings"},
        {"fixing", "Preparing fixes"},      {"remodel", "Updating model"},    {"remodeling", "Updating model"},
        {"checker", "Checking properties"}, {"testing", "Writing tests"},     {"describe", "Describing component"},
        {"modeling", "Modeling component"}, {"coverage", "Reading coverage"}, {"discovery", "Finding component files"},
    };
    for (const auto& [name, label] : kLabels)
        if (name == loop) return std::string(label);
    return std::string(loop);
}

// Names only the first failure recorded. Three failures that start with a proof step without a
// reason give "Failed: Checking proof (and 2 more in failures)".
std::string failed_message(const std::vector<runs::StepFailure>& failures) {
    if (failures.empty()) return "Failed";
    std::string one =
        fmt::format("Failed: {}{}", activity_name(failures.front().loop), reason_text(failures.front().reason));
    if (failures.size() == 1) return one;
    return fmt::format("{} (and {} more in failures)", one, failures.size() - 1);
}

// Leaves failure_class, failures and result alone, so callers set the class themselves, before or
// after this call.
void failed_scope(ScopeRecord& scope, const std::string& text) {
    scope.status = ScopeStatus::Failed;
    scope.message = text;
    scope.error = Json(text);
    scope.control.reset();
}

void fail_scope(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, const std::string& text,
                std::optional<lw::FailureClass> klass) {
    std::optional<runs::CancelWait> waiter;
    {
        auto held = store.lock();
        auto run = held->find(run_id);
        if (run == held->end()) return;
        ScopeRecord* scope = run->second.scope(key);
        if (!scope) return;
        // A scope that has already ended, for example as cancelled, keeps its status and message.
        // The clean-up below still runs for it, so a waiting canceller is released either way.
        if (scope->status == ScopeStatus::Queued || scope->status == ScopeStatus::Running) {
            failed_scope(*scope, text);
            if (klass) scope->failure_class = klass;
        }
        scope->task_pending = false;
        waiter = std::move(scope->cancel_wait);
        // Moving from an optional leaves it engaged, so the reset is what really empties it.
        scope->cancel_wait.reset();
    }
    // Signalled after the lock is released, so that the woken canceller does not run straight into
    // a lock still held here.
    if (waiter) waiter->signal();
}

std::optional<std::string> set_message(runs::RunStore& store, const std::string& run_id, const ScopeKey& key,
                                       std::string message) {
    auto held = store.lock();
    auto run = held->find(run_id);
    if (run == held->end()) return std::nullopt;
    ScopeRecord* scope = run->second.scope(key);
    if (!scope) return std::nullopt;
    // After the swap `message` holds the old text, which is returned so the caller can put it
    // back.
    std::swap(scope->message, message);
    return message;
}

bool finish_or_update(runs::RunStore& store, const std::string& run_id, const ScopeKey& key, loops::RunEvent event) {
    auto held = store.lock();
    runs::Runs& all = *held;

    const auto* step = std::get_if<loops::run_event::Step>(&event);
    auto* ended = std::get_if<loops::run_event::Ended>(&event);
    const Json* final_result = ended ? std::get_if<Json>(&ended->outcome) : nullptr;
    const loops::RunError* run_error = ended ? std::get_if<loops::RunError>(&ended->outcome) : nullptr;
    const bool started_step = step && std::holds_alternative<lw::step::Started>(step->step);
    // A started step, or a final result not marked as failed, counts as the run getting going, and
    // only then is the older paused work dropped. A run that fails before any step starts leaves
    // that work paused, so it can still be continued.
    if (started_step || (final_result && !(final_result->is_object() && final_result->contains("failed") &&
                                           (*final_result)["failed"] == Json(true))))
        continue_paused(all, run_id);
    bool continuation = false;
    // Asked before the scope is touched, and only for a usage limit, where the answer decides
    // between failing and pausing below.
    if (run_error && std::holds_alternative<re::Limited>(*run_error)) continuation = continues_paused(all, run_id);

    auto run = all.find(run_id);
    if (run == all.end()) return true;
    runs::RunRecord& record = run->second;

    // Questions belong to the run, not to a scope, so they are merged before the scope is looked
    // up and are kept even when it is gone. A list that does not parse is skipped.
    if (final_result && final_result->is_object()) {
        if (auto u = final_result->find("unanswered"); u != final_result->end() && u->is_array())
            if (auto list = json::from_json<std::vector<lw::Unanswered>>(*u)) merge(record, std::move(*list));
    }
    if (auto* unanswered = std::get_if<loops::run_event::Unanswered>(&event)) merge(record, unanswered->questions);

    const bool state_read = record.tool == "run_state_at" && key.has_value();
    ScopeRecord* scope = record.scope(key);
    if (!scope) return true;

    if (auto* started = std::get_if<loops::run_event::Started>(&event)) {
        if (started->run_id) scope->message = fmt::format("Started as {}", *started->run_id);
        return false;
    }
    if (step) {
        // Collected here because the final result only says that the run failed; failed_message
        // later names the loop from this list.
        if (const auto* e = std::get_if<lw::step::Ended>(&step->step); e && e->outcome == lw::StepOutcome::Failed)
            scope->failures.push_back(runs::StepFailure{e->loop, e->failure_class, e->reason});
        scope->message = step_message(step->step);
        if (auto as_json = json::to_json(step->step)) scope->step = std::move(*as_json);
        return false;
    }
    if (!ended) return false;

    if (run_error) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, re::Cancelled>) {
                    scope->halt(e.by.value_or(runs::CancelledBy::Client));
                    scope->control.reset();
                } else if constexpr (std::is_same_v<E, re::Limited>) {
                    // The older run still holds this work as paused. Pausing this scope too would
                    // leave two paused runs for the same work, so this one fails and the older one
                    // remains to be continued. If a step had already started, continue_paused
                    // would have dropped the covered work, and the scope would normally pause
                    // instead.
                    if (continuation) {
                        scope->failure_class = lw::FailureClass::Unavailable;
                        failed_scope(*scope, "Not continued: stopped at the usage limit");
                    } else {
                        scope->status = ScopeStatus::Paused;
                        scope->message = "Stopped at the usage limit";
                        scope->usage_limit = true;
                        auto standing = json::to_json(e.standing);
                        scope->error = standing ? *standing : Json();
                        scope->control.reset();
                    }
                } else if constexpr (std::is_same_v<E, re::Quota>) {
                    failed_scope(*scope, e.message);
                } else if constexpr (std::is_same_v<E, re::Classed>) {
                    scope->failure_class = e.klass;
                    failed_scope(*scope, e.message);
                } else {
                    failed_scope(*scope, e.text);
                }
            },
            *run_error);
        return true;
    }

    Json value = *final_result;
    // "lines" is left out of the stored result.
    if (value.is_object()) value.erase("lines");
    const Json* failed = value.is_object() && value.contains("failed") ? &value["failed"] : nullptr;
    // Without a boolean "failed" the outcome is unknown, so the scope ends as failed, not
    // completed. The result is still stored for inspection.
    if (!failed || !failed->is_boolean()) {
        const std::string text = "Loops' result for the run does not say whether it failed";
        scope->status = ScopeStatus::Failed;
        scope->message = text;
        scope->error = Json(fmt::format("[{}] {}", lw::word(lw::FailureClass::Malformed), text));
        scope->result = std::move(value);
        scope->control.reset();
        return true;
    }
    if (failed->get<bool>()) {
        scope->message = failed_message(scope->failures);
        scope->status = ScopeStatus::Failed;
    } else if (state_read) {
        // The job is over but the component's state has not been read yet, so the scope stays
        // running until file_state completes it. The function still returns true, as no further
        // events are needed.
        scope->message = "Reading the state";
        scope->status = ScopeStatus::Running;
    } else {
        scope->message = runs::completed_ending(*scope, value);
        scope->status = ScopeStatus::Completed;
    }
    // Moved last, because `failed` points into `value` and completed_ending reads it too.
    scope->result = std::move(value);
    scope->control.reset();
    return true;
}

void file_state(runs::RunStore& store, const std::string& run_id, const std::string& component,
                std::variant<Json, std::string> outcome) {
    auto held = store.lock();
    auto run = held->find(run_id);
    if (run == held->end()) return;
    ScopeRecord* scope = run->second.scope(component);
    if (!scope) return;
    // Only status, message and error change here, so the result the run left stays in place.
    if (auto* text = std::get_if<std::string>(&outcome)) {
        scope->status = ScopeStatus::Failed;
        scope->message = fmt::format("Could not read the state: {}", *text);
        scope->error = Json(*text);
        return;
    }
    Json state = std::move(std::get<Json>(outcome));
    // Copied before the state replaces it, since the call counts below come from the run's own
    // steps.
    const Json current = scope->result ? *scope->result : Json();
    if (state.is_object()) {
        state["agentCalls"] = agent_calls(current);
        // An origin the state already carries wins. Otherwise it is inferred from agent calls,
        // remodeling first: 5 modeling and 2 remodeling calls give "remodeled", only modeling
        // calls give "modeled", and none give "restored". A state without a source gets a null
        // origin.
        if (!state.contains("origin") || state["origin"].is_null()) {
            if (state.contains("source") && !state["source"].is_null()) {
                if (agent_calls(current, "remodeling") > 0)
                    state["origin"] = "remodeled";
                else if (agent_calls(current, "modeling") > 0)
                    state["origin"] = "modeled";
                else
                    state["origin"] = "restored";
            } else {
                state["origin"] = Json();
            }
        }
    }
    scope->result = std::move(state);
    scope->status = ScopeStatus::Completed;
    scope->message = "Completed";
}

} // namespace tavix::studio::mcp
