#pragma once
// The long-lived work objects of other subsystems that the shared context holds, as the context
// sees them: by reference to types it does not know, and through the few calls it makes itself.
// The boot floor builds the standard ones (Ctx::create), so the context links none of them.
#include "common/json/json.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::studio {

class Ctx;

namespace commands::catalog {
struct SignedOut;
struct SignedIn;
} // namespace commands::catalog

namespace loop_runner {
class LoopRunner;
}

namespace mcp::runs {
class RunStore;
class AgentAsking;
} // namespace mcp::runs

namespace controller {
class PipelineController;
class SetupPipeline;
class TaskRegistry;
} // namespace controller

namespace auth {
class DemoBypass;
}

namespace fix_branch {
class PullRequests;
}

namespace lock_watch {
class LastSeen;
}

namespace mcp::reporting {
class CataloguedModels;
}

namespace loops_wire {
struct UsageStanding;
}

// What the services beneath the loop runner (the loops client's connect flow, the usage
// warnings) ask of it.
class RunnerCalls {
public:
    virtual ~RunnerCalls() = default;
    // Sets (text) or clears (none) the project's waiting note.
    virtual void connect_waiting(const Ctx& ctx, const std::filesystem::path& project,
                                 std::optional<std::string> note) = 0;
    // True once the loop runner has been told to quit.
    virtual bool quitting() const = 0;
    // True the first time this process sees the warning's period and amount.
    virtual bool first_warning(const loops_wire::UsageStanding& warning) = 0;
};

class WorkObjects {
public:
    virtual ~WorkObjects() = default;

    virtual controller::TaskRegistry& task_registry() = 0;
    virtual loop_runner::LoopRunner& loop_runner() = 0;
    virtual controller::PipelineController& pipeline_controller() = 0;
    virtual controller::SetupPipeline& setup_pipeline() = 0;
    virtual const std::shared_ptr<mcp::runs::RunStore>& run_store() = 0;
    virtual mcp::runs::AgentAsking& agent_asking() = 0;
    virtual RunnerCalls& runner_calls() = 0;
    // What the context's services remember between calls: the fix branches' pull requests, the
    // lock last seen of each project, the model server's catalogued-model verdicts.
    virtual fix_branch::PullRequests& pull_requests() = 0;
    virtual lock_watch::LastSeen& last_seen_locks() = 0;
    virtual mcp::reporting::CataloguedModels& catalogued_models() = 0;

    // The pipeline controller's view of every emitted event, and its task-id counter.
    virtual void observe(std::string_view name, const json::Json& payload) = 0;
    virtual std::uint64_t next_task_id() = 0;
    // The sign-in status the "auth-changed" event carries (commands::catalog::AuthStatus).
    virtual std::variant<commands::catalog::SignedOut, commands::catalog::SignedIn>
    sign_in_status(const auth::DemoBypass& bypass) = 0;
    // The saved name of the open workspace, as the instance registry advertises it
    // (workspaces::open::open_name); none when no workspace is open.
    virtual std::optional<std::string> open_workspace_name(const Ctx& ctx) = 0;
};

} // namespace tavix::studio
