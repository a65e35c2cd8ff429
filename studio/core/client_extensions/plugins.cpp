/*
 * Installs and removes the program's plug-in for the agents that have one. opencode and Pi get
 * embedded files copied into a managed folder of the project. Claude Code instead gets a local
 * marketplace written under the data folder, which its own command line then registers and
 * installs from. install returns the project paths it filled so that the caller can exclude them
 * from git. Agents without a plug-in succeed with nothing done.
 */
#include "studio/core/client_extensions/plugins.hpp"

#include "common/json/json.hpp"
#include "common/text.hpp"
#include "studio/assets/embedded.hpp"
#include "studio/core/build_info/build_info.hpp"
#include "studio/core/managed_folders/managed.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/studio_state.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tavix::studio::client_extensions {

namespace fs = std::filesystem;
using json::Json;

namespace {

// folder is a function, called only when an install needs the embedded files. place is relative to
// the project, and source is passed to write_managed_folder together with the version.
struct FolderPlugin {
    std::string_view agent;
    const assets::EmbeddedFolder& (*folder)();
    std::string_view place;
    std::string_view source;
};
// Claude is absent because it takes the marketplace route in install and remove. An agent that is
// neither here nor Claude has no plug-in.
const FolderPlugin kFolderPlugins[] = {
    {"opencode", &assets::OpenCodePlugin, ".opencode/plugins/tavix-studio", "opencode-plugin"},
    {"pi", &assets::PiExtension, ".pi/extensions/tavix-studio", "pi-extension"},
};

const FolderPlugin* folder_plugin(std::string_view agent) {
    for (const auto& plugin : kFolderPlugins)
        if (plugin.agent == agent) return &plugin;
    return nullptr;
}

std::string version() {
    return std::string(build_info::product_version());
}

// Collects every file before returning, so a missing embedded file fails here and
// write_managed_folder is not reached with a partial set.
[[nodiscard]] Result<std::vector<managed_folders::FolderFile>> files_of(const assets::EmbeddedFolder& folder) {
    std::vector<managed_folders::FolderFile> out;
    for (const auto& file : folder.files()) {
        auto content = folder.get(file.path);
        if (!content) return fail(fmt::format("missing embedded file {}", file.path));
        out.push_back({std::string(file.path), std::string(content->bytes)});
    }
    return out;
}

[[nodiscard]] Result<std::vector<std::string>> install_folder(const fs::path& project, const FolderPlugin& plugin) {
    const fs::path target = project / plugin.place;
    // The target is cleared before anything is written, and a failure to clear it ends the
    // install.
    TAVIX_TRY_VOID(managed_folders::clear_for_install(target));
    auto files = TAVIX_TRY(files_of(plugin.folder()));
    TAVIX_TRY_VOID(managed_folders::write_managed_folder(target, files, plugin.source, version()));
    return std::vector<std::string>{std::string(plugin.place)};
}

// The plug-in's source path is relative to the marketplace folder and must match where
// write_claude_marketplace puts the files, plugins/tavix-studio. The version is the running
// program's, as in the plug-in's manifest.
Json marketplace_json() {
    return Json{{"description", "Tavix Studio's local Claude Code extension."},
                {"name", kMarketplaceName},
                {"owner", {{"name", "Tavix Studio"}}},
                {"plugins", Json::array({Json{{"category", "development"},
                                              {"description", "Tavix Studio project and component dashboards."},
                                              {"name", kPluginName},
                                              {"source", "./plugins/tavix-studio"},
                                              {"version", version()}}})}};
}

[[nodiscard]] Result<std::string> manifest_bytes(std::string_view embedded) {
    auto manifest = json::parse(embedded);
    if (!manifest) return fail(manifest.error().to_string());
    // The embedded version is overwritten with the running program's. A manifest that is valid
    // JSON but not an object passes through without one.
    if (manifest->is_object()) (*manifest)["version"] = version();
    return json::to_pretty(*manifest);
}

[[nodiscard]] Result<managed_folders::LimitedOutput>
claude_run(const fs::path& project, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    proc::Command command{.program = "claude", .args = args, .cwd = project};
    auto ran = managed_folders::run_limited(std::move(command), limit);
    if (!ran) return fail(fmt::format("run Claude Code plugin configuration: {}", ran.error()));
    // Output counts only from a run that ended within the limit and reported success, so callers
    // need not check the exit again.
    if (ran->timed_out || !ran->output.success())
        return fail(
            fmt::format("Claude Code plugin configuration failed: {}", managed_folders::failure_details(*ran, limit)));
    return ran;
}

[[nodiscard]] Result<Json> claude_list(const fs::path& project, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
    auto ran = TAVIX_TRY(claude_run(project, args, limit));
    auto parsed = json::parse(ran.output.out);
    if (!parsed) return fail(fmt::format("read Claude Code plugin response: {}", parsed.error().to_string()));
    return std::move(*parsed);
}

// A missing or non-string member reads as empty text, so comparing it with a fixed name or id
// simply fails to match.
std::string string_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both sides go through store::canonical first, so a path reported by Claude Code may be spelled
// differently from ours and still match.
bool same_place(const fs::path& a, const fs::path& b) {
    return paths::same_path(store::canonical(a), store::canonical(b));
}

} // namespace

Status run_claude(const fs::path& project, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    TAVIX_TRY(claude_run(project, args, limit));
    return {};
}

// Writes the plug-in files and their marker first, then marketplace.json, and the marketplace's
// own marker last. A failure on the way returns at once, so that last marker appears only after
// everything else was written.
Result<fs::path> write_claude_marketplace(const fs::path& data_dir) {
    const fs::path market = data_dir / "claude-marketplace";
    TAVIX_TRY_VOID(managed_folders::clear_for_install(market));
    const fs::path plugin = market / "plugins/tavix-studio";
    const auto& folder = assets::ClaudePlugin();
    for (const auto& file : folder.files()) {
        auto content = folder.get(file.path);
        if (!content) return fail(fmt::format("missing embedded file {}", file.path));
        std::string bytes(content->bytes);
        // Only the manifest is rewritten, to carry the version; the other files keep their
        // embedded bytes.
        if (file.path == ".claude-plugin/plugin.json") bytes = TAVIX_TRY(manifest_bytes(content->bytes));
        TAVIX_TRY_VOID(managed_folders::write_folder_file(plugin / file.path, bytes));
    }
    TAVIX_TRY_VOID(managed_folders::write_marker(plugin, "claude-plugin", version()));
    const fs::path meta = market / ".claude-plugin";
    std::error_code ec;
    fs::create_directories(meta, ec);
    if (ec) return fail(fmt::format("create {}: {}", paths::text(meta), ec.message()));
    if (auto written =
            managed_folders::write_folder_file(meta / "marketplace.json", json::to_pretty(marketplace_json()));
        !written)
        return fail(fmt::format("write Claude marketplace: {}", written.error()));
    if (auto written = managed_folders::write_folder_file(market / managed_folders::kMarkerName,
                                                          managed_folders::marker_text("tavix-studio", version()));
        !written)
        return fail(fmt::format("write Claude marketplace marker: {}", written.error()));
    return market;
}

// Id, scope and project must all match. The same plug-in installed user-wide, or locally in
// another project, does not count, so install would still add it here and remove would leave it
// alone. A response that is not a list means not installed.
Result<bool> claude_plugin_installed_in(const fs::path& project, std::chrono::milliseconds limit) {
    auto list = TAVIX_TRY(claude_list(project, {"plugin", "list", "--json"}, limit));
    if (!list.is_array()) return false;
    for (const auto& plugin : list) {
        if (string_member(plugin, "id") != kPluginId || string_member(plugin, "scope") != "local") continue;
        if (same_place(string_member(plugin, "projectPath"), project)) return true;
    }
    return false;
}

Result<std::vector<std::string>> install(const fs::path& project, const fs::path& data_dir, std::string_view agent,
                                         std::chrono::milliseconds limit) {
    if (const FolderPlugin* plugin = folder_plugin(agent)) return install_folder(project, *plugin);
    if (agent != "claude") return std::vector<std::string>{};

    // The files are rewritten on each install, even when the marketplace is already registered, so
    // they follow the running program's version.
    const fs::path market = TAVIX_TRY(write_claude_marketplace(data_dir));
    auto markets = TAVIX_TRY(claude_list(project, {"plugin", "marketplace", "list", "--json"}, limit));
    bool registered = false;
    if (markets.is_array()) {
        for (const auto& entry : markets) {
            if (!entry.is_object() || string_member(entry, "name") != kMarketplaceName) continue;
            // A marketplace of our name at another path is unregistered, and registered stays
            // false so that the add below points it at this folder. If the list has
            // /old/claude-marketplace and ours is /new/claude-marketplace, both commands run; with
            // equal paths neither does.
            if (same_place(string_member(entry, "path"), market)) {
                registered = true;
            } else {
                TAVIX_TRY_VOID(run_claude(
                    project, {"plugin", "marketplace", "remove", std::string(kMarketplaceName), "--json"}, limit));
            }
            // Only the first entry with our name is looked at.
            break;
        }
    }
    if (!registered)
        TAVIX_TRY_VOID(run_claude(project, {"plugin", "marketplace", "add", paths::text(market), "--json"}, limit));
    if (!TAVIX_TRY(claude_plugin_installed_in(project, limit)))
        TAVIX_TRY_VOID(
            run_claude(project, {"plugin", "install", std::string(kPluginId), "--scope", "local", "--json"}, limit));
    // Empty because Claude's files go under the data folder, which leaves the caller no plug-in
    // path to exclude.
    return std::vector<std::string>{};
}

// For Claude only this project's local installation goes; the marketplace stays registered and its
// files stay in the data folder. A plug-in that is not installed counts as success, but finding
// that out still runs claude, so a failing claude makes the removal fail.
Status remove(const fs::path& project, std::string_view agent, std::chrono::milliseconds limit) {
    if (const FolderPlugin* plugin = folder_plugin(agent))
        return managed_folders::remove_managed(project / plugin->place);
    if (agent != "claude") return {};
    if (!TAVIX_TRY(claude_plugin_installed_in(project, limit))) return {};
    return run_claude(project, {"plugin", "uninstall", std::string(kPluginId), "--scope", "local", "--json"}, limit);
}

// Deletes the old single-file plug-in from the user's home folder, and only if it begins with the
// generated header. A file that cannot be opened, is not valid UTF-8 or starts differently is left
// in place and reported as success.
Status remove_legacy_opencode_plugin() {
    const char* home = std::getenv("HOME");
    if (!home) return fail("HOME not set");
    const fs::path file = fs::path(home) / ".config/opencode/plugin/tavix-studio.js";
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    constexpr std::string_view kHeader = "// Generated by Tavix Studio";
    if (!is_valid_utf8(bytes) || !std::string_view(bytes).starts_with(kHeader)) return {};
    std::error_code ec;
    // A file that vanished since it was read is no error: remove then returns false and leaves ec
    // clear.
    fs::remove(file, ec);
    if (ec) return fail(fmt::format("remove {}: {}", paths::text(file), ec.message()));
    return {};
}

} // namespace tavix::studio::client_extensions
