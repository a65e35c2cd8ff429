#include "common/thread/own_threads.hpp"

#include "common/log.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavix::thread {

struct OwnThreads::State {
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::size_t running = 0;
};

OwnThreads::OwnThreads() : state_(std::make_shared<State>()) {}

OwnThreads::~OwnThreads() = default;

Status OwnThreads::start(std::move_only_function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->running;
    }
    auto ended = [](const std::shared_ptr<State>& state) {
        std::lock_guard lock(state->mutex);
        if (--state->running == 0) state->idle.notify_all();
    };
    try {
        // The thread holds the state, not this object: the object may go first.
        std::thread([state = state_, work = std::move(work), ended]() mutable {
            try {
                work();
            } catch (const std::exception& e) {
                log("thread", "work on a thread of its own failed: {}", e.what());
            }
            work = nullptr; // what the work holds goes before it counts as ended
            ended(state);
        }).detach();
    } catch (const std::system_error& e) {
        ended(state_);
        return fail(std::string("cannot start a thread: ") + e.what());
    }
    return {};
}

std::size_t OwnThreads::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

bool OwnThreads::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, limit, [&] { return state_->running == 0; });
}

} // namespace tavix::thread
