#include "studio/core/controller/task_registry.hpp"

#include "studio/core/proc/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace tavix::studio::controller {
namespace {

// A child that ignores SIGTERM, so only the kill that follows the grace period ends it.
proc::Child stubborn() {
    proc::Command command{.program = "/bin/sh", .args = {"-c", "trap '' TERM; while :; do sleep 1; done"}};
    command.new_process_group = true;
    auto child = proc::spawn(command, proc::ChildStreams{.stdin_pipe = true});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return std::move(*child);
}

TEST(TaskRegistry, CancelKnowsOnlyRegisteredTasks) {
    TaskRegistry registry;
    EXPECT_FALSE(registry.cancel(1));
    EXPECT_FALSE(registry.cancelled(1));
    registry.add(2, TaskRegistry::Running{std::nullopt, stubborn()});
    EXPECT_TRUE(registry.cancel(2));
    EXPECT_TRUE(registry.cancelled(2));
    EXPECT_EQ(registry.registered(), 1u) << "the entry stays until shutdown";
    registry.shutdown();
    EXPECT_EQ(registry.registered(), 0u);
}

TEST(TaskRegistry, ShutdownStopsEveryProcessAndWaitsForThem) {
    TaskRegistry registry;
    registry.shutdown(); // empty: answers at once
    std::vector<int> pids;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        auto child = stubborn();
        pids.push_back(child.pid());
        registry.add(id, TaskRegistry::Running{std::nullopt, std::move(child)});
    }
    const auto began = std::chrono::steady_clock::now();
    registry.shutdown();
    const auto took = std::chrono::steady_clock::now() - began;
    // Each stop waits 2 s for the termination signal before it kills: one after the other the
    // three would take 6 s.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(5000)) << "the three are stopped in parallel";
    EXPECT_EQ(registry.registered(), 0u);
    for (int pid : pids) EXPECT_FALSE(proc::alive(static_cast<std::uint32_t>(pid))) << pid << " was reaped";
}

} // namespace
} // namespace tavix::studio::controller
