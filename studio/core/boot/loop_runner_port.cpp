// The context's runner port: the pipeline controller's questions, answered by the loop runner.
#include "studio/core/boot/loop_runner_port.hpp"

#include "common/json/codec.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops_view/component.hpp"

namespace tavix::studio::controller {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Holds no state of its own: each call goes to the one runner it refers to, and where the runner's
// answer has another shape than the port's, the method converts it.
class LoopRunnerPort final : public RunnerPort {
public:
    explicit LoopRunnerPort(loop_runner::LoopRunner& runner) : runner_(runner) {}

    [[nodiscard]] Result<std::uint64_t> start(const Ctx& ctx, const fs::path& dir,
                                              std::vector<loops_wire::RunCommand> commands, LoopTask task) override {
        // The port and the runner each have a LoopTask type of their own, so the fields are moved
        // across by position: title, return hash, component, kind. A field added to one type has
        // to be added here too.
        return runner_.start(ctx, dir, std::move(commands),
                             loop_runner::LoopTask{std::move(task.title), std::move(task.return_hash),
                                                   std::move(task.component), task.kind});
    }
    [[nodiscard]] Result<std::uint64_t> start_fixing_with(const Ctx& ctx, const fs::path& dir, const std::string& key,
                                                          bool,
                                                          std::optional<std::vector<std::string>> issues) override {
        // Fixing asked for through this port is passed on with StudioUi as its trigger, whoever
        // the caller is. The unnamed flag has no influence on the call.
        return runner_.start_fixing_with(ctx, dir, key, loops_wire::TriggeredBy::StudioUi, std::move(issues));
    }
    [[nodiscard]] Result<std::uint64_t> remap_coverage(const Ctx& ctx, const fs::path& dir,
                                                       const std::string& key) override {
        return runner_.remap_coverage(ctx, dir, key);
    }
    // The port's stop returns nothing, so the runner's result is dropped on purpose and a caller
    // learns nothing here about whether the run was stopped.
    void stop(const Ctx& ctx, std::uint64_t id, loops_wire::cancel::CancelReason intent) override {
        (void)runner_.stop(ctx, id, intent);
    }
    bool live_run(std::uint64_t id) override { return runner_.holds_run(id); }
    [[nodiscard]] Result<commands::catalog::ComponentRecord> component_pipeline(const Ctx& ctx, const fs::path& dir,
                                                                                const std::string& key) override {
        // The view is taken afresh for each call, so the record shows the runner's state at the
        // time of the question.
        return loops_view::component_pipeline_record(runner_.view(dir), ctx, dir, key);
    }
    std::optional<std::uint64_t> phase_task(const fs::path& dir, const std::string& key, TaskKind kind) override {
        return runner_.phase_task(dir, key, kind);
    }
    std::vector<std::uint64_t> triage_runs(const fs::path& dir, const std::string& key) override {
        // The runner names at most one running triage for a component, so the list has no entry or
        // one: no id gives {}, id 7 gives {7}.
        auto id = runner_.running(dir, "triage", key);
        if (!id) return {};
        return {*id};
    }
    bool live_run_for(const fs::path& dir, const std::string& key) override { return runner_.works_on(dir, key); }
    std::optional<DueWork> due_work(const fs::path& dir, const std::string& key) override {
        loop_runner::LoopsView view = runner_.view(dir);
        for (const auto& row : view.components)
            if (row.key == key) return DueWork{row.triage_due, row.fixing_due};
        // None means that the view has no row with this key, which is different from a row with
        // nothing due.
        return std::nullopt;
    }
    std::vector<std::string> failure_loops(const Ctx& ctx, const fs::path& dir, const std::string& key) override {
        std::vector<std::string> out;
        // Keeps the loop names in the order the runner gives them and leaves out the failures
        // themselves.
        for (const auto& [loop, failure] : runner_.failures(ctx, dir, key)) out.push_back(loop);
        return out;
    }

private:
    loop_runner::LoopRunner& runner_;
};

} // namespace

std::shared_ptr<RunnerPort> loop_runner_port(loop_runner::LoopRunner& runner) {
    return std::make_shared<LoopRunnerPort>(runner);
}

} // namespace tavix::studio::controller
