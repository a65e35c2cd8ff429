#pragma once
// The served command API: POST /api/invoke/<command> answers through the same command table
// the window's handler uses, with the answer's HTTP status chosen by its failure class.
#include "common/http/message.hpp"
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
// which is counted. A body that throws fails without class.
[[nodiscard]] commands::CommandAnswer invoke(const commands::CommandTable& table, const Ctx& ctx, std::string_view name,
                                             const json::Json& args);

// 200 for success; 403 `missing`, 400 `malformed`, 404 `rejected`, 500 for every other class
// or none.
int status_for(const commands::CommandAnswer& answer);

// The arguments of a request body: none, or a body not typed as JSON, is {}; a body typed as
// JSON that does not parse is a `malformed` failure (running an all-optional command with no
// arguments instead would change things and report success).
[[nodiscard]] std::expected<json::Json, commands::CommandFailure> arguments(const http::Request& request);

// The whole HTTP answer for one command request (the name still percent-encoded).
http::Response answer(const commands::CommandTable& table, const Ctx& ctx, std::string_view encoded_name,
                      const http::Request& request);

} // namespace tavix::studio::server::dispatch
