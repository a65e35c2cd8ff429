/*
 * Decides which discovered files a selected scan covers and reports how far it has got. Rules
 * switch paths on or off, and the longest rule that covers a file decides for it; the selection,
 * the counts per area and the refusal to start all rest on that lookup. The free functions work on
 * what they are passed, while DemoScanScope owns one State and its public methods hold the mutex
 * whenever they touch it. A scan runs from begin, which records its revision, to finish, which
 * clears it again.
 */
#include "studio/mock/loops/scan_scope.hpp"

#include <map>

namespace tavix::studio::tavix_studio_mock::loops {
namespace wire = studio::loops_wire;

namespace scan_scope {
namespace {

// The slash check keeps matches to whole path parts: "src" covers "src/a.cpp" but not
// "src2/a.cpp". The empty key covers everything.
bool covers(const std::string& key, const std::string& path) {
    return key.empty() || key == path || (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/');
}

// A folder entry ("src/workflows/") stands for itself; a file belongs to its parent.
std::string folder_of(std::string path) {
    if (path.ends_with('/')) {
        path.pop_back();
        return path;
    }
    auto slash = path.rfind('/');
    // A file without a slash belongs to the root folder, whose path is empty.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// With rules for "", "src" and "src/gen", the file "src/gen/x.cpp" is governed by "src/gen". Two
// different keys of equal length cannot both cover a path, so there are no ties. None means that
// no rule applies.
std::optional<std::string> governing(const std::string& path, const wire::ScanScopeRules& rules) {
    std::optional<std::string> best;
    for (const auto& [key, _] : rules) {
        if (covers(key, path) && (!best || key.size() > best->size())) best = key;
    }
    return best;
}

std::vector<std::string> selected(const std::vector<std::string>& files, const wire::ScanScopeRules& rules) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        auto g = governing(f, rules);
        // A file that no rule governs counts as not selected. The lookup cannot throw, since the
        // key came from these same rules.
        if (g && rules.at(*g)) out.push_back(f);
    }
    return out;
}

wire::ScanScopeSnapshot snapshot(const State& s, const std::vector<std::string>& files,
                                 const std::vector<records::ComponentRow>& rows) {
    wire::ScanScopeSnapshot snap;
    const auto sel = selected(files, s.rules);
    const bool running = s.run_revision.has_value();
    std::uint64_t complete = 0;
    // Only selected files are counted. Files read earlier whose folder is now off drop out, and
    // the pending count below cannot go under zero.
    for (const auto& f : sel) complete += s.complete_files.contains(f) ? 1 : 0;
    for (const auto& [key, on] : s.rules) {
        wire::ScanScopeArea area;
        area.path = key;
        if (on) {
            for (const auto& f : files) {
                // Each file counts for its governing rule alone. With "src" and "src/gen" both on,
                // "src/gen/x.cpp" adds to "src/gen" and not to "src".
                if (governing(f, s.rules) != key) continue;
                ++area.selected_files;
                if (s.complete_files.contains(f)) ++area.complete_files;
            }
        }
        // The order matters. With 1 of 4 files complete an area is reading during a run and queued
        // otherwise; with 4 of 4 it is ready even while a run goes on. An area without files stays
        // queued.
        if (!on)
            area.status = wire::ScanScopeAreaStatus::Stopped;
        else if (running && area.complete_files < area.selected_files)
            area.status = wire::ScanScopeAreaStatus::Reading;
        else if (area.selected_files > 0 && area.complete_files == area.selected_files)
            area.status = wire::ScanScopeAreaStatus::Ready;
        else
            area.status = wire::ScanScopeAreaStatus::Queued;
        area.active_files = running ? area.selected_files - area.complete_files : 0;
        snap.areas.push_back(std::move(area));
    }
    // The map gives one entry per folder, in path order. A folder entry such as "src/workflows/"
    // adds one to its own folder's file count.
    std::map<std::string, wire::ScanScopeFolder> folders;
    for (const auto& f : files) {
        auto& folder = folders[folder_of(f)];
        folder.path = folder_of(f);
        ++folder.files;
    }
    if (running) {
        for (const auto& f : sel) folders[folder_of(f)].reading = true;
    }
    for (auto& [_, folder] : folders) snap.folders.push_back(folder);
    snap.run.state = running ? wire::ScanScopeRunState::Running : wire::ScanScopeRunState::Idle;
    snap.run.revision = s.run_revision;
    if (running) {
        for (const auto& r : rows) snap.run.withdrawable.push_back(r.key);
    }
    snap.revision = s.revision;
    snap.rules = s.rules;
    snap.selected_files = sel.size();
    snap.complete_files = complete;
    snap.pending_files = sel.size() - complete;
    // The same two conditions that refuse_start checks besides the revision.
    snap.can_start = !sel.empty() && !running;
    return snap;
}

// The empty path means the root and passes at once. Others must be relative, with forward slashes
// and no drive prefix such as "C:".
std::optional<std::string> path_problem(const std::string& path, const std::vector<std::string>& files) {
    if (path.empty()) return std::nullopt;
    bool invalid = path.find('\\') != std::string::npos || path.find('\0') != std::string::npos ||
                   path.front() == '/' || (path.size() >= 2 && path[1] == ':');
    std::size_t start = 0;
    while (!invalid) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty part comes from a doubled or trailing slash, so "src//a" and "src/" are both
        // refused.
        if (part.empty() || part == "." || part == ".." || part == ".git") invalid = true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (invalid) return "Invalid scan folder path";
    for (const auto& f : files) {
        // The path must be a listed entry or a folder above one; "src" passes when "src/a.cpp" is
        // listed.
        if (f == path || (f.size() > path.size() && f.starts_with(path) && f[path.size()] == '/')) return std::nullopt;
    }
    return "No discovered folder: " + path;
}

} // namespace scan_scope

wire::ScanScopeSnapshot DemoScanScope::snapshot(const std::vector<std::string>& files,
                                                const std::vector<records::ComponentRow>& rows) {
    std::lock_guard lock(mutex_);
    return scan_scope::snapshot(state_, files, rows);
}

Result<wire::ScanScopeSnapshot> DemoScanScope::set(const wire::ScanScopeSetParams& params,
                                                   const std::vector<std::string>& files,
                                                   const std::vector<records::ComponentRow>& rows) {
    // All paths are checked before any rule changes, so one bad path leaves the whole request
    // without effect.
    for (const auto& change : params.changes) {
        if (auto problem = scan_scope::path_problem(change.path, files)) return fail(*problem);
    }
    std::lock_guard lock(mutex_);
    // Of two clients that both loaded revision 3, the first to save moves it to 4 and the second
    // is refused. A call raises it by one however many changes it carries.
    if (params.revision != state_.revision) return fail("Scan scope changed; reload before saving");
    for (const auto& change : params.changes) wire::apply_change(state_.rules, change);
    ++state_.revision;
    return scan_scope::snapshot(state_, files, rows);
}

// The caller must already hold the mutex, which cannot be locked twice by one thread.
std::optional<std::string> DemoScanScope::refuse_start(std::uint64_t revision,
                                                       const std::vector<std::string>& files) const {
    if (revision != state_.revision) return "Scan scope changed; reload before starting";
    if (scan_scope::selected(files, state_.rules).empty()) return "Select at least one folder before starting";
    if (state_.run_revision) return "A selected scan is already running";
    return std::nullopt;
}

// Only asks; nothing is reserved. The state may change before begin, which is why begin checks
// again.
Status DemoScanScope::authorize(std::uint64_t revision, const std::vector<std::string>& files) {
    std::lock_guard lock(mutex_);
    if (auto refused = refuse_start(revision, files)) return fail(*refused);
    return {};
}

Status DemoScanScope::begin(std::uint64_t revision, const std::vector<std::string>& files) {
    std::lock_guard lock(mutex_);
    if (auto refused = refuse_start(revision, files)) return fail(*refused);
    // Set under the same lock as the check, so only one of two simultaneous callers gets the run.
    state_.run_revision = revision;
    return {};
}

void DemoScanScope::finish(const std::vector<std::string>& files, bool succeeded) {
    std::lock_guard lock(mutex_);
    if (succeeded) {
        for (auto& f : scan_scope::selected(files, state_.rules)) state_.complete_files.insert(std::move(f));
    }
    // Cleared after a failure as well, or every later start would be refused.
    state_.run_revision.reset();
}

} // namespace tavix::studio::tavix_studio_mock::loops
