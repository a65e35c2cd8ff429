#pragma once
// The per-user registry of running instances: one file per process in the data directory's
// "instances" folder, through which other processes (the stdio launcher, the command line, a
// second desktop start) find the instance that holds a project. The registry has no lock:
// each writer writes only its own file, by write-then-rename.
#include "common/expected.hpp"
#include "studio/core/registry/entry.hpp"
#include "studio/core/registry/instances.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::registry {

// A probe of another instance's operator port waits this long for the connection.
inline constexpr std::chrono::milliseconds kProbeLimit{250};

// The instance that holds a folder, and which of its project folders matched (canonical
// when it could be resolved, else as written).
struct Holder {
    InstanceEntry entry;
    std::filesystem::path project;
};

// Writes this process's entry (<pid>.json.tmp, mode 0600, then renamed). Announcements of one
// process never overlap. Error: the failing step's text; the earlier entry stays.
[[nodiscard]] Status announce(const Ctx& ctx, std::uint16_t port, const std::vector<std::filesystem::path>& projects,
                              std::optional<std::string> workspace, Gui gui);
// Announces the context's current state; nothing before the operator port is known. A
// failure is written to standard error as "operator registry: {}".
void reannounce(const Ctx& ctx);
// Deletes this process's entry; failures are ignored.
void remove_self(const Ctx& ctx);

// The live entries of a registry folder, by "startedAt" (stable). Entries that do not read,
// whose process is gone, or whose port does not take a connection are deleted. This
// process's own entry is kept without a probe. Never fails.
std::vector<InstanceEntry> list_in(const std::filesystem::path& folder);

// The holder of `dir` among the live entries of the default data directory's registry;
// TAVIX_STUDIO_PROJECT, when set, names the project instead (relative to the launch folder).
std::optional<Holder> holder(const std::filesystem::path& dir);
// The choice `holder` makes: the deepest registered folder at or above `dir`, or with a
// project path the registered folder equal to it; on a tie the later candidate.
std::optional<Holder> holding(const std::vector<InstanceEntry>& entries, const std::filesystem::path& dir,
                              const std::optional<std::filesystem::path>& project);

} // namespace tavix::studio::registry
