/*
 * Deletes temporary files whose writers are gone. A folder sweep hands each file name to a parser
 * that returns the writer's process id, or nothing for a name it doesn't know, and removes the
 * file if that process isn't running. The parsers are strict because a name taken by mistake would
 * mean a deleted file.
 */
#include "studio/core/registry/stale_temporaries.hpp"

#include "studio/core/proc/child_process.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace tavix::studio::registry {
namespace fs = std::filesystem;

namespace stale {

// A counter in decimal as the writers print it: digits, no leading zero.
bool decimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A process id in decimal, and nothing else.
std::optional<std::uint32_t> pid_of(std::string_view digits) {
    // The largest 32-bit value, 4294967295, has ten digits. Ten digits can still be too large, as
    // in 4294967296, and from_chars reports that below.
    if (!decimal(digits) || digits.size() > 10) return std::nullopt;
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid == 0) return std::nullopt;
    return pid;
}

// ".settings.json.<pid>.<n>.tmp" or ".workspaces.json.<pid>.<n>.tmp": the writer's pid.
std::optional<std::uint32_t> atomic_write_writer(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    bool known = false;
    for (std::string_view prefix : {".settings.json.", ".workspaces.json."}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            known = true;
            break;
        }
    }
    if (!known) return std::nullopt;
    // ".settings.json.12.3.tmp" is down to "12.3" here: process 12, counter 3. A further dot, as
    // in "12.3.4", leaves "3.4" as the counter, which decimal rejects.
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || !decimal(name.substr(dot + 1))) return std::nullopt;
    return pid_of(name.substr(0, dot));
}

// "<pid>.json.tmp": the announcing process's pid.
std::optional<std::uint32_t> registry_writer(std::string_view name) {
    constexpr std::string_view kSuffix = ".json.tmp";
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    return pid_of(name);
}

template <typename Writer> void sweep_folder(const fs::path& folder, Writer writer_of) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        // The view points into a temporary path that lives until the end of this statement. That
        // is enough, since the parsers return a number and keep no part of the name.
        const auto pid = writer_of(std::string_view(it->path().filename().native()));
        // A running writer may still be about to rename its file, so that file stays. This covers
        // the sweeping process itself too.
        if (!pid || proc::alive(*pid)) continue;
        std::error_code kind;
        // The link itself is examined, not its target, so links and folders with a matching name
        // stay. A failed query doesn't give the regular type either, so that file is skipped.
        if (it->symlink_status(kind).type() != fs::file_type::regular) continue;
        std::error_code ignored; // another instance may have removed it first
        fs::remove(it->path(), ignored);
    }
}

} // namespace stale

void sweep_stale_temporaries(const fs::path& data_dir) {
    // Each folder gets its own parser: a name like "12.json.tmp" directly in the data folder is
    // left alone.
    stale::sweep_folder(data_dir, stale::atomic_write_writer);
    stale::sweep_folder(data_dir / "instances", stale::registry_writer);
}

} // namespace tavix::studio::registry
