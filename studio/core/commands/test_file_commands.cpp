/*
 * Every command first resolves the project folder from its text, then sends the model server one
 * request about a component or the whole scan. A failing step returns its error at once, so later
 * steps do not run. Adding a test file and forgetting test requests also refresh the component
 * afterwards; forgetting kept work does not.
 */
#include "studio/core/commands/test_file_commands.hpp"

#include "studio/core/commands/env/env_helpers.hpp"
#include "studio/core/commands/loops_component.hpp"
#include "studio/core/context/ctx.hpp"

namespace tavix::studio::commands {

namespace fs = std::filesystem;
using json::Json;

namespace loops_component {

Result<std::string> add_test_file(const Ctx& ctx, const fs::path& project, const std::string& key,
                                  const fs::path& file) {
    std::string relative = TAVIX_TRY(project_path(project, file));
    Json params = Json::object();
    params["component"] = key;
    // Copied, not moved, because the same text is the answer below.
    params["path"] = relative;
    TAVIX_TRY(request(ctx, project, "component.addTestFile", std::move(params)));
    // Reached only once the request has succeeded, so a refused file causes no refresh.
    refresh_after_change(ctx, project, key);
    return relative;
}

} // namespace loops_component

Result<std::string> component_test_file_add(const Ctx& ctx, const std::string& repo_dir, const std::string& key,
                                            const std::string& path) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    return loops_component::add_test_file(ctx, folder, key, path);
}

Result<std::optional<catalog::DialogPath>> component_test_file_add_dialog(const Ctx& ctx, const std::string& repo_dir,
                                                                          const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    auto picked = ctx->host().pick_file_in("Add a test file", folder);
    // The host left the picking to the page, so nothing has been sent to the model server yet.
    if (std::holds_alternative<Delegated>(picked)) return catalog::DialogPath(catalog::DelegateToPage{});
    auto* file = std::get_if<fs::path>(&picked);
    // Neither delegated nor a path means the dialog was cancelled: a success without a value, not
    // an error.
    if (!file) return std::nullopt;
    return catalog::DialogPath(TAVIX_TRY(loops_component::add_test_file(ctx, folder, key, *file)));
}

Result<catalog::Nothing> kept_work_forget(const Ctx& ctx, const std::string& repo_dir,
                                          const std::optional<std::string>& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    // Only an absent key selects the whole scan; an empty text still counts as a key and goes out
    // as the component.
    if (!key) {
        TAVIX_TRY(loops_component::request(ctx, folder, "scan.forgetKept", Json::object()));
        return catalog::Nothing{};
    }
    Json params = Json::object();
    params["component"] = *key;
    TAVIX_TRY(loops_component::request(ctx, folder, "component.forgetKept", std::move(params)));
    return catalog::Nothing{};
}

Result<catalog::Nothing> test_requests_forget(const Ctx& ctx, const std::string& repo_dir, const std::string& key) {
    const fs::path folder = TAVIX_TRY(require_dir(repo_dir));
    Json params = Json::object();
    params["component"] = key;
    TAVIX_TRY(loops_component::request(ctx, folder, "component.forgetTestRequests", std::move(params)));
    loops_component::refresh_after_change(ctx, folder, key);
    return catalog::Nothing{};
}

} // namespace tavix::studio::commands
