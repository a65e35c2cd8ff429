#pragma once
// One verdict per logged run: whether the run matched the specification and, if not, why, in
// words meant for the person or agent who wrote the test, with a failure class and code,
// structured diagnostics, agent warnings and a copy of the logged trace.
#include "engine/io/parsed_tavix.hpp"
#include "engine/oracle/replay/outcome.hpp"
#include "engine/oracle/report/report.hpp"
#include "engine/oracle/store/run_id.hpp"
#include "engine/oracle/store/test_trace_store.hpp"
#include "engine/oracle/validate/event_scope.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavix::engine::oracle::validate {

// A failed run's "loggedTrace" keeps at most this many of its filtered steps, so one runaway
// test cannot swell the report.
inline constexpr std::size_t kLoggedTraceCap = 1000;

using Outcomes = std::unordered_map<store::RunId, replay::TraceOutcome>;
using FilteredTraces = std::map<store::RunId, std::vector<store::LoggedStep>>; // the replay's run map
using Exclusions = std::unordered_map<store::RunId, ScopeExclusions>;

struct VerdictContext {
    Outcomes& outcomes; // the run's entry is taken out
    const Exclusions& exclusions;
    const FilteredTraces& filtered;
    const io::ParsedTavix& spec;
    const std::optional<std::vector<std::string>>& action_taken_path;
    const std::optional<std::string>& event_scope;
};

// The run's verdict. A run the replay gave no outcome is judged as one that matched nothing
// and named no cause ("action-not-replayable"); a run without a filtered trace as one whose
// trace is empty.
report::TestReport report_for_run(VerdictContext& ctx, const store::TestRunSnapshot& run);

// The compact JSON text of a value, and the placeholder of an assertion without an actual value.
std::string render_json(const json::Json& value);
inline constexpr std::string_view kUnresolved = "<unresolved>";

} // namespace tavix::engine::oracle::validate
