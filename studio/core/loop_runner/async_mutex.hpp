#pragma once
// A lock for coroutines that may be held across awaits: waiters are admitted in the order
// they began waiting. A waiter that is dropped leaves the queue; one that is dropped after the
// lock was handed to it passes the lock on, so a dropped caller never strands the others.
#include "studio/core/loops/rpc/channels.hpp"
#include "studio/core/rt/task.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace tavix::studio::loop_runner {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->unlock();
        }

    private:
        AsyncMutex* owner_ = nullptr;
    };

    rt::Task<Guard> lock();

private:
    struct Waiter {
        loops::rpc::Doorbell bell;
        bool granted = false; // under the mutex
    };
    void unlock();
    void hand_on_locked();
    void leave(const std::shared_ptr<Waiter>& waiter);

    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::shared_ptr<Waiter>> queue_;
};

} // namespace tavix::studio::loop_runner
