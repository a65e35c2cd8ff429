#pragma once
// The MCP operator: the handler that answers each session's MCP requests (tools as its only
// capability, the instructions, the per-client listing, tool calls through their routes) and
// the start of the endpoint "/operator" on its own thread and runtime.
#include "common/expected.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/mcp/catalog/tools.hpp"
#include "studio/core/mcp/operator/route.hpp"
#include "studio/core/mcp/operator/run_tools.hpp"
#include "studio/core/mcp/operator/start.hpp"
#include "studio/core/mcp/protocol/streamable.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tavix::studio::mcp {

inline constexpr std::string_view kServerName = "tavix-mcp";
inline constexpr std::string_view kServerVersion = "1.0.0";

class OperatorServer : public std::enable_shared_from_this<OperatorServer> {
public:
    // One route per catalog row; the services reach the model server (the loop runner's by
    // default).
    static std::shared_ptr<OperatorServer>
    create(Ctx ctx, std::vector<catalog::Tool> tools = run_tools::catalog_tools(),
           std::shared_ptr<const Services> services = Services::of_loop_runner());

    // A handler for one session; its calls run on `executor`.
    std::shared_ptr<protocol::SessionHandler> for_session(boost::asio::any_io_executor executor) const;

    // Tests only: cut read tools off after `after` instead of their limits.
    void cut_read_tools_after(std::chrono::nanoseconds after);

    const Ctx& ctx() const { return ctx_; }
    const std::map<std::string, Route>& routes() const { return routes_; }
    const std::shared_ptr<const Services>& services() const { return services_; }

    json::Json server_info(const std::string& version) const;

private:
    OperatorServer(Ctx ctx, std::shared_ptr<const Services> services)
        : ctx_(std::move(ctx)), services_(std::move(services)) {}
    Ctx ctx_;
    std::shared_ptr<const Services> services_;
    std::map<std::string, Route> routes_;
};

// A running endpoint: its HTTP server, the MCP service and the runtime calls run on.
class Endpoint;

// The same with a handler of the caller's (tests); the endpoint lives as long as the result.
[[nodiscard]] Result<std::shared_ptr<Endpoint>>
serve_operator(std::shared_ptr<OperatorServer> server, std::string_view address, SocketAddress* bound = nullptr);

} // namespace tavix::studio::mcp
