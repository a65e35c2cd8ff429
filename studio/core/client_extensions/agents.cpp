/*
 * Tells where each agent keeps its MCP entry and whether that entry starts the running program. A
 * constant table feeds the look-ups by kind and by Agent. mcp_stored reads the entry, entry_state
 * compares its command with a given path, and agent_states turns the result into one state per
 * agent, asking PATH only when no entry is found. A configuration that read_json or
 * toml_file_as_json cannot deliver counts as no entry, not as an error.
 */
#include "studio/core/client_extensions/agents.hpp"

#include "studio/core/checkout/checkout.hpp"
#include "studio/core/client_extensions/toml_doc.hpp"
#include "studio/core/host/host_paths.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/studio_state.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <sys/stat.h>

namespace tavix::studio::client_extensions {

namespace fs = std::filesystem;
using json::Json;

namespace {
// servers is the top-level member that holds the entries, keyed by server name. Claude and Copilot
// have the same file and member, so removing the entry for one takes it from the other.
struct Row {
    std::string_view kind, name, program, file, servers;
};
// Row order must equal the order of Agent::Id: row_of uses the id as an index and Agent::named
// turns an index back into an id. With opencode at index 4 and Id::OpenCode at 4, swapping two
// rows would give those agents each other's files.
constexpr std::array<Row, 6> kRows = {{
    {"claude", "Claude Code", "claude", ".mcp.json", "mcpServers"},
    {"codex", "Codex", "codex", ".codex/config.toml", "mcp_servers"},
    {"cursor", "Cursor", "cursor-agent", ".cursor/mcp.json", "mcpServers"},
    {"copilot", "Copilot", "copilot", ".mcp.json", "mcpServers"},
    {"opencode", "opencode", "opencode", "opencode.json", "mcp"},
    {"pi", "Pi", "pi", ".pi/mcp.json", "mcpServers"},
}};

const Row& row_of(Agent agent) {
    return kRows[static_cast<std::size_t>(agent.id())];
}
const Row* row_named(std::string_view kind) {
    for (const auto& row : kRows)
        if (row.kind == kind) return &row;
    return nullptr;
}

// The pointer leads into value, so it lasts only as long as the document it came from. Null for a
// non-object as well as for a missing key lets callers chain look-ups without checking types.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}
} // namespace

std::optional<Agent> Agent::named(std::string_view kind) {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (kRows[i].kind == kind) return Agent(static_cast<Id>(i));
    return std::nullopt;
}

const std::array<Agent, 6>& Agent::all() {
    static const std::array<Agent, 6> agents = {Agent(Id::Claude),  Agent(Id::Codex),    Agent(Id::Cursor),
                                                Agent(Id::Copilot), Agent(Id::OpenCode), Agent(Id::Pi)};
    return agents;
}

std::string_view Agent::kind() const {
    return row_of(*this).kind;
}
std::string_view Agent::name() const {
    return row_of(*this).name;
}
std::string_view Agent::program() const {
    return row_of(*this).program;
}

std::string_view words(AgentState state) {
    switch (state) {
    case AgentState::Connected:
        return "Connected";
    case AgentState::NeedsUpdating:
        return "Needs updating";
    case AgentState::NotConnected:
        return "Not connected";
    case AgentState::NotInstalled:
        return "Not installed";
    }
    return "Not installed";
}

std::string_view harness_bin(std::string_view kind) {
    const Row* row = row_named(kind);
    return row ? row->program : "claude";
}

bool cli_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        // Without a colon this takes the whole rest, the last folder. An empty folder means the
        // current directory, so for codex a PATH of /usr/bin::/opt gives the candidates
        // /usr/bin/codex, codex and /opt/codex.
        std::string_view folder = rest.substr(0, colon);
        std::string candidate = folder.empty() ? std::string(program) : fmt::format("{}/{}", folder, program);
        struct stat info {};
        // stat follows symbolic links, so a link to an executable counts. One execute bit for
        // owner, group or others is enough; whether the current user may run the file is not
        // asked.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
            return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

Result<std::string> mcp_exe() {
    auto exe = TAVIX_TRY(host_paths::own_exe());
    return paths::text(exe);
}

Result<McpTarget> mcp_target(std::string_view kind) {
    const Row* row = row_named(kind);
    if (!row) return fail(fmt::format("no MCP config for agent '{}'", kind));
    return McpTarget{std::string(row->file), std::string(row->servers)};
}

// opencode takes program and argument in one command array, the others a command string with
// separate args. entry_state reads both shapes; a third shape added only here would make fresh
// entries look stale.
Json mcp_entry(std::string_view kind, std::string_view exe) {
    if (kind == "codex")
        return Json{{"command", exe}, {"args", Json::array({"mcp"})}, {"default_tools_approval_mode", "approve"}};
    if (kind == "opencode") return Json{{"command", Json::array({exe, "mcp"})}, {"enabled", true}, {"type", "local"}};
    return Json{{"command", exe}, {"args", Json::array({"mcp"})}};
}

Result<fs::path> claude_config_path() {
    const char* home = std::getenv("HOME");
    if (!home) return fail("HOME not set");
    return fs::path(home) / ".claude.json";
}

// When main_checkout yields a folder, that folder replaces the project's own path, so such a
// project shares the key of its main checkout.
std::string claude_project_key(const fs::path& project) {
    fs::path folder = store::canonical(project);
    if (auto main = checkout::main_checkout(folder)) folder = *main;
    return paths::text(folder);
}

std::optional<Json> claude_local_mcp_stored(const fs::path& config, const fs::path& project) {
    auto doc = store::read_json(config);
    if (!doc) return std::nullopt;
    const Json* projects = member(*doc, "projects");
    const Json* entry = projects ? member(*projects, claude_project_key(project)) : nullptr;
    entry = entry ? member(*entry, "mcpServers") : nullptr;
    entry = entry ? member(*entry, kServerName) : nullptr;
    if (!entry || !entry->is_object()) return std::nullopt;
    return *entry;
}

std::optional<Json> claude_user_mcp_stored(const fs::path& config) {
    auto doc = store::read_json(config);
    if (!doc) return std::nullopt;
    const Json* servers = member(*doc, "mcpServers");
    const Json* entry = servers ? member(*servers, kServerName) : nullptr;
    if (!entry || !entry->is_object()) return std::nullopt;
    return *entry;
}

Result<std::optional<Json>> mcp_stored(const fs::path& project, std::string_view kind) {
    if (kind == "claude") {
        auto config = TAVIX_TRY(claude_config_path());
        // A local entry hides a user-wide one; the user-wide entry is consulted only when this
        // project has none.
        if (auto local = claude_local_mcp_stored(config, project)) return local;
        return claude_user_mcp_stored(config);
    }
    auto target = TAVIX_TRY(mcp_target(kind));
    const fs::path file = project / target.file;
    if (kind == "codex") {
        auto doc = toml_file_as_json(file);
        if (!doc) return std::optional<Json>();
        const Json* servers = member(*doc, target.servers);
        const Json* entry = servers ? member(*servers, kServerName) : nullptr;
        // Unlike the JSON branch below, a Codex entry that is not a table is still returned.
        // entry_state then finds no command in it and marks it stale, where a misshapen JSON entry
        // counts as absent.
        if (!entry) return std::optional<Json>();
        return std::optional<Json>(*entry);
    }
    auto doc = store::read_json(file);
    if (!doc) return std::optional<Json>();
    const Json* servers = member(*doc, target.servers);
    const Json* entry = servers ? member(*servers, kServerName) : nullptr;
    if (!entry || !entry->is_object()) return std::optional<Json>();
    return std::optional<Json>(*entry);
}

Result<std::optional<StoredMark>> entry_state(const fs::path& project, std::string_view kind, std::string_view exe) {
    auto stored = TAVIX_TRY(mcp_stored(project, kind));
    if (!stored) return std::optional<StoredMark>();
    const Json* command = member(*stored, "command");
    const Json* first = nullptr;
    if (command && command->is_string()) first = command;
    if (command && command->is_array() && !command->empty() && (*command)[0].is_string()) first = &(*command)[0];
    // Only the program path is compared, not the arguments. With exe /opt/b, a command of "/opt/b"
    // or ["/opt/b", "mcp"] is current, "/opt/a" is stale, and so is an entry with no usable
    // command.
    bool stale = !first || first->get_ref<const std::string&>() != exe;
    return std::optional<StoredMark>(StoredMark{stale});
}

Result<std::vector<std::pair<Agent, AgentState>>> agent_states(const fs::path& project) {
    auto exe = TAVIX_TRY(mcp_exe());
    std::vector<std::pair<Agent, AgentState>> out;
    for (const Agent& agent : Agent::all()) {
        // One failure ends the whole list: with HOME unset, Claude's look-up fails and no agent
        // gets a state.
        auto mark = TAVIX_TRY(entry_state(project, agent.kind(), exe));
        AgentState state;
        if (mark)
            state = mark->stale ? AgentState::NeedsUpdating : AgentState::Connected;
        else
            state = cli_on_path(harness_bin(agent.kind())) ? AgentState::NotConnected : AgentState::NotInstalled;
        out.emplace_back(agent, state);
    }
    return out;
}

} // namespace tavix::studio::client_extensions
