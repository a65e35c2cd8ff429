/*
 * Checks project folders, finds the home folder, prepares the process environment and keeps the
 * zoom setting within its limits. bootstrap_env fills in variables that point into the host's
 * resource folder and then hands that folder to augment_path, which rewrites PATH for the whole
 * process. The two zoom functions share one settings key and one range, so a stored value reads
 * back unchanged.
 */
#include "studio/core/commands/env/env_helpers.hpp"
#include "common/sys.hpp"

#include "studio/core/host/host.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/settings_file/settings_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace tavix::studio::commands {
namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
    // The error code overload keeps a missing or unreadable path from throwing; such a path simply
    // counts as no file.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_set(const char* name) {
    // A variable that is set but empty counts as set, so bootstrap_env leaves it alone.
    return std::getenv(name) != nullptr;
}

} // namespace

Result<fs::path> require_dir(std::string_view folder) {
    fs::path p{std::string(folder)};
    if (!folder.empty() && sys::is_dir(p)) return p;
    return fail(fmt::format("{} is not a directory", folder));
}

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME")) return fs::path(home);
    if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile);
    return std::nullopt;
}

void augment_path(const std::optional<fs::path>& resource_dir) {
    std::vector<fs::path> list;
    if (resource_dir) list.push_back(*resource_dir);
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            auto colon = rest.find(':');
            // Without a colon left, substr takes the whole rest, so the last entry is added before
            // the loop ends. "/a:/b" gives /a, then /b.
            list.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::vector<fs::path> candidates = {"/usr/local/bin", "/usr/bin", "/bin", "/opt/homebrew/bin"};
    if (const char* home = std::getenv("HOME")) {
        candidates.push_back(fs::path(home) / ".local/bin");
        candidates.push_back(fs::path(home) / ".nix-profile/bin");
    }
    candidates.push_back("/run/current-system/sw/bin");
    for (const auto& c : candidates) {
        // Compares with the resource folder and the entries already gathered, so a usual folder
        // that PATH names keeps its place and is not added again.
        bool present = std::any_of(list.begin(), list.end(), [&](const fs::path& p) { return paths::same_path(p, c); });
        if (!present) list.push_back(c);
    }
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& entry = list[i].native();
        // Entries taken from PATH were split at colons, so only the resource folder or a folder
        // under HOME can bring one in. Returning here drops the additions too, as the joined text
        // is not yet set.
        if (entry.find(':') != std::string::npos) return; // cannot be joined: PATH stays
        if (i > 0) joined += ':';
        joined += entry;
    }
    ::setenv("PATH", joined.c_str(), 1);
}

void bootstrap_env(const Host& host) {
    const auto resources = host.resource_dir();
    if (resources) {
        const fs::path engine = *resources / "tavix-engine";
        if (!is_set("TAVIX_ENGINE_BIN") && is_regular(engine)) ::setenv("TAVIX_ENGINE_BIN", engine.c_str(), 0);
        if (is_regular(*resources / "tavix") && !is_set("TAVIX_STACK_BUMPED")) ::setenv("TAVIX_STACK_BUMPED", "1", 0);
        const fs::path cbm = *resources / "codebase-memory-mcp";
        if (!is_set("CBM_MCP_BIN") && is_regular(cbm)) ::setenv("CBM_MCP_BIN", cbm.c_str(), 0);
    }
    augment_path(resources);
}

std::uint32_t zoom_percent_in(const fs::path& data_dir) {
    auto settings = settings_file::settings_in(data_dir);
    if (!settings || !settings->is_object()) return kZoomPercentDefault;
    auto it = settings->find(std::string(settings_file::keys::zoom_percent));
    if (it == settings->end() || !it->is_number_integer()) return kZoomPercentDefault;
    // Stays 0 for a negative number, which then takes the default just as a stored 0 does.
    std::uint64_t value = 0;
    if (it->is_number_unsigned()) {
        value = it->get<std::uint64_t>();
    } else if (it->get<std::int64_t>() > 0) {
        value = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    if (value == 0) return kZoomPercentDefault;
    // Clamps in 64 bits before narrowing: 4294967396 becomes 400, while narrowing first would wrap
    // it to 100. A stored 10 reads as 25.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, kZoomPercentMin, kZoomPercentMax));
}

Status write_zoom_percent_in(const fs::path& data_dir, std::uint32_t percent) {
    // Refused before the clamp, which would otherwise turn 0 into 25 and store it.
    if (percent == 0) return fail("zoom percent must be positive");
    const auto clamped = std::clamp(percent, kZoomPercentMin, kZoomPercentMax);
    return settings_file::write_setting_in(data_dir, settings_file::keys::zoom_percent, json::Json(clamped));
}

} // namespace tavix::studio::commands
