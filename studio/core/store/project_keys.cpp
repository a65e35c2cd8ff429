#include "studio/core/store/project_keys.hpp"

#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/git_settings.hpp"
#include "studio/core/store/kept_by_stamp.hpp"
#include "studio/core/store/repository_stamp.hpp"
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

// A git run whose answer counts: git itself answered (a refusal such as "not a repository"
// is an answer); a program that could not start or was stopped by a signal is not.
struct Asking {
    bool answered = true;

    Result<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
        proc::Command command{.program = "git", .args = kNoRepositoryPrograms, .cwd = folder};
        command.args.insert(command.args.end(), args.begin(), args.end());
        return read(proc::run(command));
    }

    Result<std::string> read(const Result<proc::Output>& output) {
        if (!output) {
            answered = false;
            return fail(output.error());
        }
        if (!output->exit_code) answered = false;
        if (output->success()) return decoded(output->out);
        return fail(decoded(output->err));
    }
};

// One git run answers both; each key takes up to three runs otherwise, and the studio asks
// for keys often (every listing of a workspace's rows). git writes each answer on a line of
// its own, so a name holding a line break makes the lines ambiguous: then each is asked alone.
std::optional<Place> place_in_repository(Asking& asking, const std::filesystem::path& folder) {
    proc::Command command{.program = "git", .args = kNoRepositoryPrograms, .cwd = folder};
    command.args.insert(command.args.end(), {"rev-parse", "--git-common-dir", "--show-prefix"});
    auto output = proc::run(command);
    if (!asking.read(output)) return std::nullopt;
    const std::string_view out = output->out;
    const auto first = out.find('\n');
    if (first != std::string_view::npos && out.find('\n', first + 1) == out.size() - 1)
        return Place{decoded(out.substr(0, first)), prefix_of(decoded(out.substr(first + 1)))};
    auto common = asking.git(folder, {"rev-parse", "--git-common-dir"});
    if (!common) return std::nullopt;
    auto prefix = asking.git(folder, {"rev-parse", "--show-prefix"});
    return Place{std::move(*common), prefix ? prefix_of(std::move(*prefix)) : std::nullopt};
}

struct Keys {
    std::string project;
    std::string legacy;
};

Keys asked_keys(Asking& asking, const std::filesystem::path& folder) {
    auto url = asking.git(folder, {"config", "--get", "remote.origin.url"});
    // parse_remote_slug drops the one final ".git"; doing it here too would cut "x.git.git" twice.
    auto slug = url ? parse_remote_slug(*url) : std::nullopt;
    auto place = place_in_repository(asking, folder);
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

// Keys asked of git, each kept with the stamp of what git read to give it (the studio lists
// the same folders' keys on every focus change; each costs two git runs). A key is given
// again only while the stamp is the same; a change to the repository, its configuration or
// the folders above it makes the next ask start git again.
class KeptKeys {
public:
    Keys keys_of(const std::filesystem::path& folder) {
        const std::string name = folder.native();
        const std::filesystem::path resolved = store::canonical(folder);
        auto stamp = repository_stamp(resolved);
        stamp.bytes.insert(0, resolved.native() + '\0');
        if (stamp.usable)
            if (auto keys = kept_.find(name, stamp.bytes)) return *keys;
        Asking asking;
        Keys keys = asked_keys(asking, folder);
        if (stamp.usable && asking.answered) kept_.keep(name, std::move(stamp.bytes), keys);
        return keys;
    }

private:
    KeptByStamp<Keys> kept_;
};

Keys keys_of(const std::filesystem::path& folder) {
    static KeptKeys kept;
    return kept.keys_of(folder);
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
    return keys_of(folder).legacy;
}

std::pair<std::string, std::string> project_and_legacy_keys(const std::filesystem::path& folder) {
    auto keys = keys_of(folder);
    return {std::move(keys.project), std::move(keys.legacy)};
}

} // namespace tavix::studio::store
