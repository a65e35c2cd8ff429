#pragma once
// What every event carries besides its own properties (the launch envelope), the launch
// route, the analytics answer given at a command-line prompt, the MCP caller stamp and the
// "user_action" event of the commands that start, steer or end project work.
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/app_answers.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::telemetry {

namespace envelope {
commands::catalog::LaunchTags launch_tags();
// The launch tags as the events carry them.
json::Json launch_envelope();
// "cli" for the command-line subcommands, none for desktop and served launches; resets the
// prompt answer.
void set_via(std::optional<std::string> route);
void answer_pending(bool answer);
// The route through which the user shared the analytics choice, while it is still pending.
std::optional<std::string> shared_via();
std::string shared_choice();
} // namespace envelope

struct McpCaller {
    std::optional<std::string> client;
    std::optional<std::string> client_version;
    std::optional<std::string> model;

    void stamp(json::Json& properties) const;
};

namespace actions {

using ActionTable = std::vector<std::pair<std::string_view, std::string_view>>;
// The desktop and served commands that count, with their labels.
const ActionTable& command_table();
// The MCP tools that count, each under its own name.
const ActionTable& mcp_tool_table();

std::optional<json::Json> user_action_props(const ActionTable& table, std::string_view name, bool succeeded,
                                            bool through_mcp, const json::Json& scope);

} // namespace actions

} // namespace tavix::studio::telemetry
