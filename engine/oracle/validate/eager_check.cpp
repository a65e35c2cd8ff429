/*
 * Checks one run in stages and returns a JSON record for the first trouble found. Rejected
 * unscoped events come first, since the trace is then incomplete; otherwise the trace is fetched,
 * filtered by scope and replayed as a batch of one run. A replay failure is a variant whose
 * alternative selects the code and the wording, and one helper builds the common members of all
 * records. An empty result means no complaint, which includes runs that could not be judged.
 */
#include "engine/oracle/validate/eager_check.hpp"

#include "engine/oracle/validate/verdicts.hpp"

#include <fmt/format.h>

namespace tavix::engine::oracle::validate {

namespace {

json::Json record(const store::RunId& id, std::string_view code, std::uint64_t step, const std::string& action,
                  std::string message) {
    json::Json r = json::Json::object();
    r["test"] = id.test_name;
    r["run"] = id.run;
    r["code"] = code;
    r["step"] = step;
    r["action"] = action;
    r["message"] = std::move(message);
    return r;
}

// The branch is chosen at compile time for each alternative, so it may read fields of its own
// failure type, such as `f.pick`, without the other types needing them.
json::Json from_failure(const store::RunId& id, const replay::ReplayFailure& failure) {
    return std::visit(
        [&](const auto& f) -> json::Json {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, replay::ActionUnresolved>) {
                return record(id, "action-unresolved", f.step, f.action,
                              fmt::format("Logged action '{}' resolves to no Tavix action at step {}: no actionNameMap "
                                          "route and no spec action of that name.",
                                          f.action, f.step));
            } else if constexpr (std::is_same_v<F, replay::ActionUnmatched>) {
                return record(id, "action-unmatched", f.step, f.action,
                              fmt::format("No spec path matches logged action '{}' at step {}.", f.action, f.step));
            } else if constexpr (std::is_same_v<F, replay::MissingPickBudgetExceeded>) {
                return record(id, "missing-pick-budget-exceeded", f.step, f.action,
                              fmt::format("Missing replay pick '{}' exceeded its per-pick budget ({}) at step {} while "
                                          "replaying action '{}'.",
                                          f.pick, f.budget, f.step, f.action));
            } else if constexpr (std::is_same_v<F, replay::StepReplayBudgetExceeded>) {
                return record(
                    id, "step-replay-budget-exceeded", f.step, f.action,
                    fmt::format("Missing-pick replay exceeded the step budget ({}) at step {} while replaying "
                                "action '{}'.",
                                f.budget, f.step, f.action));
            } else if constexpr (std::is_same_v<F, replay::AssertionMismatch>) {
                // The path is printed with dots, so the parts a and b become "a.b". The spec's
                // value is optional; when it is absent, the text kUnresolved stands in for it.
                return record(id, "assertion-mismatch", f.step, f.action,
                              fmt::format("Action '{}' replayed at step {}, but the spec post-state disagreed with the "
                                          "logged assertion at {}: expected {}, got {}.",
                                          f.action, f.step, fmt::join(f.path, "."), render_json(f.logged),
                                          f.spec ? render_json(*f.spec) : std::string(kUnresolved)));
            } else {
                // A new alternative added to the variant without a branch of its own stops the
                // build here, rather than being reported as a spent branch budget.
                static_assert(std::is_same_v<F, replay::ExplorationBudgetExceeded>);
                return record(id, "exploration-budget-exceeded", f.step, f.action,
                              fmt::format("Replay search hit its branch budget ({}) after {} branches without proving "
                                          "a match. The spec forks into too many satisfying paths per step (worst: "
                                          "action '{}' matched ~{} spec paths at step {}), so the search grows "
                                          "exponentially.",
                                          f.budget, f.branches, f.action, f.branching, f.step));
            }
        },
        failure);
}

} // namespace

std::optional<json::Json> eager_check(const io::ValidateInput& request, const store::TestTraceStore& store,
                                      const store::RunId& id, const ReplayFn& replay) {
    if (auto unscoped = store.unscoped_of_run(id)) {
        // A run with no stored trace counts as zero accepted steps. The number also serves as the
        // record's step: with three stored steps, 0 to 2, it is 3, the place right after the last
        // one.
        const std::uint64_t stored = store.trace_of_run(id).value_or(std::vector<store::LoggedStep>{}).size();
        json::Json r = record(id, "event-unscoped", stored, unscoped->actions.empty() ? "" : unscoped->actions.front(),
                              fmt::format("The oracle rejected {} unscoped event(s) from this test: {}. The captured "
                                          "trace is incomplete and cannot be used for coverage.",
                                          unscoped->count, fmt::join(unscoped->actions, ", ")));
        json::Json d = json::Json::object();
        d["acceptedSteps"] = stored;
        d["actions"] = unscoped->actions;
        d["count"] = unscoped->count;
        d["type"] = "event-unscoped";
        r["diagnostics"] = std::move(d);
        return r;
    }
    auto steps = store.trace_of_run(id);
    if (!steps) return std::nullopt;
    FilteredTrace f = filter_trace_for_scope(*steps, request.event_scope);
    // A trace with no step in the requested scope gives no complaint; past this point front() is
    // sure to have an element.
    if (f.kept.empty()) return std::nullopt;
    // Copied before the kept steps are moved into the batch, because the fallback record at the
    // end still needs it.
    const std::string first_action = f.kept.front().action;

    FilteredTraces runs;
    runs.emplace(id, std::move(f.kept));
    // The domains come from all completed runs in the store, not from this run alone, so values
    // logged by other runs can guide the picks too.
    auto outcomes = replay(request, runs, domains_for_scope(store, request.event_scope), true, {});
    if (!outcomes) return std::nullopt; // the final validation reports a replay that breaks down
    auto it = outcomes->find(id);
    if (it == outcomes->end() || it->second.matched()) return std::nullopt;
    // An unmatched outcome need not name a failure; with no exact place to report, the record
    // points to step 0 and the first kept action.
    if (!it->second.failure)
        return record(id, "not-replayable", 0, first_action,
                      "Action replay failed: no spec path matches the logged trace.");
    return from_failure(id, *it->second.failure);
}

} // namespace tavix::engine::oracle::validate
