#include "studio/core/client_extensions/agents.hpp"

#include "studio/core/client_extensions/connect.hpp"

namespace tavix::studio::client_extensions {
namespace {
constexpr std::array<std::string_view, 6> kKinds = {"claude", "codex", "cursor", "copilot", "opencode", "pi"};
constexpr std::string_view kNotBuilt = "the coding-agent integration is not built in this version";
} // namespace

std::optional<Agent> Agent::named(std::string_view kind) {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (kKinds[i] == kind) return Agent(static_cast<Id>(i));
    return std::nullopt;
}

const std::array<Agent, 6>& Agent::all() {
    static const std::array<Agent, 6> agents = {Agent(Id::Claude),  Agent(Id::Codex),    Agent(Id::Cursor),
                                                Agent(Id::Copilot), Agent(Id::OpenCode), Agent(Id::Pi)};
    return agents;
}

std::string_view Agent::kind() const {
    return kKinds[static_cast<std::size_t>(id_)];
}

Result<std::vector<std::pair<Agent, AgentState>>> agent_states(const std::filesystem::path&) {
    return fail(std::string(kNotBuilt));
}

Status connect_agent(const std::filesystem::path&, const std::filesystem::path&, Agent, bool) {
    return fail(std::string(kNotBuilt));
}

} // namespace tavix::studio::client_extensions
