// smart-simulate-from-stdin: the observation-aware parallel simulation of a compiled
// specification; writes report.json into the request's report folder and answers with one
// JSON event on standard output, done with the statistics or fatal with a message.
#include "common/sys.hpp"
#include "engine/checker/error.hpp"
#include "engine/cli/commands.hpp"
#include "engine/cli/large_stack.hpp"
#include "engine/cli/metrics_interval.hpp"
#include "engine/cli/stdin_record.hpp"
#include "engine/io/family_records.hpp"
#include "engine/io/smart_simulate_records.hpp"
#include "engine/io/std_streams.hpp"
#include "engine/oracle/report/report_writer.hpp"
#include "engine/oracle/report/tracks.hpp"
#include "engine/oracle/validate/temp_dir.hpp"
#include "engine/simulator/parallel_simulation.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>

namespace tavix::engine::cli {

namespace {

namespace fs = std::filesystem;

// Renders counts as a JSON array: {3,0,7} becomes "[3,0,7]" and an empty vector becomes "[]".
std::string numbers(const std::vector<std::uint64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    return out + "]";
}

// {"type":"done","statistics":{...}}, the members in the answer's order.
[[nodiscard]] Result<std::string> done_answer(const simulator::SimulationStatistics& s) {
    std::string text;
    // The members are assembled in text by hand, so the commas are part of the literals; a member
    // added here must bring its own leading comma.
    ktf::StringOutput out(text);
    TAVIX_TRY_VOID(out.write("{\"type\":\"done\",\"statistics\":{\"samples\":" + std::to_string(s.samples)));
    TAVIX_TRY_VOID(out.write(",\"invariantsCounts\":" + numbers(s.invariants_counts) + ",\"invariantEvidence\":["));
    for (std::size_t i = 0; i < s.invariant_evidence.size(); ++i) {
        if (i) TAVIX_TRY_VOID(out.write(","));
        const auto& e = s.invariant_evidence[i];
        // An entry without evidence is written as null rather than skipped, so the entry at index
        // i of the array is still the one at index i of invariant_evidence.
        if (!e) {
            TAVIX_TRY_VOID(out.write("null"));
            continue;
        }
        TAVIX_TRY_VOID(out.write("{\"seed\":" + std::to_string(e->seed)));
        TAVIX_TRY_VOID(io::write_family_member(out, e->family, false));
        std::string rest = ",\"ruleSequence\":[";
        for (std::size_t j = 0; j < e->rule_sequence.size(); ++j) {
            if (j) rest += ',';
            json::append_quoted(rest, e->rule_sequence[j]);
        }
        rest += "],\"steps\":" + std::to_string(e->steps) + "}";
        TAVIX_TRY_VOID(out.write(rest));
    }
    // The leading bracket closes invariantEvidence, which was left open by the loop above.
    std::string middle = "],\"observationsCounts\":" + numbers(s.observations_counts);
    trace::append_trace_statistics_member(middle, s.trace_statistics, false);
    TAVIX_TRY_VOID(out.write(middle));
    TAVIX_TRY_VOID(simulator::write_families(out, s.families, false));
    TAVIX_TRY_VOID(simulator::write_rule_families(out, s.rule_families, false));
    TAVIX_TRY_VOID(out.write(",\"erroredSamples\":" + std::to_string(s.errored_samples)));
    TAVIX_TRY_VOID(simulator::write_guard_counts(out, s.guard_counts, false));
    // Closes the statistics object and then the answer itself.
    TAVIX_TRY_VOID(out.write("}}"));
    return text;
}

// The message passes through append_quoted, so quotes or line breaks in an error text cannot end
// the JSON string early.
std::string fatal_answer(const std::string& message) {
    std::string text = "{\"type\":\"fatal\",\"message\":";
    json::append_quoted(text, message);
    return text + "}";
}

// A returned value means failure and nullopt means success. A folder that already exists counts as
// success, because create_directories sets no error code for it.
std::optional<CommandError> create_folder(const fs::path& dir, std::string_view what) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) return std::nullopt;
    return CommandError::raise("failed to create the " + std::string(what) + " " + dir.string(),
                               {sys::error_text(ec.value())});
}

// Takes the request by value because parts of it are moved into the simulation config. A failed
// simulation is not a failed command: it produces the fatal event and returns success. Errors are
// returned only when a folder cannot be created, the statistics cannot be serialized or standard
// output cannot be written.
[[nodiscard]] CommandResult run(io::SmartSimulateInput input) {
    // The default is capped at 65535 before the cast, since a plain narrowing would wrap: 70000
    // would turn into 4464.
    const std::uint16_t workers = input.workers.value.value_or(static_cast<std::uint16_t>(
        std::min<std::size_t>(checker::max_workers(), std::numeric_limits<std::uint16_t>::max())));
    if (auto e = create_folder(input.report_dir, "report folder")) return std::unexpected(std::move(*e));

    std::optional<oracle::validate::TempDir> temp; // removed after the answer, also after a fatal one
    fs::path trace_dir;
    // Requested traces stay in the report folder under "traces". With n_traces at 0 the simulator
    // still gets a folder to write to, but a temporary one.
    if (input.n_traces > 0) {
        trace_dir = input.report_dir / "traces";
        if (auto e = create_folder(trace_dir, "trace folder")) return std::unexpected(std::move(*e));
    } else {
        auto made = oracle::validate::TempDir::create();
        if (!made)
            return std::unexpected(CommandError::raise("failed to create a temporary trace folder", {made.error()}));
        // The TempDir is moved into the outer optional so that the folder outlives this branch;
        // held by a local here, it would be gone before the simulation starts.
        temp.emplace(std::move(*made));
        trace_dir = temp->path();
    }

    // The rules are converted now because input.parsed is moved into the config below, and the
    // report needs them after the simulation.
    std::vector<oracle::report::TransitionRule> rules;
    rules.reserve(input.parsed.transition_rules.size());
    for (const io::TransitionRule& r : input.parsed.transition_rules)
        rules.push_back(oracle::report::from_spec_rule(r));

    simulator::SimulateConfig config;
    config.seed = input.seed;
    config.source = input.source;
    config.spec = std::move(input.parsed);
    config.trace_dir = trace_dir;
    // Copied, not moved, because the report builder reads input.observation_names again after the
    // simulation.
    config.observation_names = input.observation_names;
    config.soft_guard_force = std::move(input.soft_guard_force);
    config.metrics_interval = metrics_interval_of(input.metrics_interval_ms);
    config.max_samples = input.samples;
    config.max_steps = input.steps;
    config.n_traces = input.n_traces;
    config.workers = workers;
    config.skip_trace_files = false;
    config.mbt = input.mbt;
    config.record_actions = false;
    config.random_steps = input.random_steps;
    config.track_log = input.track_log;
    config.log_all_actions = input.log_all_actions;
    config.tolerate_errors = input.tolerate_errors;

    auto simulated = simulator::simulate(std::move(config));
    std::string answer;
    if (!simulated) {
        answer = fatal_answer(simulated.error().text());
    } else {
        // The report takes rule tracks in its own record type, so each rule family from the
        // statistics is copied over field by field.
        std::vector<oracle::report::RuleTrack> tracks;
        for (const simulator::RuleTrackCount& r : simulated->statistics.rule_families)
            tracks.push_back({r.sequence, r.sample_count, r.family, r.segments});
        // The answer is built before the report, so a serialization failure returns here without
        // having written report.json.
        auto text = done_answer(simulated->statistics);
        if (!text) return std::unexpected(CommandError::raise("failed to write the result", {text.error()}));
        answer = std::move(*text);
        const oracle::report::OracleReport report = oracle::report::build_simulation_report(
            simulated->best_traces, input.observation_names, simulated->statistics.families,
            std::move(simulated->action_logs), std::move(rules), std::move(tracks));
        // Written whole or not at all: a reader never meets half a report.
        if (auto w = oracle::report::write_report_file(report, input.report_dir); !w) {
            // The lock is held to the end of this block, so it covers the write below.
            auto lock = io::lock_stderr();
            // A failing stderr has nowhere left to report; the answer still goes out.
            (void)io::stderr_output().write("[run-smart] failed to write report.json: " + w.error() + "\n");
        }
    }
    // The answer goes out after the attempt to write the report, so whoever receives done can
    // already look for report.json. A report that could not be written shows up on standard error
    // only and does not change the answer.
    if (auto w = io::stdout_output().write(answer); !w)
        return std::unexpected(CommandError::raise("failed to write the result", {w.error()}));
    // Also reached after a fatal answer; the event itself carries that failure.
    return {};
}

} // namespace

// The request is read inside the callback too, so parsing it runs on the same large stack as the
// simulation. A request that cannot be read returns its error before any folder is created and
// without a JSON event.
CommandResult smart_simulate_from_stdin(const SmartSimulateTavixArgs&) {
    return on_large_stack([]() -> CommandResult {
        auto input = read_stdin_record<io::SmartSimulateInput>();
        if (!input) return std::unexpected(std::move(input).error());
        return run(std::move(*input));
    });
}

} // namespace tavix::engine::cli
