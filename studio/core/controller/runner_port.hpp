#pragma once
// What the controller and the set-up pipeline ask of the loop runner. The context's port
// forwards to its loop runner; tests put a recording one in its place.
//
// Lock order: the runner takes the controller's lock inside its own run lock, so nothing in
// the controller calls through this port while holding the controller's lock.
#include "common/expected.hpp"
#include "studio/core/commands/catalog/component_answers.hpp"
#include "studio/core/controller/task.hpp"
#include "studio/wire/loops_wire/cancel.hpp"
#include "studio/wire/loops_wire/run_command.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::controller {

// What the loop runner registers for a run; "{ID}" in the template becomes the task id.
struct LoopTask {
    std::string title;
    std::string return_hash;
    std::optional<std::string> component;
    TaskKind kind = TaskKind::Survey;
    bool operator==(const LoopTask&) const = default;
};

// A component's due work, as the runner's current view counts it.
struct DueWork {
    std::uint32_t triage_due = 0;
    std::uint32_t fixing_due = 0;
};

class RunnerPort {
public:
    virtual ~RunnerPort() = default;

    [[nodiscard]] virtual Result<std::uint64_t> start(const Ctx& ctx, const std::filesystem::path& dir,
                                                      std::vector<loops_wire::RunCommand> commands, LoopTask task) = 0;
    [[nodiscard]] virtual Result<std::uint64_t> start_fixing_with(const Ctx& ctx, const std::filesystem::path& dir,
                                                                  const std::string& key, bool again,
                                                                  std::optional<std::vector<std::string>> issues) = 0;
    [[nodiscard]] virtual Result<std::uint64_t> remap_coverage(const Ctx& ctx, const std::filesystem::path& dir,
                                                               const std::string& key) = 0;
    // Answers at once; the run's end comes back as "agent-exit".
    virtual void stop(const Ctx& ctx, std::uint64_t id, loops_wire::cancel::CancelReason intent) = 0;
    // Whether the runner still holds a live run for the task.
    virtual bool live_run(std::uint64_t id) = 0;
    // The component's record as the view builds it for the page (with its stage), or the
    // view's error text.
    [[nodiscard]] virtual Result<commands::catalog::ComponentRecord>
    component_pipeline(const Ctx& ctx, const std::filesystem::path& dir, const std::string& key) = 0;
    virtual std::optional<std::uint64_t> phase_task(const std::filesystem::path& dir, const std::string& key,
                                                    TaskKind kind) = 0;
    // Ids of the project's live runs whose commands hold a "triage" command scoped to the key.
    virtual std::vector<std::uint64_t> triage_runs(const std::filesystem::path& dir, const std::string& key) = 0;
    // Whether a live run of the project works on the component.
    virtual bool live_run_for(const std::filesystem::path& dir, const std::string& key) = 0;
    // None when the view holds no such component.
    virtual std::optional<DueWork> due_work(const std::filesystem::path& dir, const std::string& key) = 0;
    // The loop names ("triage", "fixing") under which the component has stored run failures.
    virtual std::vector<std::string> failure_loops(const Ctx& ctx, const std::filesystem::path& dir,
                                                   const std::string& key) = 0;
};

} // namespace tavix::studio::controller
