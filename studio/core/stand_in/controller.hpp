#pragma once
// Stand-in for the pipeline controller, the task registry, the run log and the setup
// pipeline: no tasks exist yet, so stopping and pausing them has nothing to do.
#include <filesystem>
#include <string>
#include <string_view>

namespace tavix::studio {

class Ctx;

// A user's decision on a finding; the session record reads only `decision`.
struct FindingVerdict {
    std::string subject;
    std::string decision;
};

class TaskRegistry {
public:
    void shutdown() {}
};

class PipelineController {
public:
    static void init(const Ctx& ctx);
    static void shutdown_owned_tasks(const Ctx& ctx);
    static void suspend_workspace(const Ctx& ctx, const std::filesystem::path& folder);
};

namespace runlog {
void set_boot_id(std::string id);
void set_log_base(std::filesystem::path folder);
void record_shutdown();
std::string boot_id();
} // namespace runlog

namespace setup_pipeline {
void pause_interrupted(const Ctx& ctx, const std::filesystem::path& folder);
}

namespace lock {
// tavix-specs/tavix.lock inside the project folder.
std::filesystem::path path(const std::filesystem::path& project);
} // namespace lock

} // namespace tavix::studio
