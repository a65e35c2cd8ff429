#include "studio/core/checkout/checkout.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/kept_by_stamp.hpp"
#include "studio/core/store/repository_stamp.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"

namespace tavix::studio::checkout {
namespace fs = std::filesystem;

namespace {

bool has_git_entry(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / ".git", ec);
}

// What git names as the checked-out head: the branch, or the short commit when HEAD is
// detached (asked only where wanted). `answered` is false when git could not start or was
// stopped by a signal.
struct Head {
    std::optional<std::string> branch;
    std::optional<std::string> sha;
    bool sha_asked = false;
    bool answered = true;
};

std::optional<std::string> ask_git(Head& head, const fs::path& folder, const std::vector<std::string>& args) {
    auto out = proc::run(proc::Command{.program = "git", .args = args, .cwd = folder});
    if (!out || !out->exit_code) head.answered = false;
    if (!out || !out->success()) return std::nullopt;
    std::string text(store::trim_space(lossy_utf8(out->out)));
    if (text.empty()) return std::nullopt;
    return text;
}

Head asked_head(const fs::path& folder, bool with_sha) {
    Head head;
    head.branch = ask_git(head, folder, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (head.branch == "HEAD") head.branch.reset();
    if (!head.branch && with_sha) {
        head.sha = ask_git(head, folder, {"rev-parse", "--short", "HEAD"});
        head.sha_asked = true;
    }
    return head;
}

// Heads asked of git, kept with the stamp of what git read to name them (the page reads a
// project's checkout on every event of the project; each read cost one or two git runs). A
// head is given again only while the stamp is the same: a commit, a branch switch, a ref
// that makes the branch's short name ambiguous or a change to the repository's folders and
// configuration makes the next read ask git again, and a detached HEAD is never kept.
class KeptHeads {
public:
    Head head_of(const fs::path& folder, bool with_sha) {
        const std::string name = folder.native();
        const fs::path resolved = store::canonical(folder);
        auto stamp = store::checkout_stamp(resolved);
        stamp.bytes.insert(0, resolved.native() + '\0');
        // A head kept without its short commit answers a read that wants one only where it
        // names a branch.
        auto fits = [with_sha](const Head& head) { return head.branch || head.sha_asked || !with_sha; };
        if (stamp.usable)
            if (auto head = kept_.find(name, stamp.bytes, fits)) return *head;
        Head head = asked_head(folder, with_sha);
        if (stamp.usable && head.answered) kept_.keep(name, std::move(stamp.bytes), head);
        return head;
    }

private:
    store::KeptByStamp<Head> kept_;
};

Head head_of(const fs::path& folder, bool with_sha) {
    static KeptHeads kept;
    return kept.head_of(folder, with_sha);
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
    return head_of(folder, false).branch;
}

std::optional<Checkout> checkout_of(const fs::path& folder) {
    Checkout c;
    Head head = head_of(folder, true);
    c.branch = std::move(head.branch);
    if (!c.branch) {
        c.sha = std::move(head.sha);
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
