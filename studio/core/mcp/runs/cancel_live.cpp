// Pausing the live agent runs of a project that leaves the workspace.
#include "common/log.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/rt/rt.hpp"

#include <boost/asio/post.hpp>

namespace tavix::studio::mcp::runs {

namespace {

// A failed cancel is logged and still signals the wait, so the waiter counts cancels that were
// tried, not only those that got through.
rt::Task<void> cancel_task(RunControl control, CancelledBy by, CancelWait wait) {
    auto sent = co_await control.client->cancel(control.request_id, cancel_reason_of(by));
    if (!sent) log_plain("[mcp] could not cancel an agent's run: {}", sent.error());
    wait.signal();
}

void await_acks(const std::shared_ptr<AckState>& acks, std::size_t expected,
                std::chrono::steady_clock::time_point deadline) {
    std::unique_lock hold(acks->mutex);
    // The predicate is checked before sleeping, so signals that came before this call still count.
    // Running out of time only logs; nothing is undone.
    if (!acks->arrived.wait_until(hold, deadline, [&] { return acks->acks >= expected; }))
        log_plain("[mcp] a cancel of an agent's run had not reached Loops in time");
}

} // namespace

// Covers the runs of one project, or of every project when none is given. A scope with a control
// is only collected here and its record stays as it is; a queued scope is halted on the spot. With
// 2 live scopes, 1 queued scope whose task is pending and 3 other queued ones, it waits for 3
// signals and returns 6.
std::size_t RunStore::cancel_live(const std::optional<std::filesystem::path>& project, CancelledBy by,
                                  std::chrono::milliseconds wait) {
    auto acks = std::make_shared<AckState>();
    std::vector<RunControl> live_runs;
    std::size_t awaited = 0;
    std::size_t halted = 0;
    {
        auto held = lock();
        for (auto& [id, record] : *held) {
            if (project && !paths::same_path(record.project, *project)) continue;
            auto act = [&](ScopeRecord& s) {
                if (s.control) {
                    live_runs.push_back(*s.control);
                    return;
                }
                if (s.status != ScopeStatus::Queued) return;
                s.halt(by);
                s.cancelled_by = by;
                if (s.task_pending) {
                    // The starting driver lets go of the scope by signalling this.
                    s.cancel_wait.reset();
                    s.cancel_wait.emplace(acks);
                    ++awaited;
                } else {
                    ++halted;
                }
            };
            if (record.project_scope) act(*record.project_scope);
            for (auto& [key, scope] : record.components) act(scope);
        }
    }
    // The cancels start from copied controls after the store's lock is released, so no cancel is
    // sent while the records are locked.
    for (auto& control : live_runs) (void)rt::spawn(cancel_task(control, by, CancelWait(acks)));
    const std::size_t expected = live_runs.size() + awaited;
    if (expected > 0) {
        // Fixed before the wait is posted, so time spent queued on the blocking pool counts
        // against it.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        if (rt::on_runtime_thread()) {
            // Waiting here could hold the very thread the cancels need to be written.
            boost::asio::post(rt::blocking_io(), [acks, expected, deadline] { await_acks(acks, expected, deadline); });
        } else {
            await_acks(acks, expected, deadline);
        }
    }
    return live_runs.size() + awaited + halted;
}

} // namespace tavix::studio::mcp::runs
