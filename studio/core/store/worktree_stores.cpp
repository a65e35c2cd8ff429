/*
 * Finds stores by walking the project folders and decides about them from three things on disk:
 * the worktree record, the database file and the lock. Scans treat what they cannot read as
 * absent, while functions that change a store report failures. Deletion takes the lock, counts the
 * unshared decisions, renames the folder and only then removes it, so a deletion cut short leaves
 * a name that listings skip and a later sweep can finish. The scratch sweep chooses its candidates
 * and leaves the removal to that same path.
 */
#include "studio/core/store/worktree_stores.hpp"

#include "common/json/codec.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/studio_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace tavix::json {

// The order of the entries is also the order of the array form, so swapping them would change how
// [path, score] is read. Both are required.
template <> struct Record<studio::store::Seed> {
    using T = studio::store::Seed;
    static constexpr std::string_view name = "Seed";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::score>("score"));
};

template <> struct Record<studio::store::WorktreeDoc> {
    using T = studio::store::WorktreeDoc;
    static constexpr std::string_view name = "WorktreeDoc";
    // A record without "seededFrom" reads as having no seed, and an empty seed is left out when
    // writing, so a store never seeded keeps a record with only its path.
    static constexpr auto fields =
        entries(field<&T::path>("path"), field<&T::seeded_from>("seededFrom", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json

namespace tavix::studio::store {

namespace fs = std::filesystem;
using json::Json;
using paths::text;

namespace {

constexpr std::string_view kDocument = "studio.json";
constexpr std::string_view kLoopsDb = "loops.db";

// File names can hold any bytes, JSON text only valid UTF-8, so the check comes before the path
// enters a value.
[[nodiscard]] Result<std::string> path_text(const fs::path& p) {
    if (!is_valid_utf8(p.native())) return fail("path contains invalid UTF-8 characters");
    return p.native();
}

bool is_deleting(const fs::path& entry) {
    return entry.filename().native().starts_with(kDeletingPrefix);
}

std::string no_doc(const fs::path& store) {
    return fmt::format("no {} in {}", kWorktreeFile, text(store));
}

// The modification time of the store's database, or of the store itself before the model
// server made one; none when neither can be read.
std::optional<timespec> last_use(const fs::path& store) {
    struct stat st {};
    if (::stat((store / kLoopsDb).c_str(), &st) == 0) return st.st_mtim;
    // Only a missing database falls back to the folder's own time.
    if (errno != ENOENT) return std::nullopt;
    if (::stat(store.c_str(), &st) == 0) return st.st_mtim;
    return std::nullopt;
}

std::chrono::nanoseconds since(const timespec& then) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto to_ns = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
    auto age = to_ns(now) - to_ns(then);
    // A time ahead of the clock counts as age 0, which makes the store look just used.
    return age.count() < 0 ? std::chrono::nanoseconds(0) : age;
}

} // namespace

std::optional<Seed> seed_from_json(const Json& value) {
    auto seed = json::from_json<Seed>(value);
    if (!seed) return std::nullopt;
    return std::move(*seed);
}

std::optional<WorktreeDoc> worktree_doc_from_json(const Json& value) {
    auto doc = json::from_json<WorktreeDoc>(value);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

Result<Json> to_json(const WorktreeDoc& doc) {
    auto value = json::to_json(doc);
    if (!value) return fail(value.error());
    return std::move(*value);
}

Result<Json> to_json(const Sibling& sibling) {
    return Json{{"out", TAVIX_TRY(path_text(sibling.out))}};
}

// A default iterator equals the end iterator, so a data directory that cannot be listed makes the
// first next() return none.
StoreRoots::StoreRoots(const fs::path& data_dir) {
    std::error_code ec;
    projects_ = fs::directory_iterator(data_dir / kProjects, ec);
    if (ec) projects_ = {};
}

// Two nested listings kept as members: the stores of the current project are used up first, then
// the next project is opened. The type of an entry is not checked, so plain files come out too.
std::optional<fs::path> StoreRoots::next() {
    std::error_code ec;
    for (;;) {
        while (worktrees_ != fs::directory_iterator()) {
            // Copied before the increment, which moves the iterator off this entry.
            fs::path entry = worktrees_->path();
            worktrees_.increment(ec);
            if (ec) worktrees_ = {};
            if (!is_deleting(entry)) return entry;
        }
        if (projects_ == fs::directory_iterator()) return std::nullopt;
        fs::path project = projects_->path();
        projects_.increment(ec);
        if (ec) projects_ = {};
        // A project without this folder leaves an empty iterator, and the loop goes on to the next
        // project.
        worktrees_ = fs::directory_iterator(project / kWorktrees, ec);
        if (ec) worktrees_ = {};
    }
}

std::vector<fs::path> store_roots(const fs::path& data_dir) {
    std::vector<fs::path> out;
    StoreRoots roots(data_dir);
    while (auto store = roots.next()) out.push_back(std::move(*store));
    return out;
}

// A missing, an unreadable and a malformed record all give none; callers cannot tell them apart.
std::optional<WorktreeDoc> read_doc(const fs::path& store) {
    auto text = sys::read_file((store / kWorktreeFile).string());
    if (!text) return std::nullopt;
    auto doc = json::from_text<WorktreeDoc>(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

Status record_seed(const fs::path& store, const fs::path& seed_store, double score) {
    // JSON has no form for these; the record would be written unreadable and the store lost.
    if (!std::isfinite(score)) return fail(fmt::format("the seed score {} is not a finite number", score));
    // Held from reading the record to writing it, so a second caller waiting here then finds the
    // first one's seed and returns.
    std::lock_guard guard(ADOPTION);
    auto doc = read_doc(store);
    if (!doc) return fail(no_doc(store));
    if (doc->seeded_from) return {};
    auto seed_doc = read_doc(seed_store);
    if (!seed_doc) return fail(no_doc(seed_store));
    // The document is copied before the record is written: if the copy fails, no seed is recorded
    // and a later call can try again. A seed without a readable UTF-8 document is still recorded.
    if (auto document = sys::read_file((seed_store / kDocument).string()); document && is_valid_utf8(*document)) {
        auto temp = store / fmt::format("studio.json.seed.{}.tmp", proc::self_pid());
        TAVIX_TRY(link_new(store / kDocument, temp, *document));
    }
    // Names the checkout of the seed, taken from its record, not its store folder.
    doc->seeded_from = Seed{seed_doc->path, score};
    return store::write_json_atomic(store / kWorktreeFile, TAVIX_TRY(to_json(*doc)));
}

std::vector<Sibling> siblings(const fs::path& store) {
    std::vector<Sibling> out;
    auto parent = paths::parent_of(store);
    if (!parent) return out;
    std::error_code ec;
    fs::directory_iterator it(*parent, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& entry = it->path();
        if (paths::same_path(entry, store)) continue;
        std::error_code type_ec;
        // The file check comes before the record is read and parsed, and its own error code means
        // that a failure here skips just this entry.
        if (!fs::is_regular_file(entry / kLoopsDb, type_ec)) continue;
        if (is_deleting(entry)) continue;
        if (!read_doc(entry)) continue;
        out.push_back(Sibling{entry});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Sibling& a, const Sibling& b) { return paths::compare_paths(a.out, b.out) < 0; });
    return out;
}

std::vector<fs::path> stores_naming(const fs::path& data_dir, const fs::path& folder) {
    fs::path target = store::canonical(folder);
    std::vector<fs::path> out;
    StoreRoots roots(data_dir);
    while (auto store = roots.next()) {
        auto doc = read_doc(*store);
        if (doc && paths::same_path(doc->path, target)) out.push_back(std::move(*store));
    }
    return out;
}

std::uint64_t pending(const fs::path& store, Decisions which) {
    fs::path folder = store / "decisions" / (which == Decisions::Local ? "local" : "outbox");
    std::uint64_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Only the name decides; a folder with this ending counts as well.
        if (lossy_utf8(it->path().filename().native()).ends_with(".json")) ++count;
    }
    return count;
}

fs::path scratch_root(const fs::path& data_dir) {
    return store::canonical(data_dir) / kScratchRoot;
}

Status sweep_scratch(const fs::path& data_dir, std::chrono::nanoseconds min_age) {
    const fs::path root = scratch_root(data_dir);
    // The list is complete before the first deletion, so renaming and removing stores does not
    // disturb a running directory scan.
    for (const auto& store : store_roots(data_dir)) {
        auto doc = read_doc(store);
        if (!doc || !paths::starts_with(doc->path, root)) continue;
        std::error_code ec;
        if (fs::exists(doc->path, ec)) continue;
        // With a minimum of 360 seconds, a store used 100 seconds ago is kept.
        if (auto used = last_use(store); used && since(*used) < min_age) continue;
        // Skipped here because delete_store would answer with an error, and that would end the
        // sweep before the remaining stores.
        if (pending(store, Decisions::Outbox) != 0) continue;
        TAVIX_TRY_VOID(delete_store(store));
    }
    return {};
}

Status delete_store(const fs::path& store) {
    if (!sys::is_dir(store)) return {};
    // Asked before taking the lock, since take_lock reports only a holder other than this process.
    if (holder(store) == proc::self_pid()) return {};
    auto other = TAVIX_TRY(take_lock(store));
    if (other) return {};
    const fs::path lock = store / kLockFile;
    if (std::uint64_t n = pending(store, Decisions::Outbox); n > 0) {
        std::error_code ec;
        // The lock has to go on each failing exit: left behind, it would make this process the
        // holder, and the next call would return success with nothing done.
        fs::remove(lock, ec);
        return fail(fmt::format("{} holds {} decision{} not shared yet", text(store), n, n == 1 ? "" : "s"));
    }
    auto parent = paths::parent_of(store);
    std::string name = lossy_utf8(paths::last_name(store).value_or(store.native()));
    // Stays in the same parent folder, so the rename is one step within a file system and takes
    // the lock file along. The process id at the end tells a sweep whose deletion this is.
    fs::path moved = parent.value_or(fs::path()) / fmt::format("{}{}-{}", kDeletingPrefix, name, proc::self_pid());
    if (::rename(store.c_str(), moved.c_str()) != 0) {
        // Saved first, because removing the lock can change errno.
        int err = errno;
        std::error_code ec;
        fs::remove(lock, ec);
        return fail(fmt::format("move {}: {}", text(store), sys::error_text(err)));
    }
    Status result;
    std::error_code ec;
    fs::remove_all(moved, ec);
    if (ec) result = fail(fmt::format("remove {}: {}", text(moved), sys::error_text(ec.value())));
    // Runs also when the removal failed. It passes over this call's own folder, whose name carries
    // the id of this running process.
    if (parent) sweep_deleting(*parent);
    return result;
}

void sweep_deleting(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Collected first and removed after the scan, so the listing is not changed while it is being
    // read.
    std::vector<fs::path> gone;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = lossy_utf8(it->path().filename().native());
        if (!name.starts_with(kDeletingPrefix)) continue;
        std::string_view rest = std::string_view(name).substr(kDeletingPrefix.size());
        // The last dash, because the store's name may hold dashes: ".deleting-a-b-42" gives the id
        // 42.
        auto dash = rest.rfind('-');
        std::optional<std::uint32_t> pid;
        if (dash != std::string_view::npos) pid = parse_pid(rest.substr(dash + 1));
        if (pid && proc::alive(*pid)) continue; // its deleter is still at work
        gone.push_back(it->path());
    }
    // Errors are dropped; what remains keeps its name and is tried again by the next sweep.
    for (const auto& entry : gone) fs::remove_all(entry, ec);
}

} // namespace tavix::studio::store
