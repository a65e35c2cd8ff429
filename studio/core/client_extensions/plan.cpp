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

Result<Json> mcp_state(const fs::path& project, std::string_view kind, std::string_view exe) {
    Json path;
    Json entry;
    Json approval_path = nullptr;
    Json approval_entry = nullptr;
    bool legacy_user = false;
    const std::string name(kServerName);
    if (kind == "claude") {
        auto config = TAVIX_TRY(claude_config_path());
        path = paths::text(config);
        auto local = claude_local_mcp_stored(config, project);
        auto user = claude_user_mcp_stored(config);
        const std::string key = claude_project_key(project);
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
    const bool connected = mark.has_value();
    const bool stale = mark && mark->stale;
    const bool found = cli_on_path(harness_bin(kind));
    AgentState state = connected ? (stale ? AgentState::NeedsUpdating : AgentState::Connected)
                                 : (found ? AgentState::NotConnected : AgentState::NotInstalled);
    return Json{{"approvalEntry", approval_entry},
                {"approvalPath", approval_path},
                {"connected", connected},
                {"entry", entry},
                {"found", found},
                {"kind", kind},
                {"legacyUser", legacy_user},
                {"path", path},
                {"stale", stale},
                {"state", words(state)}};
}

Result<Json> mcp_agents(const fs::path& project, std::string_view exe) {
    Json agents = Json::array();
    for (const Agent& agent : Agent::all()) {
        Json object = TAVIX_TRY(mcp_state(project, agent.kind(), exe));
        object["name"] = agent.name();
        agents.push_back(std::move(object));
    }
    return agents;
}

Json connection(std::string_view exe, std::optional<std::uint16_t> operator_port) {
    Json http = nullptr;
    if (operator_port)
        http = Json{{"transport", "streamable-http"},
                    {"url", fmt::format("http://127.0.0.1:{}/operator", *operator_port)}};
    Json entry{{"args", Json::array({"mcp"})}, {"command", exe}};
    return Json{{"http", http},
                {"stdio",
                 {{"args", Json::array({"mcp"})},
                  {"command", exe},
                  {"config", {{"mcpServers", {{std::string(kServerName), entry}}}}},
                  {"transport", "stdio"}}}};
}

Result<Json> plan_for(const fs::path& project, std::string_view exe, std::optional<std::uint16_t> operator_port) {
    Json agents = TAVIX_TRY(mcp_agents(project, exe));
    bool any = false;
    for (const auto& agent : agents) any = any || agent["connected"].get<bool>();
    return Json{{"agents", agents}, {"connected", any}, {"connection", connection(exe, operator_port)}};
}

Result<Json> mcp_plan(const Ctx& ctx) {
    auto project = ctx->active_project();
    if (!project) return fail("no open project");
    auto exe = TAVIX_TRY(mcp_exe());
    return plan_for(*project, exe, ctx->operator_port());
}

Result<Json> mcp_apply(const Ctx& ctx, std::string_view kind, bool remove) {
    auto agent = Agent::named(kind);
    if (!agent) return fail(fmt::format("unknown agent '{}'", kind));
    auto project = ctx->active_project();
    if (!project) return fail("no open project");
    auto data_dir = TAVIX_TRY(ctx->app_data_dir());
    auto work = [project = *project, data_dir, agent = *agent, remove] {
        return connect_agent(project, data_dir, agent, remove);
    };
    Status done;
    if (rt::on_runtime_thread()) {
        done = work();
    } else {
        std::packaged_task<Status()> task(work);
        auto result = task.get_future();
        boost::asio::post(rt::blocking_io(), [&task] { task(); });
        done = result.get();
    }
    TAVIX_TRY_VOID(done);
    return mcp_plan(ctx);
}

} // namespace tavix::studio::client_extensions
