#pragma once
// The slot tier's layout as the run's workers last left it: a worker that learnt or widened its
// layout posts it as a plan, and a worker starting its first unit takes the latest plan into a
// layout family of its own instead of learning one from its first state and widening it, step
// by step, up to what the others already found (with every widening, a compile of its slot
// programs). Plans are immutable once posted; a layout is only a representation, so any plan
// gives the same counts, findings and fingerprints.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace tavix::engine::slots {
struct LayoutPlan;
} // namespace tavix::engine::slots

namespace tavix::engine::checker::search {

class LayoutBoard {
public:
    void post(std::shared_ptr<const slots::LayoutPlan> plan) {
        std::lock_guard lock(mutex_);
        latest_ = std::move(plan);
    }
    // The latest plan posted; null before the first.
    std::shared_ptr<const slots::LayoutPlan> latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    // The first worker made its layout (and posted it where it has a plan), or will make none:
    // a thief waits for this before its first request, so as to compile against the plan
    // while the work is still on its way round the ring.
    void settle() noexcept {
        settled_.store(true, std::memory_order_release);
        settled_.notify_all();
    }
    void wait_settled() const noexcept { settled_.wait(false, std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const slots::LayoutPlan> latest_;
    std::atomic<bool> settled_{false};
};

} // namespace tavix::engine::checker::search
