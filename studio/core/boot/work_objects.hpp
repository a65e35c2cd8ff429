#pragma once
// The standard work objects of a context: a task registry, a loop runner, a pipeline controller
// wired to both, its set-up pipeline, the store and questions of the runs started through the
// operator, and what the services remember between calls. Ctx::create, defined here, gives every
// context these; a test may replace a part by deriving.
#include "studio/core/commands/catalog/service_answers.hpp"
#include "studio/core/context/work_objects.hpp"

#include <memory>

namespace tavix::studio::boot {

class StandardWorkObjects : public WorkObjects {
public:
    StandardWorkObjects();
    ~StandardWorkObjects() override;
    StandardWorkObjects(const StandardWorkObjects&) = delete;
    StandardWorkObjects& operator=(const StandardWorkObjects&) = delete;

    controller::TaskRegistry& task_registry() override;
    loop_runner::LoopRunner& loop_runner() override;
    controller::PipelineController& pipeline_controller() override;
    controller::SetupPipeline& setup_pipeline() override;
    const std::shared_ptr<mcp::runs::RunStore>& run_store() override;
    mcp::runs::AgentAsking& agent_asking() override;
    RunnerCalls& runner_calls() override;
    fix_branch::PullRequests& pull_requests() override;
    lock_watch::LastSeen& last_seen_locks() override;
    mcp::reporting::CataloguedModels& catalogued_models() override;

    void observe(std::string_view name, const json::Json& payload) override;
    std::uint64_t next_task_id() override;
    commands::catalog::AuthStatus sign_in_status(const auth::DemoBypass& bypass) override;
    std::optional<std::string> open_workspace_name(const Ctx& ctx) override;

private:
    class Runner;

    // Destroyed in reverse: the set-up pipeline and the controller (which joins its exit
    // thread) go before the runner and the registry they call.
    std::unique_ptr<controller::TaskRegistry> task_registry_;
    std::unique_ptr<loop_runner::LoopRunner> loop_runner_;
    std::unique_ptr<controller::PipelineController> pipeline_controller_;
    std::unique_ptr<controller::SetupPipeline> setup_pipeline_;
    std::shared_ptr<mcp::runs::RunStore> run_store_;
    std::shared_ptr<mcp::runs::AgentAsking> agent_asking_;
    std::unique_ptr<Runner> runner_calls_;
    std::unique_ptr<fix_branch::PullRequests> pull_requests_;
    std::unique_ptr<lock_watch::LastSeen> last_seen_locks_;
    std::unique_ptr<mcp::reporting::CataloguedModels> catalogued_models_;
};

} // namespace tavix::studio::boot
