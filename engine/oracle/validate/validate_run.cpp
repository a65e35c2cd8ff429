/*
 * Carries out one validation from the stored test runs to the finished report. run_validate first
 * simulates the spec, unless told to reuse existing behaviors, then filters the completed runs by
 * scope, replays them and turns the outcomes into one verdict per run. Simulation and replay are
 * reached through the services passed in; default_replay supplies a replay function that fits
 * there. The maps for outcomes, exclusions and filtered traces share the run id as key, which is
 * how the verdicts bring them together. Guard scenarios come after the replay, because they use
 * the evidence gathered from its outcomes.
 */
#include "engine/oracle/validate/validate_run.hpp"

#include "common/sys.hpp"
#include "engine/oracle/diag/diag.hpp"
#include "engine/oracle/replay/replay_all.hpp"
#include "engine/oracle/report/assembly.hpp"
#include "engine/oracle/report/tracks.hpp"
#include "engine/oracle/validate/elapsed.hpp"
#include "engine/oracle/validate/raw_traces.hpp"
#include "engine/oracle/validate/remove_tree.hpp"
#include "engine/oracle/validate/simulation_config.hpp"
#include "engine/oracle/validate/temp_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace tavix::engine::oracle::validate {

namespace {

namespace fs = std::filesystem;

// What the simulation phase leaves for the report.
struct Simulated {
    std::vector<report::TrackReport> tracks;
    std::vector<report::RuleTrack> rule_tracks;
    std::vector<report::InvariantReport> invariants;
};

} // namespace

// Gives one report per requested invariant, in request order, matching names to statistics by
// index. The statistics may be shorter than the name list: a missing count is reported as 0 and
// missing evidence leaves the field unset. The log line is chosen by the presence of evidence,
// since it needs the seed from there.
std::vector<report::InvariantReport> invariant_reports(const io::ValidateInput& request,
                                                       const simulator::SimulationStatistics& stats) {
    std::vector<report::InvariantReport> out;
    for (std::size_t i = 0; i < request.invariant_names.size(); ++i) {
        report::InvariantReport r;
        r.name = request.invariant_names[i];
        r.violations = i < stats.invariants_counts.size() ? stats.invariants_counts[i] : 0;
        if (i < stats.invariant_evidence.size() && stats.invariant_evidence[i]) {
            const simulator::InvariantEvidence& e = *stats.invariant_evidence[i];
            report::InvariantEvidence ev;
            ev.seed = e.seed;
            ev.family = e.family;
            // A family holds indices into the observation names. An index without a name gets a
            // made-up one: with three names, index 4 becomes "observation4".
            for (std::uint32_t o : e.family)
                ev.track_names.push_back(o < request.observation_names.size() ? request.observation_names[o]
                                                                              : "observation" + std::to_string(o));
            ev.rule_sequence = e.rule_sequence;
            ev.steps = e.steps;
            r.evidence = std::move(ev);
        }
        out.push_back(std::move(r));
    }
    for (const report::InvariantReport& r : out) {
        if (r.evidence)
            diag::line(fmt::format("[oracle] property '{}' VIOLATED in {} state(s); reproduce with --seed {}\n", r.name,
                                   r.violations, r.evidence->seed));
        else
            diag::line(fmt::format("[oracle] property '{}' held across {} sample(s)\n", r.name, stats.samples));
    }
    return out;
}

namespace {

// Runs the simulation and converts its result for the report. Traces go to the report folder if
// there is one and traces are wanted; otherwise one trace goes to a temporary folder.
[[nodiscard]] Result<Simulated> simulate_phase(const io::ValidateInput& request, const ValidateServices& services) {
    fs::path trace_dir;
    std::uint64_t n_traces = 1;
    // Declared outside the branch so that the holder lives until the function returns; its
    // destructor must not run before the simulation has finished with the folder.
    std::optional<TempDir> temp;
    if (request.report_dir && request.n_traces > 0) {
        // Errors ignored: a folder that cannot be emptied is written into as it is.
        (void)remove_entry_nofollow(*request.report_dir, "traces");
        trace_dir = *request.report_dir / "traces";
        std::error_code ec;
        // A folder that still exists is no error here, which matters when the removal above did
        // not succeed.
        fs::create_directories(trace_dir, ec);
        if (ec) return fail("failed to create trace dir: " + sys::error_text(ec.value()));
        n_traces = request.n_traces;
    } else {
        auto made = TempDir::create();
        if (!made) return fail("failed to create temp dir: " + made.error());
        temp.emplace(std::move(*made));
        trace_dir = temp->path();
    }

    simulator::SimulateConfig config = simulation_config(request, trace_dir, n_traces);
    diag::line(fmt::format("[oracle] simulation starting (max_samples={}, max_steps={}, workers={})\n",
                           request.max_samples, request.max_steps, config.workers));
    const auto started = std::chrono::steady_clock::now();
    // The config is moved away, so the log line that reads its worker count has to come before
    // this call.
    auto result = services.simulate(std::move(config));
    if (!result) return fail("simulation failed: " + result.error().text());
    // Refers into `result`, which therefore has to stay alive and unmoved until the report parts
    // are built.
    const simulator::SimulationStatistics& stats = result->statistics;
    diag::line(fmt::format("[oracle] simulation done in {}ms: {} behavior class(es) found across {} sample(s)\n",
                           elapsed_ms(started), stats.families.size(), stats.samples));

    Simulated out;
    out.tracks = report::build_tracks(result->best_traces, request.observation_names, stats.families);
    for (const simulator::RuleTrackCount& r : stats.rule_families)
        out.rule_tracks.push_back({r.sequence, r.sample_count, r.family, r.segments});
    out.invariants = invariant_reports(request, stats);
    return out;
}

// The store's completed runs, each run id once (a later run of one id takes the earlier one's
// place), so every map below holds exactly one entry per report.
std::vector<store::TestRunSnapshot> completed_runs(const store::TestTraceStore& store) {
    std::vector<store::TestRunSnapshot> out;
    // Maps a run id to its position in `out`. With completed runs A, B and again A, the result is
    // the second A followed by B: the later run takes the earlier position.
    std::unordered_map<store::RunId, std::size_t> at;
    for (store::TestRunSnapshot& run : store.runs()) {
        // Skipped before the lookup, so an incomplete run does not displace a completed one with
        // the same id.
        if (!run.completed) continue;
        auto [it, fresh] = at.emplace(run.id(), out.size());
        if (fresh)
            out.push_back(std::move(run));
        else
            out[it->second] = std::move(run);
    }
    return out;
}

} // namespace

ReplayFn default_replay() {
    return [](const io::ValidateInput& request, const FilteredTraces& runs, const ScopeDomains& domains, bool eager,
              const RunSet& first) -> Result<Outcomes> {
        replay::ReplayRequest r;
        // The replay request points at the spec, the domains and the name map instead of owning
        // them. They belong to the caller and have to outlive the replay call, which ends before
        // this function returns.
        r.spec = &request.spec;
        r.action_taken_path = request.action_taken_path;
        r.domains = &domains;
        r.action_name_map = &request.action_name_map;
        r.budgets = {request.unguided_step_budget, request.step_replay_budget, request.replay_branch_budget};
        r.eager = eager;
        return replay::replay_all_with_budgets(r, runs, first);
    };
}

// Collects the runs recorded as unmatched in the folder's report.json. A file that is missing,
// unreadable as JSON or of another shape gives an empty set and no error, and a malformed entry is
// skipped without losing the rest.
RunSet prior_failures(const fs::path& dir) {
    RunSet out;
    std::ifstream in(dir / "report.json", std::ios::binary);
    if (!in) return out;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = json::parse(text, io::kValidateNestingLimit);
    if (!doc || !doc->is_object()) return out;
    auto tests = doc->find("tests");
    if (tests == doc->end() || !tests->is_array()) return out;
    for (const json::Json& t : *tests) {
        if (!t.is_object()) continue;
        auto matched = t.find("matched");
        auto name = t.find("name");
        // Only an explicit false counts as a failure; an entry without the flag, or with a flag of
        // another type, is ignored.
        if (matched == t.end() || !matched->is_boolean() || matched->get<bool>()) continue;
        if (name == t.end() || !name->is_string()) continue;
        // The run number falls back to 1 if it is absent, negative or not an integer, so the test
        // is still listed.
        std::uint32_t run = 1;
        if (auto r = t.find("run"); r != t.end()) {
            if (r->is_number_unsigned())
                run = static_cast<std::uint32_t>(r->get<std::uint64_t>());
            else if (r->is_number_integer() && r->get<std::int64_t>() >= 0)
                run = static_cast<std::uint32_t>(r->get<std::int64_t>());
        }
        out.insert(store::RunId{name->get<std::string>(), run});
    }
    return out;
}

// The request is taken by value, but the verdict context and the replay use parts of it, so it
// must stay intact until the report is assembled.
Result<report::OracleReport> run_validate(io::ValidateInput request, const store::TestTraceStore& store,
                                          const ValidateServices& services) {
    // Saving the raw traces comes first, so they are on disk even if a later phase fails. A
    // failure to save them is logged and does not stop the validation.
    if (request.report_dir)
        if (auto persisted = persist_raw_traces(store, *request.report_dir); !persisted)
            diag::line(fmt::format("[oracle] traces-raw.json not persisted: {}\n", persisted.error()));

    // Stays empty when simulation is skipped; the report then has no tracks, rule tracks or
    // invariants.
    Simulated simulated;
    if (request.skip_simulation) {
        diag::line("[oracle] incremental validation \u2014 reusing existing behaviors, no simulation\n");
    } else {
        simulated = TAVIX_TRY(simulate_phase(request, services));
    }

    std::vector<store::TestRunSnapshot> runs = completed_runs(store);
    FilteredTraces filtered;
    Exclusions exclusions;
    exclusions.reserve(runs.size());
    for (store::TestRunSnapshot& run : runs) {
        // The snapshot is ours: its steps move into the filtered map, and it keeps their count,
        // all the verdicts read of it.
        FilteredTrace f = filter_trace_for_scope(std::move(run.steps), request.event_scope);
        filtered.insert_or_assign(run.id(), std::move(f.kept));
        exclusions.insert_or_assign(run.id(), std::move(f.excluded));
    }
    const ScopeDomains domains = domains_for_scope(store, request.event_scope);
    // Without a report folder there is no earlier result to consult, and the replay gets an empty
    // set.
    const RunSet first = request.report_dir ? prior_failures(*request.report_dir) : RunSet{};

    diag::line(fmt::format("[oracle] replaying {} test trace(s)...\n", filtered.size()));
    auto replayed = services.replay(request, filtered, domains, false, first);
    if (!replayed) return fail("replay failed: " + replayed.error());
    Outcomes outcomes = std::move(*replayed);

    // Indexes test names by guard conjunct, with violations kept apart from normal use. Evidence
    // from test "t" for conjuncts 5 and 9 marked as a violation puts "t" under both numbers in
    // `violated`.
    GuardEvidenceIndex evidence;
    for (const auto& [id, outcome] : outcomes)
        for (const replay::GuardEvidence& e : outcome.guard_evidence)
            for (std::uint64_t g : e.conjuncts)
                (e.contract_violation ? evidence.violated : evidence.exercised)[g].insert(id.test_name);

    VerdictContext ctx{outcomes, exclusions, filtered, request.spec, request.action_taken_path, request.event_scope};
    std::vector<report::TestReport> tests;
    tests.reserve(runs.size());
    // Goes through the runs and not the outcomes, so a run without an outcome still gets a report.
    for (const store::TestRunSnapshot& run : runs) tests.push_back(report_for_run(ctx, run));
    std::stable_sort(tests.begin(), tests.end(), [](const report::TestReport& a, const report::TestReport& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.run < b.run;
    });
    // Filled after sorting, so it follows the report's order, and before the tests are moved into
    // the report. A test with two unmatched runs is listed twice.
    std::vector<std::string> unmatched;
    for (const report::TestReport& t : tests)
        if (!t.matched) unmatched.push_back(t.name);

    std::vector<report::TransitionRule> rules;
    rules.reserve(request.spec.transition_rules.size());
    for (const io::TransitionRule& r : request.spec.transition_rules) rules.push_back(report::from_spec_rule(r));

    GuardScenarioResult scenarios;
    // Scenarios need simulations of their own, so they are left out when simulation is skipped,
    // even if requested.
    if (request.guard_scenarios && !request.skip_simulation)
        scenarios = TAVIX_TRY(run_guard_scenarios(request, evidence, services.simulate));

    report::OracleReport r =
        report::new_report(std::move(simulated.tracks), std::move(tests), std::move(unmatched), {}, std::move(rules),
                           std::move(simulated.rule_tracks), std::move(scenarios.scenarios), std::move(scenarios.meta));
    r.track_names = request.observation_names;
    // The invariants were not among the parts moved into new_report above, so they can still be
    // handed over here.
    r.invariants = std::move(simulated.invariants);
    return r;
}

} // namespace tavix::engine::oracle::validate
