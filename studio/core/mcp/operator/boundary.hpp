#pragma once
// How a tool body reaches the project's model server: through the loop runner's client of
// the project, or a test's stand-in for the runner.
#include "common/json/json.hpp"
#include "studio/core/mcp/operator/failures.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/stand_in/agent_asking.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

namespace tavix::studio {
namespace loops {
class LoopsClient;
}
} // namespace tavix::studio

namespace tavix::studio::mcp {

using LoopsClientPtr = std::shared_ptr<loops::LoopsClient>;

struct Services {
    // The project's connected client (the runner connects on first use).
    std::function<rt::Task<Result<LoopsClientPtr>>(Ctx, std::filesystem::path)> client;
    // Re-reads what the loops landed for the project; its result is not used by the tools.
    std::function<rt::Task<void>(Ctx, std::filesystem::path)> refreshed_view;
    // The questions that runs started by agents wait on (the runs post them here).
    std::shared_ptr<AgentAsking> asking = std::make_shared<AgentAsking>();

    // The loop runner of the context.
    static std::shared_ptr<const Services> of_loop_runner();
};

namespace boundary {
// The project's client, or the unavailable failure with the runner's text.
rt::Task<std::expected<LoopsClientPtr, ToolError>> loops_client(const Services& services, const Ctx& ctx,
                                                                const std::filesystem::path& project);
// One model-server request: its result, or the failure as a tool failure.
rt::Task<std::expected<json::Json, ToolError>> call(const LoopsClientPtr& client, std::string method,
                                                    json::Json params);
// A failed model-server request as a tool failure.
ToolError from_loops(std::string text);
} // namespace boundary

} // namespace tavix::studio::mcp
