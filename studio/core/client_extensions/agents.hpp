#pragma once
// The six coding agents and an agent's connection state in a project, as the command line
// needs them. The least of the coding-agent integration: it reports every agent's state as
// not readable yet; the integration itself replaces this file.
#include "common/expected.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::studio::client_extensions {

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
    bool operator==(const Agent&) const = default;

private:
    Id id_;
};

enum class AgentState { Connected, NeedsUpdating, NotConnected, NotInstalled };

Result<std::vector<std::pair<Agent, AgentState>>> agent_states(const std::filesystem::path& project);

} // namespace tavix::studio::client_extensions
