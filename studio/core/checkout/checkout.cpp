#include "studio/core/checkout/checkout.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"

namespace tavix::studio::checkout {
namespace fs = std::filesystem;

namespace {

bool has_git_entry(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / ".git", ec);
}

} // namespace

std::optional<std::string> run(const fs::path& folder, const std::string& program,
                               const std::vector<std::string>& args) {
    auto out = proc::run(proc::Command{.program = program, .args = args, .cwd = folder});
    if (!out || !out->success()) return std::nullopt;
    std::string text(store::trim_space(lossy_utf8(out->out)));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<fs::path> checkout_root(const fs::path& folder) {
    std::optional<fs::path> at = folder;
    while (at) {
        if (has_git_entry(*at)) return at;
        at = paths::parent_of(*at);
    }
    return std::nullopt;
}

std::optional<fs::path> repository_root(const fs::path& folder) {
    return checkout_root(store::canonical(folder));
}

std::optional<fs::path> main_checkout(const fs::path& folder) {
    auto root = checkout_root(folder);
    if (!root) return std::nullopt;
    std::error_code ec;
    const fs::path entry = *root / ".git";
    if (fs::is_directory(entry, ec)) return root;
    auto text = sys::read_file(entry.string());
    if (!text || text->size() < 7 || !text->starts_with("gitdir:")) return std::nullopt;
    fs::path git_dir = *root / std::string(store::trim_space(std::string_view(*text).substr(7)));
    auto common = sys::read_file((git_dir / "commondir").string());
    if (!common) return root; // a git folder without a common one (a submodule's) is its own main
    fs::path common_dir = fs::canonical(git_dir / std::string(store::trim_space(*common)), ec);
    if (ec) return std::nullopt;
    return paths::parent_of(common_dir);
}

std::optional<std::string> current_branch(const fs::path& folder) {
    auto branch = run(folder, "git", {"rev-parse", "--abbrev-ref", "HEAD"});
    if (branch == "HEAD") return std::nullopt;
    return branch;
}

std::optional<Checkout> checkout_of(const fs::path& folder) {
    Checkout c;
    c.branch = current_branch(folder);
    if (!c.branch) {
        c.sha = run(folder, "git", {"rev-parse", "--short", "HEAD"});
        if (!c.sha) return std::nullopt;
    }
    if (auto root = checkout_root(folder)) {
        auto main = main_checkout(folder);
        if (!main || !paths::same_path(*main, *root)) c.worktree = paths::text(*root);
    }
    return c;
}

namespace commands {

bool project_in_git(const std::string& repo_dir) {
    return repository_root(repo_dir).has_value();
}

rt::Task<Result<std::optional<Checkout>>> project_checkout(std::string repo_dir) {
    auto job = [dir = std::move(repo_dir)]() -> Result<std::optional<Checkout>> {
        return checkout_of(store::canonical(dir));
    };
    std::optional<Result<std::optional<Checkout>>> answer;
    std::optional<std::string> broken;
    try {
        answer = co_await rt::blocking(std::move(job));
    } catch (const std::exception& e) {
        broken = e.what();
    }
    if (broken) co_return fail(std::move(*broken));
    co_return std::move(*answer);
}

} // namespace commands

} // namespace tavix::studio::checkout
