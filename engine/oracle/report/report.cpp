/*
 * Gives the report's enums their fixed words by using the enumerator's position as an index into a
 * table. A table must therefore list its words in the order of its enum; AssertionMismatch, for
 * example, is at index 9 and yields "assertion-mismatch".
 */
#include "engine/oracle/report/report.hpp"

#include <array>

namespace tavix::engine::oracle::report {

namespace {

template <typename E, std::size_t N> std::string_view pick(const std::array<std::string_view, N>& words, E e) {
    // The bounds-checked access throws for a value outside the table instead of reading past it.
    return words.at(static_cast<std::size_t>(e));
}

constexpr std::array<std::string_view, 6> kKinds = {
    "no-logs", "spec-gap", "assertion", "instrumentation-mismatch", "replay-budget", "contract-violation"};
constexpr std::array<std::string_view, 12> kCodes = {"trace-empty",
                                                     "event-unscoped",
                                                     "action-unresolved",
                                                     "action-not-replayable",
                                                     "argument-not-pinned",
                                                     "argument-value-rejected",
                                                     "argument-value-unsupported",
                                                     "missing-pick-budget-exceeded",
                                                     "step-replay-budget-exceeded",
                                                     "assertion-mismatch",
                                                     "exploration-budget-exceeded",
                                                     "guard-contract-violation"};
constexpr std::array<std::string_view, 4> kWarnings = {"missing-replay-pick", "foreign-action-excluded",
                                                       "expensive-replay", "model-allows-rejected-input"};

// A diagnostics alternative's index doubles as its code, so each variant needs as many
// alternatives as there are words. Only the counts are compared here; the order has to be kept by
// hand.
static_assert(std::variant_size_v<FailureDiagnostics> == kCodes.size());
static_assert(std::variant_size_v<ReplayWarningDiagnostics> == kWarnings.size());

} // namespace

std::string_view word(FailureKind kind) {
    return pick(kKinds, kind);
}
std::string_view word(FailureCode code) {
    return pick(kCodes, code);
}
std::string_view word(ReplayWarningCode code) {
    return pick(kWarnings, code);
}

TransitionRule from_spec_rule(io::TransitionRule rule) {
    // The flag starts as true and stays so when a report is assembled without rule tracks.
    return TransitionRule{std::move(rule), true};
}

} // namespace tavix::engine::oracle::report
