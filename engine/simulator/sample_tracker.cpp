/*
 * Turns each finished sample into counters and short lists of kept traces, keyed by the
 * observations that held and their order. record_sample empties the environment's buffers, splits
 * the rule ids into segments between observations, then updates the tracker. A sample with
 * observations is stored as one prefix per observation, shortest first; one without is stored
 * whole and ranked by quality. RetainedTrace::into_ktf later turns a kept entry into a document.
 */
#include "engine/simulator/sample_tracker.hpp"

#include "common/json/json.hpp"

#include <algorithm>
#include <map>

namespace tavix::engine::simulator {

namespace {

std::string json_strings(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        json::append_quoted(out, list[i]);
    }
    return out + "]";
}

template <typename N> std::string json_numbers(const std::vector<N>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(list[i]);
    }
    return out + "]";
}

// Where a prefix trace of `cut` states goes: after every kept trace no longer than it.
void insert_by_length(std::vector<RetainedTrace>& list, RetainedTrace t, std::size_t bound) {
    // One insertion adds one entry, so a single pop restores the bound. With bound 2 and kept
    // lengths 3 and 5, a new 4 pushes out the 5, while a new 5 lands behind the old one and is
    // dropped itself.
    const std::size_t before = list.size();
    auto at = std::upper_bound(list.begin(), list.end(), t.trace.states.size(),
                               [](std::size_t n, const RetainedTrace& k) { return n < k.trace.states.size(); });
    list.insert(at, std::move(t));
    if (before >= bound) list.pop_back();
}

} // namespace

// An empty id does not break a run: "a", "", "a", "b" gives "a", "b".
std::vector<std::string> rle_collapse_slice(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        if (id.empty() || (!out.empty() && out.back() == id)) continue;
        out.push_back(id);
    }
    return out;
}

// Repeats are also dropped across a segment border: {a, b}, {b, c} gives a, b, c.
std::vector<std::string> flatten_segments(const RuleSegments& segments) {
    std::vector<std::string> out;
    for (const auto& segment : segments)
        for (const std::string& id : segment) {
            if (id.empty() || (!out.empty() && out.back() == id)) continue;
            out.push_back(id);
        }
    return out;
}

// For example, (7, true), (3, false), (7, false) gives (3, false), (7, false).
std::vector<std::pair<std::uint64_t, bool>>
dedupe_guard_valuations(const std::vector<std::pair<std::uint64_t, bool>>& v) {
    std::map<std::uint64_t, bool> last;
    for (const auto& [id, value] : v) last.insert_or_assign(id, value);
    return {last.begin(), last.end()};
}

std::string family_label(const Family& family) {
    if (family.empty()) return "nothing";
    std::string out;
    for (std::size_t i = 0; i < family.size(); ++i) {
        if (i) out += '_';
        out += std::to_string(family[i]);
    }
    return out;
}

// Consumes the trace, so call it once per entry. Metadata values are JSON text, and "guardFalse"
// keeps an empty inner array for a record without false guards, so positions still match the
// states.
ktf::trace::Trace RetainedTrace::into_ktf(std::string source) && {
    ktf::trace::Trace doc = std::move(trace).to_ktf_with_pending_diagnostics(std::move(source), {});
    doc.meta.extra.insert_or_assign("tracks", json_numbers(family));
    if (!actions.empty()) doc.meta.extra.insert_or_assign("actions", json_strings(actions));
    if (!transition_rules.empty()) doc.meta.extra.insert_or_assign("transitionRules", json_strings(transition_rules));
    if (!guard_false.empty()) {
        std::string out = "[";
        for (std::size_t i = 0; i < guard_false.size(); ++i) {
            if (i) out += ',';
            out += json_numbers(guard_false[i]);
        }
        doc.meta.extra.insert_or_assign("guardFalse", out + "]");
    }
    return doc;
}

SampleTracker::SampleTracker(std::uint64_t traces_per_family, trace::Verbosity verbosity, std::size_t observations)
    : observation_counts(observations, 0), traces_per_family(traces_per_family), verbosity(verbosity) {}

void SampleTracker::record_sample(evaluator::Env& env, std::uint64_t seed, bool violated, Family family,
                                  std::vector<std::size_t> steps, std::vector<evaluator::ActionRecord> log) {
    std::vector<runtime::State> states = std::exchange(env.trace, {});
    std::vector<evaluator::ActionRecord> records = std::exchange(env.action_records, {});
    const std::size_t s = states.size();
    const std::size_t n = records.size();
    samples += 1;

    std::vector<std::string> actions, rules;
    std::vector<std::vector<std::uint64_t>> guard_false;
    actions.reserve(n);
    rules.reserve(n);
    for (const auto& r : records) {
        actions.push_back(r.action);
        rules.push_back(r.transition_rule_id);
    }
    const bool any_valuations =
        std::any_of(records.begin(), records.end(), [](const auto& r) { return !r.soft_guard_outcomes.empty(); });
    // Without any valuation the list stays empty; otherwise it gets one row per record, even an
    // empty one.
    if (any_valuations) {
        for (const auto& r : records) {
            std::vector<std::uint64_t> f;
            for (const auto& [id, value] : dedupe_guard_valuations(r.soft_guard_outcomes))
                if (!value) f.push_back(id);
            guard_false.push_back(std::move(f));
        }
    }

    RuleSegments segments;
    std::vector<std::string> sequence;
    if (n > 0) {
        // Record 0 belongs to no segment. With n = 6 and steps {2, 4} the segments cover records
        // 1, 2-3 and 4-5, one more segment than the family has entries. The clamp keeps a range
        // from running backwards, so two observations first held at the same state give an empty
        // second segment.
        std::size_t start = 1;
        for (std::size_t i = 0; i < family.size(); ++i) {
            const std::size_t pos = i < steps.size() ? steps[i] : n;
            const std::size_t end = std::clamp(pos, std::min(start, n), n);
            segments.push_back(rle_collapse_slice(
                std::vector<std::string>(rules.begin() + static_cast<std::ptrdiff_t>(std::min(start, n)),
                                         rules.begin() + static_cast<std::ptrdiff_t>(end))));
            start = end;
        }
        segments.push_back(rle_collapse_slice(
            std::vector<std::string>(rules.begin() + static_cast<std::ptrdiff_t>(std::min(start, n)), rules.end())));
        sequence = flatten_segments(segments);
    }
    // These lists are read by state position, so they are dropped when records and states do not
    // pair up. The segments above are already built from the rules by then.
    if (n != s) {
        actions.clear();
        rules.clear();
        guard_false.clear();
    }

    // The first evidence for an invariant stays. This runs before the return below, so a sample
    // without recorded states can still supply it.
    const auto& flags = *violation_flags;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] && i < invariant_evidence.size() && !invariant_evidence[i])
            invariant_evidence[i] = InvariantEvidence{family, sequence, seed, s};

    if (s == 0) return;
    if (!log.empty()) action_logs.push_back(std::move(log));
    // An index beyond the observation count given to the constructor throws here.
    for (std::uint32_t o : family) observation_counts.at(o) += 1;
    trace_lengths.push_back(s);
    if (n > 0) rule_track_counts[{family, segments}] += 1;
    // Within one record a guard counts once, by its last value: first tallies true, second false.
    for (const auto& r : records) {
        if (r.transition_rule_id.empty() || r.soft_guard_outcomes.empty()) continue;
        for (const auto& [id, value] : dedupe_guard_valuations(r.soft_guard_outcomes)) {
            auto& counts = guard_counts[{r.transition_rule_id, id}];
            (value ? counts.first : counts.second) += 1;
        }
    }

    // At least one trace is kept per key, even when traces_per_family is zero.
    const std::size_t bound = std::max<std::uint64_t>(1, traces_per_family);
    if (!family.empty()) {
        const std::size_t k_max = std::min(family.size(), steps.size());
        // Family {2, 0} with steps {3, 7} stores the first 3 states under {2} and the first 7
        // under {2, 0}. Both keys are counted, so a prefix's count includes the longer families
        // that begin with it.
        for (std::size_t k = 1; k <= k_max; ++k) {
            const std::size_t cut = std::min(steps[k - 1], s);
            RetainedTrace t;
            t.trace.states.assign(states.begin(), states.begin() + static_cast<std::ptrdiff_t>(cut));
            t.trace.seed = seed;
            t.family.assign(family.begin(), family.begin() + static_cast<std::ptrdiff_t>(k));
            // A non-empty list has exactly s entries after the check above, and cut is at most s,
            // so the range stays inside it.
            auto head = [cut](const auto& list) {
                using L = std::decay_t<decltype(list)>;
                return list.empty() ? L{} : L(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
            };
            t.actions = head(actions);
            t.transition_rules = head(rules);
            t.guard_false = head(guard_false);
            track_counts[t.family] += 1;
            // Copied beforehand because the call below moves t into a by-value parameter, possibly
            // before the map is indexed.
            Family key = t.family;
            insert_by_length(best_traces[key], std::move(t), bound);
        }
        return;
    }
    track_counts[Family{}] += 1;
    RetainedTrace t;
    t.trace = runtime::Trace{std::move(states), seed, violated};
    t.actions = std::move(actions);
    t.transition_rules = std::move(rules);
    t.guard_false = std::move(guard_false);
    // No observation held, so there is no prefix to cut and the whole run competes, carrying its
    // violation flag.
    trace::insert_sorted_by_quality(best_traces[Family{}], std::move(t), bound, verbosity);
}

} // namespace tavix::engine::simulator
