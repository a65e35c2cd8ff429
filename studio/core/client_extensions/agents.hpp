#pragma once
// The six coding agents, where each keeps the program's MCP entry, the entry the program
// writes, and an agent's state in a project. Pure look-ups: nothing here writes a file.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::client_extensions {

// The member name in every agent configuration, the `claude mcp` lines and approvals.
inline constexpr std::string_view kServerName = "tavix-studio";

class Agent {
public:
    enum class Id : std::uint8_t { Claude, Codex, Cursor, Copilot, OpenCode, Pi };

    constexpr explicit Agent(Id id) : id_(id) {}
    // Exact, case-sensitive kind word.
    static std::optional<Agent> named(std::string_view kind);
    // All six, in their fixed order.
    static const std::array<Agent, 6>& all();

    Id id() const { return id_; }
    std::string_view kind() const;
    std::string_view name() const;    // display name
    std::string_view program() const; // command-line program looked up on PATH
    bool operator==(const Agent&) const = default;

private:
    Id id_;
};

enum class AgentState { Connected, NeedsUpdating, NotConnected, NotInstalled };
std::string_view words(AgentState state);

struct McpTarget {
    std::string file;    // relative to the project folder
    std::string servers; // member (or table) holding the servers
};

// The agent's program name; an unknown word gives "claude".
std::string_view harness_bin(std::string_view kind);
// The program is a regular file with an execute bit in a folder of PATH.
bool cli_on_path(std::string_view program);
// This program's path as text. Error: "resolve own binary: {}".
[[nodiscard]] Result<std::string> mcp_exe();
// Error: "no MCP config for agent '{kind}'".
[[nodiscard]] Result<McpTarget> mcp_target(std::string_view kind);
json::Json mcp_entry(std::string_view kind, std::string_view exe);

// $HOME/.claude.json. Error: "HOME not set".
[[nodiscard]] Result<std::filesystem::path> claude_config_path();
std::string claude_project_key(const std::filesystem::path& project);
std::optional<json::Json> claude_local_mcp_stored(const std::filesystem::path& config,
                                                  const std::filesystem::path& project);
std::optional<json::Json> claude_user_mcp_stored(const std::filesystem::path& config);

// The stored entry, none, or a failure (only "HOME not set").
[[nodiscard]] Result<std::optional<json::Json>> mcp_stored(const std::filesystem::path& project, std::string_view kind);

struct StoredMark {
    bool stale = false;
};
[[nodiscard]] Result<std::optional<StoredMark>> entry_state(const std::filesystem::path& project, std::string_view kind,
                                                            std::string_view exe);

[[nodiscard]] Result<std::vector<std::pair<Agent, AgentState>>> agent_states(const std::filesystem::path& project);

} // namespace tavix::studio::client_extensions
