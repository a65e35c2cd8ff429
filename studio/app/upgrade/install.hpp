#pragma once
// Self-update: replaces the installed program with the newest release the update service
// offers, through the window shell's updater inside an application without window.
#include "common/expected.hpp"
#include "studio/app/upgrade/updater.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tavix::studio::app::upgrade {

// The installed version, or the error text.
[[nodiscard]] Result<std::string> install();

// Writes "\rdownloading {} / {} MB" (or "\rdownloading {} MB") to standard error.
void progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);
std::string progress_text(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The update task: check, download with progress, verify, install.
[[nodiscard]] Result<std::string> run_update(const UpdaterSettings& settings);

} // namespace tavix::studio::app::upgrade
