/*
 * Holds running processes by task id and stops one on cancel or all of them on shutdown. The
 * stopping runs on threads of its own after the map's lock is released, so add and the queries
 * need not wait for it.
 */
#include "studio/core/controller/task_registry.hpp"

#include "common/log.hpp"
#include "studio/core/proc/proc.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace tavix::studio::controller {

namespace {

template <typename F> std::thread start_thread(F&& f) {
    try {
        return std::thread(std::forward<F>(f));
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

} // namespace

void TaskRegistry::add(std::uint64_t id, Running running) {
    running_.lock()->insert_or_assign(id, std::move(running));
}

bool TaskRegistry::cancel(std::uint64_t id) {
    proc::StartedProcess target;
    {
        auto running = running_.lock();
        auto it = running->find(id);
        if (it == running->end()) return false;
        // Copied out because the detached thread runs after the lock is gone and must not refer to
        // the entry.
        target = proc::StartedProcess{it->second.scope, it->second.child.pid()};
    }
    // Marked before the stop begins, so code that sees the process end can already find it
    // cancelled.
    cancelled_.lock()->insert(id);
    start_thread([target] { proc::stop(target); }).detach();
    return true;
}

void TaskRegistry::shutdown() {
    std::map<std::uint64_t, Running> taken;
    // Empties the map in one step, so a second shutdown returns at once and a later cancel answers
    // false.
    taken.swap(*running_.lock());
    if (taken.empty()) return;
    std::vector<std::thread> stoppers;
    stoppers.reserve(taken.size());
    for (auto& [id, entry] : taken) {
        stoppers.push_back(start_thread([&entry] {
            proc::stop(proc::StartedProcess{entry.scope, entry.child.pid()});
            (void)entry.child.wait();
            (void)entry.child.take_stdin(); // closes the pipe that is still open
        }));
    }
    // The threads refer to entries of taken, so all must be joined before it is destroyed.
    for (auto& t : stoppers) t.join();
}

bool TaskRegistry::cancelled(std::uint64_t id) {
    return cancelled_.lock()->contains(id);
}

std::size_t TaskRegistry::registered() {
    return running_.lock()->size();
}

} // namespace tavix::studio::controller
