#pragma once
// Outside programs the integration waits for (claude, git): run to their end, but never for
// longer than a generous limit, so a hung agent program cannot hold a worker for good.
#include "common/expected.hpp"
#include "studio/core/proc/child_process.hpp"

#include <chrono>

namespace tavix::studio::managed_folders {

// Plug-in and MCP registration by `claude` take seconds; five minutes means it hangs.
inline constexpr std::chrono::milliseconds kChildTimeLimit = std::chrono::minutes(5);

struct LimitedOutput {
    proc::Output output;
    bool timed_out = false; // stopped at the limit (its whole process group was killed)
};

// proc::run in a process group of its own, killed with everything it started at `limit`.
[[nodiscard]] Result<LimitedOutput> run_limited(proc::Command command, std::chrono::milliseconds limit);

// The details of a failed run: trimmed standard error (invalid UTF-8 replaced), else the
// trimmed standard output; a run stopped at its limit says so.
std::string failure_details(const LimitedOutput& ran, std::chrono::milliseconds limit);

} // namespace tavix::studio::managed_folders
