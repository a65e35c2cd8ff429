/*
 * Runs the simulation, saves the traces it kept, and turns its counts into JSON. Control goes from
 * simulate to the worker pool, with a live reporter beside it when a metrics interval is set, and
 * only after a successful run to write_traces, which writes the trace files first and the index
 * last. An index entry carries the seed and the number of states of its chosen trace, the kind of
 * values replay takes to produce one trace again without the rest of the run. The write functions
 * at the end each emit one member of a result object that the caller opens and closes.
 */
#include "engine/simulator/parallel_simulation.hpp"

#include "common/atomic_file.hpp"
#include "common/json/json.hpp"
#include "engine/io/family_records.hpp"
#include "engine/ktf/document_writer.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tavix::engine::simulator {

namespace {

// Wraps a system message as a report error of kind Io, apart from the Serialization kind used when
// a text cannot be built or fully written.
checker::Error io_error(std::string detail) {
    return checker::Error(checker::ReportError{checker::ReportError::Kind::Io, std::move(detail)});
}

// An index past the end of the names still gets a label: with 5 names, index 7 becomes "track_7".
std::string display_name(const std::vector<std::string>& names, std::uint32_t index) {
    return index < names.size() ? names[index] : "track_" + std::to_string(index);
}

// JSON array in the family's own order, which is significant: {2, 0} gives "[2,0]", and an empty
// family gives "[]".
std::string numbers(const Family& family) {
    std::string out = "[";
    for (std::size_t i = 0; i < family.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(family[i]);
    }
    return out + "]";
}

// JSON array of strings, each quoted and escaped, so names may hold quotes or backslashes.
std::string strings(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        json::append_quoted(out, list[i]);
    }
    return out + "]";
}

// A file created or truncated whole; what a failed write leaves is the caller's to report.
[[nodiscard]] Outcome<void> write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(io_error(std::error_code(errno, std::generic_category()).message()));
    out << text;
    // The stream buffers, so a full disk may show only when the data is pushed out. Flushing
    // before the check catches that; the destructor would drop the error silently.
    out.flush();
    if (!out)
        return std::unexpected(checker::Error(checker::ReportError{checker::ReportError::Kind::Serialization,
                                                                   "failed to write " + path.filename().string()}));
    return {};
}

// Writes the kept traces of every family and one index entry per family that has any. The first
// failure ends it before the index is replaced, so a new index is never written after a trace file
// failed.
[[nodiscard]] Outcome<void> write_traces(const SimulateConfig& config,
                                         const std::map<Family, std::vector<BestTrace>>& kept) {
    std::error_code ec;
    std::filesystem::create_directories(config.trace_dir, ec);
    if (ec) return std::unexpected(io_error(ec.message()));
    std::string index = "{\"traces\":[";
    bool first_entry = true;
    for (const auto& [family, traces] : kept) {
        if (traces.empty()) continue;
        const std::string label = family_label(family);
        // Position of the family's shortest trace, the one its index entry describes. The
        // comparison is strict, so the earliest wins a tie: lengths 7, 4, 4 choose 1. It is worked
        // out even when trace files are skipped, because seed and steps come from it.
        std::size_t chosen = 0;
        for (std::size_t i = 0; i < traces.size(); ++i) {
            if (!config.skip_trace_files) {
                const std::string name = label + "__" + std::to_string(i) + ".ktf.json";
                auto text = ktf::trace_text(traces[i].trace);
                if (!text)
                    return std::unexpected(
                        checker::Error(checker::ReportError{checker::ReportError::Kind::Serialization, text.error()}));
                TAVIX_TRY_VOID(write_file(config.trace_dir / name, *text));
            }
            if (traces[i].trace.states.size() < traces[chosen].trace.states.size()) chosen = i;
        }
        std::vector<std::string> tracks;
        for (std::uint32_t o : family) tracks.push_back(display_name(config.observation_names, o));
        if (!first_entry) index += ',';
        first_entry = false;
        index += "{\"family\":" + numbers(family);
        // Without trace files the entry has no "file" member at all, so readers must treat it as
        // optional.
        if (!config.skip_trace_files) {
            index += ",\"file\":";
            json::append_quoted(index, label + "__" + std::to_string(chosen) + ".ktf.json");
        }
        index += ",\"maxSteps\":" + std::to_string(config.max_steps);
        index += config.random_steps ? ",\"randomSteps\":true" : ",\"randomSteps\":false";
        index += ",\"seed\":" + std::to_string(traces[chosen].seed);
        // "steps" is the number of states in the trace, the initial one included, and not the
        // number of transitions.
        index += ",\"steps\":" + std::to_string(traces[chosen].trace.states.size());
        index += ",\"tracks\":" + strings(tracks) + "}";
    }
    index += "]}";
    // Readers may hold the index of an earlier run open: it is replaced whole or not at all.
    if (auto w = write_file_atomic(config.trace_dir / "index.json", index); !w)
        return std::unexpected(io_error(w.error()));
    return {};
}

} // namespace

Outcome<SimulationOutcome> simulate(SimulateConfig config, ktf::Output* progress) {
    // The reporter lives only inside this lambda, so it is stopped and destroyed before any trace
    // is written. An interval of zero runs the workers without an aggregator or a reporter.
    Outcome<SimulationOutcome> outcome = [&] {
        if (config.metrics_interval.count() == 0) return simulate_workers(config, nullptr);
        auto aggregator = std::make_shared<LiveAggregator>();
        LiveReporterThread reporter(aggregator, config.metrics_interval, progress);
        auto out = simulate_workers(config, aggregator.get());
        reporter.stop();
        return out;
    }();
    if (!outcome) return outcome;
    // A failure to write the traces replaces the outcome: the caller gets the error and not the
    // counts.
    TAVIX_TRY_VOID(write_traces(config, outcome->best_traces));
    return outcome;
}

// Reruns one sample from `seed` and gives its first `length` states under `family`, or nothing
// when the rerun kept no trace. The caller's config is left untouched; a setting added to it that
// affects how a sample runs has to be copied here too, or the rerun may take another path.
Outcome<std::optional<ktf::trace::Trace>> replay(const SimulateConfig& config, std::uint64_t seed, std::size_t length,
                                                 const Family& family) {
    SimulateConfig copy;
    copy.source = config.source;
    copy.spec = config.spec.deep_copy();
    // Asked of the original spec, since the copy loses its action observations just below: a
    // sample that had them is still replayed with its actions recorded.
    copy.record_actions = config.record_actions || !config.spec.action_observations.empty();
    // With no observations left the sample can reach none, so its trace is kept under the empty
    // family, which is the key looked up after the run.
    copy.spec.observations.clear();
    copy.spec.action_observations.clear();
    copy.trace_dir = config.trace_dir;
    copy.soft_guard_force = config.soft_guard_force;
    copy.max_samples = config.max_samples;
    copy.max_steps = config.max_steps;
    copy.n_traces = config.n_traces;
    copy.workers = config.workers;
    copy.skip_trace_files = config.skip_trace_files;
    copy.mbt = config.mbt;
    copy.random_steps = config.random_steps;
    copy.tolerate_errors = config.tolerate_errors;
    TrackedRun run = TAVIX_TRY(run_tracked(copy, 1, 1, seed, 0, nullptr));
    auto kept = std::move(run.tracker).into_best_traces();
    auto it = kept.find(Family{});
    if (it == kept.end() || it->second.empty()) return std::optional<ktf::trace::Trace>();
    RetainedTrace t = std::move(it->second.front());
    // Shortens and never pads: with length 4, a list of 9 keeps its first 4 entries and a list of
    // 3 stays as it is. The four lists are cut alike so that none runs on past the kept states. It
    // is generic because their element types differ.
    auto cut = [length](auto& list) {
        if (list.size() > length) list.resize(length);
    };
    cut(t.trace.states);
    cut(t.actions);
    cut(t.transition_rules);
    cut(t.guard_false);
    // The rerun knows only the empty family, so the one asked for is put back before conversion.
    t.family = family;
    return std::optional<ktf::trace::Trace>(std::move(t).into_ktf(config.source));
}

// Written piece by piece, so a failed write can leave the array unfinished in the output. An empty
// list still gives the member, as "families":[].
Status write_families(ktf::Output& out, const std::vector<TrackCount>& families, bool first) {
    TAVIX_TRY_VOID(out.write(first ? "\"families\":[" : ",\"families\":["));
    for (std::size_t i = 0; i < families.size(); ++i) {
        TAVIX_TRY_VOID(out.write(i ? ",{" : "{"));
        TAVIX_TRY_VOID(io::write_family_member(out, families[i].family, true));
        TAVIX_TRY_VOID(out.write(",\"count\":" + std::to_string(families[i].count) + "}"));
    }
    return out.write("]");
}

// Builds the whole member before a single write. An entry looks like
// {"sequence":["a","b"],"family":[2,0],"segments":[["x"],[]],"sampleCount":3}; an empty segment
// stays in place as [], so positions are kept.
Status write_rule_families(ktf::Output& out, const std::vector<RuleTrackCount>& families, bool first) {
    std::string text = first ? "\"ruleFamilies\":[" : ",\"ruleFamilies\":[";
    for (std::size_t i = 0; i < families.size(); ++i) {
        const RuleTrackCount& r = families[i];
        if (i) text += ',';
        text += "{\"sequence\":" + strings(r.sequence) + ",\"family\":" + numbers(r.family) + ",\"segments\":[";
        for (std::size_t j = 0; j < r.segments.size(); ++j) {
            if (j) text += ',';
            text += strings(r.segments[j]);
        }
        text += "],\"sampleCount\":" + std::to_string(r.sample_count) + "}";
    }
    return out.write(text + "]");
}

// Only the rule id needs escaping; the guard id and both counters are written as plain numbers.
Status write_guard_counts(ktf::Output& out, const std::vector<GuardValuationCount>& counts, bool first) {
    std::string text = first ? "\"guardCounts\":[" : ",\"guardCounts\":[";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const GuardValuationCount& g = counts[i];
        if (i) text += ',';
        text += "{\"ruleId\":";
        json::append_quoted(text, g.rule_id);
        text += ",\"guardId\":" + std::to_string(g.guard_id) + ",\"firedTrue\":" + std::to_string(g.fired_true) +
                ",\"firedFalse\":" + std::to_string(g.fired_false) + "}";
    }
    return out.write(text + "]");
}

} // namespace tavix::engine::simulator
