#pragma once
// The operating-system processes that run tasks outside the model server, by task id, so
// that one can be cancelled and all be stopped when the program ends.
#include "common/guarded.hpp"
#include "studio/core/proc/child_process.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tavix::studio::controller {

class TaskRegistry {
public:
    struct Running {
        std::optional<std::string> scope; // the resource-cap scope unit it runs in
        proc::Child child;
    };

    TaskRegistry() = default;
    TaskRegistry(const TaskRegistry&) = delete;
    TaskRegistry& operator=(const TaskRegistry&) = delete;

    // A spawner registers a task's process before the task can be cancelled.
    void add(std::uint64_t id, Running running);

    // Starts stopping the task's process and answers at once: true when one is registered.
    // The entry stays until shutdown.
    bool cancel(std::uint64_t id);

    // Stops every registered process, all at once, and answers when each has ended.
    void shutdown();

    bool cancelled(std::uint64_t id);
    std::size_t registered();

private:
    // A stop thread outlives cancel(): the process is stopped again by shutdown, which owns
    // the child and waits for it.
    Guarded<std::map<std::uint64_t, Running>> running_{"running tasks", PoisonPolicy::Abort};
    Guarded<std::set<std::uint64_t>> cancelled_{"cancelled tasks", PoisonPolicy::Abort};
};

} // namespace tavix::studio::controller
