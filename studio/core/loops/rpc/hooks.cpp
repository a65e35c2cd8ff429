/*
 * Keeps two process-wide callbacks, one for finished calls and one for timed-out methods, each in
 * a slot with its own mutex. The setters replace a callback; the reporting functions copy it out
 * and run the copy, or do nothing when none is set.
 */
#include "studio/core/loops/rpc/hooks.hpp"

#include <mutex>

namespace tavix::studio::loops::rpc::hooks {
namespace {

// Hooks are read on every call; a copy is taken so no hook runs under the lock.
template <typename F> struct Slot {
    std::mutex mutex;
    F fn;
    void set(F f) {
        std::lock_guard lock(mutex);
        fn = std::move(f);
    }
    F get() {
        std::lock_guard lock(mutex);
        return fn;
    }
};

Slot<std::function<void(const FinishedCall&)>>& recorder() {
    static Slot<std::function<void(const FinishedCall&)>> slot;
    return slot;
}
Slot<std::function<void(std::string_view)>>& timed_out() {
    static Slot<std::function<void(std::string_view)>> slot;
    return slot;
}

} // namespace

void set_call_recorder(std::function<void(const FinishedCall&)> f) {
    recorder().set(std::move(f));
}
void record_call(const FinishedCall& call) {
    // The copy may still run after a setter has replaced it, so whatever it captures must live
    // that long.
    if (auto f = recorder().get()) f(call);
}

void set_timed_out_counter(std::function<void(std::string_view)> f) {
    timed_out().set(std::move(f));
}
void count_timed_out(std::string_view method) {
    if (auto f = timed_out().get()) f(method);
}

} // namespace tavix::studio::loops::rpc::hooks
