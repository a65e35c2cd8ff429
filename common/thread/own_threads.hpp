#pragma once
// Work that may wait for long (a command body on a peer that never answers), each piece on a
// thread of its own that ends with it: a piece that waits never holds another, as it would on
// a pool of a fixed size. There is no bound on the pieces that run at once.
#include "common/expected.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tavix::thread {

class OwnThreads {
public:
    OwnThreads();
    // Waits for nothing: work still running goes on, and its thread ends with it.
    ~OwnThreads();
    OwnThreads(const OwnThreads&) = delete;
    OwnThreads& operator=(const OwnThreads&) = delete;

    // Runs `work` on a new thread; an exception it throws is logged "[thread] ..." and goes no
    // further. Error: "cannot start a thread: {error}" (`work` is then dropped unrun).
    [[nodiscard]] Status start(std::move_only_function<void()> work);

    std::size_t running() const;
    // Waits until no work runs or `limit` has passed; whether none runs.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tavix::thread
