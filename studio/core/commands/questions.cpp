/*
 * Hands a person's answer to a run's permission question to whoever holds that question: the loop
 * runner for the user's own tasks, with the caller waiting until it finishes, or the context's
 * list for runs of outside agents.
 */
#include "studio/core/commands/questions.hpp"
#include "studio/core/rt/rt.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/mcp/runs/agent_asking.hpp"

namespace tavix::studio::commands {

Status loops_permission_answer(const Ctx& ctx, std::uint64_t task, const std::string& request_id,
                               loops_wire::PermissionAnswer answer) {
    return rt::block_on(ctx->loop_runner().answer_permission(ctx, task, request_id, answer));
}

std::vector<catalog::AgentQuestion> agent_asking(const Ctx& ctx) {
    return ctx->agent_asking().questions();
}

Status agent_permission_answer(const Ctx& ctx, const std::string& request_id, loops_wire::PermissionAnswer answer) {
    // The choice is passed as its word form, and what a successful answer returns is dropped:
    // callers learn only whether it failed.
    auto answered = ctx->agent_asking().answer(ctx, request_id, json::word_of(answer), std::nullopt);
    if (!answered) return fail(std::move(answered.error()));
    return {};
}

} // namespace tavix::studio::commands
