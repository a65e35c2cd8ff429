#pragma once
// The platform report sent once at start: how the caps are enforced and on what system.
#include "studio/core/caps/caps.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::caps::report {

struct Platform {
    std::optional<std::string> kernel;         // /proc/sys/kernel/osrelease
    std::optional<std::string> distro;         // os-release ID
    std::optional<std::string> distro_version; // os-release VERSION_ID
    std::optional<std::uint32_t> systemd;      // systemctl --version's major
    std::string arch = "x86_64";

    static Platform detect();
};

// The value of KEY= in an os-release text: trimmed, quotes stripped, 1 to 64 characters of
// [A-Za-z0-9+._-]; lines that fail are passed over.
std::optional<std::string> os_release(std::string_view text, std::string_view key);
// A text of 1 to 64 characters of [A-Za-z0-9+._-], or none.
std::optional<std::string> safe_fact(std::string_view text);

// The analytics properties of "resource_caps_status".
json::Json caps_status_properties(const Status& status, const Platform& platform);
// Records "resource_caps_status" (when telemetry is armed and allowed).
void caps_status(const Status& status, const Platform& platform);

} // namespace tavix::studio::caps::report
