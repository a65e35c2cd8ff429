/*
 * Keeps the route a launch came by and a pending consent answer, and derives from them the tags
 * and the choice that telemetry shares. A pending answer, until set_via clears it, takes
 * precedence over the stored consent. The rest turns MCP callers and successful commands into
 * event properties, passing on only names found in fixed tables.
 */
#include "studio/core/telemetry/envelope.hpp"

#include "studio/core/build_info/build_info.hpp"
#include "studio/core/telemetry/consent.hpp"
#include "studio/core/telemetry/queue.hpp"

#include <array>
#include <mutex>

namespace tavix::studio::telemetry {
namespace {

// Each mutex guards the optional declared after it. shared_via takes this one first and
// g_pending_mutex second; code that needs both at once must keep that order to avoid a deadlock.
std::mutex g_via_mutex;
std::optional<std::string> g_via;
std::mutex g_pending_mutex;
std::optional<bool> g_pending;

// The array size is written out, so it has to change along with the entries.
constexpr std::array<std::string_view, 9> kKnownMcpClients = {
    "opencode",
    "kimi-code",
    "claude-code",
    "copilot-cli",
    "cursor-vscode",
    "tavix-studio-pi",
    "codex-mcp-client",
    "tavix-studio-opencode",
    "tavix-studio-opencode-tui",
};

// Compares exactly: another case or an added suffix makes a name unknown.
bool known_client(std::string_view name) {
    for (auto known : kKnownMcpClients) {
        if (known == name) return true;
    }
    return false;
}

} // namespace

namespace envelope {

commands::catalog::LaunchTags launch_tags() {
    commands::catalog::LaunchTags out{true, std::string(build_info::product_version()), "linux", "desktop", {}};
    std::lock_guard lock(g_via_mutex);
    out.via = g_via;
    return out;
}

// If the tags cannot be converted, the result is an empty object rather than an error.
json::Json launch_envelope() {
    auto written = json::to_json(launch_tags());
    return written ? std::move(*written) : json::Json::object();
}

void set_via(std::optional<std::string> route) {
    {
        // Released before the pending answer is locked, so the two mutexes are not held together
        // here. A new route also discards the pending answer.
        std::lock_guard lock(g_via_mutex);
        g_via = std::move(route);
    }
    std::lock_guard lock(g_pending_mutex);
    g_pending.reset();
}

void answer_pending(bool answer) {
    std::lock_guard lock(g_pending_mutex);
    g_pending = answer;
}

std::optional<std::string> shared_via() {
    std::lock_guard lock(g_via_mutex);
    // The consent lookup runs with g_via_mutex held, so nothing it calls may come back to set_via
    // or launch_tags.
    if (!g_via || !ARMED.load() || consent::consent() == ConsentState::Off) return std::nullopt;
    std::lock_guard pending(g_pending_mutex);
    // Only an explicit no withholds the route; an empty optional does not equal false and lets it
    // through.
    if (g_pending == false) return std::nullopt;
    return g_via;
}

// Gives "on" or "off", or an empty string while nothing is pending and the consent is undecided.
std::string shared_choice() {
    {
        std::lock_guard lock(g_pending_mutex);
        if (g_pending) return *g_pending ? "on" : "off";
    }
    switch (consent::consent()) {
    case ConsentState::On:
        return "on";
    case ConsentState::Off:
        return "off";
    case ConsentState::Undecided:
        break;
    }
    return "";
}

} // namespace envelope

void McpCaller::stamp(json::Json& properties) const {
    if (client) {
        const bool known = known_client(*client);
        // A name outside the list is sent as "other" and its version is dropped, so free text from
        // a client does not reach the event.
        properties["mcp_client"] = known ? *client : std::string("other");
        if (client_version && known) properties["mcp_client_version"] = *client_version;
    }
    if (model) properties["model"] = *model;
}

namespace actions {

// Maps internal command names to action labels. Several commands may share a label: task_stop and
// pipeline_stop both count as stop_task.
const ActionTable& command_table() {
    static const ActionTable table = {
        {"pipeline_generate", "start_component_setup"},
        {"testgen_start", "generate_tests"},
        {"suggestion_decide", "decide_finding"},
        {"reproduction_decide", "decide_finding"},
        {"component_triage_settle", "decide_finding"},
        {"apply_fix", "apply_fix"},
        {"pipeline_survey", "setup_project"},
        {"scan_scope_start", "setup_project"},
        {"component_add", "define_component"},
        {"task_stop", "stop_task"},
        {"pipeline_stop", "stop_task"},
        {"setups_resume_paused", "resume_paused"},
        {"setup_pause_discard", "discard_paused"},
        {"loops_task_restart", "restart_task"},
        {"kept_work_forget", "start_over"},
        {"component_discard", "discard_component"},
        {"component_restore", "restore_component"},
    };
    return table;
}

const ActionTable& mcp_tool_table() {
    static const ActionTable table = {
        {"setup_project", "setup_project"},     {"define_component", "define_component"},
        {"run_workflow", "run_workflow"},       {"run_stage", "run_stage"},
        {"close_fixed_bug", "close_fixed_bug"}, {"settle_dispute", "settle_dispute"},
        {"resume_paused", "resume_paused"},
    };
    return table;
}

std::optional<json::Json> user_action_props(const ActionTable& table, std::string_view name, bool succeeded,
                                            bool through_mcp, const json::Json& scope) {
    // Failed commands and names missing from the table give no properties, so the caller has
    // nothing to record.
    if (!succeeded) return std::nullopt;
    for (const auto& [command, label] : table) {
        if (command != name) continue;
        json::Json props{{"action", label}};
        if (through_mcp) props["via"] = "mcp";
        if (scope.is_object()) {
            // Copied last, so a scope member called "action" or "via" replaces the value set
            // above.
            for (const auto& [key, value] : scope.items()) props[key] = value;
        }
        return props;
    }
    return std::nullopt;
}

} // namespace actions

} // namespace tavix::studio::telemetry
