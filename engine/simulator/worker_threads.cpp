#include "engine/simulator/worker_threads.hpp"

#include "common/parallelism.hpp"
#include "common/sys.hpp"
#include "common/thread/large_stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavix::engine::simulator {

struct WorkerGroup::State {
    std::mutex m;
    std::condition_variable cv;
    std::size_t running = 0;
    bool thrown = false;
    std::exception_ptr first_exception;

    void finished(std::exception_ptr e) {
        {
            std::lock_guard lock(m);
            if (e) {
                thrown = true;
                if (!first_exception) first_exception = std::move(e);
            }
            --running;
        }
        cv.notify_all();
    }
};

namespace {

// One kept thread and the job it is handed.
struct Seat {
    std::mutex m;
    std::condition_variable cv;
    bool given = false;
    std::function<void()> job;
    std::shared_ptr<WorkerGroup::State> group;
};

// More threads than this (runs side by side) end when their job is done.
std::size_t kept_limit() {
    return std::max<std::size_t>(8, available_parallelism());
}

struct Keeper {
    std::mutex m;
    std::vector<Seat*> parked;
};

// Never destroyed: parked threads wait in it until the process ends.
Keeper& keeper() {
    static Keeper* k = new Keeper;
    return *k;
}

bool park(Seat* seat) {
    Keeper& k = keeper();
    std::lock_guard lock(k.m);
    if (k.parked.size() >= kept_limit()) return false;
    k.parked.push_back(seat);
    return true;
}

// The thread's own stack, without its guard.
struct StackRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

StackRange this_stack() {
    StackRange r;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return r;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        r.low = reinterpret_cast<std::uintptr_t>(addr);
        r.high = r.low + size;
    }
    pthread_attr_destroy(&attr);
    return r;
}

// Pages more than this below the parked thread's frame are returned to the system; untouched
// ones cost nothing to return.
constexpr std::uintptr_t kKeptStackBytes = std::uintptr_t{256} << 10;

void give_back_deep_stack(const StackRange& stack) {
    if (stack.low == 0) return;
    char here = 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t frame = reinterpret_cast<std::uintptr_t>(&here);
    if (frame < stack.low + kKeptStackBytes || frame > stack.high) return;
    const std::uintptr_t end = (frame - kKeptStackBytes) & ~(page - 1);
    // Only a saving: pages not given back stay committed, and nothing else changes.
    if (end > stack.low) (void)madvise(reinterpret_cast<void*>(stack.low), end - stack.low, MADV_DONTNEED);
}

void* seat_main(void* arg) {
    auto* seat = static_cast<Seat*>(arg);
    const StackRange stack = this_stack();
    for (;;) {
        std::function<void()> job;
        std::shared_ptr<WorkerGroup::State> group;
        {
            std::unique_lock lock(seat->m);
            seat->cv.wait(lock, [&] { return seat->given; });
            seat->given = false;
            job = std::move(seat->job);
            group = std::move(seat->group);
        }
        std::exception_ptr thrown;
        try {
            job();
        } catch (...) {
            thrown = std::current_exception();
        }
        // What the job holds goes before its group hears it finished, as when a thread ends.
        job = nullptr;
        give_back_deep_stack(stack);
        // Parked before the group is told, so a run that starts right after finds it.
        const bool kept = park(seat);
        group->finished(std::move(thrown));
        group.reset();
        if (!kept) {
            delete seat;
            return nullptr;
        }
    }
}

} // namespace

WorkerGroup::WorkerGroup() : state_(std::make_shared<State>()) {}

WorkerGroup::~WorkerGroup() {
    // Whether a job threw is for the owner to ask (wait, first_exception); here no one is left to tell.
    (void)wait();
}

Status WorkerGroup::start(std::function<void()> job) {
    {
        std::lock_guard lock(state_->m);
        ++state_->running;
    }
    Seat* seat = nullptr;
    {
        Keeper& k = keeper();
        std::lock_guard lock(k.m);
        if (!k.parked.empty()) {
            seat = k.parked.back();
            k.parked.pop_back();
        }
    }
    if (seat) {
        {
            std::lock_guard lock(seat->m);
            seat->job = std::move(job);
            seat->group = state_;
            seat->given = true;
        }
        seat->cv.notify_one();
        return {};
    }

    seat = new Seat;
    seat->job = std::move(job);
    seat->group = state_;
    seat->given = true;
    auto started = thread::start_thread(&seat_main, seat, thread::kLargeStackBytes, true);
    if (!started) {
        delete seat;
        {
            std::lock_guard lock(state_->m);
            --state_->running;
        }
        return fail("cannot start a thread: " + sys::error_text(started.error().code));
    }
    return {};
}

bool WorkerGroup::wait() {
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [&] { return state_->running == 0; });
    return state_->thrown;
}

std::exception_ptr WorkerGroup::first_exception() const {
    std::lock_guard lock(state_->m);
    return state_->first_exception;
}

std::size_t WorkerGroup::parked_threads() {
    Keeper& k = keeper();
    std::lock_guard lock(k.m);
    return k.parked.size();
}

} // namespace tavix::engine::simulator
