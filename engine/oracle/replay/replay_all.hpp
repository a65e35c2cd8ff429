#pragma once
// Replay of a set of logged runs: over-long runs are cut to their first `kReplayPrefix`
// steps, a run whose logged actions name no action of the specification is refused without a
// replay, and the rest are spread over named worker threads ("oracle-replay-N"), each
// replaying one run at a time; runs of the priority set start first.
#include "common/expected.hpp"
#include "engine/io/parsed_tavix.hpp"
#include "engine/oracle/replay/outcome.hpp"
#include "engine/oracle/replay/replay_one.hpp"
#include "engine/oracle/store/logged_step.hpp"
#include "engine/oracle/store/run_id.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavix::engine::oracle::replay {

// At most this many logged steps of a run are replayed (the replay recurses once per step).
inline constexpr std::size_t kReplayPrefix = 1000;
// The stack of a replay worker: room for a thousand nested step levels of the evaluator.
// Sanitizer frames are several times larger, so those builds reserve more (address space
// only until touched).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kReplayStackBytes = std::size_t{256} << 20;
#else
inline constexpr std::size_t kReplayStackBytes = std::size_t{32} << 20;
#endif

using RunMap = std::map<store::RunId, std::vector<store::LoggedStep>>;
using OutcomeMap = std::unordered_map<store::RunId, TraceOutcome>;

struct ReplayRequest {
    const io::ParsedTavix* spec = nullptr;
    std::optional<std::vector<std::string>> action_taken_path;
    const DomainTable* domains = nullptr;
    const ActionNameMap* action_name_map = nullptr;
    ReplayBudgets budgets;
    bool eager = false;
};

// One outcome per run of `runs`. Fails only when a worker cannot start ("spawn oracle replay
// worker: ...") or a replay broke down inside the evaluator (the text names the run).
[[nodiscard]] Result<OutcomeMap> replay_all_with_budgets(const ReplayRequest& request, const RunMap& runs,
                                                         const std::unordered_set<store::RunId>& priority);

} // namespace tavix::engine::oracle::replay
