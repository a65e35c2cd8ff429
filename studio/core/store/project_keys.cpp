#include "studio/core/store/project_keys.hpp"

#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/git_settings.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/wire/lock/lock.hpp"

#include <fmt/format.h>

namespace tavix::studio::store {

const std::vector<std::string> kNoRepositoryPrograms = {"-c", "core.fsmonitor=false"};

namespace {

std::string decoded(std::string_view bytes) {
    return std::string(trim_space(lossy_utf8(bytes)));
}

} // namespace

Result<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    proc::Command command{.program = "git", .args = kNoRepositoryPrograms, .cwd = folder};
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto output = proc::run(command);
    if (!output) return fail(output.error());
    if (output->success()) return decoded(output->out);
    return fail(decoded(output->err));
}

std::optional<std::string> git_remote_slug(const std::filesystem::path& folder) {
    auto url = git(folder, {"config", "--get", "remote.origin.url"});
    if (!url) return std::nullopt;
    // parse_remote_slug drops the one final ".git"; doing it here too would cut "x.git.git" twice.
    return parse_remote_slug(*url);
}

std::optional<std::string> git_prefix(const std::filesystem::path& folder) {
    auto prefix = git(folder, {"rev-parse", "--show-prefix"});
    if (!prefix) return std::nullopt;
    std::string text = std::move(*prefix);
    while (text.ends_with('/')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

std::string workspace_key(const std::filesystem::path& path) {
    std::string text = lossy_utf8(store::canonical(path).native());
    return fmt::format("{:08x}", static_cast<std::uint32_t>(lock::fnv1a(text)));
}

std::string path_key(const std::filesystem::path& path) {
    auto name = paths::last_name(path);
    std::string text = name ? lossy_utf8(*name) : std::string("project");
    return slugify(text) + "-" + workspace_key(path);
}

std::string project_key(const std::filesystem::path& folder) {
    std::string base;
    if (auto slug = git_remote_slug(folder)) {
        base = std::move(*slug);
    } else {
        auto common = git(folder, {"rev-parse", "--git-common-dir"});
        if (!common) return path_key(store::canonical(folder));
        auto top = store::canonical(folder / std::filesystem::path(*common));
        if (paths::last_name(top) == ".git") top = paths::parent_of(top).value_or(top);
        base = path_key(top);
    }
    if (auto prefix = git_prefix(folder)) return slugify(base + "/" + *prefix);
    return slugify(base);
}

std::string legacy_key(const std::filesystem::path& folder) {
    if (git_remote_slug(folder)) return project_key(folder);
    return path_key(store::canonical(folder));
}

} // namespace tavix::studio::store
