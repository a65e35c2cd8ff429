/*
 * Counts how often guard conjuncts come out true and false in simulation and joins this with the
 * evidence passed in. One simulation softens all droppable conjuncts together; those seen false
 * there and absent from the evidence then get a run of their own, up to a cap. The summed counts
 * and the confirmed ids decide each conjunct's status. A failed simulation ends the whole
 * computation with an error, so no partial result is returned.
 */
#include "engine/oracle/validate/guard_scenarios.hpp"

#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/validate/elapsed.hpp"
#include "engine/oracle/validate/simulation_config.hpp"
#include "engine/oracle/validate/temp_dir.hpp"
#include "engine/simulator/parallel_simulation.hpp"

#include <fmt/format.h>

#include <chrono>

namespace tavix::engine::oracle::validate {

namespace {

using Counts = std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>; // (fired true, fired false)

std::uint64_t guard_id(const io::GuardConjunct& c) {
    return static_cast<std::uint64_t>(c.id); // the same 64 bits the simulator and replay carry
}

bool has(const std::map<std::uint64_t, std::set<std::string>>& index, std::uint64_t id) {
    auto it = index.find(id);
    return it != index.end() && !it->second.empty();
}

std::vector<std::string> names(const std::map<std::uint64_t, std::set<std::string>>& index, std::uint64_t id) {
    auto it = index.find(id);
    if (it == index.end()) return {};
    return {it->second.begin(), it->second.end()};
}

report::GuardScenario classify(const io::TransitionRule& rule, const io::GuardConjunct& c, const Counts& soft,
                               const std::set<std::uint64_t>& confirmed, const GuardEvidenceIndex& evidence) {
    const std::uint64_t id = guard_id(c);
    auto counts = soft.find(id);
    const std::uint64_t t = counts == soft.end() ? 0 : counts->second.first;
    const std::uint64_t f = counts == soft.end() ? 0 : counts->second.second;
    report::GuardScenario g;
    g.rule_id = rule.id;
    g.guard_id = c.id;
    g.action = rule.action;
    g.guard_text = c.text;
    g.negated = c.negated;
    g.probed = c.droppable;
    g.witness = nullptr;
    g.fired_true = t;
    g.fired_false = f;
    g.tested_by = names(evidence.exercised, id);
    g.violated_by = names(evidence.violated, id);
    // The counts and the evidence names are already filled in, so they stay visible although the
    // status remains "not-probed".
    if (!c.droppable) {
        g.status = "not-probed";
        g.falsifiable = "unknown";
        g.confirmed = "none";
        return g;
    }
    // The order is the rule: evidence outranks simulation counts, and a violation outranks a test.
    // Without evidence, 40 true and 0 false gives "unfalsifiable", while 40 and 3 gives
    // "untested".
    g.status = has(evidence.violated, id)    ? "violated"
               : has(evidence.exercised, id) ? "tested"
               : f != 0                      ? "untested"
               : t != 0                      ? "unfalsifiable"
                                             : "not-probed";
    g.falsifiable = f != 0 ? "yes" : t != 0 ? "no" : "unknown";
    // "all-off-only" also covers conjuncts that had no run of their own, because evidence existed
    // or the cap was reached.
    g.confirmed = f == 0 ? "none" : confirmed.contains(id) ? "single-conjunct" : "all-off-only";
    return g;
}

} // namespace

SimulateFn default_simulate() {
    return [](simulator::SimulateConfig config) { return simulator::simulate(std::move(config)); };
}

Result<GuardScenarioResult> run_guard_scenarios(const io::ValidateInput& request, const GuardEvidenceIndex& evidence,
                                                const SimulateFn& simulate) {
    // Being a set, it holds an id shared by several conjuncts once and makes the confirm loop
    // visit ids in ascending order.
    std::set<std::uint64_t> droppable;
    for (const io::TransitionRule& r : request.spec.transition_rules)
        for (const io::GuardConjunct& c : r.guard_conjuncts)
            if (c.droppable) droppable.insert(guard_id(c));
    if (droppable.empty()) return GuardScenarioResult{};

    const std::uint64_t samples = request.guard_scenario_samples.value_or(kDefaultGuardScenarioSamples);
    const std::uint64_t cap = request.guard_scenario_confirm_cap.value_or(kDefaultGuardScenarioConfirmCap);
    diag::line(fmt::format("[oracle] guard scenarios: all-soft simulation ({} sample(s), {} droppable conjunct(s))\n",
                           samples, droppable.size()));
    const auto started = std::chrono::steady_clock::now();

    auto dir = TempDir::create();
    if (!dir) return fail("failed to create temp dir: " + dir.error());

    auto all_soft = simulate(soft_sim_config(request, {droppable.begin(), droppable.end()}, samples, dir->path()));
    if (!all_soft) return fail("soft-guard simulation failed: " + all_soft.error().text());
    // Refers into `all_soft`, which must stay alive and unmoved until the meta data is filled at
    // the end.
    const simulator::SimulationStatistics& stats = all_soft->statistics;
    diag::line(fmt::format("[oracle] guard scenarios: all-soft run done in {}ms ({} sample(s), {} errored)\n",
                           elapsed_ms(started), stats.samples, stats.errored_samples));
    Counts soft;
    for (const simulator::GuardValuationCount& g : stats.guard_counts) {
        // Entries with the same id are added up, starting from zero: (3, 1) and (2, 0) give (5,
        // 1).
        auto& [t, f] = soft[g.guard_id];
        t += g.fired_true;
        f += g.fired_false;
    }

    std::set<std::uint64_t> confirmed;
    std::uint64_t confirm_runs = 0;
    for (std::uint64_t id : droppable) {
        // Skipped ids do not use up the cap: with a cap of 2 and five candidates, the two lowest
        // ids are run, and a cap of 0 runs none.
        if (confirm_runs >= cap) break;
        auto counts = soft.find(id);
        const bool candidate = counts != soft.end() && counts->second.second != 0 && !evidence.exercised.contains(id) &&
                               !evidence.violated.contains(id);
        if (!candidate) continue;
        // Just this conjunct is softened, so a false count here does not depend on the others
        // being soft too.
        auto one = simulate(soft_sim_config(request, {id}, samples, dir->path()));
        if (!one) return fail("single-conjunct confirm simulation failed: " + one.error().text());
        ++confirm_runs;
        for (const simulator::GuardValuationCount& g : one->statistics.guard_counts)
            if (g.guard_id == id && g.fired_false != 0) confirmed.insert(id);
    }

    GuardScenarioResult out;
    // Walks the spec rather than the id set, so non-droppable conjuncts are listed too, and
    // conjuncts that share an id show the same counts.
    for (const io::TransitionRule& r : request.spec.transition_rules)
        for (const io::GuardConjunct& c : r.guard_conjuncts)
            out.scenarios.push_back(classify(r, c, soft, confirmed, evidence));
    out.meta = report::GuardScenarioMeta{stats.samples, stats.errored_samples, confirm_runs, cap};
    return out;
}

} // namespace tavix::engine::oracle::validate
