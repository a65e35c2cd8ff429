/*
 * Connects tool bodies to the loop runner and turns failures on that path into ToolError values.
 */
#include "studio/core/mcp/operator/boundary.hpp"

#include "studio/core/ctx.hpp"

namespace tavix::studio::mcp {

std::shared_ptr<const Services> Services::of_loop_runner() {
    auto s = std::make_shared<Services>();
    // Nothing is captured: the runner is taken from the ctx of each call, so one Services object
    // is not tied to a context.
    s->client = [](const Ctx& ctx, const std::filesystem::path& project) {
        return ctx->loop_runner().client(ctx, project);
    };
    s->refreshed_view = [](Ctx ctx, std::filesystem::path project) -> rt::Task<void> {
        (void)co_await ctx->loop_runner().refreshed_view(ctx, project);
    };
    return s;
}

namespace boundary {

std::expected<std::shared_ptr<LoopsClient>, ToolError> loops_client(const Services& services, const Ctx& ctx,
                                                                    const std::filesystem::path& project) {
    auto client = services.client(ctx, project);
    // The lookup's own error text is kept as the message; the hint and failure class are added
    // here.
    if (!client) return std::unexpected(ToolError{client.error(), hint::kNothingReached, FailureClass::unavailable});
    return *client;
}

ToolError from_loops(std::string text) {
    return ToolError{std::move(text), hint::kBroke, std::nullopt};
}

} // namespace boundary
} // namespace tavix::studio::mcp
