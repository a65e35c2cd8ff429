#pragma once
// How a tool body reaches the project's model server: through the loop runner by default,
// through a stand-in server in tests.
#include "common/json/json.hpp"
#include "studio/core/mcp/operator/failures.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/stand_in/agent_asking.hpp"
#include "studio/core/stand_in/loop_runner.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

namespace tavix::studio::mcp {

struct Services {
    std::function<Result<std::shared_ptr<LoopsClient>>(const Ctx&, const std::filesystem::path&)> client;
    // Re-reads what the loops landed for the project; its result is not used by the tools.
    std::function<rt::Task<void>(Ctx, std::filesystem::path)> refreshed_view;
    // The questions that runs started by agents wait on (the runs post them here).
    std::shared_ptr<AgentAsking> asking = std::make_shared<AgentAsking>();

    // The loop runner of the context.
    static std::shared_ptr<const Services> of_loop_runner();
};

namespace boundary {
// The project's client, or the unavailable failure with the runner's text.
std::expected<std::shared_ptr<LoopsClient>, ToolError> loops_client(const Services& services, const Ctx& ctx,
                                                                    const std::filesystem::path& project);
// A failed model-server request as a tool failure (the stand-in client gives text only).
ToolError from_loops(std::string text);
} // namespace boundary

} // namespace tavix::studio::mcp
