#pragma once
// The scan scope: which folders of the repository the model server reads and how far that
// reading has come ("scan.scope.get" / "scan.scope.set" answers), the change requests that
// quote the snapshot's revision, and the start of a scan of the chosen folders.
//
// A scope path names a folder relative to the repository root, names joined by "/", with no
// leading or trailing "/"; the empty path is the root. Paths compare byte for byte.
#include "common/json/codec.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::loops_wire {

// One folder that directly holds files.
struct ScanScopeFolder {
    std::string path{};
    std::uint64_t files = 0; // directly in it, selected or not
    bool reading = false;    // a running scan reads files directly in it
    bool operator==(const ScanScopeFolder&) const = default;
};

// Reports only: no status is final and none must follow another.
enum class ScanScopeAreaStatus { Queued, Reading, Ready, Stopping, Stopped, Failed };

struct ScanScopeArea {
    std::string path{};
    ScanScopeAreaStatus status = ScanScopeAreaStatus::Queued;
    std::uint64_t selected_files = 0;
    std::uint64_t complete_files = 0;
    std::uint64_t active_files = 0; // still to read by the running scan
    std::optional<std::string> error{};
    bool operator==(const ScanScopeArea&) const = default;
};

// "running" and "stopping" mean a scan of the chosen folders is in progress.
enum class ScanScopeRunState { Idle, Running, Stopping, Failed };

struct ScanScopeRun {
    ScanScopeRunState state = ScanScopeRunState::Idle;
    std::optional<std::uint64_t> revision{}; // where the scan in progress started; written as null when none
    std::vector<std::string> withdrawable{}; // component keys a narrower scope would still withdraw
    std::optional<std::string> error{};

    bool in_progress() const { return state == ScanScopeRunState::Running || state == ScanScopeRunState::Stopping; }
    bool operator==(const ScanScopeRun&) const = default;
};

using ScanScopeRules = std::map<std::string, bool>; // path -> selected (true) or excluded

struct ScanScopeSnapshot {
    std::uint64_t revision = 0; // every change and start quotes it
    ScanScopeRules rules{};
    std::vector<ScanScopeFolder> folders{}; // may arrive in pages
    std::vector<ScanScopeArea> areas{};
    ScanScopeRun run{};
    std::uint64_t selected_files = 0;
    std::uint64_t complete_files = 0;
    std::uint64_t pending_files = 0;
    bool can_start = false;
    std::optional<std::string> next_cursor{}; // present on a page that is not the last
    bool operator==(const ScanScopeSnapshot&) const = default;
};

struct ScanScopeChange {
    std::string path{};
    bool selected = false; // the folder and everything below it
    bool operator==(const ScanScopeChange&) const = default;
};

// The params of "scan.scope.set": changes applied in list order; a path may repeat.
struct ScanScopeSetParams {
    std::uint64_t revision = 0;
    std::vector<ScanScopeChange> changes{};
    bool operator==(const ScanScopeSetParams&) const = default;
};

// The params of "scan.scope.start".
struct ScanScopeStartParams {
    std::uint64_t revision = 0;
    bool operator==(const ScanScopeStartParams&) const = default;
};

// Whether `rules` select `path` (a folder or a file): the longest key that equals the path
// or names one of its ancestors decides, the empty key covering every path. A path no key
// covers is not selected, so empty rules select nothing.
bool selects(const ScanScopeRules& rules, std::string_view path);

// A change removes every rule at or below its path, then maps its path to `selected`.
void apply_change(ScanScopeRules& rules, const ScanScopeChange& change);

// The next page of a paged answer joined to what came before: the page, with the folders so
// far ahead of its own. Every other member, the cursor included, is the page's.
ScanScopeSnapshot join_page(ScanScopeSnapshot so_far, ScanScopeSnapshot page);

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Words<studio::loops_wire::ScanScopeAreaStatus> {
    using E = studio::loops_wire::ScanScopeAreaStatus;
    static constexpr std::array<std::pair<std::string_view, E>, 6> words{{
        {"queued", E::Queued},
        {"reading", E::Reading},
        {"ready", E::Ready},
        {"stopping", E::Stopping},
        {"stopped", E::Stopped},
        {"failed", E::Failed},
    }};
};

template <> struct Words<studio::loops_wire::ScanScopeRunState> {
    using E = studio::loops_wire::ScanScopeRunState;
    static constexpr std::array<std::pair<std::string_view, E>, 4> words{{
        {"idle", E::Idle},
        {"running", E::Running},
        {"stopping", E::Stopping},
        {"failed", E::Failed},
    }};
};

template <> struct Record<studio::loops_wire::ScanScopeFolder> {
    using T = studio::loops_wire::ScanScopeFolder;
    static constexpr std::string_view name = "ScanScopeFolder";
    static constexpr auto fields =
        entries(field<&T::path>("path"), field<&T::files>("files"), field<&T::reading>("reading"));
};

template <> struct Record<studio::loops_wire::ScanScopeArea> {
    using T = studio::loops_wire::ScanScopeArea;
    static constexpr std::string_view name = "ScanScopeArea";
    static constexpr auto fields =
        entries(field<&T::path>("path"), field<&T::status>("status"), field<&T::selected_files>("selectedFiles"),
                field<&T::complete_files>("completeFiles"), field<&T::active_files>("activeFiles"),
                field<&T::error>("error", Absent::Default, Write::SkipNone));
};

// `revision` may be null but, in the array form, not left out.
template <> struct Record<studio::loops_wire::ScanScopeRun> {
    using T = studio::loops_wire::ScanScopeRun;
    static constexpr std::string_view name = "ScanScopeRun";
    static constexpr auto fields =
        entries(field<&T::state>("state"), field<&T::revision>("revision", Absent::Required, Write::Always),
                field<&T::withdrawable>("withdrawable"), field<&T::error>("error", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::ScanScopeSnapshot> {
    using T = studio::loops_wire::ScanScopeSnapshot;
    static constexpr std::string_view name = "ScanScopeSnapshot";
    static constexpr auto fields = entries(
        field<&T::revision>("revision"), field<&T::rules>("rules"), field<&T::folders>("folders"),
        field<&T::areas>("areas"), field<&T::run>("run"), field<&T::selected_files>("selectedFiles"),
        field<&T::complete_files>("completeFiles"), field<&T::pending_files>("pendingFiles"),
        field<&T::can_start>("canStart"), field<&T::next_cursor>("nextCursor", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::ScanScopeChange> {
    using T = studio::loops_wire::ScanScopeChange;
    static constexpr std::string_view name = "ScanScopeChange";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::selected>("selected"));
};

template <> struct Record<studio::loops_wire::ScanScopeSetParams> {
    using T = studio::loops_wire::ScanScopeSetParams;
    static constexpr std::string_view name = "ScanScopeSetParams";
    static constexpr auto fields = entries(field<&T::revision>("revision"), field<&T::changes>("changes"));
};

template <> struct Record<studio::loops_wire::ScanScopeStartParams> {
    using T = studio::loops_wire::ScanScopeStartParams;
    static constexpr std::string_view name = "ScanScopeStartParams";
    static constexpr auto fields = entries(field<&T::revision>("revision"));
};

} // namespace tavix::json
