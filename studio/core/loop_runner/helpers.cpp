// Small helpers of the runner: the project a command names, the component of a run command,
// the device id and the credential store setting.
#include "studio/core/loop_runner/loop_runner.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/settings_file/settings_file.hpp"
#include "studio/core/telemetry/ids.hpp"

#include <algorithm>

namespace tavix::studio::loop_runner {

namespace fs = std::filesystem;
using json::Json;

inline constexpr std::string_view kNoActiveProject = "no active project — open a project in Studio first";

// An empty folder counts as none and falls through to the active project. A named folder that
// require_dir refuses is an error and does not fall back, so a command cannot land in another
// project.
Result<fs::path> project_dir(const Ctx& ctx, const std::optional<std::string>& folder) {
    if (folder && !folder->empty()) return commands::require_dir(*folder);
    if (auto active = ctx->active_project()) return *active;
    return fail(std::string(kNoActiveProject));
}

// Drops the error text: a refused folder and a missing active project both come back as nullopt.
std::optional<fs::path> open_project(const Ctx& ctx, const std::optional<std::string>& folder) {
    auto dir = project_dir(ctx, folder);
    if (!dir) return std::nullopt;
    return *dir;
}

std::optional<std::string> component_of(const lw::RunCommand& command) {
    // A scan yields none even when its scope is set.
    if (!command.scope || command.name == "scan") return std::nullopt;
    return command.scope;
}

Result<std::string> device_id(const Ctx& ctx) {
    const fs::path data_dir = TAVIX_TRY(ctx->app_data_dir());
    // Read and create under one hold of the data-folder lock: two first sign-ins at once
    // must store and answer the same id.
    if (auto settings = settings_file::settings_in(data_dir); settings && settings->is_object()) {
        // An id already stored as a string is answered here, without entering the update below.
        auto stored = settings->find(settings_file::keys::device_id);
        if (stored != settings->end() && stored->is_string()) return stored->get<std::string>();
    }
    std::string id;
    TAVIX_TRY_VOID(settings_file::update_settings_in(data_dir, [&](Json& settings) -> Status {
        // Looked up again because another call may have stored an id since the read above; without
        // this, its id would be overwritten.
        auto stored = settings.find(settings_file::keys::device_id);
        if (stored != settings.end() && stored->is_string()) {
            id = stored->get<std::string>();
            return {};
        }
        // Also reached when the stored value is not a string; the new id then replaces it.
        id = telemetry::random_uuid();
        settings[std::string(settings_file::keys::device_id)] = id;
        return {};
    }));
    // A failed update has already returned its error, so an id that was not saved is never handed
    // out.
    return id;
}

std::optional<std::string> credential_store_in(const fs::path& data_dir) {
    auto settings = settings_file::settings_in(data_dir);
    if (!settings || !settings->is_object()) return std::nullopt;
    auto value = settings->find(settings_file::keys::provider_credential_store);
    if (value == settings->end() || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // The match is exact: "PI-CLI" or any other text reads as unset.
    if (text == "tavix-app-data" || text == "pi-cli") return text;
    return std::nullopt;
}

// A data folder that cannot be resolved reads the same as a missing setting.
std::optional<std::string> credential_store(const Ctx& ctx) {
    auto data_dir = ctx->app_data_dir();
    if (!data_dir) return std::nullopt;
    return credential_store_in(*data_dir);
}

// Duplicates are dropped across commands too: [a, b], none, [b, c] gives [a, b, c].
std::vector<std::string> asked_transitions(const std::vector<lw::RunCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& command : commands) {
        if (!command.transitions) continue;
        for (const auto& t : *command.transitions)
            if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    }
    return out;
}

} // namespace tavix::studio::loop_runner
