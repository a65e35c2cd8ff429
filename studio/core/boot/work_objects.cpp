/*
 * Builds and owns the long-lived objects behind a context and connects them. The pipeline
 * controller reaches the loop runner through its port, while users of the context reach a small
 * part of the runner through RunnerCalls. Observed events and requests for task ids go on to the
 * controller; sign-in status and workspace name are asked of their own modules. Ctx::create joins
 * a fresh set of these objects to a host.
 */
#include "studio/core/boot/work_objects.hpp"

#include "studio/core/auth/status.hpp"
#include "studio/core/boot/loop_runner_port.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/controller/controller.hpp"
#include "studio/core/controller/setup_pipeline.hpp"
#include "studio/core/controller/task_registry.hpp"
#include "studio/core/fix_branch/fix_branch.hpp"
#include "studio/core/lock_watch/lock_watch.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/mcp/operator/reporting.hpp"
#include "studio/core/mcp/runs/agent_asking.hpp"
#include "studio/core/mcp/runs/store.hpp"
#include "studio/core/workspaces/open/open.hpp"

namespace tavix::studio {

namespace boot {

// A narrow face of the runner, so that callers depend on these three calls and not on the runner's
// type. It borrows the runner that the same owner holds.
class StandardWorkObjects::Runner final : public RunnerCalls {
public:
    explicit Runner(loop_runner::LoopRunner& runner) : runner_(runner) {}
    void connect_waiting(const Ctx& ctx, const std::filesystem::path& project,
                         std::optional<std::string> note) override {
        runner_.connect_waiting(ctx, project, std::move(note));
    }
    bool quitting() const override { return runner_.quitting(); }
    bool first_warning(const loops_wire::UsageStanding& warning) override { return runner_.first_warning(warning); }

private:
    loop_runner::LoopRunner& runner_;
};

// Members are initialised in the order the class declares them, whatever the order of this list.
// The setup pipeline takes the controller and the runner calls take the loop runner, so each must
// be declared after the object it uses.
StandardWorkObjects::StandardWorkObjects()
    : task_registry_(std::make_unique<controller::TaskRegistry>()),
      loop_runner_(std::make_unique<loop_runner::LoopRunner>()),
      pipeline_controller_(std::make_unique<controller::PipelineController>()),
      setup_pipeline_(std::make_unique<controller::SetupPipeline>(*pipeline_controller_)),
      run_store_(std::make_shared<mcp::runs::RunStore>()), agent_asking_(std::make_shared<mcp::runs::AgentAsking>()),
      runner_calls_(std::make_unique<Runner>(*loop_runner_)),
      pull_requests_(std::make_unique<fix_branch::PullRequests>()),
      last_seen_locks_(std::make_unique<lock_watch::LastSeen>()),
      catalogued_models_(std::make_unique<mcp::reporting::CataloguedModels>()) {
    // Both links borrow: the port refers to the runner, and the registry goes in as a plain
    // pointer. Neither may be replaced while the controller can still use it.
    pipeline_controller_->set_runner(controller::loop_runner_port(*loop_runner_));
    pipeline_controller_->set_task_registry(task_registry_.get());
}

// Defined here, where the owned types are complete, because a unique_ptr needs the full type to
// delete its object.
StandardWorkObjects::~StandardWorkObjects() = default;

controller::TaskRegistry& StandardWorkObjects::task_registry() {
    // This accessor and those below dereference without a check and rely on the constructor having
    // filled the pointers.
    return *task_registry_;
}
loop_runner::LoopRunner& StandardWorkObjects::loop_runner() {
    return *loop_runner_;
}
controller::PipelineController& StandardWorkObjects::pipeline_controller() {
    return *pipeline_controller_;
}
controller::SetupPipeline& StandardWorkObjects::setup_pipeline() {
    return *setup_pipeline_;
}
// Hands out the shared pointer itself, so a caller can copy it and keep the store alive beyond
// this object.
const std::shared_ptr<mcp::runs::RunStore>& StandardWorkObjects::run_store() {
    return run_store_;
}
// Also held by a shared pointer, but given as a plain reference, so the caller gets no share in
// its lifetime.
mcp::runs::AgentAsking& StandardWorkObjects::agent_asking() {
    return *agent_asking_;
}
RunnerCalls& StandardWorkObjects::runner_calls() {
    return *runner_calls_;
}
fix_branch::PullRequests& StandardWorkObjects::pull_requests() {
    return *pull_requests_;
}
lock_watch::LastSeen& StandardWorkObjects::last_seen_locks() {
    return *last_seen_locks_;
}
mcp::reporting::CataloguedModels& StandardWorkObjects::catalogued_models() {
    return *catalogued_models_;
}

void StandardWorkObjects::observe(std::string_view name, const json::Json& payload) {
    pipeline_controller_->observe(name, payload);
}

// Ids asked for through the context come from the controller, so they share its numbering.
std::uint64_t StandardWorkObjects::next_task_id() {
    return pipeline_controller_->next_task_id();
}

commands::catalog::AuthStatus StandardWorkObjects::sign_in_status(const auth::DemoBypass& bypass) {
    return auth::status_record(bypass);
}

std::optional<std::string> StandardWorkObjects::open_workspace_name(const Ctx& ctx) {
    return workspaces::open::open_name(ctx);
}

} // namespace boot

// Each context gets its own runner, controller and registry, so two contexts in one process, as in
// the tests, do not share tasks or runs through them.
Ctx Ctx::create(std::shared_ptr<Host> host) {
    return Ctx::with(std::move(host), std::make_unique<boot::StandardWorkObjects>());
}

} // namespace tavix::studio
