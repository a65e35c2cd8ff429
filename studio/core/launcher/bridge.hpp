#pragma once
// `tavix-studio mcp`: the stdio MCP server an outside coding agent starts. It owns the MCP
// handshake on standard input and output, finds the running instance whose registry entry
// holds the launch folder, relays the session to that instance's operator endpoint and writes
// the instance's messages back; while no instance holds the project it answers by itself.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/core/mcp/tool_error/failures.hpp"
#include "studio/core/registry/registry.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavix::studio::launcher {

// Writes one line to standard output under its lock and flushes; failures are ignored.
void emit(std::string_view text);
// A message of the instance as one line: text holding CR or LF is written again compactly,
// so that a pretty-printed body or multi-line event data cannot break the agent's framing.
std::string one_line(std::string_view text);

// The line to relay for a message: a tools/call gets arguments._project = the project folder.
std::string bind_project(std::string_view line, const json::Json& message, std::string_view project_dir);

// The one-time notice of a newer release for the MCP surface (packaged installs only).
std::optional<std::string> newer_release();

// A source of standard-input lines: a line without its ending, none at end of input, or the
// read error's text.
using ReadLine = std::function<Result<std::optional<std::string>>()>;

struct Message {
    std::string line;
    json::Json value;
};
struct EndOfInput {};
// The next message; unparsable lines are answered with -32700 through `write` and skipped.
[[nodiscard]] Result<std::variant<Message, EndOfInput>>
next_message(const ReadLine& read, const std::function<void(std::string_view)>& write);

struct Options {
    std::function<std::optional<registry::Holder>()> find_holder;
    std::function<std::optional<std::string>()> newer_release;
    std::function<void(std::string_view)> write;
    std::chrono::milliseconds open_timeout{10'000};
};

// The whole session over `read`. Success at end of input; the error text that ends it.
[[nodiscard]] Status bridge(const ReadLine& read, Options options);

// The `mcp` subcommand: exit code 0 at end of input, 1 when the session broke.
int run();

} // namespace tavix::studio::launcher
