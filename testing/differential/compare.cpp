/*
 * Compares two check results and writes a line of text for each disagreement. A differing failure
 * text ends the comparison at once; otherwise the statistics come first, then the trace files
 * matched by name. The files are walked from the reference's side for missing or changed ones,
 * then from the other side for extra ones.
 */
#include "testing/differential/compare.hpp"

#include <cstdint>
#include <utility>

namespace tavix::testing::differential {

namespace {

// Gives "[3,0,7]" for three counts and "[]" for none.
std::string counts(const std::vector<std::uint64_t>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(v[i]);
    }
    return out + "]";
}

// The first place where two texts part, with a little of each around it.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // Parting at byte 100 starts both excerpts at byte 40, so 60 bytes of common text lead in. The
    // start never passes the end of the shorter text, which substr would reject by throwing.
    const std::size_t from = at > 60 ? at - 60 : 0;
    return "at byte " + std::to_string(at) + ": ..." + a.substr(from, 160) + " | ..." + b.substr(from, 160);
}

} // namespace

std::vector<std::string> differences(const Checked& reference, const Checked& got, bool same_traces) {
    std::vector<std::string> out;
    // Statistics and traces are not compared after this, since a failed check leaves them at their
    // defaults and would only add noise. Two checks that failed alike go on and agree on those
    // defaults.
    if (reference.failure != got.failure) {
        out.push_back("check failed: \"" + reference.failure + "\" against \"" + got.failure + "\"");
        return out;
    }
    const auto& r = reference.stats;
    const auto& g = got.stats;
    auto number = [&](const char* what, std::uint64_t a, std::uint64_t b) {
        if (a != b) out.push_back(std::string(what) + " " + std::to_string(a) + " against " + std::to_string(b));
    };
    number("statesSeen", r.states_seen, g.states_seen);
    number("statesVisited", r.states_visited, g.states_visited);
    number("errorsFound", r.errors_found, g.errors_found);
    if (r.invariants_counts != g.invariants_counts)
        out.push_back("invariants " + counts(r.invariants_counts) + " against " + counts(g.invariants_counts));
    if (r.observations_counts != g.observations_counts)
        out.push_back("observations " + counts(r.observations_counts) + " against " + counts(g.observations_counts));
    // The branches run from coarse to fine and a file gets at most one line: a changed finding
    // hides the error and trace differences that would follow from it.
    for (const auto& [file, finding] : reference.findings) {
        const auto it = got.findings.find(file);
        if (it == got.findings.end()) {
            out.push_back(file + " missing: " + finding);
        } else if (it->second != finding) {
            out.push_back(file + " finding \"" + finding + "\" against \"" + it->second + "\"");
        } else if (same_traces && reference.errors.contains(file) && got.errors.contains(file) &&
                   reference.errors.at(file) != got.errors.at(file)) {
            // Tested ahead of the whole trace, which contains the error too, so that the line
            // shows the error itself and not an excerpt around some byte.
            out.push_back(file + " error " + reference.errors.at(file) + " against " + got.errors.at(file));
        } else if (same_traces && reference.traces.at(file) != got.traces.at(file)) {
            // `at` finds its entry because check stores a trace text for each file it stores a
            // finding for, unreadable ones included.
            out.push_back(file + " trace differs " + first_difference(reference.traces.at(file), got.traces.at(file)));
        }
    }
    for (const auto& [file, finding] : got.findings)
        if (!reference.findings.contains(file)) out.push_back(file + " extra: " + finding);
    return out;
}

} // namespace tavix::testing::differential
