/*
 * Hands a lock from holder to waiter without freeing it in between: held_ stays true while someone
 * is queued, so a newcomer cannot overtake. Releasing a Guard and abandoning a granted wait both
 * go through hand_on_locked. mutex_ covers held_, queue_ and granted, and is never held across an
 * await.
 */
#include "studio/core/loop_runner/async_mutex.hpp"

#include <algorithm>

namespace tavix::studio::loop_runner {

rt::Task<AsyncMutex::Guard> AsyncMutex::lock() {
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard hold(mutex_);
        if (!held_) {
            held_ = true;
            co_return Guard(this);
        }
        waiter = std::make_shared<Waiter>();
        queue_.push_back(waiter);
    }
    // Dropped while waiting: leave the queue, or pass on a lock already handed over.
    struct Leave {
        AsyncMutex* owner;
        std::shared_ptr<Waiter> waiter;
        bool admitted = false;
        ~Leave() {
            if (!admitted) owner->leave(waiter);
        }
    } leave{this, waiter};
    for (;;) {
        {
            std::lock_guard hold(mutex_);
            if (waiter->granted) break;
        }
        co_await waiter->bell.wait();
    }
    // From here the Guard owns the release. Without this flag, Leave would find the waiter granted
    // and pass the lock on while the caller still holds it.
    leave.admitted = true;
    co_return Guard(this);
}

// The caller must already hold mutex_.
void AsyncMutex::hand_on_locked() {
    if (queue_.empty()) {
        held_ = false;
        return;
    }
    auto next = std::move(queue_.front());
    queue_.pop_front();
    next->granted = true;
    next->bell.ring();
}

void AsyncMutex::unlock() {
    std::lock_guard hold(mutex_);
    hand_on_locked();
}

void AsyncMutex::leave(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard hold(mutex_);
    if (waiter->granted) {
        hand_on_locked();
        return;
    }
    std::erase(queue_, waiter);
}

} // namespace tavix::studio::loop_runner
