#pragma once
// The answer records of the page's commands whose bodies live beside the services they run
// (saved and open workspaces, sign-in, resource caps, the shell command, git checkout facts,
// the coding agents' connection): the bodies build them and
// the command table writes them with the codec, so the page's types of these answers come from the descriptions that
// write them.
#include "common/json/codec.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio::commands::catalog {

// The store a project's store was seeded from.
struct SeededFromRow {
    std::string name; // display name of the seed's checkout
    double score = 0;
};

// A project folder of a workspace as the page lists it.
struct ProjectRow {
    std::string dir;
    std::string name;
    bool missing = false; // not an existing directory now
    std::string project_key;
    std::optional<SeededFromRow> seeded_from;
    // Local decisions in the stores that would leave with the folder; left out when 0.
    std::uint64_t local_decisions = 0;
    // The open state, which only the open workspace's rows carry (all three, or none).
    std::optional<bool> untrusted;
    std::optional<bool> opened;                          // this instance opened the member
    std::optional<std::optional<std::uint32_t>> held_by; // another instance holds it
};

// workspaces_open, workspaces_current, ...: a workspace and its project folders.
struct WorkspaceView {
    std::string id;
    std::string name;
    // Absent in a stored view; in the open workspace's view the focused folder, or null.
    std::optional<std::optional<std::string>> focus;
    std::vector<ProjectRow> projects;
};

// workspaces_list: the saved workspaces.
struct WorkspaceList {
    std::optional<std::string> last; // as stored, even when no entry has it
    std::vector<WorkspaceView> workspaces;
};

// The answer in place of a view when a folder must be trusted first.
struct TrustRequired {
    std::string dir; // canonical
    std::string name;
    bool trust_required = true;
};

// workspaces_create, workspaces_add_project: what admitting a folder into a workspace gives.
using AdmitOutcome = std::variant<WorkspaceView, TrustRequired>;

// Sign-in status: nobody signed in.
struct SignedOut {
    std::string terms_url;
};

// Sign-in status: who is signed in.
struct SignedIn {
    std::string email;
    std::optional<std::string> name;
    // Absent in the demonstration; otherwise the account's picture, or null.
    std::optional<std::optional<std::string>> picture;
    std::optional<std::string> uid; // the analytics identity, when there is one
    bool telemetry_opt_out = false;
    bool telemetry_ask = false;
    std::string terms_url;
};

// auth_status, auth_login, auth_email_login: the sign-in status, tagged by `state`.
using AuthStatus = std::variant<SignedOut, SignedIn>;

// The resource caps as stored and applied.
struct ResourceCaps {
    std::optional<std::uint32_t> cpu_cores; // none: no processor cap
    std::optional<std::uint64_t> mem_mb;    // none: no memory cap
    std::optional<std::uint64_t> swap_mb;   // none: swap uncapped; 0 forbids swap
    bool pressure_guard = true;             // stored and shown; no enforcement here uses it
    bool operator==(const ResourceCaps&) const = default;
};

// resource_caps_status, resource_caps_set: the settings, the defaults and the enforcement in
// force.
struct ResourceCapsStatus {
    ResourceCaps caps;
    std::uint32_t cores = 1;
    std::string cpu; // how the processor cap is enforced: "kernel", "pressure", "priority", "none"
    ResourceCaps defaults;
    std::optional<std::uint64_t> mem_total_mb;
    std::string memory;                // how the memory cap is enforced
    std::optional<std::string> reason; // why the kernel does not enforce them
    std::optional<std::uint64_t> swap_total_mb;
};

// One coding agent's MCP entry in the active project.
struct McpAgent {
    std::optional<std::string> approval_entry; // the approval file's text, for agents that need one
    std::optional<std::string> approval_path;
    bool connected = false;
    std::string entry; // the text connecting writes
    bool found = false;
    std::string kind;
    bool legacy_user = false;
    std::string name;
    std::string path; // the file it is written to
    bool stale = false;
    std::string state; // "Connected", "Needs updating", "Not connected", "Not installed"
};

// How an MCP client runs this program.
struct McpCommand {
    std::vector<std::string> args;
    std::string command;
};

struct McpHttp {
    std::string transport;
    std::string url;
};

struct McpStdio {
    std::vector<std::string> args;
    std::string command;
    std::map<std::string, std::map<std::string, McpCommand>> config; // {"mcpServers": {name: ...}}
    std::string transport;
};

// How any MCP client reaches this instance.
struct McpConnection {
    std::optional<McpHttp> http; // none without the operator's port
    McpStdio stdio;
};

// mcp_plan, mcp_apply: each agent's state and how to connect one by hand.
struct McpPlan {
    std::vector<McpAgent> agents;
    bool connected = false; // any agent is
    McpConnection connection;
};

// shell_command_status, shell_command_set: the shell command as the settings view shows it.
struct ShellCommandStatus {
    std::string name = "tavix-studio";
    std::optional<std::string> installed; // where it is found
    std::optional<std::string> kind;      // "onPath", "system", "user"
    std::optional<std::string> hint;      // the line that puts its folder on PATH
    bool removable = false;
    bool unsupported = false;
};

// project_checkout: a project folder's checkout; none outside a repository.
struct Checkout {
    std::optional<std::string> branch;
    std::optional<std::string> sha;      // only when there is no branch
    std::optional<std::string> worktree; // the root, when it is not the main checkout
    bool operator==(const Checkout&) const = default;
};

} // namespace tavix::studio::commands::catalog

namespace tavix::json {

#define TAVIX_SERVICE_ANSWER(Type, ...)                                                                                \
    template <> struct Record<tavix::studio::commands::catalog::Type> {                                                \
        using T = tavix::studio::commands::catalog::Type;                                                              \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto fields = entries(__VA_ARGS__);                                                           \
    }

TAVIX_SERVICE_ANSWER(SeededFromRow, field<&T::name>("name"), field<&T::score>("score"));
TAVIX_SERVICE_ANSWER(ProjectRow, field<&T::dir>("dir"), field<&T::name>("name"), field<&T::missing>("missing"),
                     field<&T::project_key>("projectKey"),
                     field<&T::seeded_from>("seededFrom", Absent::Default, Write::SkipNone),
                     field<&T::local_decisions>("localDecisions", Absent::Default, Write::SkipDefault),
                     field<&T::untrusted>("untrusted", Absent::Default, Write::SkipNone),
                     field<&T::opened>("opened", Absent::Default, Write::SkipNone),
                     field<&T::held_by>("heldBy", Absent::Default, Write::SkipNone));
TAVIX_SERVICE_ANSWER(WorkspaceView, field<&T::id>("id"), field<&T::name>("name"),
                     field<&T::focus>("focus", Absent::Default, Write::SkipNone), field<&T::projects>("projects"));
TAVIX_SERVICE_ANSWER(WorkspaceList, field<&T::last>("last"), field<&T::workspaces>("workspaces"));
TAVIX_SERVICE_ANSWER(TrustRequired, field<&T::dir>("dir"), field<&T::name>("name"),
                     field<&T::trust_required>("trustRequired"));
TAVIX_SERVICE_ANSWER(SignedOut, field<&T::terms_url>("termsUrl"));
TAVIX_SERVICE_ANSWER(SignedIn, field<&T::email>("email"), field<&T::name>("name"),
                     field<&T::picture>("picture", Absent::Default, Write::SkipNone),
                     field<&T::uid>("uid", Absent::Default, Write::SkipNone),
                     field<&T::telemetry_opt_out>("telemetryOptOut"), field<&T::telemetry_ask>("telemetryAsk"),
                     field<&T::terms_url>("termsUrl"));
TAVIX_SERVICE_ANSWER(ResourceCaps, field<&T::cpu_cores>("cpuCores"), field<&T::mem_mb>("memMb"),
                     field<&T::swap_mb>("swapMb"), field<&T::pressure_guard>("pressureGuard"));
TAVIX_SERVICE_ANSWER(ResourceCapsStatus, field<&T::caps>("caps"), field<&T::cores>("cores"), field<&T::cpu>("cpu"),
                     field<&T::defaults>("defaults"), field<&T::mem_total_mb>("memTotalMb"),
                     field<&T::memory>("memory"), field<&T::reason>("reason"), field<&T::swap_total_mb>("swapTotalMb"));
TAVIX_SERVICE_ANSWER(McpAgent, field<&T::approval_entry>("approvalEntry"), field<&T::approval_path>("approvalPath"),
                     field<&T::connected>("connected"), field<&T::entry>("entry"), field<&T::found>("found"),
                     field<&T::kind>("kind"), field<&T::legacy_user>("legacyUser"), field<&T::name>("name"),
                     field<&T::path>("path"), field<&T::stale>("stale"), field<&T::state>("state"));
TAVIX_SERVICE_ANSWER(McpCommand, field<&T::args>("args"), field<&T::command>("command"));
TAVIX_SERVICE_ANSWER(McpHttp, field<&T::transport>("transport"), field<&T::url>("url"));
TAVIX_SERVICE_ANSWER(McpStdio, field<&T::args>("args"), field<&T::command>("command"), field<&T::config>("config"),
                     field<&T::transport>("transport"));
TAVIX_SERVICE_ANSWER(McpConnection, field<&T::http>("http"), field<&T::stdio>("stdio"));
TAVIX_SERVICE_ANSWER(McpPlan, field<&T::agents>("agents"), field<&T::connected>("connected"),
                     field<&T::connection>("connection"));
TAVIX_SERVICE_ANSWER(ShellCommandStatus, field<&T::name>("name"), field<&T::installed>("installed"),
                     field<&T::kind>("kind"), field<&T::hint>("hint"), field<&T::removable>("removable"),
                     field<&T::unsupported>("unsupported"));
TAVIX_SERVICE_ANSWER(Checkout, field<&T::branch>("branch"), field<&T::sha>("sha"), field<&T::worktree>("worktree"));

#undef TAVIX_SERVICE_ANSWER

template <> struct Tagged<tavix::studio::commands::catalog::AuthStatus> {
    static constexpr std::string_view name = "AuthStatus";
    static constexpr std::string_view tag = "state";
    static constexpr auto variants =
        entries(variant_of<tavix::studio::commands::catalog::SignedOut>("logged_out", "SignedOut"),
                variant_of<tavix::studio::commands::catalog::SignedIn>("ok", "SignedIn"));
};

template <> struct Untagged<tavix::studio::commands::catalog::AdmitOutcome> {
    static constexpr std::string_view name = "AdmitOutcome";
};

} // namespace tavix::json
