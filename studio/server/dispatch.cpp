#include "studio/server/dispatch.hpp"

#include "common/url/url.hpp"
#include "studio/core/auth/status.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/rt/caller.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::server::dispatch {
namespace {
using loops_wire::FailureClass;

bool declared_json(const http::Request& request) {
    auto type = request.header("content-type");
    if (!type) return false;
    std::string_view media = type->substr(0, type->find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    if (http::iequals(media, "application/json")) return true;
    return media.size() > 5 && http::iequals(media.substr(media.size() - 5), "+json");
}

} // namespace

commands::CommandAnswer invoke(const commands::CommandTable& table, const Ctx& ctx, std::string_view name,
                               json::Json args) {
    if (auto refusal = studio::auth::gate_command(ctx->demo_bypass(), name))
        return std::unexpected(commands::CommandFailure{*refusal, FailureClass::Missing});
    const commands::CommandRow* row = table.find(name);
    if (!row)
        return std::unexpected(
            commands::CommandFailure{fmt::format("unknown command '{}'", name), FailureClass::Rejected});
    try {
        auto outcome = commands::run_body(*row, ctx, std::move(args));
        if (!outcome) {
            return std::unexpected(
                commands::CommandFailure{fmt::format("argument '{}': {}", outcome.error().key, outcome.error().reason),
                                         FailureClass::Malformed});
        }
        if (!*outcome && !outcome->error().failure_class) {
            // The body's words for a refusal of the call: a model server with every waiting
            // place taken.
            auto caller = rt::Caller::current();
            auto busy = caller ? caller->busy_text() : std::nullopt;
            if (busy && outcome->error().message.find(*busy) != std::string::npos)
                outcome->error().failure_class = FailureClass::Unavailable;
        }
        return std::move(*outcome);
    } catch (const std::exception& e) {
        // A failing body abandons this request only.
        return std::unexpected(commands::CommandFailure{e.what(), std::nullopt});
    }
}

int status_for(const commands::CommandAnswer& answer) {
    if (answer) return 200;
    if (!answer.error().failure_class) return 500;
    switch (*answer.error().failure_class) {
    case FailureClass::Missing:
        return 403;
    case FailureClass::Malformed:
        return 400;
    case FailureClass::Rejected:
        return 404;
    default:
        return 500;
    }
}

std::expected<json::Json, commands::CommandFailure> arguments(const http::Request& request) {
    if (request.body.empty() || !declared_json(request)) return json::Json::object();
    auto parsed = json::parse(request.body);
    if (!parsed) {
        return std::unexpected(commands::CommandFailure{
            fmt::format("the request body is not JSON: {}", parsed.error().to_string()), FailureClass::Malformed});
    }
    return std::move(*parsed);
}

http::Response answer(const commands::CommandTable& table, const Ctx& ctx, std::string_view encoded_name,
                      http::Request request) {
    auto reply = [](const commands::CommandAnswer& a) {
        return http::Response::json(status_for(a), json::to_compact(a ? *a : a.error().wire()));
    };
    auto name = url::percent_decode(encoded_name);
    if (!name) return reply(std::unexpected(commands::CommandFailure{name.error(), FailureClass::Malformed}));
    auto args = arguments(request);
    // A call may wait long on what it asks for: it holds its arguments, not their text.
    std::string().swap(request.body);
    if (!args) return reply(std::unexpected(std::move(args).error()));
    return reply(invoke(table, ctx, *name, std::move(*args)));
}

http::Response core_refusal(const http::Refusal& refusal) {
    std::optional<FailureClass> klass;
    switch (refusal.status) {
    case 400:
        klass = FailureClass::Malformed;
        break;
    case 408:
        klass = FailureClass::TimedOut;
        break;
    case 413:
    case 431:
        klass = FailureClass::Oversized;
        break;
    case 503:
        klass = FailureClass::Unavailable;
        break;
    default:
        break;
    }
    auto response =
        http::Response::json(refusal.status, json::to_compact(commands::CommandFailure{refusal.detail, klass}.wire()));
    if (refusal.retry_after) response.with_header("Retry-After", std::to_string(refusal.retry_after->count()));
    return response;
}

http::Response starting() {
    return http::Response::json(
        503, json::to_compact(
                 commands::CommandFailure{"Studio is still starting; try again", FailureClass::Unavailable}.wire()));
}

bool may_stop_waiting(std::string_view command) {
    // Reads: their answer is all they do, and it goes to the client alone. Every other command
    // changes something after its waits end (a restore refreshes the list the page is told
    // of, a start registers a task), so its waits go on for the client that left; the waiting
    // places of its model server (loop_runner::LoopRunner::admit) bound what they hold.
    static constexpr std::string_view kReads[] = {
        "component_map",
        "components_list",
        "explain_invariant_trace",
        "explain_observation_trace",
        "invariant_trace",
        "load_component_report",
        "loops_models",
        "loops_providers",
        "pipeline_artifact",
        "pipeline_get",
        "project_folders_get",
        "scan_scope_get",
        "unexpected_findings",
        "usage_report",
    };
    return std::find(std::begin(kReads), std::end(kReads), command) != std::end(kReads);
}

} // namespace tavix::studio::server::dispatch
