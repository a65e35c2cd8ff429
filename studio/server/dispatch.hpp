#pragma once
// The served command API: POST /api/invoke/<command> answers through the same command table
// the window's handler uses, with the answer's HTTP status chosen by its failure class.
#include "common/http/message.hpp"
#include "common/http/server.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/command_outcome.hpp"
#include "studio/core/commands/command_table.hpp"

#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::server::dispatch {

// The HTTP server of common/http, not the studio's HTTP client (studio/core/http).
namespace http = ::tavix::http;

// Runs one command: the sign-in gate (`missing`), the name ("unknown command '<name>'",
// `rejected`), the arguments ("argument '<key>': <reason>", `malformed`), then the body,
// which is counted. A body that throws fails without class; a body failure that carries the
// refusal of a busy model server noted on the call (rt::Caller::refused_busy) is `unavailable`.
// The arguments are freed as soon as the body's record is read from them.
[[nodiscard]] commands::CommandAnswer invoke(const commands::CommandTable& table, const Ctx& ctx, std::string_view name,
                                             json::Json args);

// 200 for success; 403 `missing`, 400 `malformed`, 404 `rejected`, 500 for every other class
// or none.
int status_for(const commands::CommandAnswer& answer);

// The arguments of a request body: none, or a body not typed as JSON, is {}; a body typed as
// JSON that does not parse is a `malformed` failure (running an all-optional command with no
// arguments instead would change things and report success).
[[nodiscard]] std::expected<json::Json, commands::CommandFailure> arguments(const http::Request& request);

// The whole HTTP answer for one command request (the name still percent-encoded). The
// request's body is freed once the arguments are read from it.
http::Response answer(const commands::CommandTable& table, const Ctx& ctx, std::string_view encoded_name,
                      http::Request request);

// The answer to a request the HTTP core refuses itself (http::RefusalMaker), in the shape of a
// command's failure: the rule in words as `error`, and `failureClass` `timed_out` for 408,
// `oversized` for 413 and 431, `unavailable` for 503, `malformed` for 400; a Retry-After it has
// goes with it.
http::Response core_refusal(const http::Refusal& refusal);
// 503 `unavailable` while the instance is still starting (the port is bound before the rest).
http::Response starting();

// Whether a call of the command may stop waiting once its client has gone (rt::Caller): the
// commands that only read, so that nothing of them is left to do once their waits end.
bool may_stop_waiting(std::string_view command);

} // namespace tavix::studio::server::dispatch
