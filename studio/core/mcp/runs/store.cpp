/*
 * Keeps the records of agent runs behind one lock and turns them into the JSON that callers read.
 * Each run has an optional project scope and keyed component scopes; the run's status, message and
 * resume arguments are worked out from those scopes on each call, not stored. Callers reach the
 * records through the guard that the store's lock hands out, and helpers that take the run map
 * expect that guard to be held meanwhile. An exception that unwinds through the guard poisons the
 * store, after which the plain lock aborts the process.
 */
#include "studio/core/mcp/runs/store.hpp"

#include "common/json/codec.hpp"
#include "common/log.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/wire/loops_wire/step.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>

#include <fmt/format.h>

namespace tavix::studio::mcp::runs {

namespace {

[[noreturn]] void poisoned() {
    log_plain("run store lock");
    std::abort();
}

bool any_of_status(const std::vector<ScopeStatus>& all, ScopeStatus s) {
    return std::find(all.begin(), all.end(), s) != all.end();
}

// True for an empty list, which is why a run without scopes reads as completed.
bool all_status(const std::vector<ScopeStatus>& all, ScopeStatus s) {
    return std::all_of(all.begin(), all.end(), [&](ScopeStatus x) { return x == s; });
}

// Project scope first, then the component scopes in key order.
template <typename F> void each_scope(const RunRecord& r, F&& f) {
    if (r.project_scope) f(static_cast<const std::string*>(nullptr), *r.project_scope);
    for (const auto& [key, scope] : r.components) f(&key, scope);
}

} // namespace

// Looks the word up in the same table the JSON codec uses; a value missing from that table reads
// as "client".
std::string_view word(CancelledBy by) {
    for (const auto& [w, value] : json::Words<CancelledBy>::words)
        if (value == by) return w;
    return "client";
}

// Only these four causes have a reason to send to Loops. For the client, a disconnect or a
// shutdown the cancel goes out without one.
std::optional<lw::cancel::CancelReason> cancel_reason_of(CancelledBy by) {
    using R = lw::cancel::CancelReason;
    switch (by) {
    case CancelledBy::Person:
        return R::Person;
    case CancelledBy::Suspended:
        return R::Suspended;
    case CancelledBy::Slept:
        return R::Slept;
    case CancelledBy::Agent:
        return R::Agent;
    default:
        return std::nullopt;
    }
}

// Paused is deliberately not an end: a paused run can still be resumed, so it must not be dropped
// as finished when the store makes room.
bool finished(ScopeStatus status) {
    return status == ScopeStatus::Completed || status == ScopeStatus::Failed || status == ScopeStatus::Cancelled;
}

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would become a huge number once cast
    // to unsigned.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// ---- acknowledgements --------------------------------------------------------------------------

// ---- scopes ------------------------------------------------------------------------------------

ScopeRecord ScopeRecord::queued_with(std::string message) {
    ScopeRecord s;
    s.message = std::move(message);
    return s;
}

// The short form leaves out result and error, while the full form writes them as null when unset.
// The keys for who ended the scope and for its failure class appear only when there is something
// to say.
Json ScopeRecord::value(bool full) const {
    Json failures_json = Json::array();
    for (const auto& f : failures) failures_json.push_back(f.value());
    Json out{{"status", std::string(word(status))},
             {"message", message},
             {"step", step ? *step : Json()},
             {"failures", std::move(failures_json)},
             {"startedAt", started_at ? Json(*started_at) : Json()}};
    if (full) {
        out["result"] = result ? *result : Json();
        out["error"] = error ? *error : Json();
    }
    if (auto key = ended_by_key()) out[key->first] = key->second;
    if (failure_class) out["failureClass"] = std::string(lw::word(*failure_class));
    return out;
}

// Splits the causes in two. A stop by the person, an agent or the client is final and gives, for
// example, "Cancelled by an agent". The other four interrupt work that can carry on, and give
// "Paused: the computer went to sleep" and the like.
void ScopeRecord::halt(CancelledBy by) {
    std::string_view text;
    bool cancelled = true;
    switch (by) {
    case CancelledBy::Person:
        text = "the person";
        break;
    case CancelledBy::Agent:
        text = "an agent";
        break;
    case CancelledBy::Client:
        text = "the client";
        break;
    case CancelledBy::Suspended:
        text = "Studio left the workspace";
        cancelled = false;
        break;
    case CancelledBy::Slept:
        text = "the computer went to sleep";
        cancelled = false;
        break;
    case CancelledBy::Disconnected:
        text = "the connection to Loops closed";
        cancelled = false;
        break;
    case CancelledBy::Shutdown:
        text = "Studio's background process shut down";
        cancelled = false;
        break;
    }
    status = cancelled ? ScopeStatus::Cancelled : ScopeStatus::Paused;
    message = cancelled ? fmt::format("Cancelled by {}", text) : fmt::format("Paused: {}", text);
    ended_by = by;
}

// For a live scope nothing in the record changes: the caller gets a copy of the control and has to
// send the cancel itself. A queued scope is halted here, and the result tells whether a starting
// task still has to let go of it.
ScopeRecord::Cancel ScopeRecord::cancel(CancelledBy by, std::optional<RunControl>* live) {
    if (control) {
        if (live) *live = *control;
        return Cancel::Live;
    }
    if (status != ScopeStatus::Queued) return Cancel::NotQueued;
    halt(by);
    cancelled_by = by;
    return task_pending ? Cancel::HaltedAwaitingTask : Cancel::Halted;
}

// A pause with a known cause reports that cause even when a usage limit is also set; "limit" is
// the answer only when no cause was recorded. Other statuses give no key.
std::optional<std::pair<std::string, Json>> ScopeRecord::ended_by_key() const {
    if (status == ScopeStatus::Cancelled && ended_by)
        return std::pair{std::string("cancelledBy"), Json(word(*ended_by))};
    if (status == ScopeStatus::Paused && ended_by) return std::pair{std::string("pausedBy"), Json(word(*ended_by))};
    if (status == ScopeStatus::Paused && usage_limit) return std::pair{std::string("pausedBy"), Json("limit")};
    return std::nullopt;
}

// Only a non-empty "skipped" array whose first item is a string counts. ["a"] gives "Completed —
// skipped: a", and ["a", "b", "c"] names "a" and adds "(and 2 more in result.skipped)".
std::optional<std::string> skipped_message(const Json& result) {
    if (!result.is_object()) return std::nullopt;
    auto it = result.find("skipped");
    if (it == result.end() || !it->is_array() || it->empty() || !(*it)[0].is_string()) return std::nullopt;
    const std::string& first = (*it)[0].get_ref<const std::string&>();
    if (it->size() == 1) return fmt::format("Completed — skipped: {}", first);
    return fmt::format("Completed — skipped: {} (and {} more in result.skipped)", first, it->size() - 1);
}

// Besides choosing the message, this marks the scope's failure class as rejected when something
// was skipped, so such a scope carries a failure class although its message says completed. A
// skipped entry takes precedence over noComponent.
std::string completed_ending(ScopeRecord& scope, const Json& result) {
    if (auto skipped = skipped_message(result)) {
        scope.failure_class = lw::FailureClass::Rejected;
        return *skipped;
    }
    if (result.is_object()) {
        auto it = result.find("noComponent");
        if (it != result.end() && it->is_boolean() && it->get<bool>())
            return "Completed — no component was added: Studio found none worth modeling that the project does not "
                   "have. Describe one in definition to add it.";
    }
    return "Completed";
}

std::string home_relative(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::string(path);
    std::string_view h(home);
    if (path == h) return "~";
    // The slash check keeps sibling folders apart: with HOME=/home/u, /home/u/app becomes ~/app
    // but /home/user2 stays whole.
    if (path.size() > h.size() && path.starts_with(h) && path[h.size()] == '/')
        return "~" + std::string(path.substr(h.size()));
    return std::string(path);
}

Json unanswered_value(const lw::Unanswered& u) {
    Json steps = Json::array();
    for (const auto& s : u.steps) steps.push_back(Json{{"loop", s.loop}, {"scope", s.scope}});
    return Json{{"calls", u.calls}, {"folder", u.folder}, {"steps", std::move(steps)}};
}

// ---- records -----------------------------------------------------------------------------------

ScopeRecord* RunRecord::scope(const std::optional<std::string>& key) {
    // No key means the project scope. The pointer leads into the record itself, so it is good only
    // while the store is locked and the record is kept.
    if (!key) return project_scope ? &*project_scope : nullptr;
    auto it = components.find(*key);
    return it == components.end() ? nullptr : &it->second;
}

RunStatus RunRecord::status() const {
    // Once the project scope of these two tools has completed, it no longer counts and the
    // components alone decide. A completed project scope with one cancelled component then reads
    // as cancelled instead of partial.
    const bool focused = (tool == "run_workflow" || tool == "run_state_at") && !components.empty() && project_scope &&
                         project_scope->status == ScopeStatus::Completed;
    std::vector<ScopeStatus> all;
    if (!focused && project_scope) all.push_back(project_scope->status);
    for (const auto& [key, scope] : components) all.push_back(scope.status);
    // The order of these checks matters. Unfinished work hides everything else, and a pause hides
    // failures: completed, paused and failed together read as paused. Completed plus failed
    // components read as failed in the focused case and as partial otherwise.
    if (any_of_status(all, ScopeStatus::Queued) || any_of_status(all, ScopeStatus::Running)) return RunStatus::Running;
    if (all_status(all, ScopeStatus::Completed)) return RunStatus::Completed;
    if (any_of_status(all, ScopeStatus::Paused)) return RunStatus::Paused;
    if (focused && any_of_status(all, ScopeStatus::Failed)) return RunStatus::Failed;
    if (all_status(all, ScopeStatus::Failed)) return RunStatus::Failed;
    if (all_status(all, ScopeStatus::Cancelled)) return RunStatus::Cancelled;
    return RunStatus::Partial;
}

// Unlike the status, this counts a paused scope as unfinished and looks at the project scope in
// every case.
bool RunRecord::finished() const {
    if (project_scope && !runs::finished(project_scope->status)) return false;
    return std::all_of(components.begin(), components.end(),
                       [](const auto& entry) { return runs::finished(entry.second.status); });
}

std::vector<std::string> RunRecord::paused_components(bool all) const {
    std::vector<std::string> out;
    for (const auto& [key, scope] : components)
        if (all || scope.status == ScopeStatus::Paused) out.push_back(key);
    return out;
}

Json RunRecord::paused_args() const {
    Json out = args;
    // When the project scope is past its pause or never had one, only the paused components need
    // another call. When the project scope itself is paused, or the run has none, the original
    // arguments are repeated unchanged.
    if (project_scope && project_scope->status != ScopeStatus::Paused && out.is_object())
        out["components"] = paused_components(false);
    return out;
}

Json RunRecord::retried_args() const {
    Json out = args;
    if (tool != "run_workflow" || !out.is_object()) return out;
    // Collects the scopes whose steps went unanswered; the set folds repeats. Only names that are
    // components of this run are used, and when none match the arguments stay as they were, so the
    // whole run is repeated.
    std::set<std::string> missed;
    for (const auto& u : unanswered)
        for (const auto& s : u.steps) missed.insert(s.scope);
    std::vector<std::string> names;
    for (const auto& [key, scope] : components)
        if (missed.count(key)) names.push_back(key);
    if (!names.empty()) out["components"] = names;
    return out;
}

std::optional<Json> RunRecord::continue_with() const {
    if (status() != RunStatus::Paused) return std::nullopt;
    return Json{{"tool", tool}, {"arguments", paused_args()}};
}

// Builds the run's JSON from one reading of its status, so message, status and resume keys agree.
// The caller must hold the lock, as the scopes are read several times.
Json RunRecord::value(const std::string& id, bool full) const {
    const RunStatus run_status = status();

    // The run's message, from the scopes in their order.
    std::optional<std::string> message;
    // The first scope that explains the status supplies the message: a paused one for a paused
    // run, otherwise one that is queued or running.
    each_scope(*this, [&](const std::string*, const ScopeRecord& s) {
        if (message) return;
        if (run_status == RunStatus::Paused ? s.status == ScopeStatus::Paused
                                            : (s.status == ScopeStatus::Queued || s.status == ScopeStatus::Running))
            message = s.message;
    });
    if (!message) {
        // Nothing is waiting or running here, so the first scope that did not complete speaks for
        // the run, the project scope before the components.
        if (project_scope && project_scope->status != ScopeStatus::Completed) {
            message = project_scope->message;
        } else {
            for (const auto& [key, s] : components)
                if (s.status != ScopeStatus::Completed) {
                    message = s.message;
                    break;
                }
        }
    }
    if (!message) {
        switch (run_status) {
        case RunStatus::Running:
            message = "Running";
            break;
        case RunStatus::Completed:
            // Every scope completed, but one may have skipped work. The first such note replaces
            // the plain "Completed".
            each_scope(*this, [&](const std::string*, const ScopeRecord& s) {
                if (!message && s.result) message = skipped_message(*s.result);
            });
            if (!message) message = "Completed";
            break;
        case RunStatus::Paused:
            message = "Paused";
            break;
        case RunStatus::Failed:
            message = "Failed";
            break;
        case RunStatus::Cancelled:
            message = "Cancelled";
            break;
        case RunStatus::Partial:
            message = "Completed with mixed results";
            break;
        }
    }
    if (run_status == RunStatus::Paused)
        message = fmt::format("{}. When the person says to continue, call resume_paused: it calls {} again with {}, "
                              "which carries on from the work kept.",
                              *message, tool, json::to_compact(paused_args()));
    // Held back while the run is going, so the note is added to the closing or paused message
    // only. It goes after the resume text, since each step wraps the message built so far.
    if (run_status != RunStatus::Running && !unanswered.empty()) {
        std::string folders;
        for (const auto& u : unanswered) folders += (folders.empty() ? "" : ", ") + home_relative(u.folder);
        message = fmt::format("{}. Ran without asking for: {} (no one answered)", *message, folders);
    }

    Json components_json = Json::array();
    for (const auto& [key, scope] : components) {
        Json c = scope.value(full);
        c["component"] = key;
        components_json.push_back(std::move(c));
    }
    Json out{{"runId", id},
             {"tool", tool},
             {"status", std::string(word(run_status))},
             {"message", *message},
             {"createdAt", created_at},
             {"project", project_scope ? project_scope->value(full) : Json()},
             {"components", std::move(components_json)}};
    // Only the first matching scope that knows its cause is copied to the top level. If several
    // scopes were paused for different causes, the others show only in their own entries.
    if (run_status == RunStatus::Paused || run_status == RunStatus::Cancelled) {
        const ScopeStatus wanted = run_status == RunStatus::Paused ? ScopeStatus::Paused : ScopeStatus::Cancelled;
        bool placed = false;
        each_scope(*this, [&](const std::string*, const ScopeRecord& s) {
            if (placed || s.status != wanted) return;
            if (auto key = s.ended_by_key()) {
                out[key->first] = key->second;
                placed = true;
            }
        });
    }
    if (auto next = continue_with()) out["continueWith"] = std::move(*next);
    if (continues && !continues->empty()) out["continues"] = *continues;
    if (!unanswered.empty()) {
        Json list = Json::array();
        for (const auto& u : unanswered) list.push_back(unanswered_value(u));
        out["unanswered"] = std::move(list);
    }
    return out;
}

// Tells whether a retry really took this run over. A retry that failed or was cancelled before any
// step or failure was recorded does not count, so the run is open to another try. A retry no
// longer in the map does count, as its outcome can't be looked up.
std::optional<std::string> settled_by(const Runs& runs, const RunRecord& record) {
    if (!record.retried_by) return std::nullopt;
    auto it = runs.find(*record.retried_by);
    if (it == runs.end()) return record.retried_by;
    const RunRecord& retry = it->second;
    const RunStatus s = retry.status();
    if (s != RunStatus::Failed && s != RunStatus::Cancelled) return record.retried_by;
    bool got_going = false;
    each_scope(retry, [&](const std::string*, const ScopeRecord& scope) {
        if (scope.step || !scope.failures.empty()) got_going = true;
    });
    if (got_going) return record.retried_by;
    return std::nullopt;
}

Json with_retried_by(const Runs& runs, const std::string& id, Json value) {
    auto it = runs.find(id);
    if (it == runs.end()) return value;
    if (auto by = settled_by(runs, it->second)) value["retriedBy"] = *by;
    return value;
}

// ---- the store ---------------------------------------------------------------------------------

RunStore::Held::Held(RunStore* store) : store_(store), lock_(store->mutex_), exceptions_(std::uncaught_exceptions()) {}

// The moved-from guard no longer owns the lock, so its destructor leaves the store alone.
RunStore::Held::Held(Held&& other) noexcept
    : store_(other.store_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

RunStore::Held::~Held() {
    // More exceptions in flight than when the guard was made means the scope is being left by a
    // throw, perhaps with a record half changed. The flag is set before the lock member is
    // destroyed, so it is written under the lock.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) store_->poisoned_ = true;
}

// The flag is read only after the mutex is taken, since it is written under it.
RunStore::Held RunStore::lock() {
    Held held(this);
    if (poisoned_) poisoned();
    return held;
}

std::optional<RunStore::Held> RunStore::lock_unless_poisoned() {
    Held held(this);
    // Returning none destroys the guard and frees the mutex, so a caller can go on without the
    // records instead of ending the process.
    if (poisoned_) return std::nullopt;
    return std::optional<Held>(std::move(held));
}

// The caller passes the run map it has locked. At the limit the oldest finished run makes room; if
// none is finished, nothing is dropped and the map grows past the limit, because a queued, running
// or paused run must stay reachable.
std::string insert_run(RunStore& store, Runs& runs, RunRecord record) {
    std::string id = fmt::format("run-{}", store.next_number());
    if (runs.size() >= kKeptRuns) {
        auto oldest = runs.end();
        for (auto it = runs.begin(); it != runs.end(); ++it) {
            if (!it->second.finished()) continue;
            if (oldest == runs.end() || it->second.created_at < oldest->second.created_at) oldest = it;
        }
        if (oldest != runs.end()) runs.erase(oldest);
    }
    runs.insert_or_assign(id, std::move(record));
    return id;
}

std::optional<std::pair<std::string, std::string>>
active_component_run(const Runs& runs, const std::filesystem::path& project, const std::vector<std::string>& targets) {
    // The order of the targets decides first: the first target with a queued or running scope
    // wins, even if a later target has a newer run. Among the runs of that target the latest
    // created is taken.
    for (const auto& target : targets) {
        const std::string* newest_id = nullptr;
        std::uint64_t newest_at = 0;
        for (const auto& [id, record] : runs) {
            if (record.tool == "run_state_at" || !paths::same_path(record.project, project)) continue;
            auto scope = record.components.find(target);
            if (scope == record.components.end()) continue;
            if (scope->second.status != ScopeStatus::Queued && scope->second.status != ScopeStatus::Running) continue;
            if (!newest_id || record.created_at > newest_at || (record.created_at == newest_at && id > *newest_id)) {
                newest_id = &id;
                newest_at = record.created_at;
            }
        }
        if (newest_id) return std::pair{target, *newest_id};
    }
    return std::nullopt;
}

// ---- live scopes ---------------------------------------------------------------------------------

Json LiveAgentRun::value() const {
    return Json{{"component", component ? Json(*component) : Json()},
                {"loop", loop ? Json(*loop) : Json()},
                {"repoDir", paths::text(repo_dir)}};
}

std::optional<std::string> step_loop(const Json& step) {
    auto read = json::from_json<lw::StepEvent>(step);
    if (!read) return std::nullopt;
    // Step events without a loop member give none, just like a step that can't be read; the check
    // is made at compile time for each alternative.
    return std::visit(
        [](const auto& s) -> std::optional<std::string> {
            if constexpr (requires { s.loop; })
                return s.loop;
            else
                return std::nullopt;
        },
        *read);
}

// Rows are copied out under the lock and sorted after it is released. A run can give several rows,
// one for each queued or running scope, and the loop stays empty until a step has been recorded.
std::vector<LiveAgentRun> RunStore::live() {
    std::vector<LiveAgentRun> out;
    {
        auto held = lock();
        for (const auto& [id, record] : *held)
            each_scope(record, [&](const std::string* key, const ScopeRecord& s) {
                if (s.status != ScopeStatus::Queued && s.status != ScopeStatus::Running) return;
                LiveAgentRun row{record.project, key ? std::optional<std::string>(*key) : std::nullopt, std::nullopt};
                if (s.step) row.loop = step_loop(*s.step);
                out.push_back(std::move(row));
            });
    }
    // Sorts by folder, then the project row before the component rows, then by component name.
    // Rows equal in all three keep the order of the run map, so repeated calls list them alike.
    std::stable_sort(out.begin(), out.end(), [](const LiveAgentRun& a, const LiveAgentRun& b) {
        if (int c = paths::compare_paths(a.repo_dir, b.repo_dir); c != 0) return c < 0;
        if (a.component.has_value() != b.component.has_value()) return !a.component.has_value();
        return a.component && *a.component < *b.component;
    });
    return out;
}

} // namespace tavix::studio::mcp::runs
