/*
 * Turns a map of logged runs into a map of outcomes. The calling thread first cuts over-long runs
 * and settles those with an unresolvable action; the rest become a work list that stays fixed
 * while workers claim its entries through an atomic counter. Workers append outcomes to a separate
 * list under a mutex, and the caller merges that list into the result after joining them. A worker
 * that cannot start, or a replay that throws, fails the whole call.
 */
#include "engine/oracle/replay/replay_all.hpp"

#include "common/thread/large_stack.hpp"
#include "common/thread/name.hpp"
#include "engine/checker/error.hpp"
#include "engine/oracle/diag/diag.hpp"
#include "engine/runtime/panic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace tavix::engine::oracle::replay {

namespace {
// Borrows from the caller's run map: the id pointer and the span stay valid because both exits
// after spawning join the workers first.
struct WorkItem {
    const store::RunId* id;
    std::span<const store::LoggedStep> steps;
    std::optional<std::size_t> truncated_from;
};
} // namespace

Result<OutcomeMap> replay_all_with_budgets(const ReplayRequest& request, const RunMap& runs,
                                           const std::unordered_set<store::RunId>& priority) {
    const std::set<std::string> known = spec_action_names(request.spec->table);
    OutcomeMap results;
    std::vector<WorkItem> work;
    for (const auto& [id, steps] : runs) {
        const std::size_t n = steps.size();
        const std::size_t m = std::min(n, kReplayPrefix);
        // A run of 1500 steps gets a prefix of 1000 and truncated_from 1500; a run of exactly 1000
        // leaves it empty.
        std::optional<std::size_t> truncated_from;
        if (n > kReplayPrefix) {
            diag::line(fmt::format("[oracle] \"{}\": logged {} step(s); replaying the first {} only — results describe "
                                   "that prefix\n",
                                   store::to_string(id), n, kReplayPrefix));
            truncated_from = n;
        }
        const std::span<const store::LoggedStep> prefix(steps.data(), m);
        // With an action-taken path the logged names are not checked here, and the run goes
        // straight to the work list.
        if (!request.action_taken_path) {
            bool refused = false;
            for (std::size_t i = 0; i < m && !refused; ++i) {
                auto candidates = candidates_for(*request.action_name_map, prefix[i].action);
                // One candidate known to the specification is enough. An empty candidate list
                // fails the test, so the run is refused at this step.
                const bool passes =
                    std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return known.contains(c); });
                if (passes) continue;
                diag::line(fmt::format("[oracle] \"{}\": logged action \"{}\" (step {}) maps to no MBT action; "
                                       "skipping replay\n",
                                       store::to_string(id), prefix[i].action, i));
                TraceOutcome outcome;
                outcome.truncated_from = truncated_from;
                outcome.failure = ActionUnresolved{prefix[i].action, std::move(candidates),
                                                   std::vector<std::string>(known.begin(), known.end()), i};
                results.insert_or_assign(id, std::move(outcome));
                refused = true;
            }
            if (refused) continue;
        }
        work.push_back(WorkItem{&id, prefix, truncated_from});
    }
    // Must precede the spawning, since workers claim by index. The partition is stable, so both
    // groups keep the id order of the map.
    if (!priority.empty())
        std::stable_partition(work.begin(), work.end(), [&](const WorkItem& w) { return priority.contains(*w.id); });

    // Three runs under a limit of 8 give 3 workers. An empty list still gives one, which claims
    // index 0, sees 0 >= 0 and returns.
    const std::size_t workers = std::max<std::size_t>(1, std::min(work.size(), checker::max_workers()));
    std::atomic<std::size_t> next{0};
    std::mutex results_mutex;
    std::vector<std::pair<store::RunId, TraceOutcome>> replayed;
    std::optional<std::string> broken; // the first replay that broke down, under results_mutex

    thread::ScopedThreads threads(kReplayStackBytes);
    for (std::size_t w = 0; w < workers; ++w) {
        auto spawned = threads.spawn([&, w] {
            thread::name_this_thread(fmt::format("oracle-replay-{}", w));
            for (;;) {
                // The increment hands an index to a single worker, so the fixed list needs no
                // lock.
                const std::size_t k = next.fetch_add(1);
                if (k >= work.size()) return;
                const WorkItem& item = work[k];
                const std::string label = store::to_string(*item.id);
                diag::line(fmt::format("[oracle] replaying \"{}\" ({} step(s))\n", label, item.steps.size()));
                try {
                    TraceOutcome outcome = replay_one_with_budgets(
                        *request.spec, label, item.steps, request.action_taken_path, *request.domains,
                        *request.action_name_map, request.budgets, request.eager, true);
                    // Set here because the replay is given only the prefix and cannot tell that
                    // the run was longer.
                    outcome.truncated_from = item.truncated_from;
                    std::lock_guard lock(results_mutex);
                    replayed.emplace_back(*item.id, std::move(outcome));
                } catch (const std::exception& e) {
                    // The evaluator gave up on this run (a malformed specification); the others go on.
                    std::lock_guard lock(results_mutex);
                    // The first text is kept and makes the call fail after the join, so outcomes
                    // of the runs that did finish are not returned.
                    if (!broken) broken = fmt::format("replay of \"{}\" failed: {}", label, e.what());
                }
            }
        });
        if (!spawned) {
            // Claims after this store get an index past the end. A replay already under way still
            // runs to its end before the join returns.
            next.store(work.size()); // the started workers stop at their next claim
            threads.join();
            return fail("spawn oracle replay worker: " + spawned.error());
        }
    }
    threads.join();
    if (broken) return fail(*broken);
    for (auto& [id, outcome] : replayed) results.insert_or_assign(std::move(id), std::move(outcome));
    return results;
}

} // namespace tavix::engine::oracle::replay
