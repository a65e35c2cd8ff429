/*
 * Connects coding agents to the git repository that holds the launch folder, lists their
 * connections, or removes them. Both commands parse their words with agents_named() before
 * touching anything, find the repository and data folder with here(), and then handle the agents
 * one by one through connect_agent(). There is no rollback: agents handled before a failure stay
 * changed, and the lines already printed say which.
 */
#include "studio/core/client_extensions/connect.hpp"
#include "studio/core/checkout/checkout.hpp"
#include "studio/core/cli/args.hpp"
#include "studio/core/cli/output.hpp"
#include "studio/core/cli/subcommands/bodies.hpp"
#include "studio/core/client_extensions/agents.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/workspaces/trust.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavix::studio::cli::subcommands::connect {
namespace fs = std::filesystem;
using client_extensions::Agent;
using client_extensions::AgentState;

namespace {

// Used in messages only; Agent::named() decides what is accepted, so the two have to be kept in
// step.
constexpr std::string_view kAgentNames = "claude, codex, cursor, copilot, opencode, pi";

// An empty result is no error here: connect() then lists the states, while disconnect() refuses
// it.
[[nodiscard]] Result<std::vector<Agent>> agents_named(std::vector<std::string> words) {
    Args cursor(std::move(words));
    std::vector<Agent> named;
    for (;;) {
        auto item = TAVIX_TRY(cursor.next_arg());
        if (!item) break;
        if (std::holds_alternative<Long>(*item)) return fail(args::unexpected("connect", *item));
        const auto& word = std::get<Positional>(*item).word;
        auto agent = Agent::named(word);
        if (!agent) return fail(fmt::format("unknown agent '{}': the agents are {}", word, kAgentNames));
        // A repeated name is dropped and the first order kept: "codex claude codex" gives codex,
        // claude.
        if (std::find(named.begin(), named.end(), *agent) == named.end()) named.push_back(*agent);
    }
    return named;
}

// Where the commands work: the data folder of Studio and the root of the user's repository.
struct Place {
    fs::path data_dir;
    fs::path root;
};

// The subcommand is passed in only for the message that tells the user what to run inside a
// project.
[[nodiscard]] Result<Place> here(std::string_view program, std::string_view subcommand) {
    auto data_dir = TAVIX_TRY(host_paths::default_data_dir());
    auto folder = host_paths::launch_dir();
    if (!folder) return fail("read the working directory: " + folder.error());
    auto root = checkout::repository_root(*folder);
    if (!root)
        return fail(fmt::format("{} is not in a git repository: run {} {} in your project", folder->string(), program,
                                subcommand));
    return Place{std::move(data_dir), std::move(*root)};
}

// Lines go out as they are made, so that what was done before a failure stays printed.
[[nodiscard]] Status say(std::string_view text) {
    return output::say(stdout, text);
}

[[nodiscard]] Status connect_named(std::string_view program, const std::vector<Agent>& agents) {
    const Place place = TAVIX_TRY(here(program, "connect"));
    const std::string root = place.root.string();
    // Without names this only reports; it returns before the trust step, so listing does not mark
    // the repository as trusted.
    if (agents.empty()) {
        TAVIX_TRY_VOID(say(fmt::format("Agents in {}:", root)));
        auto states = TAVIX_TRY(client_extensions::agent_states(place.root));
        for (const auto& [agent, state] : states)
            TAVIX_TRY_VOID(say(fmt::format("  {:<12} {}", agent.name(), client_extensions::words(state))));
        return {};
    }
    for (const auto& agent : agents) {
        // The last argument selects removal: false connects here, true disconnects below.
        TAVIX_TRY_VOID(client_extensions::connect_agent(place.root, place.data_dir, agent, false));
        TAVIX_TRY_VOID(say(fmt::format("Connected {} in {}", agent.name(), root)));
    }
    // Comes after the loop, so a repository is recorded as trusted only when each named agent was
    // connected.
    TAVIX_TRY_VOID(workspaces::trust::remember_trusted_workspace_in(place.data_dir, place.root));
    TAVIX_TRY_VOID(say("Trusted " + root));
    return say("Sessions already running won't see the change; new sessions will.");
}

} // namespace

int connect(std::string_view program, std::vector<std::string> args) {
    // Bad words end with the usage code, whereas failures of the work itself give kExitFailed.
    auto agents = agents_named(std::move(args));
    if (!agents) return output::fail_with(agents.error(), kExitUsage);
    if (auto done = connect_named(program, *agents); !done) return output::fail_with(done.error(), kExitFailed);
    return kExitOk;
}

int disconnect(std::string_view program, std::vector<std::string> args) {
    auto agents = agents_named(std::move(args));
    if (!agents) return output::fail_with(agents.error(), kExitUsage);
    // Removing needs an explicit name, so a bare "disconnect" can't take away connections by
    // accident.
    if (agents->empty())
        return output::fail_with(fmt::format("name an agent to disconnect: {}", kAgentNames), kExitUsage);
    auto place = here(program, "disconnect");
    if (!place) return output::fail_with(place.error(), kExitFailed);
    // Only the connections are removed; the trust that connect() recorded is left as it is.
    for (const auto& agent : *agents) {
        if (auto removed = client_extensions::connect_agent(place->root, place->data_dir, agent, true); !removed)
            return output::fail_with(removed.error(), kExitFailed);
        if (auto said = say(fmt::format("Disconnected {} in {}", agent.name(), place->root.string())); !said)
            return output::fail_with(said.error(), kExitFailed);
    }
    return kExitOk;
}

} // namespace tavix::studio::cli::subcommands::connect
