#include "studio/core/store/project_store.hpp"

#include "common/atomic_file.hpp"
#include "common/file_lock.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/core/store/worktree_stores.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace tavix::studio::store {

std::mutex ADOPTION;
std::mutex LOCKING;

namespace fs = std::filesystem;
using paths::text;

namespace {

constexpr std::string_view kClaimFile = "adopting";
constexpr std::string_view kReports = "reports";

// Names built from a stale claim's text are cut to this, so a damaged claim cannot make an
// over-long file name that would block every later move.
constexpr std::size_t kClaimTextInName = 64;

std::string error_of(const std::error_code& ec) {
    return sys::error_text(ec.value());
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::optional<std::string> read_text(const fs::path& p) {
    auto t = sys::read_file(p.string());
    if (!t) return std::nullopt;
    return std::move(*t);
}

std::string pid_text() {
    return std::to_string(proc::self_pid());
}

[[nodiscard]] Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("create {}: {}", text(dir), error_of(ec)));
    return {};
}

void remove_dir_if_empty(const fs::path& p) {
    ::rmdir(p.c_str());
}

// A stale claim's text as part of a file name: blanks become ".", and nothing in it can
// leave the folder or break the name (the text comes from a file anybody may have damaged).
std::string claim_name_text(std::string_view claim) {
    std::string dotted(claim.substr(0, kClaimTextInName));
    for (char& c : dotted)
        if (c == ' ') c = '.';
    return store::slugify(dotted);
}

[[nodiscard]] Result<bool> take_claim(const fs::path& claim, const std::string& wkey) {
    return link_new(claim, claim.parent_path() / fmt::format("adopting.{}.{}.tmp", wkey, proc::self_pid()),
                    wkey + " " + pid_text());
}

constexpr std::string_view kMoving = "another Studio instance is moving this project's store; try again in a moment";

// Whether the claim with text `claim_text` makes this process the mover for `wkey`.
[[nodiscard]] Result<bool> holds(const fs::path& claim, const std::string& claim_text, const std::string& wkey) {
    auto blank = claim_text.find(' ');
    std::string owner = claim_text.substr(0, blank);
    std::optional<std::uint32_t> pid;
    // A claim edited by hand may end in a line break; its process is still to be respected.
    if (blank != std::string::npos) pid = parse_pid(store::trim_space(std::string_view(claim_text).substr(blank + 1)));
    if (owner != wkey) return false;
    if (pid == proc::self_pid()) return true;
    if (pid && proc::alive(*pid)) return fail(std::string(kMoving));
    auto taken =
        claim.parent_path() / fmt::format("adopting.{}.{}.taken", claim_name_text(claim_text), proc::self_pid());
    bool removed = TAVIX_TRY(rename_away(claim, taken, claim_text));
    if (!removed) return fail(std::string(kMoving));
    bool claimed = TAVIX_TRY(take_claim(claim, wkey));
    if (!claimed) return fail(std::string(kMoving));
    return true;
}

// The entries of an older store that belong to the checkout `wkey`, in listing order.
[[nodiscard]] Result<std::vector<fs::path>> legacy_entries(const fs::path& old_store, const std::string& wkey) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(old_store, ec);
    if (ec) {
        if (ec.value() == ENOENT) return out;
        return fail(fmt::format("read {}: {}", text(old_store), error_of(ec)));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(fmt::format("read {}: {}", text(old_store), error_of(ec)));
        std::string name = it->path().filename().native();
        if (name == kWorktrees || name.starts_with("cache.db") || name.starts_with(kClaimFile)) continue;
        if (name == kReports) {
            // Reports of other checkouts stay for their own move.
            if (present(old_store / kReports / wkey)) out.push_back(fs::path(kReports) / wkey);
            continue;
        }
        out.push_back(name);
    }
    if (ec) return fail(fmt::format("read {}: {}", text(old_store), error_of(ec)));
    return out;
}

void clean_up_old_store(const fs::path& old_store) {
    remove_dir_if_empty(old_store / kReports);
    remove_dir_if_empty(old_store);
}

// Moves the older store's entries of this checkout into the store folder, as far as the
// states on disk say is still to do. Runs under ADOPTION.
[[nodiscard]] Status adopt_older_store(const fs::path& old_store, const fs::path& store, const std::string& wkey) {
    const fs::path claim = old_store / kClaimFile;
    const fs::path staging = old_store / ("adopting-" + wkey);
    const fs::path reports = fs::path(kReports) / wkey;

    if (auto h = holder(old_store); h && *h != proc::self_pid() && proc::alive(*h))
        return fail(fmt::format("another Studio instance (pid {}) is using this project; close it and open again", *h));

    auto take = [&]() -> Result<bool> {
        if (TAVIX_TRY(take_claim(claim, wkey))) return true;
        auto again = read_text(claim);
        if (!again) return false;
        return holds(claim, *again, wkey);
    };
    bool moving = false;
    if (auto claim_text = read_text(claim)) {
        moving = TAVIX_TRY(holds(claim, *claim_text, wkey));
    } else if (present(store)) {
        moving = false;
    } else if (present(staging)) {
        moving = TAVIX_TRY(take());
    } else {
        auto entries = TAVIX_TRY(legacy_entries(old_store, wkey));
        moving = !entries.empty() && TAVIX_TRY(take());
    }

    if (moving) {
        if (!present(store)) {
            for (const auto& entry : TAVIX_TRY(legacy_entries(old_store, wkey)))
                TAVIX_TRY_VOID(move_entry(old_store / entry, staging / entry));
            TAVIX_TRY_VOID(create_dirs(staging));
            TAVIX_TRY_VOID(move_entry(staging, store));
        }
        if (::unlink(claim.c_str()) != 0)
            return fail(fmt::format("remove {}: {}", text(claim), sys::error_text(errno)));
        clean_up_old_store(old_store);
        return {};
    }
    if (present(old_store / reports) && !present(store / reports)) {
        TAVIX_TRY_VOID(move_entry(old_store / reports, store / reports));
        clean_up_old_store(old_store);
    }
    return {};
}

} // namespace

std::optional<std::uint32_t> parse_pid(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

Result<bool> link_new(const fs::path& target, const fs::path& temp, std::string_view content) {
    TAVIX_TRY_VOID(write_file_synced(temp, content));
    int err = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (err == 0) return true;
    if (err == EEXIST) return false;
    return fail(fmt::format("create {}: {}", text(target), sys::error_text(err)));
}

Status move_entry(const fs::path& from, const fs::path& to) {
    if (auto parent = to.parent_path(); !parent.empty()) TAVIX_TRY_VOID(create_dirs(parent));
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail(fmt::format("move {} to {}: {}", text(from), text(to), sys::error_text(errno)));
    return {};
}

Result<bool> rename_away(const fs::path& path, const fs::path& target, std::string_view expected) {
    if (::rename(path.c_str(), target.c_str()) != 0) {
        if (errno == ENOENT) return false;
        return fail(fmt::format("move {}: {}", text(path), sys::error_text(errno)));
    }
    auto moved = read_text(target);
    bool removed = moved && *moved == expected;
    // Somebody replaced the file between our read and the rename: give theirs back. When a
    // newer file already stands there, the link fails and that one stays.
    if (!removed) ::link(target.c_str(), path.c_str());
    ::unlink(target.c_str());
    return removed;
}

std::optional<std::uint32_t> holder(const fs::path& store) {
    auto content = read_text(store / kLockFile);
    if (!content) return std::nullopt;
    return parse_pid(store::trim_space(*content));
}

Result<std::optional<std::uint32_t>> take_lock(const fs::path& store) {
    std::lock_guard guard(LOCKING);
    // The steps below are safe against each other only one taker at a time: a taker that read
    // a stale lock could otherwise move aside the lock another taker had just made, and a
    // third could take it in the moment it was gone. The folder's advisory lock serialises
    // takers across processes; it is none when the folder cannot be opened, and then the
    // first write fails anyway.
    auto takers = FileLock::hold(store);
    const std::uint32_t pid = proc::self_pid();
    const fs::path lock = store / kLockFile;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool created = TAVIX_TRY(link_new(lock, store / fmt::format("lock.{}.tmp", pid), std::to_string(pid)));
        if (created) return std::optional<std::uint32_t>{};
        if (sys::is_dir(lock)) return fail(fmt::format("create {}: a directory", text(lock)));
        std::string content = read_text(lock).value_or("");
        std::uint32_t m = parse_pid(store::trim_space(content)).value_or(0);
        if (m == pid) return std::optional<std::uint32_t>{};
        if (proc::alive(m)) return std::optional<std::uint32_t>{m};
        TAVIX_TRY(rename_away(lock, store / fmt::format("lock.{}.{}.stale", m, pid), content));
    }
    if (auto h = holder(store); h && *h != pid) return std::optional<std::uint32_t>{*h};
    return fail(fmt::format("{} kept changing hands", text(lock)));
}

std::vector<fs::path> locate(const fs::path& data_dir, const fs::path& folder) {
    if (!sys::is_dir(folder)) return stores_naming(data_dir, folder);
    return locate(data_dir, folder, store::project_key(folder));
}

std::vector<fs::path> locate(const fs::path& data_dir, const fs::path& folder, const std::string& project_key) {
    if (!sys::is_dir(folder)) return stores_naming(data_dir, folder);
    fs::path store = data_dir / kProjects / project_key / kWorktrees / store::workspace_key(folder);
    if (sys::is_dir(store)) return {store};
    return {};
}

Result<ProjectStore> layout(const fs::path& data_dir, const fs::path& folder) {
    const fs::path projects = data_dir / kProjects;
    const auto [key, legacy] = store::project_and_legacy_keys(folder);
    const std::string wkey = store::workspace_key(folder);
    const fs::path store = projects / key / kWorktrees / wkey;
    const fs::path old_store = projects / legacy;
    {
        std::lock_guard guard(ADOPTION);
        // Serialises movers across processes as ADOPTION does threads, for the same reason as
        // in take_lock; a missing older store has nothing to move.
        auto movers = FileLock::hold(old_store);
        TAVIX_TRY_VOID(adopt_older_store(old_store, store, wkey));
    }
    TAVIX_TRY_VOID(create_dirs(store));
    {
        std::lock_guard guard(ADOPTION);
        std::string checkout = store::canonical(folder).native();
        if (!is_valid_utf8(checkout)) return fail("path contains invalid UTF-8 characters");
        std::string record = store::pretty_text(json::Json{{"path", checkout}});
        TAVIX_TRY(
            link_new(store / kWorktreeFile, store / fmt::format("worktree.json.{}.tmp", proc::self_pid()), record));
    }
    return ProjectStore{store, wkey};
}

} // namespace tavix::studio::store

namespace tavix::studio::store {

Result<store::ProjectStore> store_for(const DataDir& data_dir, const std::filesystem::path& folder) {
    if (!data_dir) return fail(data_dir.error());
    return store::layout(*data_dir, folder);
}

} // namespace tavix::studio::store
