/*
 * Turns the simulator's retained sample traces and track counts into the per-family sections of
 * the report. For each family, paths_of compares neighbouring states to find the paths each step
 * wrote, and step_meta reads the step labels from the first trace's metadata. build_tracks joins
 * these results to the track counts, which decide the sections and their order.
 * build_simulation_report adds the event log and the rules around them.
 */
#include "engine/oracle/report/tracks.hpp"

#include "common/json/json.hpp"
#include "engine/oracle/replay/state_diff.hpp"
#include "engine/oracle/report/assembly.hpp"

#include <set>
#include <unordered_set>
#include <utility>

namespace tavix::engine::oracle::report {

namespace {

// What a family's traces contribute to its section. A default one stands for a family without
// samples: empty lists and no step labels.
struct TrackPaths {
    std::set<std::string> written;
    std::vector<std::vector<std::string>> step_diffs;
    std::optional<std::vector<std::string>> step_actions;
    std::optional<std::vector<std::string>> step_transition_rules;
};

TrackPaths paths_of(const std::vector<simulator::BestTrace>& traces) {
    TrackPaths p;
    // front() below needs at least one trace.
    if (traces.empty()) return p;
    p.step_actions = step_meta(traces.front().trace, "actions");
    p.step_transition_rules = step_meta(traces.front().trace, "transitionRules");
    for (const simulator::BestTrace& t : traces) {
        const auto& states = t.trace.states;
        // Written as i + 1 < size() because size() - 1 would wrap around for a trace without
        // states. Three states give the pairs 0-1 and 1-2.
        for (std::size_t i = 0; i + 1 < states.size(); ++i) {
            std::set<std::string> diff; // ordered: the entry comes out sorted by bytes
            replay::collect_diff_paths("", states[i].value, states[i + 1].value, diff);
            p.written.insert(diff.begin(), diff.end());
            // Added even when the diff is empty, so that the list has one entry per step.
            p.step_diffs.emplace_back(diff.begin(), diff.end());
        }
    }
    return p;
}

} // namespace

std::optional<std::vector<std::string>> step_meta(const ktf::trace::Trace& trace, std::string_view key) {
    auto it = trace.meta.extra.find(std::string(key));
    if (it == trace.meta.extra.end()) return std::nullopt;
    // json::parse accepts white space after the value and nothing else.
    auto doc = json::parse(it->second);
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<std::string> entries;
    entries.reserve(doc->size());
    for (const json::Json& e : *doc) {
        // One entry of another type discards the whole list, since leaving it out would shift the
        // labels after it to the wrong steps.
        if (!e.is_string()) return std::nullopt;
        entries.push_back(e.get<std::string>());
    }
    // Counted before the initial entry goes: three states need three entries and give two steps.
    // This check also makes sure there is a first entry to erase.
    if (entries.size() != trace.states.size() || entries.size() < 2) return std::nullopt;
    entries.erase(entries.begin());
    return entries;
}

std::vector<TrackReport> build_tracks(const SampleMap& samples, const std::vector<std::string>& track_names,
                                      const std::vector<simulator::TrackCount>& track_counts) {
    std::map<simulator::Family, TrackPaths> paths;
    for (const auto& [family, traces] : samples) paths.emplace(family, paths_of(traces));

    std::vector<TrackReport> sections;
    sections.reserve(track_counts.size());
    for (const simulator::TrackCount& count : track_counts) {
        TrackReport s;
        s.family = count.family;
        // Indexes without a name are skipped, so track_names can be shorter than the family and
        // need not line up with it.
        for (std::uint32_t i : count.family)
            if (i < track_names.size()) s.track_names.push_back(track_names[i]);
        s.sample_count = count.count;
        TrackPaths p;
        // Taken out: a family listed twice gets its paths only the first time.
        if (auto node = paths.extract(count.family)) p = std::move(node.mapped());
        s.state_paths_written.assign(p.written.begin(), p.written.end());
        s.step_diffs = std::move(p.step_diffs);
        s.step_actions = std::move(p.step_actions);
        s.step_transition_rules = std::move(p.step_transition_rules);
        sections.push_back(std::move(s));
    }
    return sections;
}

OracleReport build_simulation_report(const SampleMap& samples, const std::vector<std::string>& observation_names,
                                     const std::vector<simulator::TrackCount>& track_counts,
                                     std::vector<std::vector<evaluator::ActionRecord>> action_log,
                                     std::vector<TransitionRule> transition_rules, std::vector<RuleTrack> rule_tracks) {
    std::vector<std::vector<EventRecord>> event_log;
    event_log.reserve(action_log.size());
    for (auto& sample : action_log) {
        std::vector<EventRecord> events;
        events.reserve(sample.size());
        for (evaluator::ActionRecord& record : sample)
            events.push_back({std::move(record.action), std::move(record.nondet_picks)});
        sample.clear();
        // clear() alone would keep the vector's storage until the whole log is done.
        sample.shrink_to_fit(); // the records' other members are released as the log is turned
        event_log.push_back(std::move(events));
    }
    OracleReport r = new_report(build_tracks(samples, observation_names, track_counts), {}, {}, std::move(event_log),
                                std::move(transition_rules), std::move(rule_tracks), {}, std::nullopt);
    // Every observation name, whether or not a family uses it; the sections hold just the names of
    // their own tracks.
    r.track_names = observation_names;
    return r;
}

} // namespace tavix::engine::oracle::report
