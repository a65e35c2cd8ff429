#pragma once
// How a tool body reaches the project's model server: through the loop runner's client of
// the project, or a test's stand-in for the runner.
#include "common/json/json.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"
#include "studio/core/rt/task.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavix::studio {
class Ctx;
namespace loops {
class LoopsClient;
namespace rpc {
struct LoopsFailure;
}
} // namespace loops
} // namespace tavix::studio

namespace tavix::studio::mcp {

using LoopsClientPtr = std::shared_ptr<loops::LoopsClient>;

struct Services {
    // The project's connected client (the runner connects on first use).
    std::function<rt::Task<Result<LoopsClientPtr>>(Ctx, std::filesystem::path)> client;
    // Re-reads what the loops landed for the project; its result is not used by the tools.
    std::function<rt::Task<void>(Ctx, std::filesystem::path)> refreshed_view;
    // Re-reads the project's view and announces the components whose work landed.
    std::function<rt::Task<void>(Ctx, std::filesystem::path, std::vector<std::string>)> show_landed;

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
// A classed failure: its class with that class's hint, or the "Studio broke" hint when the
// failure lies with this side.
ToolError from_failure(const loops::rpc::LoopsFailure& failure);
} // namespace boundary

} // namespace tavix::studio::mcp
