#pragma once
// Work stealing between the workers of one model check: one request channel per worker, a
// one-message reply per request, and the shared idle counter that detects the end of the
// whole search (it reaches the worker count only when no worker has work and none is in
// transit).
#include "engine/checker/search/layout_board.hpp"
#include "engine/checker/search/timeline.hpp"
#include "engine/evaluator/picker.hpp"
#include "engine/runtime/portable.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavix::engine::checker::search {

using evaluator::Picker;

// The choices of the levels above where a piece of stolen work starts, kept for the evidence
// of what the thief finds (evidence names its path from the initial state). Shared and never
// changed: a thief's own thieves extend it with a link.
struct ChoicePrefix {
    ChoicePrefix() = default;
    ChoicePrefix(const ChoicePrefix&) = delete;
    ChoicePrefix& operator=(const ChoicePrefix&) = delete;
    // A chain is as long as the steals that led to its work, thousands on a deep search: it
    // is released link by link, not by a recursion as deep as the chain.
    ~ChoicePrefix();

    std::shared_ptr<const ChoicePrefix> parent;
    std::vector<nondet::PackedChoice> points; // only their positions count
    // The choices from the initial state through `points`: the parent's total and these.
    std::size_t total = 0;
};
// The whole prefix, from the initial state.
std::vector<nondet::Indexes> flatten(const ChoicePrefix* prefix);

// Where stolen work starts when the victim hands over the state of the split level: the
// thief evaluates that level from that state instead of replaying the path to it.
struct StolenStart {
    std::uint64_t depth = 0; // the level's distance from the initial state
    // Per variable, in storage order; absent when unset.
    std::vector<std::optional<runtime::PortableValue>> state;
};

struct Work {
    Picker picker;
    // Without a start, `picker` begins at the initial state and replays the path (the choices
    // of `prefix` first, every one given away).
    std::optional<StolenStart> start;
    std::shared_ptr<const ChoicePrefix> prefix;
};
using Answer = std::optional<Work>;

class StealChannel;

// The one-message rendezvous of a request: answered, or disconnected when the request is
// dropped unanswered.
class ReplySlot {
public:
    // Waits for the answer; nothing when the request was dropped. Spins briefly first while
    // the victim is working, then blocks.
    std::optional<Answer> wait(const StealChannel& victim);
    void answer(Answer a);
    void disconnect();

private:
    static constexpr int kSpins = 1024;
    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool sleeping_ = false;          // the waiter blocks on cv_
    std::atomic<bool> ready_{false}; // done_, for the spinning waiter
    std::optional<Answer> answer_;
};

// The sending end of a reply; dropping it unanswered disconnects the waiting thief.
class StealRequest {
public:
    explicit StealRequest(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
    StealRequest(StealRequest&&) noexcept = default;
    StealRequest& operator=(StealRequest&&) noexcept;
    StealRequest(const StealRequest&) = delete;
    StealRequest& operator=(const StealRequest&) = delete;
    ~StealRequest();

    void send(Answer a) &&;

private:
    std::shared_ptr<ReplySlot> slot_;
};

// An unbounded FIFO with one reader; closing it drops (disconnects) what waits in it and
// refuses later sends.
class StealChannel {
public:
    bool send(StealRequest r);
    std::optional<StealRequest> try_recv();
    // Whether a request may be waiting: the owner's check between states, without the lock.
    bool asked() const noexcept { return waiting_.load(std::memory_order_acquire); }
    // The flag `asked` reads, for an owner that reads it at every successor.
    const std::atomic<bool>& asked_flag() const noexcept { return waiting_; }
    // From now on `asked` holds whether or not a request waits, so that the owner comes to
    // answer at every state (the search's test hook that splits at every successor).
    void always_asked();
    void close();
    // Whether the owner runs a search unit, and so answers within a state's work.
    void set_working(bool w) noexcept { working_.store(w, std::memory_order_relaxed); }
    bool working() const noexcept { return working_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> working_{false};
    std::mutex mutex_;
    std::deque<StealRequest> queue_;
    bool closed_ = false;
    bool always_asked_ = false;
    // Read between states by the owner without taking the lock.
    std::atomic<bool> waiting_{false};
};

struct Shared {
    explicit Shared(std::size_t workers);
    std::vector<std::unique_ptr<StealChannel>> channels;
    std::atomic<std::uint16_t> idle{0};
    const std::uint16_t workers;
    // The slot tier's latest layout, posted only when there are other workers to take it.
    LayoutBoard layouts;
    // The run's marks, where TAVIX_TIMELINE asks for them; else null.
    Timeline* timeline = nullptr;
};

// The victim's side of its own channel.
class WorkerInbox {
public:
    WorkerInbox(Shared& shared, std::uint16_t worker)
        : shared_(shared), worker_(worker), channel_(*shared.channels[worker]) {}
    bool asked() const noexcept { return channel_.asked(); }
    const std::atomic<bool>& asked_flag() const noexcept { return channel_.asked_flag(); }
    void always_asked() { channel_.always_asked(); }
    std::optional<StealRequest> recv() { return channel_.try_recv(); }
    // With work, the thief counts as busy before the work is sent.
    void reply(StealRequest request, Answer answer);
    // The worker finished: requests still waiting are disconnected.
    void close() { shared_.channels[worker_]->close(); }

private:
    Shared& shared_;
    std::uint16_t worker_;
    StealChannel& channel_; // shared_.channels[worker_]
};

} // namespace tavix::engine::checker::search
