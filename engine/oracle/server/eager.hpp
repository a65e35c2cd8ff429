#pragma once
// Eager checks: while armed, every run that a test's successful end completes is checked at
// once by background workers, and the totals and failures collect in the shared EagerState.
#include "common/guarded.hpp"
#include "engine/oracle/server/protocol.hpp"
#include "engine/oracle/server/validation_backend.hpp"
#include "engine/oracle/store/run_id.hpp"
#include "engine/oracle/store/test_trace_store.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tavix::engine::oracle::server {

// Workers of one arming; never more, whatever the machine offers.
inline constexpr std::size_t kMaxEagerWorkers = 4;

using SharedEagerState = std::shared_ptr<Guarded<EagerState>>;

// The unbounded channel of completed run ids from the request loop to one arming's workers.
// Closed when its sending end is dropped; the workers drain it and end.
class RunChannel {
public:
    void send(store::RunId id);
    void close();
    // Waits for the next id; none once closed and drained.
    std::optional<store::RunId> receive();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<store::RunId> queue_;
    bool closed_ = false;
};

// The sending end: closes the channel when the last copy goes.
class RunSender {
public:
    explicit RunSender(std::shared_ptr<RunChannel> channel) : channel_(std::move(channel)) {}
    ~RunSender() { channel_->close(); }
    RunSender(const RunSender&) = delete;
    RunSender& operator=(const RunSender&) = delete;
    void send(store::RunId id) { channel_->send(std::move(id)); }

private:
    std::shared_ptr<RunChannel> channel_;
};

struct EagerWorker {
    std::shared_ptr<const ValidationBackend> backend;
    std::shared_ptr<const PreparedInput> input;
    store::TestTraceStore store;
    SharedEagerState state;
    std::shared_ptr<RunChannel> channel;

    // Checks runs until the channel is closed and drained.
    void run() const;
    // One run: empty runs are counted, others checked and accounted.
    void check(const store::RunId& id) const;
};

// Starts the smaller of the engine's worker count and `kMaxEagerWorkers` detached workers on
// a new channel and returns its sending end.
std::unique_ptr<RunSender> arm_eager_workers(std::shared_ptr<const ValidationBackend> backend,
                                             std::shared_ptr<const PreparedInput> input, store::TestTraceStore store,
                                             SharedEagerState state);

} // namespace tavix::engine::oracle::server
