#pragma once
// Scan drift (files and components the component map has fallen behind on, with a note) as
// the project's model server reports it, and the sharing of a project's decisions with a
// shared server, which this build does not have: after the folder check the two actions
// refuse with one fixed text and the status is null.
#include "common/expected.hpp"
#include "common/json/json.hpp"
#include "studio/wire/loops_wire/sync.hpp"
#include "studio/wire/records/component_model.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::commands {

inline constexpr std::string_view kNoSyncServerText =
    "this build of Studio has no model server: share purged decisions with `tavix-loops decisions share-again`";

// The drift, or none when the server reports none; written by the record's own writer, so
// members the server added beyond its three are dropped.
[[nodiscard]] Result<std::optional<records::ScanDriftView>> loops_scan_drift(const Ctx& ctx,
                                                                             const std::string& repo_dir);

// The answers are those of a shared server's records, which the page is written for.
[[nodiscard]] Result<loops_wire::PullResult> project_sync(const std::string& repo_dir, bool replace_local);
[[nodiscard]] Status project_share_again(const std::string& repo_dir);
[[nodiscard]] Result<std::optional<loops_wire::ServerStatus>> project_server_status(const std::string& repo_dir);

} // namespace tavix::studio::commands
