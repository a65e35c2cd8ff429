/*
 * Turns the states of one simulated sample into its track family, with an optional action log.
 * After each recorded state the caller runs observe, which tests the observations in index order,
 * adds first hits to `family` and `steps` in parallel, and keeps per-observation flags in `active`
 * so that a lasting condition counts once. These results accumulate until reset, which has to run
 * between samples or hits of one would leak into the next.
 */
#include "engine/simulator/observer.hpp"

#include "engine/checker/error.hpp"

#include <algorithm>

namespace tavix::engine::simulator {

namespace {

// Expression hits leave the picks empty, since no action's choices belong to them.
evaluator::ActionRecord log_record(std::string action, std::map<std::string, ktf::value::Value> picks = {}) {
    evaluator::ActionRecord r;
    r.action = std::move(action);
    r.nondet_picks = std::move(picks);
    return r;
}

} // namespace

// Both lists are kept by reference, so they must outlive the observer and the observations must
// not change in number: `active` is sized here once.
ObservationObserver::ObservationObserver(const std::vector<checker::Observation>& observations,
                                         const std::vector<std::string>& names, std::uint8_t log_mode)
    : active(observations.size(), false), observations_(observations), names_(names), log_mode_(log_mode) {
    family.reserve(observations.size());
    steps.reserve(observations.size());
}

void ObservationObserver::reset() {
    family.clear();
    steps.clear();
    // The flags are refilled, not cleared, because observe indexes one per observation.
    std::fill(active.begin(), active.end(), false);
    log.clear();
}

std::expected<void, ir::TavixError> ObservationObserver::observe(evaluator::Env& env) {
    // The record of the state just reached; the initial state's record is no step.
    const evaluator::ActionRecord* last = env.action_records.size() >= 2 ? &env.action_records.back() : nullptr;
    for (std::size_t i = 0; i < observations_.size(); ++i) {
        bool hit = false;
        const bool is_expr = std::holds_alternative<checker::Observation::Expr>(observations_[i].form);
        if (is_expr) {
            auto holds = checker::safe_eval_bool(env, std::get<checker::Observation::Expr>(observations_[i].form).expr);
            if (!holds) return std::unexpected(std::move(holds).error());
            if (!*holds) {
                active[i] = false;
                continue;
            }
            // An expression that is true, true, false, true over four states hits at the first and
            // the fourth.
            hit = !active[i];
        } else {
            const std::string& name = std::get<checker::Observation::Action>(observations_[i].form).name;
            hit = last != nullptr && last->action == name;
            if (!hit) active[i] = false;
        }
        if (!hit) continue;
        const auto index = static_cast<std::uint32_t>(i);
        // Only the first hit enters the family, so entry k of `steps` belongs to entry k of
        // `family`. Observation 2 hit at trace length 3, then 0 at length 5 and 2 again at 6,
        // gives family {2, 0} and steps {3, 5}.
        if (std::find(family.begin(), family.end(), index) == family.end()) {
            family.push_back(index);
            steps.push_back(env.trace.size());
        }
        if (log_mode_ != 0) {
            if (is_expr)
                log.push_back(log_record(i < names_.size() ? names_[i] : std::string()));
            else if (log_mode_ == 1)
                log.push_back(log_record(last->action, last->nondet_picks));
        }
        active[i] = true;
    }
    // Mode 2 logs the step here, once, after any expression hits of the same state; the loop
    // therefore leaves action hits out in this mode.
    if (log_mode_ == 2 && last != nullptr) log.push_back(log_record(last->action, last->nondet_picks));
    return {};
}

} // namespace tavix::engine::simulator
