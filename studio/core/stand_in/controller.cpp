#include "studio/core/stand_in/controller.hpp"

#include <mutex>
#include <optional>

namespace tavix::studio {

void PipelineController::init(const Ctx&) {}
void PipelineController::shutdown_owned_tasks(const Ctx&) {}
void PipelineController::suspend_workspace(const Ctx&, const std::filesystem::path&) {}

namespace runlog {
namespace {
std::mutex g_mutex;
std::string g_boot_id;
std::optional<std::filesystem::path> g_base;
} // namespace

void set_boot_id(std::string id) {
    std::lock_guard lock(g_mutex);
    g_boot_id = std::move(id);
}
void set_log_base(std::filesystem::path folder) {
    std::lock_guard lock(g_mutex);
    g_base = std::move(folder);
}
void record_shutdown() {}
std::string boot_id() {
    std::lock_guard lock(g_mutex);
    return g_boot_id;
}
} // namespace runlog

namespace setup_pipeline {
void pause_interrupted(const Ctx&, const std::filesystem::path&) {}
} // namespace setup_pipeline

namespace lock {
std::filesystem::path path(const std::filesystem::path& project) {
    return project / "tavix-specs" / "tavix.lock";
}
} // namespace lock

} // namespace tavix::studio
