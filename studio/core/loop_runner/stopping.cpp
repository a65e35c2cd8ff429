// Stopping a live run (its reason, its setup record, a cancel sent from a task of its own),
// pausing the setups of the runs left at quit, and the removal marks of components.
#include "common/log.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/setup_record.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using store::setup_record::Unfinished;

namespace {

// The longest a cancel task waits for the client's cancel call before its timer wins.
inline constexpr auto kCancelWithin = std::chrono::seconds(5);

// A person's stop is recorded as stopped; the other listed reasons become a pause that names its
// cause. The pause for quitting is not chosen here but in quit().
Unfinished stopped_state(CancelReason reason) {
    switch (reason) {
    case CancelReason::Person:
        return Unfinished::stopped();
    case CancelReason::Suspended:
    case CancelReason::Agent:
        return Unfinished::paused(PauseCause::Switch);
    case CancelReason::Slept:
        return Unfinished::paused(PauseCause::Sleep);
    }
    return Unfinished::stopped();
}

// Holds its guard for its whole life, so the count falls however the task ends.
rt::Task<void> cancel_task(ClientPtr client, std::string request, CancelReason reason, Sending guard) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The two waits race, and the first to succeed cancels the other. as_tuple returns the timer's
    // error as a value, so a cancelled timer does not throw.
    rt::asio::steady_timer timer(co_await rt::asio::this_coro::executor, kCancelWithin);
    (void)co_await (client->cancel(request, reason) || timer.async_wait(rt::asio::as_tuple(rt::asio::use_awaitable)));
    (void)guard;
}

} // namespace

// Returns true whenever the run is still in the table, also for a repeated stop. The first reason
// stays: after Slept, a stop by Person sends its cancel with Slept and leaves the setup record
// alone.
bool LoopRunner::stop(const Ctx& ctx, std::uint64_t task, CancelReason reason) {
    fs::path dir;
    std::optional<std::string> request;
    CancelReason effective = reason;
    {
        auto runs = runs_.lock();
        auto it = runs->find(task);
        if (it == runs->end()) return false;
        LiveRun& run = it->second;
        bool newer_owner = false;
        if (run.setup_key) {
            // A later run of the same setup in the same folder owns the setup record. Ids ascend,
            // so looking past this entry is enough, and stopping the older run must not overwrite
            // the newer one's state.
            newer_owner = std::any_of(std::next(it), runs->end(), [&](const auto& other) {
                return other.second.setup_key == run.setup_key && paths::same_path(other.second.dir, run.dir);
            });
        }
        if (!run.stop) {
            run.stop = reason;
            // Lock order: the setup record's lock inside the run lock, never the reverse.
            if (run.setup_key && !newer_owner)
                store::setup_record::set(ctx->host(), run.dir, *run.setup_key, stopped_state(reason));
        }
        // Copied while the lock is held, because run refers into the table and its entry may be
        // erased once the lock is gone.
        effective = *run.stop;
        dir = run.dir;
        request = run.request;
    }
    ClientPtr client = stored_client(dir);
    // Without a request id there is nothing to cancel yet; the stored reason is then returned by
    // sent().
    if (request && client) {
        {
            // Counted before the task is spawned, so that a waiter cannot see zero while a cancel
            // is still about to start. The Sending passed to the task lowers the count again.
            std::lock_guard hold(cancelling_->mutex);
            ++cancelling_->count;
        }
        (void)rt::spawn(cancel_task(std::move(client), *request, effective, Sending(cancelling_)));
    }
    return true;
}

// Lists one entry for each setup: if runs 4 and 7 share one, 4 is passed over because 7 follows.
// Stopped runs are left out, since stop() has dealt with their record. A stopped 7 still hides 4,
// so that setup is not listed at all.
std::vector<std::pair<fs::path, std::string>> LoopRunner::pause_for_quit() {
    std::vector<std::pair<fs::path, std::string>> out;
    auto runs = runs_.lock();
    for (auto it = runs->begin(); it != runs->end(); ++it) {
        const LiveRun& run = it->second;
        if (run.stop || !run.setup_key) continue;
        const bool newest = std::none_of(std::next(it), runs->end(), [&](const auto& other) {
            return other.second.setup_key == run.setup_key && paths::same_path(other.second.dir, run.dir);
        });
        if (newest) out.emplace_back(run.dir, *run.setup_key);
    }
    return out;
}

void LoopRunner::quit(const Ctx& ctx) {
    LoopRunner& runner = ctx->loop_runner();
    // Raised before the runs are listed, because launch checks quitting() before it records a
    // setup's outcome and would otherwise write over the pause.
    runner.quitting_.exchange(true);
    for (const auto& [dir, key] : runner.pause_for_quit())
        store::setup_record::set(ctx->host(), dir, key, Unfinished::paused(PauseCause::Quit));
}

// The mark and the list of affected runs are taken under both locks, so they describe the same
// moment. A second call for the same component fails until end_removal; the ids include runs
// already asked to stop.
Result<std::vector<std::uint64_t>> LoopRunner::begin_removal(const fs::path& dir, const std::string& key) {
    auto runs = runs_.lock();
    auto removing = removing_.lock();
    if (!removing->insert({dir, key}).second) return fail(fmt::format("{} is already being deleted", key));
    std::vector<std::uint64_t> ids;
    for (const auto& [id, run] : *runs)
        if (paths::same_path(run.dir, dir) &&
            std::find(run.components.begin(), run.components.end(), key) != run.components.end())
            ids.push_back(id);
    return ids;
}

// Removing a mark that is not there does nothing.
void LoopRunner::end_removal(const fs::path& dir, const std::string& key) {
    auto removing = removing_.lock();
    removing->erase({dir, key});
}

} // namespace tavix::studio::loop_runner
