/*
 * Reports tool calls to telemetry: limit hits, failures and completed user actions, each tagged
 * with the caller and the hashed project scope. scope_of and caller_model prepare the values a
 * Reporter carries, and its methods then only translate and send them. CataloguedModels keeps
 * answers about model names, so caller_model asks the model server only when it has no stored
 * verdict.
 */
#include "studio/core/mcp/operator/reporting.hpp"

#include "studio/core/mcp/boundary/boundary.hpp"
#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/envelope.hpp"
#include "studio/core/telemetry/identity.hpp"
#include "studio/core/telemetry/mcp_failures.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <map>

namespace tavix::studio::mcp::reporting {
using json::Json;
namespace mf = telemetry::mcp_failures;

namespace {

bool counting() {
    return telemetry::ARMED.load() && telemetry::consent::consent() != telemetry::ConsentState::Off;
}

telemetry::McpCaller telemetry_caller(const McpCaller& caller) {
    return telemetry::McpCaller{caller.mcp_client, caller.mcp_client_version, caller.model};
}

// A null scope, as scope_of returns without a project, becomes an empty object here.
mf::Who who_of(const Reporter& r) {
    return mf::Who::make(r.tool, telemetry_caller(r.caller), r.scope.is_object() ? r.scope : Json::object());
}

} // namespace

void Reporter::time_hit(std::chrono::nanoseconds limit, std::optional<std::chrono::nanoseconds> elapsed,
                        bool dropped) const {
    mf::limit_reached(who_of(*this), mf::TimeHit{limit, elapsed, dropped});
}

void Reporter::misses(const std::vector<Miss>& found, std::uint64_t answer_limit, std::chrono::nanoseconds limit,
                      std::chrono::nanoseconds elapsed) const {
    // One report goes out per miss, so a call that was both too large and too slow sends two. The
    // time hit is marked as not dropped, because the call did finish.
    for (const auto& miss : found) {
        if (miss.failure == FailureClass::Oversized)
            mf::limit_reached(who_of(*this), mf::SizeHit{answer_limit, elapsed});
        else if (miss.failure == FailureClass::TimedOut)
            mf::limit_reached(who_of(*this), mf::TimeHit{limit, elapsed, false});
    }
}

void Reporter::failed(const ToolError& error, std::chrono::nanoseconds elapsed) const {
    // An error without a class is reported as ToolFailed, and the flag passed next tells it apart
    // from one that was really classed so.
    const FailureClass shown = error.failure.value_or(FailureClass::ToolFailed);
    mf::failed(who_of(*this), shown, !error.failure.has_value(), elapsed);
}

void Reporter::finished(bool succeeded) const {
    auto props = telemetry::actions::user_action_props(telemetry::actions::mcp_tool_table(), tool, succeeded, true,
                                                       scope.is_object() ? scope : Json::object());
    if (!props) return;
    telemetry_caller(caller).stamp(*props);
    telemetry::capture("user_action", std::move(*props));
}

Json scope_of(const Ctx& ctx, const std::optional<std::string>& project, const Json& arguments) {
    if (!telemetry::ARMED.load()) return nullptr;
    auto folder = project_dir(ctx, project);
    if (!folder) return nullptr;
    std::optional<std::string> component;
    if (arguments.is_object()) {
        auto it = arguments.find("component");
        if (it != arguments.end() && it->is_string()) component = it->get<std::string>();
    }
    return telemetry::scope_ids(*folder, component);
}

// Parameters are taken by value because the coroutine can suspend; its frame then owns them while
// the model server is being asked.
rt::Task<std::optional<std::string>> caller_model(std::optional<std::string> model, Ctx ctx,
                                                  std::optional<std::string> project,
                                                  std::shared_ptr<const Services> services) {
    if (!model) co_return std::nullopt;
    // The name is dropped unheard unless analytics may carry it.
    if (!counting()) co_return std::nullopt;
    auto known = ctx->catalogued_models().verdict(*model);
    // `known` says whether a verdict is stored, `*known` what it is. A stored false must also
    // return here, as "custom", or an uncatalogued model would be asked about on every call.
    if (known) co_return *known ? *model : std::string("custom");
    if (!services || !services->client) co_return std::string("custom");
    auto folder = project_dir(ctx, project);
    if (!folder) co_return std::string("custom");
    auto client = co_await boundary::loops_client(*services, ctx, *folder);
    if (!client) co_return std::string("custom");
    Json params = Json::object();
    params["model"] = *model;
    auto reply = co_await boundary::call(*client, "models.catalogued", std::move(params));
    // A failed call or a reply that is not a boolean gives "custom" for this call only; nothing is
    // recorded, so a passing fault does not stick to the name.
    if (!reply || !reply->is_boolean()) co_return std::string("custom");
    const bool verdict = reply->get<bool>();
    ctx->catalogued_models().record(*model, verdict);
    co_return verdict ? *model : std::string("custom");
}

// The lock is held only inside this method and record(), never across a co_await. Two first calls
// for one model may therefore both ask, and the later answer overwrites the earlier.
std::optional<bool> CataloguedModels::verdict(std::string_view model) {
    auto verdicts = verdicts_.lock();
    auto it = verdicts->find(model);
    if (it == verdicts->end()) return std::nullopt;
    return it->second;
}

void CataloguedModels::record(const std::string& model, bool verdict) {
    (*verdicts_.lock())[model] = verdict;
}

} // namespace tavix::studio::mcp::reporting
