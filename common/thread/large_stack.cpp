#include "common/thread/large_stack.hpp"

#include "common/sys.hpp"

#include <pthread.h>

namespace tavix::thread {
namespace {

struct OneShot {
    const std::function<void()>* work;
    std::exception_ptr thrown;
};

void* run_one_shot(void* arg) {
    auto* job = static_cast<OneShot*>(arg);
    try {
        (*job->work)();
    } catch (...) {
        // Handed to the waiting thread, which throws it again.
        job->thrown = std::current_exception();
    }
    return nullptr;
}

} // namespace

std::expected<pthread_t, StartFailure> start_thread(void* (*entry)(void*), void* arg, std::size_t stack_bytes,
                                                    bool detached) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(StartFailure{true, rc});
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) rc = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(StartFailure{false, rc});
    return thread;
}

Status run_on_large_stack(const std::function<void()>& work, std::size_t stack_bytes) {
    OneShot job{&work, nullptr};
    auto thread = start_thread(&run_one_shot, &job, stack_bytes);
    if (!thread) {
        if (thread.error().in_attributes) return fail("thread attributes: " + sys::error_text(thread.error().code));
        return fail("cannot start a thread with a large stack: " + sys::error_text(thread.error().code));
    }
    pthread_join(*thread, nullptr);
    if (job.thrown) std::rethrow_exception(job.thrown);
    return {};
}

struct ScopedThreads::Job {
    std::function<void()> work;
    std::exception_ptr thrown;
    pthread_t thread{};

    static void* run(void* arg) {
        auto* job = static_cast<Job*>(arg);
        try {
            job->work();
        } catch (...) {
            // Reported by the joining thread.
            job->thrown = std::current_exception();
        }
        return nullptr;
    }
};

ScopedThreads::ScopedThreads(std::size_t stack_bytes) : stack_bytes_(stack_bytes) {}

ScopedThreads::~ScopedThreads() {
    // Whether a job threw is for the owner to ask (join, first_exception); here no one is left to tell.
    (void)join();
}

Status ScopedThreads::spawn(std::function<void()> work) {
    auto job = std::make_unique<Job>(Job{std::move(work), nullptr});
    auto thread = start_thread(&Job::run, job.get(), stack_bytes_);
    if (!thread) return fail("cannot start a thread: " + sys::error_text(thread.error().code));
    job->thread = *thread;
    running_.push_back(std::move(job));
    return {};
}

bool ScopedThreads::join() {
    for (auto& job : running_) {
        pthread_join(job->thread, nullptr);
        if (job->thrown) {
            panicked_ = true;
            if (!first_exception_) first_exception_ = job->thrown;
        }
    }
    running_.clear();
    return panicked_;
}

} // namespace tavix::thread
