/*
 * Holds the messages for moving project state in and out of snapshots, pulling a snapshot, and
 * reporting how far decisions have been shared. These are plain values without behaviour: the
 * structs carry the data, and the Record and Words specialisations in the second half fix the JSON
 * keys and outcome words. PullResult wraps a PullOutcome and, when there is one, a SnapshotRef.
 * The status types pair unsigned counts with an optional error text.
 */
#pragma once
// Project-state snapshots and the sharing of decisions with the server's shared store.
#include "common/json/codec.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::loops_wire {

// The params of "snapshot.export" and "snapshot.import".
struct SnapshotParams {
    std::filesystem::path path{}; // the absolute folder to write to or read from
    std::uint32_t owner_pid = 0;  // the asking desktop program
    // Paths compare element by element without touching the disk: "a//b" equals "a/b", but "a/./b"
    // does not, even though both lead to one folder.
    bool operator==(const SnapshotParams&) const = default;
};

struct SnapshotResult {
    std::filesystem::path path{};
    bool operator==(const SnapshotResult&) const = default;
};

struct PullParams {
    bool replace_local = false;
    // The underscore is needed because explicit is a C++ keyword; the Record below sends the plain
    // word.
    bool explicit_ = false; // "explicit"
    std::uint32_t owner_pid = 0;
    bool operator==(const PullParams&) const = default;
};

// Imported comes first and so has the value 0, which makes a zero-initialised PullOutcome read as
// a success. PullResult sets its own default, NoServer, instead.
enum class PullOutcome { Imported, UpToDate, LocalWork, Busy, Unreachable, NoSnapshot, Incompatible, NoServer };

struct SnapshotRef {
    std::string id{};
    std::string tree{};
    std::string source_commit{};
    // When empty, the key is left out of the JSON rather than written as null.
    std::optional<std::string> decisions_cursor{};
    std::vector<std::string> waiting{};
    std::vector<std::string> left_out{};
    std::string taken_at{};
    bool operator==(const SnapshotRef&) const = default;
};

// The type does not tie its members together: an Imported outcome without a snapshot can be built
// and compared. Look at outcome first, then test each optional before reading it.
struct PullResult {
    PullOutcome outcome = PullOutcome::NoServer;
    std::optional<SnapshotRef> snapshot{};
    std::optional<std::string> reason{};
    bool operator==(const PullResult&) const = default;
};

struct SnapshotForParams {
    std::string commit{};
    bool operator==(const SnapshotForParams&) const = default;
};

// Counts and an error can stand side by side: pending 4 with an error set is a valid value, so
// neither one replaces the other.
struct ServerStatus {
    std::uint32_t pending = 0;
    std::uint32_t purged = 0;
    std::optional<std::string> error{};
    bool operator==(const ServerStatus&) const = default;
};

// Also what the server program prints for "decisions push --store <folder>".
struct PushStatus {
    std::uint32_t pending = 0; // still not shared; 0 when all were
    std::optional<std::string> error{};
    bool operator==(const PushStatus&) const = default;
};

// Keeps what was shared apart from what is left: 3 shared with 2 pending describes a partial
// result, with or without an error.
struct ShareAgainResult {
    std::uint32_t shared = 0;
    std::uint32_t pending = 0;
    std::optional<std::string> error{};
    bool operator==(const ShareAgainResult&) const = default;
};

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::SnapshotParams> {
    using T = studio::loops_wire::SnapshotParams;
    static constexpr std::string_view name = "SnapshotParams";
    static constexpr auto fields = entries(field<&T::path>("path"), field<&T::owner_pid>("ownerPid"));
};

template <> struct Record<studio::loops_wire::SnapshotResult> {
    using T = studio::loops_wire::SnapshotResult;
    static constexpr std::string_view name = "SnapshotResult";
    static constexpr auto fields = entries(field<&T::path>("path"));
};

template <> struct Record<studio::loops_wire::PullParams> {
    using T = studio::loops_wire::PullParams;
    static constexpr std::string_view name = "PullParams";
    static constexpr auto fields = entries(field<&T::replace_local>("replaceLocal"), field<&T::explicit_>("explicit"),
                                           field<&T::owner_pid>("ownerPid"));
};

template <> struct Words<studio::loops_wire::PullOutcome> {
    using E = studio::loops_wire::PullOutcome;
    // Each row names its enumerator, so the row order need not follow the enum. A ninth outcome
    // needs both a row and a size of 9.
    static constexpr std::array<std::pair<std::string_view, E>, 8> words{{
        {"imported", E::Imported},
        {"up-to-date", E::UpToDate},
        {"local-work", E::LocalWork},
        {"busy", E::Busy},
        {"unreachable", E::Unreachable},
        {"no-snapshot", E::NoSnapshot},
        {"incompatible", E::Incompatible},
        {"no-server", E::NoServer},
    }};
};

template <> struct Record<studio::loops_wire::SnapshotRef> {
    using T = studio::loops_wire::SnapshotRef;
    static constexpr std::string_view name = "SnapshotRef";
    static constexpr auto fields =
        entries(field<&T::id>("id"), field<&T::tree>("tree"), field<&T::source_commit>("sourceCommit"),
                field<&T::decisions_cursor>("decisionsCursor", Absent::Default, Write::SkipNone),
                field<&T::waiting>("waiting"), field<&T::left_out>("leftOut"), field<&T::taken_at>("takenAt"));
};

template <> struct Record<studio::loops_wire::PullResult> {
    using T = studio::loops_wire::PullResult;
    static constexpr std::string_view name = "PullResult";
    // snapshot and reason are skipped when empty, so the shortest result carries the outcome
    // alone, such as {"outcome":"busy"}.
    static constexpr auto fields =
        entries(field<&T::outcome>("outcome"), field<&T::snapshot>("snapshot", Absent::Default, Write::SkipNone),
                field<&T::reason>("reason", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::SnapshotForParams> {
    using T = studio::loops_wire::SnapshotForParams;
    static constexpr std::string_view name = "SnapshotForParams";
    static constexpr auto fields = entries(field<&T::commit>("commit"));
};

template <> struct Record<studio::loops_wire::ServerStatus> {
    using T = studio::loops_wire::ServerStatus;
    static constexpr std::string_view name = "ServerStatus";
    static constexpr auto fields = entries(field<&T::pending>("pending"), field<&T::purged>("purged"),
                                           field<&T::error>("error", Absent::Default, Write::SkipNone));
};

// A renamed key would also change the output of the push command, so whatever reads that output
// must change with it.
template <> struct Record<studio::loops_wire::PushStatus> {
    using T = studio::loops_wire::PushStatus;
    static constexpr std::string_view name = "PushStatus";
    static constexpr auto fields =
        entries(field<&T::pending>("pending"), field<&T::error>("error", Absent::Default, Write::SkipNone));
};

template <> struct Record<studio::loops_wire::ShareAgainResult> {
    using T = studio::loops_wire::ShareAgainResult;
    static constexpr std::string_view name = "ShareAgainResult";
    static constexpr auto fields = entries(field<&T::shared>("shared"), field<&T::pending>("pending"),
                                           field<&T::error>("error", Absent::Default, Write::SkipNone));
};

} // namespace tavix::json
