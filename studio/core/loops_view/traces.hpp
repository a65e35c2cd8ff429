#pragma once
// The bundles handed to the review of unexpected findings, and the recorded trace of a
// violated invariant or of an observation, read from a private copy of the loops view.
#include "common/json/json.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops_view/page_records.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavix::studio::loops_view {

// The ids of a component's active fixes that its code already holds (none when not asked).
using HeldFixes = std::function<std::set<std::string>(std::string_view key)>;

// Every component with a spec row (only the one named, when a key is given), its cards not
// yet decided, its fixes marked applied as `held` tells: the same fixed findings as the page of
// each component counts.
UnexpectedFindings unexpected_findings(const loop_runner::LoopsView& view, const std::optional<std::string>& key,
                                       const HeldFixes& held = {});

// The trace of the violation of `invariant` found with `seed`. Of several such violations
// with a trace the last one answers: the same trace the bundle's "invariantTraces" shows.
std::optional<json::Json> invariant_trace(const loop_runner::LoopsView& view, std::string_view key,
                                          std::string_view invariant, std::string_view seed);

// The observation's trace in the component's checked spec; none while the spec is unchecked.
std::optional<json::Json> observation_trace(const loop_runner::LoopsView& view, std::string_view key,
                                            std::string_view observation);

} // namespace tavix::studio::loops_view
