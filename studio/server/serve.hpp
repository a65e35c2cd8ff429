#pragma once
// `tavix-studio serve`: the program without a window. It builds the shared context with the
// served host, starts the same services as the window, and offers the user interface, every
// command and the event stream over HTTP on a local port behind an access token.
#include "common/expected.hpp"
#include "common/http/server.hpp"
#include "studio/core/context/demo_programs.hpp"
#include "studio/server/statics.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::server {

// The HTTP server of common/http, not the studio's HTTP client (studio/core/http).
namespace http = ::tavix::http;

struct ServeOptions {
    std::string bind = "127.0.0.1";
    std::optional<std::uint16_t> port; // none: the first free port from 7000
    bool no_auth = false;
    bool trust_preset = false;
    std::optional<std::string> workspace;
};

// Errors are the texts printed before exit code 2.
[[nodiscard]] Result<ServeOptions> parse_args(const std::vector<std::string>& args);
bool asks_for_help(const std::vector<std::string>& args);
// The usage text for `command` ("tavix-studio serve"), ending with one line feed.
std::string usage(std::string_view command);

// This machine's address on the network its default route leads to, when it has one.
std::optional<std::string> lan_address();

// "0.0.0.0" and "::" exactly: every interface.
bool every_interface(std::string_view bind);
// A bind text that reaches beyond this machine (any spelling that is not a loopback address
// or "localhost").
bool reaches_network(std::string_view bind);

// The caps every served request is held to (a page's commands and files are small).
http::Options server_options();

struct UiFiles {
    statics::Dist dist;
    std::string content_security_policy;
};

// The served mode; returns only on an orderly end, otherwise exits the process itself.
// Exit codes: 0 (help, termination signal), 2 (argument error), 1 (every start-up failure).
// `demo` is what a demonstration launch runs as its mocks.
int run(const std::vector<std::string>& args, UiFiles files, DemoPrograms demo);

} // namespace tavix::studio::server
