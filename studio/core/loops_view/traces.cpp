/*
 * Answers lookups on a loops view that it only reads. One function builds a bundle for each
 * matching component; the other two return a copy of a recorded trace, or nothing as soon as one
 * step of the lookup finds no entry.
 */
#include "studio/core/loops_view/traces.hpp"

#include "studio/core/loops_view/bundle.hpp"

#include <set>

namespace tavix::studio::loops_view {

using json::Json;

UnexpectedFindings unexpected_findings(const loop_runner::LoopsView& view, const std::optional<std::string>& key,
                                       const HeldFixes& held) {
    UnexpectedFindings out;
    for (const auto& row : view.components) {
        if (key && row.key != *key) continue;
        if (!view.specs.contains(row.key)) continue;
        // An empty std::function would throw when called, so it is tested first and stands for no
        // applied fixes.
        const std::set<std::string> applied = held ? held(row.key) : std::set<std::string>{};
        out.components.push_back(
            UnexpectedComponent{bundle_record(view, row.key, std::nullopt, std::nullopt, applied), row.key, row.name});
    }
    return out;
}

std::optional<Json> invariant_trace(const loop_runner::LoopsView& view, std::string_view key,
                                    std::string_view invariant, std::string_view seed) {
    auto issues = view.issues.find(std::string(key));
    if (issues == view.issues.end()) return std::nullopt;
    const Json* found = nullptr;
    for (const auto& issue : issues->second) {
        // All three optionals are dereferenced below, so this check must come first.
        if (issue.kind != "invariant-violated" || !issue.subject || !issue.basis || !issue.trace) continue;
        const auto* named = std::get_if<records::issue_subject::Invariant>(&*issue.subject);
        const auto* traced = std::get_if<records::issue_basis::ModelTrace>(&*issue.basis);
        // There is no break, so a later match replaces an earlier one: with matches at 0 and 2,
        // the trace at 2 is returned.
        if (named && traced && named->name == invariant && traced->seed == seed) found = &*issue.trace;
    }
    if (!found) return std::nullopt;
    return *found;
}

std::optional<Json> observation_trace(const loop_runner::LoopsView& view, std::string_view key,
                                      std::string_view observation) {
    const auto* spec = checked_spec(view, key);
    if (!spec) return std::nullopt;
    auto it = spec->observation_traces.find(std::string(observation));
    if (it == spec->observation_traces.end()) return std::nullopt;
    return it->second;
}

} // namespace tavix::studio::loops_view
