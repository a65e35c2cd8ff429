#pragma once
// The threads the simulator's workers run on. Each has the large stack that compiling deeply
// nested input needs (common/thread/large_stack.hpp). Starting such a thread and unmapping its
// stack when it ends costs about a millisecond (the unmapping interrupts every core running the
// process to flush its address translations), as much as a hundred samples of a small
// specification, and it sits on the run's critical path: eight workers spent a third of a
// 20,000-sample run starting and ending. So a thread is kept when its job is done, parked,
// and handed a job of the next run.
//
// Parked threads hold no memory of their jobs: the job and what it captured are destroyed
// before the thread parks, and stack pages a deep recursion touched are given back.
#include "common/expected.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tavix::engine::simulator {

// One run's jobs. Not thread-safe itself: one owner starts and waits. The destructor waits for
// what wait() did not.
class WorkerGroup {
public:
    WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;
    ~WorkerGroup();

    // Runs `job` on a parked thread, or on a new one when none is parked.
    // Error: "cannot start a thread: {error}".
    [[nodiscard]] Status start(std::function<void()> job);

    // Waits until every job started so far has finished and been destroyed; whether any of
    // them ended with an exception (the first is kept in first_exception()).
    bool wait();

    std::exception_ptr first_exception() const;

    // Threads parked now, across all groups (tests).
    static std::size_t parked_threads();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tavix::engine::simulator
