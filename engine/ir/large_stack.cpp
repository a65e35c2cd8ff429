/*
 * Runs a callable on a new pthread with the requested stack size, waits for it, and carries its
 * exception back through a Job in the caller's frame.
 */
#include "engine/ir/large_stack.hpp"

#include "common/sys.hpp"

#include <pthread.h>

namespace tavix::engine::ir {

namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr thrown;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    // An exception that left a thread's start function would end the process.
    try {
        (*job->work)();
    } catch (...) {
        // Handed to the waiting thread, which throws it again.
        job->thrown = std::current_exception();
    }
    return nullptr;
}

} // namespace

Status run_on_large_stack(const std::function<void()>& work, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return fail("thread attributes: " + sys::error_text(rc));
    Job job{&work, nullptr};
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail("cannot start a thread with a large stack: " + sys::error_text(rc));
    // The thread uses `job` in this frame, so it must have ended before `thrown` is read or the
    // frame goes.
    pthread_join(thread, nullptr);
    if (job.thrown) std::rethrow_exception(job.thrown);
    return {};
}

} // namespace tavix::engine::ir
