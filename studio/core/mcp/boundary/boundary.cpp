/*
 * Connects MCP tools to the loop runner through a table of replaceable functions, and turns
 * failures on the way into ToolError. The functions from of_loop_runner look up the runner on the
 * Ctx given with each call, so the table is tied to no context. A tool first gets its client from
 * loops_client and then passes it to call.
 */
#include "studio/core/mcp/boundary/boundary.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loop_runner/view.hpp"
#include "studio/core/loops/client.hpp"

namespace tavix::studio::mcp {

std::shared_ptr<const Services> Services::of_loop_runner() {
    auto s = std::make_shared<Services>();
    // These lambdas capture nothing on purpose of lifetime: a coroutine's frame keeps copies of
    // its parameters, but not of the lambda object that would hold the captures.
    s->client = [](Ctx ctx, std::filesystem::path project) -> rt::Task<Result<LoopsClientPtr>> {
        co_return co_await ctx->loop_runner().client(ctx, project);
    };
    s->refreshed_view = [](Ctx ctx, std::filesystem::path project) -> rt::Task<void> {
        (void)co_await ctx->loop_runner().refreshed_view(ctx, project);
    };
    s->show_landed = [](Ctx ctx, std::filesystem::path project, std::vector<std::string> names) -> rt::Task<void> {
        co_await ctx->loop_runner().show_landed(ctx, project, std::move(names));
    };
    return s;
}

namespace boundary {

rt::Task<std::expected<LoopsClientPtr, ToolError>> loops_client(const Services& services, const Ctx& ctx,
                                                                const std::filesystem::path& project) {
    auto client = co_await services.client(ctx, project);
    if (!client) co_return std::unexpected(ToolError{client.error(), hint::kNothingReached, FailureClass::Unavailable});
    co_return *client;
}

rt::Task<std::expected<json::Json, ToolError>> call(const LoopsClientPtr& client, std::string method,
                                                    json::Json params) {
    auto result = co_await client->call<json::Json>(std::move(method), std::move(params));
    if (!result) co_return std::unexpected(from_loops(std::move(result.error())));
    co_return std::move(*result);
}

// Only text arrives here, so the result has no failure class.
ToolError from_loops(std::string text) {
    return ToolError{std::move(text), hint::kBroke, std::nullopt};
}

ToolError from_failure(const loops::rpc::LoopsFailure& failure) {
    const std::optional<FailureClass> klass = failure.klass;
    // A failure on this side takes the broke hint even when it has a class, and the class is still
    // passed on.
    return ToolError{failure.message, failure.broke ? hint::kBroke : hint::of(klass), klass};
}

} // namespace boundary
} // namespace tavix::studio::mcp
