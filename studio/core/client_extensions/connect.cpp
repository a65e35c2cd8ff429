/*
 * Connects one agent to the program's MCP server in a project, or disconnects it. connect_agent
 * changes the configuration first, through the claude program for Claude and by editing files for
 * the others, then handles skills and plug-in, and on connecting passes the project files it
 * touched to git_exclude. The first failing step ends the run and earlier steps are not undone.
 * JSON edits go through merge_write and set values instead of appending blindly, so repeating them
 * adds no duplicates.
 */
#include "studio/core/client_extensions/connect.hpp"

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "studio/core/client_extensions/plugins.hpp"
#include "studio/core/client_extensions/toml_doc.hpp"
#include "studio/core/managed_folders/managed.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/skills/skills.hpp"
#include "studio/core/store/studio_state.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace tavix::studio::client_extensions {

namespace fs = std::filesystem;
using json::Json;

namespace {

// symlink_status does not follow links, so a dangling link counts as existing. merge_write then
// fails to open it and refuses, instead of starting from an empty document.
bool exists_at_all(const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return !ec;
}

[[nodiscard]] Status require_object(Json& value) {
    if (!value.is_object()) value = Json::object();
    return {};
}

} // namespace

Status merge_write(const fs::path& path, TopLevel needs, const JsonChange& change) {
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", paths::text(folder), ec.message()));

    Json document = Json::object();
    if (exists_at_all(path)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        // An empty file sets the fail bit on text, not on in, so it passes this check and is left
        // for the parser to judge.
        if (!in || in.bad()) {
            std::error_code cause(errno, std::generic_category());
            return fail(
                fmt::format("{} cannot be read ({}); it was left as it is", paths::text(path), cause.message()));
        }
        auto parsed = json::parse(text.str());
        if (!parsed) {
            return fail(fmt::format("{} is not valid JSON ({}); it was left as it is", paths::text(path),
                                    parsed.error().to_string()));
        }
        document = std::move(*parsed);
        if (needs == TopLevel::Object && !document.is_object())
            return fail(fmt::format("{} does not hold a JSON object; it was left as it is", paths::text(path)));
    }
    // The change runs only after every refusal above, so it sees a parsed document or a fresh {}.
    // It cannot report failure: whatever it leaves in the document is written.
    change(document);
    if (auto written = write_file_atomic(managed_folders::replace_target(path), json::to_pretty(document)); !written)
        return fail(fmt::format("write {}: {}", paths::text(path), written.error()));
    return {};
}

// Removing creates nothing and drops every match: taking "a" from ["a", "x", "a"] leaves ["x"].
// Adding replaces a non-object value or a non-list member with an empty one, and leaves a list
// that already holds the text unchanged.
void set_string_entry(Json& value, std::string_view member, std::string_view text, bool add) {
    if (!add) {
        if (!value.is_object()) return;
        auto it = value.find(member);
        if (it == value.end() || !it->is_array()) return;
        Json kept = Json::array();
        for (auto& element : *it)
            if (!(element.is_string() && element.get_ref<const std::string&>() == text)) kept.push_back(element);
        *it = std::move(kept);
        return;
    }
    if (!value.is_object()) value = Json::object();
    Json& list = value[std::string(member)];
    if (!list.is_array()) list = Json::array();
    for (const auto& element : list)
        if (element.is_string() && element.get_ref<const std::string&>() == text) return;
    list.push_back(std::string(text));
}

// Needs an object at the top level, which the caller gets by asking for TopLevel::Object. Both
// lists exist afterwards even on removal: {} becomes permissions with an empty allow and an empty
// deny.
void mcp_approval_set(Json& document, bool remove) {
    Json& permissions = document["permissions"];
    (void)require_object(permissions);
    set_string_entry(permissions, "allow", kCursorApproval, !remove);
    if (!permissions["allow"].is_array()) permissions["allow"] = Json::array();
    if (!permissions["deny"].is_array()) permissions["deny"] = Json::array();
}

// Does nothing to a document that is not an object, which is why its caller can pass
// TopLevel::Any.
void cleanup_legacy_claude_mcp(Json& document) {
    set_string_entry(document, "enabledMcpjsonServers", kServerName, false);
    set_string_entry(document, "disabledMcpjsonServers", kServerName, false);
}

Status run_claude_mcp(const fs::path& project, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    proc::Command command{.program = "claude", .args = args, .cwd = project};
    auto ran = managed_folders::run_limited(std::move(command), limit);
    if (!ran) return fail(fmt::format("run Claude Code MCP configuration: {}", ran.error()));
    if (ran->timed_out || !ran->output.success())
        return fail(
            fmt::format("Claude Code MCP configuration failed: {}", managed_folders::failure_details(*ran, limit)));
    return {};
}

Status mcp_server_set(const fs::path& project, std::string_view kind, std::string_view exe, bool remove) {
    auto target = TAVIX_TRY(mcp_target(kind));
    const fs::path path = project / target.file;
    // Without this return, merge_write would create a file just to remove an entry from it.
    if (remove && !exists_at_all(path)) return {};
    if (kind == "codex") {
        std::optional<Json> entry;
        // An empty entry is how toml_entry_set is asked to remove.
        if (!remove) entry = mcp_entry(kind, exe);
        return toml_entry_set(path, target.servers, kServerName, entry);
    }
    const std::string servers = target.servers;
    const Json entry = mcp_entry(kind, exe);
    return merge_write(path, TopLevel::Object, [&](Json& document) {
        // The servers member is created even on removal, so {"a": 1} becomes {"a": 1,
        // "mcpServers": {}}. Other servers in the member are kept.
        Json& list = document[servers];
        if (!list.is_object()) list = Json::object();
        if (remove)
            list.erase(std::string(kServerName));
        else
            list[std::string(kServerName)] = entry;
    });
}

namespace {

// Both scopes are read before any command runs, because the commands below change what is stored.
// With neither entry present, disconnecting runs no claude mcp command at all.
[[nodiscard]] Status claude_steps(const fs::path& project, std::string_view exe, bool remove,
                                  std::chrono::milliseconds limit) {
    const fs::path config = TAVIX_TRY(claude_config_path());
    const bool local = claude_local_mcp_stored(config, project).has_value();
    const bool user = claude_user_mcp_stored(config).has_value();
    const std::string name(kServerName);
    // The old local entry goes first, so the add below meets no entry of the same name in that
    // scope.
    if (local) TAVIX_TRY_VOID(run_claude_mcp(project, {"mcp", "remove", "--scope", "local", name}, limit));
    if (!remove)
        TAVIX_TRY_VOID(
            run_claude_mcp(project, {"mcp", "add", "--scope", "local", name, "--", std::string(exe), "mcp"}, limit));
    // The user-wide entry goes last: if the add fails, the function has already returned and that
    // entry is still there.
    if (user) TAVIX_TRY_VOID(run_claude_mcp(project, {"mcp", "remove", "--scope", "user", name}, limit));

    const fs::path settings = project / ".claude/settings.local.json";
    if (!exists_at_all(settings)) return {};
    bool listed = false;
    if (auto doc = store::read_json(settings); doc && doc->is_object()) {
        auto it = doc->find("enabledMcpjsonServers");
        if (it != doc->end() && it->is_array())
            for (const auto& element : *it)
                if (element.is_string() && element.get_ref<const std::string&>() == kServerName) listed = true;
    }
    if (listed) {
        // The project's .mcp.json entry is Copilot's entry too: while Copilot is connected
        // through it, it stays.
        auto copilot = TAVIX_TRY(entry_state(project, "copilot", exe));
        // Only an entry whose command equals exe keeps the file's entry alive; a stale one is
        // removed along with Claude's.
        if (copilot && !copilot->stale)
            log("agents", "kept tavix-studio in {}: Copilot is connected through it",
                paths::text(project / ".mcp.json"));
        else
            TAVIX_TRY_VOID(mcp_server_set(project, "claude", exe, true));
    }
    // Clears the names last because the enabled list is what leads to the .mcp.json removal above.
    // If that removal fails, the name is still listed and the next run tries again.
    return merge_write(settings, TopLevel::Any, [](Json& document) { cleanup_legacy_claude_mcp(document); });
}

} // namespace

Status connect_agent(const fs::path& project, const fs::path& data_dir, Agent agent, bool remove,
                     std::chrono::milliseconds child_limit) {
    const std::string exe = TAVIX_TRY(mcp_exe());
    const std::string_view kind = agent.kind();
    const fs::path cli_json = project / ".cursor/cli.json";
    switch (agent.id()) {
    case Agent::Id::Claude:
        TAVIX_TRY_VOID(claude_steps(project, exe, remove, child_limit));
        break;
    case Agent::Id::Cursor:
        TAVIX_TRY_VOID(mcp_server_set(project, kind, exe, remove));
        // On disconnect the approval file is edited only if it exists, since merge_write would
        // otherwise create it.
        if (!remove || exists_at_all(cli_json))
            TAVIX_TRY_VOID(
                merge_write(cli_json, TopLevel::Object, [remove](Json& doc) { mcp_approval_set(doc, remove); }));
        break;
    default:
        TAVIX_TRY_VOID(mcp_server_set(project, kind, exe, remove));
        break;
    }
    const std::string skill_dir = fmt::format("{}/tavix-studio", skills::skill_folder(kind));

    if (!remove) {
        auto placed = TAVIX_TRY(skills::install_project_skill(project, kind));
        auto plugins = TAVIX_TRY(install(project, data_dir, kind, child_limit));
        std::vector<std::string> excluded = placed;
        excluded.insert(excluded.end(), plugins.begin(), plugins.end());
        // Claude's entry lives in the home folder's .claude.json, so there is no project file to
        // exclude for it. The others write their target file inside the project.
        if (agent.id() != Agent::Id::Claude) excluded.push_back(TAVIX_TRY(mcp_target(kind)).file);
        if (agent.id() == Agent::Id::Cursor) excluded.push_back(".cursor/cli.json");
        managed_folders::git_exclude(project, excluded);
        return {};
    }

    // Qualified because the bool parameter named remove hides the function.
    TAVIX_TRY_VOID(client_extensions::remove(project, kind, child_limit));
    for (const Agent& other : Agent::all()) {
        if (other == agent) continue;
        // Agents can have the same skill folder. The skill is deleted only when no other agent
        // using that folder has a stored entry; a stale entry is enough to keep it. The check
        // comes after this agent's own entry is gone.
        if (fmt::format("{}/tavix-studio", skills::skill_folder(other.kind())) != skill_dir) continue;
        if (TAVIX_TRY(mcp_stored(project, other.kind()))) return {}; // shared with a connected agent
    }
    return skills::remove_project_skill(project, kind);
}

} // namespace tavix::studio::client_extensions
