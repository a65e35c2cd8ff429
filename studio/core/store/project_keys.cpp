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

std::optional<std::string> prefix_of(std::string text) {
    while (text.ends_with('/')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

// Where a folder sits in its repository: the repository's common folder (shared by its
// linked worktrees) as git names it, and the folder's path below the top.
struct Place {
    std::string common;
    std::optional<std::string> prefix;
};

// One git run answers both; each key takes up to three runs otherwise, and the studio asks
// for keys often (every listing of a workspace's rows). git writes each answer on a line of
// its own, so a name holding a line break makes the lines ambiguous: then each is asked alone.
std::optional<Place> place_in_repository(const std::filesystem::path& folder) {
    proc::Command command{.program = "git", .args = kNoRepositoryPrograms, .cwd = folder};
    command.args.insert(command.args.end(), {"rev-parse", "--git-common-dir", "--show-prefix"});
    auto output = proc::run(command);
    if (!output || !output->success()) return std::nullopt;
    const std::string_view out = output->out;
    const auto first = out.find('\n');
    if (first != std::string_view::npos && out.find('\n', first + 1) == out.size() - 1)
        return Place{decoded(out.substr(0, first)), prefix_of(decoded(out.substr(first + 1)))};
    auto common = git(folder, {"rev-parse", "--git-common-dir"});
    if (!common) return std::nullopt;
    return Place{std::move(*common), git_prefix(folder)};
}

struct Keys {
    std::string project;
    std::string legacy;
};

Keys keys_of(const std::filesystem::path& folder) {
    auto slug = git_remote_slug(folder);
    auto place = place_in_repository(folder);
    std::string base;
    if (slug) {
        base = std::move(*slug);
    } else {
        const std::string own = path_key(store::canonical(folder));
        if (!place) return Keys{own, own};
        auto top = store::canonical(folder / std::filesystem::path(place->common));
        if (paths::last_name(top) == ".git") top = paths::parent_of(top).value_or(top);
        base = path_key(top);
    }
    std::string project = place && place->prefix ? slugify(base + "/" + *place->prefix) : slugify(base);
    // The older scheme named a folder without an origin by itself; with one it agrees.
    std::string legacy = slug ? project : path_key(store::canonical(folder));
    return Keys{std::move(project), std::move(legacy)};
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
    return prefix_of(std::move(*prefix));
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
    return keys_of(folder).project;
}

std::string legacy_key(const std::filesystem::path& folder) {
    if (git_remote_slug(folder)) return project_key(folder);
    return path_key(store::canonical(folder));
}

std::pair<std::string, std::string> project_and_legacy_keys(const std::filesystem::path& folder) {
    auto keys = keys_of(folder);
    return {std::move(keys.project), std::move(keys.legacy)};
}

} // namespace tavix::studio::store
