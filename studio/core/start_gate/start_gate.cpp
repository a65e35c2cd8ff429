/*
 * Decides whether paused work may resume by asking the model server a chain of questions and
 * stopping at the first one that goes against it. `refusal` runs the chain, while the helpers
 * judge values already in hand and need no server. Three outcomes stay apart: an error text when a
 * client or a listing could not be had, a Refusal when the answer is no, and an empty optional
 * when nothing stands in the way.
 */
#include "studio/core/start_gate/start_gate.hpp"

#include "common/json/codec.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/wire/loops_wire/provider.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::start_gate {

namespace lw = loops_wire;
using json::Json;

// Rounds for display only: 9.996 is written as $10.00, yet usage_refusal compares the raw amounts
// and lets it pass under a limit of 10.
std::string dollars(double amount) {
    return fmt::format("${:.2f}", amount < 0 ? 0.0 : amount);
}

std::optional<Refusal> usage_refusal(const lw::UsageReport& report) {
    // With a limit of 10, spending 9.99 passes and 10 is refused; a limit of 0 refuses even when
    // nothing was spent.
    if (!report.limit || report.spent_usd < report.limit->amount_usd) return std::nullopt;
    return Refusal{fmt::format("Still at the usage limit: {} of {} this {}. The person can raise it in Settings › "
                               "Usage.",
                               dollars(report.spent_usd), dollars(report.limit->amount_usd),
                               json::word_of(report.limit->period)),
                   mcp::FailureClass::Unavailable};
}

std::optional<Refusal> tier_refusal(const lw::TierModels& models, const std::vector<lw::ModelInfo>& listed) {
    // An unset id counts as not offered, and a set one must equal a listed `model` exactly.
    auto offered = [&](const std::optional<std::string>& id) {
        return id && std::any_of(listed.begin(), listed.end(), [&](const lw::ModelInfo& m) { return m.model == *id; });
    };
    // One unusable tier is enough to refuse, since both must be able to run.
    if (listed.empty() || !offered(models.cheap) || !offered(models.complex))
        return Refusal::missing("Studio has no model to run for each of its two tiers. The person can choose them in "
                                "Studio's model settings.");
    return std::nullopt;
}

// As a coroutine it copies `ctx` and `project` into its frame but holds `services` by reference,
// so that object must outlive the task.
rt::Task<std::expected<std::optional<Refusal>, std::string>> refusal(Ctx ctx, const mcp::Services& services,
                                                                     std::filesystem::path project) {
    auto client = co_await services.client(ctx, project);
    if (!client) co_return std::unexpected(std::move(client.error()));

    // Without a report the gate goes on: the limit is the model server's to enforce too.
    auto report = co_await (*client)->call_classed<lw::UsageReport>("usage.report", Json::object());
    if (report)
        if (auto refused = usage_refusal(*report)) co_return std::move(refused);

    if (!loop_runner::credential_store(ctx))
        co_return Refusal::missing("No credential store is set up for sign-ins, so Loops cannot run. The person can "
                                   "choose where Studio keeps sign-ins as they sign in to a provider in Studio.");

    std::vector<lw::ProviderStatus> providers;
    if (loop_runner::credential_store(ctx)) {
        auto again = co_await services.client(ctx, project);
        if (!again) co_return std::unexpected(std::move(again.error()));
        auto listed =
            co_await (*again)->call_classed<std::vector<lw::ProviderStatus>>("auth.providers", Json::object());
        if (!listed) co_return std::unexpected(std::move(listed.error().message));
        providers = std::move(*listed);
    }
    // none_of is true for an empty list, so a server that lists no providers is refused here as
    // well.
    if (std::none_of(providers.begin(), providers.end(), [](const lw::ProviderStatus& p) { return p.signed_in(); }))
        co_return Refusal::missing(
            "No model provider is signed in, so Loops cannot run. The person can sign in to one in Studio.");

    std::vector<lw::ModelInfo> models;
    if (loop_runner::credential_store(ctx)) {
        auto again = co_await services.client(ctx, project);
        if (!again) co_return std::unexpected(std::move(again.error()));
        auto listed = co_await (*again)->models();
        if (!listed) co_return std::unexpected(std::move(listed.error()));
        models = std::move(*listed);
    }
    // The effective choice is judged against the same list it was worked out from; an empty list
    // ends in a refusal, not an error.
    co_return tier_refusal(loop_runner::effective_models(loop_runner::tier_models(ctx), models), models);
}

} // namespace tavix::studio::start_gate
