/*
 * Builds the answer that shows, for each agent, its state and the text and place of its entry,
 * plus how any MCP client can reach the program. mcp_plan takes the active project and port from
 * the context, and plan_for assembles the agents and the connection without it. mcp_apply
 * validates its input, runs connect_agent, and then returns a newly built plan, so the answer
 * reflects the files after the change.
 */
#include "studio/core/client_extensions/plan.hpp"

#include "studio/core/client_extensions/agents.hpp"
#include "studio/core/client_extensions/connect.hpp"
#include "studio/core/client_extensions/toml_doc.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/rt/rt.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <future>

namespace tavix::studio::client_extensions {

namespace fs = std::filesystem;
using json::Json;
using studio::commands::catalog::McpCommand;
using studio::commands::catalog::McpHttp;
using studio::commands::catalog::McpStdio;

Result<McpAgent> mcp_state(const fs::path& project, std::string_view kind, std::string_view exe) {
    std::string path;
    std::string entry;
    std::optional<std::string> approval_path;
    std::optional<std::string> approval_entry;
    bool legacy_user = false;
    const std::string name(kServerName);
    if (kind == "claude") {
        auto config = TAVIX_TRY(claude_config_path());
        path = paths::text(config);
        auto local = claude_local_mcp_stored(config, project);
        auto user = claude_user_mcp_stored(config);
        const std::string key = claude_project_key(project);
        // Claude's text shows what is stored, nested as in its configuration file: the local
        // entry, with the user-wide one beside it if both exist, or the user-wide one alone. Only
        // when neither exists does it show the entry that connecting would add.
        Json shown = Json::object();
        if (local) {
            shown["projects"][key]["mcpServers"][name] = *local;
            if (user) shown["mcpServers"][name] = *user;
        } else if (user) {
            shown["mcpServers"][name] = *user;
        } else {
            shown["projects"][key]["mcpServers"][name] = mcp_entry(kind, exe);
        }
        entry = json::to_pretty(shown);
        legacy_user = user.has_value();
    } else {
        auto target = TAVIX_TRY(mcp_target(kind));
        path = target.file;
        // For the other agents the text is the entry that connecting writes, even if a different
        // one is stored; stale tells the two cases apart. For Cursor it is mcpServers, then
        // tavix-studio, then command and args.
        Json shown{{target.servers, {{name, mcp_entry(kind, exe)}}}};
        if (kind == "codex")
            entry = TAVIX_TRY(toml_text(shown));
        else
            entry = json::to_pretty(shown);
    }
    auto mark = TAVIX_TRY(entry_state(project, kind, exe));
    if (kind == "cursor") {
        approval_path = ".cursor/cli.json";
        approval_entry = json::to_pretty(
            Json{{"permissions", {{"allow", Json::array({kCursorApproval})}, {"deny", Json::array()}}}});
    }
    // An outdated entry still counts as connected, so connected and stale together give "Needs
    // updating". found is reported separately and decides the state only when there is no entry.
    const bool connected = mark.has_value();
    const bool stale = mark && mark->stale;
    const bool found = cli_on_path(harness_bin(kind));
    AgentState state = connected ? (stale ? AgentState::NeedsUpdating : AgentState::Connected)
                                 : (found ? AgentState::NotConnected : AgentState::NotInstalled);
    // Values are matched to McpAgent's fields by position, so this order must follow the type's.
    // The empty braces are the display name, which mcp_agents fills in.
    return McpAgent{std::move(approval_entry),
                    std::move(approval_path),
                    connected,
                    std::move(entry),
                    found,
                    std::string(kind),
                    legacy_user,
                    {},
                    std::move(path),
                    stale,
                    std::string(words(state))};
}

Result<std::vector<McpAgent>> mcp_agents(const fs::path& project, std::string_view exe) {
    std::vector<McpAgent> agents;
    for (const Agent& agent : Agent::all()) {
        McpAgent state = TAVIX_TRY(mcp_state(project, agent.kind(), exe));
        state.name = agent.name();
        agents.push_back(std::move(state));
    }
    return agents;
}

McpConnection connection(std::string_view exe, std::optional<std::uint16_t> operator_port) {
    std::optional<McpHttp> http;
    // HTTP is offered only when there is an operator port; the stdio way is offered in either
    // case. Port 4321 gives a loopback address ending in :4321/operator.
    if (operator_port) http = McpHttp{"streamable-http", fmt::format("http://127.0.0.1:{}/operator", *operator_port)};
    McpCommand entry{{"mcp"}, std::string(exe)};
    return McpConnection{
        std::move(http),
        McpStdio{{"mcp"}, std::string(exe), {{"mcpServers", {{std::string(kServerName), entry}}}}, "stdio"}};
}

Result<McpPlan> plan_for(const fs::path& project, std::string_view exe, std::optional<std::uint16_t> operator_port) {
    auto agents = TAVIX_TRY(mcp_agents(project, exe));
    bool any = false;
    // Agents that need updating count here too, since their connected flag is true.
    for (const auto& agent : agents) any = any || agent.connected;
    return McpPlan{std::move(agents), any, connection(exe, operator_port)};
}

Result<McpPlan> mcp_plan(const Ctx& ctx) {
    auto project = ctx->active_project();
    if (!project) return fail("no open project");
    auto exe = TAVIX_TRY(mcp_exe());
    return plan_for(*project, exe, ctx->operator_port());
}

Result<McpPlan> mcp_apply(const Ctx& ctx, std::string_view kind, std::optional<bool> remove_asked) {
    // Leaving the flag out means connect. The kind, the project and the data folder are all
    // checked before any work starts, so a bad request changes no files.
    const bool remove = remove_asked.value_or(false);
    auto agent = Agent::named(kind);
    if (!agent) return fail(fmt::format("unknown agent '{}'", kind));
    auto project = ctx->active_project();
    if (!project) return fail("no open project");
    auto data_dir = TAVIX_TRY(ctx->app_data_dir());
    auto work = [project = *project, data_dir, agent = *agent, remove] {
        return connect_agent(project, data_dir, agent, remove);
    };
    Status done;
    // A runtime thread does the work in place; any other thread hands it to the blocking pool and
    // waits for the result.
    if (rt::on_runtime_thread()) {
        done = work();
    } else {
        std::packaged_task<Status()> task(work);
        auto result = task.get_future();
        // The pool gets a reference to a task on this stack frame, so the get below must stay:
        // returning earlier would leave the reference dangling.
        boost::asio::post(rt::blocking_io(), [&task] { task(); });
        done = result.get();
    }
    TAVIX_TRY_VOID(done);
    return mcp_plan(ctx);
}

} // namespace tavix::studio::client_extensions
